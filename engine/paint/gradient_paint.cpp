/*
 * Turns a gradient's geometry and its colour and opacity keys into a global table of colour and
 * alpha bytes, then paints from it. Each pixel's position is mapped to a table index by the
 * linear, radial, angular or spiral formula, and that entry's colour and alpha go to the draw
 * mode's kernel. Gradient_BuildRamp fills the table and registers the matching per-pixel sampler,
 * row form and span form for COLOR_GRADIENT, so it must run before painting with that source. The
 * samplers only read the table. Gradient_FitToBounds places a shape's gradient end points on its
 * box.
 */
#include "gradient_paint.h"

#include <cmath>
#include <cstring>

#include "document.h"
#include "engine.h"
#include "color_rows.h"
#include "object_node.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "shape.h"
#include "utilities.h"

GradientRamp g_GradientRamp = {};

namespace {

constexpr double kTwoPi = kGradientTwoPi;
constexpr double kInvTwoPi = kGradientInvTwoPi;
// Beyond this many radians a spiral's turns are removed with fmod instead of
// one subtraction per turn (a far pixel of a tiny spiral is millions of turns
// out). Below it the subtraction runs as ordinary spirals always did.
constexpr double kSpiralLoopLimit = 512 * kTwoPi;

// Integer conversions of values that may be huge or NaN.
int32_t ClampToInt32(double v) {
  // NaN compares unequal to itself and becomes 0. Values past either limit saturate, e.g. 3e9
  // gives 2147483647.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t RampIndex(double v) {
  if (!(v > 0)) return 0;  // NaN included
  if (v >= 1023.0) return 1023;
  return int32_t(v);
}

// Truncates rather than rounds, so callers add 0.5 where they want rounding.
uint8_t Byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(v);
}

// Entry of a key position: 0..1024.
int32_t KeyEntry(double position) {
  const double v = 1024.0 * position;
  if (!(v > 0)) return 0;
  if (v >= 1024.0) return 1024;
  return int32_t(v);
}

// Falls back to 1 when there is no document or clip, or when the aspect is not a positive finite
// number.
double ClipAspect() {
  Document* doc = Document_Current();
  if (doc && doc->clip && doc->clip->pixelAspect > 0 && std::isfinite(doc->clip->pixelAspect))
    return doc->clip->pixelAspect;
  return 1.0;
}

// J(s): the cubic from 0 to 1 with slope P at 0 and O at 1.
struct Tangent {
  double P, Q, R;
  // J(0) = 0 and J(1) = P + R + Q = 1, with J'(0) = P and J'(1) = O. With both tangents 0, P = O =
  // 1 and Q = R = 0, so J(s) = s is a straight linear blend.
  Tangent(double t2, double t1) {
    P = 1.0 - t2 + 2.0 * t1;
    const double O = 1.0 - t1 + 2.0 * t2;
    Q = O + P - 2.0;
    R = 3.0 - 2.0 * P - O;
  }
  double operator()(double s) const { return s * (P + s * (R + Q * s)); }
};

// One list of keys into tables. Value(k, i) gives the channel i of key k;
// leadInRound is 0.5 for colours and 0 for the opacity.
template <typename KeyT, int Channels, typename ValueFn>
void BuildTables(const List* keys, uint8_t* const tables[Channels], double leadInRound, ValueFn value) {
  // Callers pass only non-empty lists. The first key's value fills the entries before it, e.g. a
  // first key at 0.25 fills entries 0..255.
  const KeyT* first = reinterpret_cast<const KeyT*>(keys->head);
  const int32_t lead = KeyEntry(first->position);
  if (first->position != 0 && lead > 0)
    for (int ch = 0; ch < Channels; ++ch) std::memset(tables[ch], Byte(leadInRound + 255.0 * value(first, ch)), size_t(lead));
  // The loop stops at the list's end node, whose succ is null. The last key is paired with itself,
  // so it holds its own value up to the end of the ramp.
  for (const Node* n = keys->head; n->succ; n = n->succ) {
    const KeyT* k = reinterpret_cast<const KeyT*>(n);
    const KeyT* next = n->succ->succ ? reinterpret_cast<const KeyT*>(n->succ) : k;
    const int32_t f = KeyEntry(k->position);
    const int32_t e = next == k ? GRADIENT_RAMP_SIZE : KeyEntry(next->position);
    // Keys at 0.25 and 0.75 (entries 256 and 768) give s = 0, 1/512, ... for entries 256..767. A
    // key not placed after its predecessor fills no entries.
    const double step = e - f < 1 ? 0.0 : 1.0 / double(e - f);
    const Tangent J(k->tangent2, next->tangent1);
    double s = 0.0;
    for (int32_t i = f; i < e; ++i, s += step) {
      const double j = J(s);
      for (int ch = 0; ch < Channels; ++ch)
        tables[ch][i] = Byte(0.5 + 255.0 * (j * value(next, ch) + (1.0 - j) * value(k, ch)));
    }
  }
}

// Ramp alpha scales the incoming coverage instead of replacing it, so antialiased edges keep their
// coverage. Strength passes through unchanged.
inline void Hand(int x, int y, PlotColor* c, int32_t index) {
  const GradientRamp& r = g_GradientRamp;
  c->red = r.red[index] / 255.0;
  c->green = r.green[index] / 255.0;
  c->blue = r.blue[index] / 255.0;
  c->coverage = r.alpha[index] / 255.0 * c->coverage;
  PlotKernel(x, y, c);
}

inline int32_t LinearIndex(int x, int y) {
  const GradientRamp& r = g_GradientRamp;
  // 64 bits: coefficients near the 32-bit limits times pixel positions.
  const int64_t v = int64_t(x) * r.cx + int64_t(y) * r.cy + r.c0 + 32;
  if (v < 0) return 0;
  const int64_t i = v >> 6;
  return i > 1023 ? 1023 : int32_t(i);
}

inline void Forms(int x, int y, double* X, double* Y) {
  const GradientRamp& r = g_GradientRamp;
  *X = r.ax * x + r.bx * y + r.kx;
  *Y = r.ay * x + r.by * y + r.ky;
}

inline int32_t RadialIndex(int x, int y) {
  double X, Y;
  Forms(x, y, &X, &Y);
  // X carries a factor Ir and Y a factor Lr, so dividing by Ir * Lr measures distance against an
  // ellipse with semi-axes Lr and Ir. That ellipse reaches 1024, which clamps to 1023.
  return RampIndex(std::sqrt(X * X + Y * Y) * g_GradientRamp.scale);
}

inline int32_t AngularIndex(int x, int y) {
  double X, Y;
  Forms(x, y, &X, &Y);
  return RampIndex(Angle_FromVectorAspect(X, Y, g_GradientRamp.aspect) * 1023.0 * kInvTwoPi);
}

inline int32_t SpiralIndex(int x, int y) {
  const GradientRamp& r = g_GradientRamp;
  double X, Y;
  Forms(x, y, &X, &Y);
  const double Yp = Y / r.aspect;
  // The radius uses Y divided by the aspect. With scale = 2 pi / K, the ramp wraps once for every
  // K units of radius, offset by the angle.
  double u = std::sqrt(X * X + Yp * Yp) * r.scale + Angle_FromVectorAspect(X, Y, r.aspect);
  if (u > kSpiralLoopLimit) u = std::fmod(u, kTwoPi);
  while (u > kTwoPi) u -= kTwoPi;
  return RampIndex(u * 1023.0 * kInvTwoPi);
}

// Registered for an unknown gradient type, so that colour source paints nothing.
void SampleNothing(int, int, PlotColor*) {}

}  // namespace

void GradientSample_Linear(int x, int y, PlotColor* c) { Hand(x, y, c, LinearIndex(x, y)); }
void GradientSample_Radial(int x, int y, PlotColor* c) { Hand(x, y, c, RadialIndex(x, y)); }
void GradientSample_Angular(int x, int y, PlotColor* c) { Hand(x, y, c, AngularIndex(x, y)); }
void GradientSample_Spiral(int x, int y, PlotColor* c) { Hand(x, y, c, SpiralIndex(x, y)); }

int32_t GradientRamp_Index(int x, int y) {
  switch (g_GradientRamp.type) {
    case GRADIENT_LINEAR: return LinearIndex(x, y);
    case GRADIENT_RADIAL: return RadialIndex(x, y);
    case GRADIENT_ANGULAR: return AngularIndex(x, y);
    case GRADIENT_SPIRAL: return SpiralIndex(x, y);
    // GradientSample_ByType plots nothing for -1.
    default: return -1;
  }
}

namespace {

// The ramp pixels of count pixels of a row into bytes (4 a pixel).
void RampPixels(int x, int y, int count, uint8_t* bytes) {
  // The non-linear geometries go through this buffer, so count must not exceed COLOR_ROW_MAX. The
  // linear form writes the bytes itself.
  int32_t index[COLOR_ROW_MAX];
  const ColorRows& rows = ColorRows_Current();
  switch (g_GradientRamp.type) {
    case GRADIENT_LINEAR: rows.linear(g_GradientRamp, x, y, count, bytes); return;
    case GRADIENT_RADIAL: rows.radial(g_GradientRamp, x, y, count, index); break;
    case GRADIENT_ANGULAR: rows.angular(g_GradientRamp, x, y, count, index); break;
    default: rows.spiral(g_GradientRamp, x, y, count, index); break;
  }
  rows.pixelsOf(g_GradientRamp.pixels, index, count, bytes);
}

// Whether the ramp is of one of the four geometries (another paints nothing).
bool KnownType() { return g_GradientRamp.type >= GRADIENT_LINEAR && g_GradientRamp.type <= GRADIENT_SPIRAL; }

}  // namespace

// Ramp pixels are packed A, R, G, B, the byte layout the row-form contract asks for.
int GradientSample_Row(int x, int y, int count, uint8_t* bytes, double*) {
  if (count < 1 || count > COLOR_ROW_MAX || !KnownType()) return COLOR_ROW_NONE;
  RampPixels(x, y, count, bytes);
  return COLOR_ROW_BYTES;
}

bool GradientSample_Span(const SpanArgs& a, int mode, int set, double factor) {
  // At weight 1 the composite of a pixel of alpha 255 is that pixel: the
  // before pixel is taken 0 times.
  const PixelTarget& t = *a.target;
  // Any other combination needs the kernel to blend with the before image, so it falls back to the
  // row form.
  if (!g_GradientRamp.opaque || !KnownType() || mode != DRAW_PAINT || set != EDITSET_RGBA || factor != 1.0 ||
      t.opacity != 1.0 || t.mask || t.work->pixelStep != 4 || a.count < 1)
    return false;
  uint8_t* work = ZevPixel(t.work, a.x, a.y);
  // The linear form takes the whole span in one call. The others go in pieces of COLOR_ROW_MAX,
  // the size of RampPixels' index buffer.
  if (g_GradientRamp.type == GRADIENT_LINEAR) {
    ColorRows_Current().linear(g_GradientRamp, a.x, a.y, a.count, work);
    return true;
  }
  for (int i = 0; i < a.count; i += COLOR_ROW_MAX)
    RampPixels(a.x + i, a.y, a.count - i < COLOR_ROW_MAX ? a.count - i : COLOR_ROW_MAX, work + 4 * size_t(i));
  return true;
}

void GradientSample_ByType(int x, int y, PlotColor* c) {
  const int32_t index = GradientRamp_Index(x, y);
  if (index >= 0) Hand(x, y, c, index);
}

DrawModeKernel Gradient_GetSampler(const Gradient* g) {
  if (!g) return GradientSample_ByType;
  switch (g->type) {
    case GRADIENT_LINEAR: return GradientSample_Linear;
    case GRADIENT_RADIAL: return GradientSample_Radial;
    case GRADIENT_ANGULAR: return GradientSample_Angular;
    case GRADIENT_SPIRAL: return GradientSample_Spiral;
    default: return GradientSample_ByType;
  }
}

Gradient* Gradient_Current() {
  // The painting state's gradient: no owner, no channels, no keys of its
  // own (nothing here adds any), so it holds nothing to free.
  static Gradient current = {};
  if (!current.colorKeys.head) {
    NewList(&current.colorKeys);
    NewList(&current.opacityKeys);
  }
  return &current;
}

void Gradient_BuildRamp(Gradient* g, double startX, double startY, double endX, double endY, double angle) {
  GradientRamp& r = g_GradientRamp;
  const double dx = endX - startX, dy = endY - startY;
  const double pa = ClipAspect();
  const double theta = Angle_FromVectorAspect(dx, dy, pa);
  const double D = std::cos(theta), E = std::sin(theta);
  r.type = g ? g->type : -1;
  r.aspect = pa;
  // Cleared first, so no coefficient left by an earlier ramp of another type takes part.
  r.cx = r.cy = r.c0 = 0;
  r.ax = r.bx = r.kx = r.ay = r.by = r.ky = r.scale = 0.0;
  switch (r.type) {
    case GRADIENT_LINEAR: {
      const double Lsq = dx * dx + dy * dy;
      // A zero-length drag leaves every coefficient 0, so each pixel lands on entry 0 (v = 32, >>
      // 6 = 0).
      const double gl = Lsq > 0 ? 1.0 / std::sqrt(Lsq) : 0.0;
      r.cx = ClampToInt32(65536.0 * gl * D);
      r.cy = ClampToInt32(-65536.0 * gl * E / pa);
      r.c0 = ClampToInt32(65536.0 * (startY * gl * E / pa - startX * gl * D));
      break;
    }
    case GRADIENT_RADIAL: {
      const double c = std::cos(angle), s = std::sin(angle);
      // The end point's offsets along the two axes rotated by angle become the ellipse's
      // semi-axes. If either is 0, scale stays 0 and every pixel takes entry 0.
      const double Lr = std::fabs(dx * c - dy * s / pa), Ir = std::fabs(dx * pa * s + dy * c);
      r.scale = Ir != 0 && Lr != 0 ? 1024.0 / (Ir * Lr) : 0.0;
      r.ax = c * Ir;
      r.bx = -s * Ir / pa;
      r.kx = -startX * r.ax - startY * r.bx;
      r.ay = pa * s * Lr;
      r.by = c * Lr;
      r.ky = -startX * r.ay - startY * r.by;
      break;
    }
    case GRADIENT_ANGULAR:
    case GRADIENT_SPIRAL: {
      r.ax = D;
      r.bx = -E / pa;
      r.ay = E * pa;
      r.by = D;
      r.kx = -startX * D - startY * r.bx;
      r.ky = -startX * r.ay - startY * D;
      if (r.type == GRADIENT_SPIRAL) {
        const double X = r.ax * endX + r.bx * endY + r.kx, Y = r.ay * endX + r.by * endY + r.ky;
        const double K = std::sqrt(X * X + Y * Y);
        // K is the end point's distance in the gradient frame. K = 0 leaves scale 0, so only the
        // angle counts.
        r.scale = K != 0 ? kTwoPi / K : 0.0;
      }
      break;
    }
    default: break;
  }
  ColorRows_PrepareRamp(&r);

  // Entries no key reaches stay 0.
  std::memset(r.alpha, 0, sizeof r.alpha);
  std::memset(r.blue, 0, sizeof r.blue);
  std::memset(r.green, 0, sizeof r.green);
  std::memset(r.red, 0, sizeof r.red);
  if (!g || List_Empty(&g->colorKeys)) {
    // Without colour keys the foreground colour fills the ramp, truncated, so 0.5 gives 127.
    std::memset(r.red, Byte(255.0 * g_Paint.foreColor[0]), GRADIENT_RAMP_SIZE);
    std::memset(r.green, Byte(255.0 * g_Paint.foreColor[1]), GRADIENT_RAMP_SIZE);
    std::memset(r.blue, Byte(255.0 * g_Paint.foreColor[2]), GRADIENT_RAMP_SIZE);
  } else {
    uint8_t* const tables[3] = {r.red, r.green, r.blue};
    BuildTables<ColorKey, 3>(&g->colorKeys, tables, 0.5, [](const ColorKey* k, int ch) { return k->color[ch]; });
  }
  if (!g || List_Empty(&g->opacityKeys)) {
    std::memset(r.alpha, 255, GRADIENT_RAMP_SIZE);
  } else {
    uint8_t* const tables[1] = {r.alpha};
    BuildTables<OpacityKey, 1>(&g->opacityKeys, tables, 0.0, [](const OpacityKey* k, int) { return k->opacity[0]; });
  }

  // Stays 1 only if every entry has alpha 255. Only then does GradientSample_Span write ramp
  // pixels straight to the work bitmap.
  r.opaque = 1;
  for (int i = 0; i < GRADIENT_RAMP_SIZE; ++i) {
    if (r.alpha[i] != 255) r.opaque = 0;
    const uint8_t px[4] = {r.alpha[i], r.red[i], r.green[i], r.blue[i]};
    std::memcpy(&r.pixels[i], px, 4);
  }

  // The plot function is chosen here, on the calling thread: band workers
  // never change the pipeline.
  const bool known = KnownType();
  // Registered in this order because registering a plot function drops the row form, and
  // registering a row form drops the span form. An unknown type gets neither.
  DrawModeKernel sampler = known ? Gradient_GetSampler(g) : SampleNothing;
  DrawMode_SetColorSourcePlot(COLOR_GRADIENT, sampler);
  if (known) {
    DrawMode_SetColorSourceRow(COLOR_GRADIENT, GradientSample_Row);
    DrawMode_SetColorSourceSpan(COLOR_GRADIENT, GradientSample_Span);
  }
  // Other sources get the new sampler when they are selected, since ColorSource_Set rebuilds the
  // pipeline.
  if (g_Paint.colorSource == COLOR_GRADIENT) DrawMode_RebuildPipeline();
}

void Gradient_FitToBounds(ObjectNode* node) {
  Shape* shape = node ? node->shape : nullptr;
  Gradient* g = shape ? shape->gradient : nullptr;
  if (!g) return;
  // The centre of the committed box in local units, less half the size.
  const double x0 = shape->committedWidth / 2 - shape->width / 2;
  const double y0 = shape->committedHeight / 2 - shape->height / 2;
  const double x1 = x0 + shape->width - 1, y1 = y0 + shape->height - 1;
  const double hx = x1 * 0.5, hy = y1 * 0.5;
  double sx = g->startX, sy = g->startY, ex = g->endX, ey = g->endY;
  // The eight multiples of 45 put the end points on box edges or corners, e.g. 90 runs from y1 to
  // y0. Any other angle keeps the stored points.
  switch (g->angle) {
    case 0: sx = x0, sy = hy, ex = x1, ey = hy; break;
    case 45: sx = x0, sy = y1, ex = x1, ey = y0; break;
    case 90: sx = hx, sy = y1, ex = hx, ey = y0; break;
    case 135: sx = x1, sy = y1, ex = x0, ey = y0; break;
    case 180: sx = x1, sy = hy, ex = x0, ey = hy; break;
    case 225: sx = x1, sy = y0, ex = x0, ey = y1; break;
    case 270: sx = hx, sy = y0, ex = hx, ey = y1; break;
    case 315: sx = x0, sy = y0, ex = x1, ey = y1; break;
    default: break;
  }
  // Radial always runs from hx, hy to the x1, y1 corner. Angular and spiral start at hx, hy but
  // keep the end chosen above.
  if (g->type == GRADIENT_RADIAL) {
    sx = hx, sy = hy, ex = x1, ey = y1;
  } else if (g->type == GRADIENT_ANGULAR || g->type == GRADIENT_SPIRAL) {
    sx = hx, sy = hy;
  }
  Shape_SetGradientPoints(shape, sx, sy, ex, ey);
}
