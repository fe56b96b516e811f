/*
 * Turns a brush tip into an 8-bit stamp and shrinks that stamp for painting. Brush_Build samples
 * the profile curve into a table scaled by opacity and outlines the tip's rotated rectangle or
 * ellipse as an edge list. The path filler then calls back per pixel, writing coverage, or
 * coverage times the table value at the pixel's normalised radius, into mask, which scaledMask
 * copies. Brush_RescaleArea box-filters mask down by the tip's 16.16 scale and sub-pixel phases
 * into scaledMask. It reuses the current or a cached stamp that covers the request, else works out
 * only the requested part from tap schedules, and uses the full reference passes when memory runs
 * out.
 */
#include "brush_tip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "document.h"
#include "engine.h"
#include "notify.h"
#include "paint_state.h"
#include "path_fill.h"
#include "shape.h"
#include "ui_hooks.h"
#include "utilities.h"
#include "zev_memory.h"

namespace {

// The coefficients of the tip being built: one build at a time, on the
// calling thread; the scan's bands only read them.
struct BuildState {
  uint8_t table[BRUSH_TABLE_SIZE];
  BrushTip* tip;
  int32_t x0, y0;
  double halfW, halfH;  // W / 2, H / 2
  double c, s, pa;
  double a, b;          // a' and b
  bool ellipse;
};
BuildState g_build;

// Truncates toward zero into lo..hi with NaN going to lo: 2.9 gives 2, and 300 with hi 255 gives
// 255.
int32_t TruncClamp(double v, int32_t lo, int32_t hi) {
  if (!(v >= double(lo))) return lo;  // NaN too
  if (v >= double(hi)) return hi;
  return int32_t(v);
}

uint8_t* MaskCell(EdgeList* list, int x, int y) {
  BrushTip* tip = static_cast<BrushTip*>(list->owner);
  // Scan pixels are made relative to the build's first pixel (x0, y0); 64-bit differences keep
  // far-off pixels from wrapping into range.
  const int64_t col = int64_t(x) - g_build.x0, row = int64_t(y) - g_build.y0;
  if (col < 0 || row < 0 || col >= tip->maskWidth || row >= tip->maskHeight) return nullptr;
  return tip->mask + row * tip->maskWidth + col;
}

void HardPixel(EdgeList* list, int x, int y, double coverage) {
  if (uint8_t* m = MaskCell(list, x, y)) *m = uint8_t(TruncClamp(coverage * 255.0, 0, 255));
}

void SoftPixel(EdgeList* list, int x, int y, double coverage) {
  uint8_t* m = MaskCell(list, x, y);
  if (!m) return;
  const BuildState& g = g_build;
  // The pixel centre, measured from (halfW, halfH), is turned into the tip's own axes with the
  // clip's pixel aspect undone: u runs along the width, v along the height.
  const double dx = (x - g.x0) + 0.5 - g.halfW, dy = (y - g.y0) + 0.5 - g.halfH;
  const double u = dx * g.c + dy * g.s / g.pa, v = dy * g.c - dx * g.s * g.pa;
  double r;
  // r is 1 on the outline: for the ellipse it is sqrt(u²b² + v²a²)/(ab), the length of (u/a, v/b);
  // for the rectangle it is the larger of |u|/a and |v|/b. For example u = a/2, v = 0 gives r =
  // 0.5 and table index 127.
  if (g.ellipse) {
    r = std::sqrt(u * u * g.b * g.b + v * v * g.a * g.a);
    if (g.a * g.b > 0) r /= g.a * g.b;
  } else {
    const double ia = g.a > 0 ? 1.0 / g.a : 0.0, ib = g.b > 0 ? 1.0 / g.b : 0.0;
    r = std::fmax(std::fabs(u) * ia, std::fabs(v) * ib);
  }
  const int32_t index = TruncClamp(r * 255.0, 0, 255);
  *m = uint8_t(TruncClamp(g.table[index] * coverage, 0, 255));
}

double ClipAspect() {
  Document* doc = g_Engine.current;
  if (doc && doc->clip && doc->clip->pixelAspect > 0 && std::isfinite(doc->clip->pixelAspect))
    return doc->clip->pixelAspect;
  return 1.0;
}

// Frees both lists and the tip's masks and cache, alerts the user and returns 0, so a failed build
// leaves no stamp.
int Fail(BrushTip* tip, EdgeList* a, EdgeList* b) {
  EdgeList_Free(a);
  EdgeList_Free(b);
  Brush_FreeMasks(tip);
  StopAlertZev(9503ul);
  return 0;
}

EdgeList* ListOf(const double xs[4], const double ys[4], const double tx[4], const double ty[4], uint16_t kind,
                 double ox, double oy) {
  EdgeList* l = EdgeList_New();
  if (!l) return nullptr;
  for (int i = 0; i < 4; ++i) {
    EdgeNode* n = EdgeList_AddPoint(l, xs[i] - ox, ys[i] - oy);
    if (!n) {
      EdgeList_Free(l);
      return nullptr;
    }
    n->kind = kind;
    n->inX = n->outX = tx[i];
    n->inY = n->outY = ty[i];
  }
  return l;
}

// One pass of the rescale over count input values read with stride from in
// into out with stride: the emitted length.
int32_t RescalePass(const uint8_t* in, int64_t inStride, int32_t count, uint8_t* out, int64_t outStride,
                    int64_t S, int64_t phaseLength, int32_t limit) {
  // Units are 1/65536 of an input pixel: each input pixel supplies 65536 and an output takes step
  // = 2^32 / S of them, e.g. 131072, two input pixels, at S = 32768.
  const int64_t step = (int64_t(1) << 32) / S;
  // available starts at the phase length, supplied by the zero pixel current holds before the
  // first read, so the phase shifts the output by empty input.
  int64_t sum = 0, current = 0, need = step, available = phaseLength;
  int32_t emitted = 0, read = 0;
  auto emit = [&](int64_t units) {
    // The unit-weighted sum over 65536, times S over 65536, both rounded, is the average: inputs
    // 100 and 200 at S = 32768 give 300, then 150.
    int64_t v = ((((current * units + 0x8000 + sum) >> 16) * S) + 0x8000) >> 16;
    if (v > 255) v = 255;
    if (out && emitted < limit) out[emitted * outStride] = uint8_t(v);
    ++emitted;
  };
  // Each round either reads the next pixel into current, adding the previous one's unused units to
  // sum, or completes an output with the units it still needs.
  while (read < count || available >= need) {
    if (available < need) {
      if (read >= count) break;
      sum += current * available;
      need -= available;
      current = in ? in[read * inStride] : 0;
      ++read;
      available = 65536;
    } else {
      emit(need);
      available -= need;
      sum = 0;
      need = step;
    }
  }
  // Once input runs out, the units left make further outputs and a last partial one, lower since
  // it is divided as a whole output; 10 inputs at S = 32768 and phase 0 leave nothing over, giving
  // 5 outputs.
  while (need < available) {
    emit(need);
    available -= need;
    sum = 0;
  }
  if (available != 0) emit(available);
  return emitted;
}

// An out-of-range scale counts as 1.0, so rescaling never enlarges the stamp.
int64_t Scale(const BrushTip* tip) { return tip->scale >= 1 && tip->scale <= BRUSH_FIXED_ONE ? tip->scale : BRUSH_FIXED_ONE; }

// The phase's low 16 bits are a fraction of an output pixel, turned into input units: 0x8000 at S
// = 32768 gives 65536, one whole input pixel.
int64_t PhaseLength(int32_t phase, int64_t S) { return (int64_t(phase & 0xFFFF) << 16) / S; }

}  // namespace

void Curve_ToTable(const Curve* curve, uint8_t table[BRUSH_TABLE_SIZE]) {
  if (!curve || Curve_PointCount(curve) < 2) return;
  for (Node* n = curve->points.head; n->succ && n->succ->succ; n = n->succ) {
    const auto* P = reinterpret_cast<const CurvePoint*>(n);
    const auto* Q = reinterpret_cast<const CurvePoint*>(n->succ);
    // R before P and N after Q feed the tangents, each falling back to the segment's own end at
    // the list's ends.
    const auto* R = n->pred && n->pred->pred ? reinterpret_cast<const CurvePoint*>(n->pred) : P;
    const auto* N = n->succ->succ->succ ? reinterpret_cast<const CurvePoint*>(n->succ->succ) : Q;
    // A segment whose end point is of neither known kind writes nothing, leaving those entries as
    // they were.
    if (Q->kind != CURVE_POINT_LINEAR && Q->kind != CURVE_POINT_SMOOTH) continue;
    const double t0x = P->outX + (Q->x - R->x) / 2, t0y = P->outY + (Q->y - R->y) / 2;
    const double t1x = Q->inX + (N->x - P->x) / 2, t1y = Q->inY + (N->y - P->y) / 2;
    // 501 samples, t = 0 to 1 by 0.002; each writes the entry at x × xScale, so later samples and
    // segments overwrite earlier ones and entries no sample reaches keep their value.
    for (int i = 0; i <= 500; ++i) {
      const double t = i * 0.002;
      double x, y;
      if (Q->kind == CURVE_POINT_LINEAR) {
        x = P->x + (Q->x - P->x) * t;
        y = P->y + (Q->y - P->y) * t;
      } else {
        auto h = [t](double p, double q, double t0, double t1) {
          return p + t0 * t + (3 * (q - p) - 2 * t0 - t1) * t * t + (2 * (p - q) + t0 + t1) * t * t * t;
        };
        x = h(P->x, Q->x, t0x, t1x);
        y = h(P->y, Q->y, t0y, t1y);
      }
      if (curve->flags & CURVE_CLAMP_X) x = std::fmin(std::fmax(x, curve->xMin), curve->xMax);
      if (curve->flags & CURVE_CLAMP_Y) y = std::fmin(std::fmax(y, curve->yMin), curve->yMax);
      // Overshooting Hermite samples would index past the table.
      const int32_t index = TruncClamp(x * curve->xScale, 0, BRUSH_TABLE_SIZE - 1);
      table[index] = uint8_t(TruncClamp(y * curve->yScale, 0, 255));
    }
  }
}

int Brush_Build(BrushTip* tip, int measureOnly) {
  if (!tip) return 0;
  // Old masks and cache go first, so a failing or early return leaves the tip with none.
  Brush_FreeMasks(tip);
  if (Curve* p = tip->profile) {
    p->xScale = p->yScale = 255;
    p->word0 = p->word1 = 0;
    p->xMin = p->yMin = 0.0;
    p->xMax = p->yMax = 1.0;
  }
  if (tip->shape != BRUSH_RECTANGLE && tip->shape != BRUSH_ELLIPSE) return 1;
  const double size = std::isfinite(tip->size) ? tip->size : 0.0;
  const double aspect = std::isfinite(tip->aspect) ? tip->aspect : 1.0;
  const double angle = std::isfinite(tip->angle) ? tip->angle : 0.0;
  const double c = std::cos(angle), s = std::sin(-angle), pa = ClipAspect();
  // a is the half width divided by the pixel aspect and b the half height; A and B are the rotated
  // axis vectors, e.g. size 10, aspect 1, angle 0 and square pixels give A = (5, 0), B = (0, 5).
  const double a = size / 2 / pa, b = aspect * size / 2;
  const double Ax = a * c, Ay = a * s * pa, Bx = b * -s / pa, By = b * c;
  const bool ellipse = tip->shape == BRUSH_ELLIPSE;
  EdgeList* first = nullptr;
  EdgeList* list = nullptr;
  // The ellipse is laid out once at the origin only to learn its bounds, then rebuilt shifted by
  // their floor so it starts within the first pixel.
  if (ellipse) {
    const double K = 1.6666666666666667;
    const double xs[4] = {Bx, -Ax, -Bx, Ax}, ys[4] = {By, -Ay, -By, Ay};
    const double tx[4] = {-K * Ax, -K * Bx, K * Ax, K * Bx}, ty[4] = {-K * Ay, -K * By, K * Ay, K * By};
    first = ListOf(xs, ys, tx, ty, EDGE_KIND_CUBIC, 0, 0);
    if (!first) return Fail(tip, nullptr, nullptr);
    first->flags = EDGELIST_CLOSED;
    if (!PathFill_SetupSize(first, -1, -1, 1)) return Fail(tip, first, nullptr);
    list = ListOf(xs, ys, tx, ty, EDGE_KIND_CUBIC, std::floor(first->minX), std::floor(first->minY));
    EdgeList_Free(first);
    first = nullptr;
  } else {
    const double xs[4] = {Ax - Bx, Ax + Bx, -Ax + Bx, -Ax - Bx}, ys[4] = {Ay - By, Ay + By, -Ay + By, -Ay - By};
    const double zero[4] = {0, 0, 0, 0};
    double mx = xs[0], my = ys[0];
    for (int i = 1; i < 4; ++i) {
      mx = std::fmin(mx, xs[i]);
      my = std::fmin(my, ys[i]);
    }
    list = ListOf(xs, ys, zero, zero, 1, std::floor(mx), std::floor(my));
  }
  if (!list) return Fail(tip, nullptr, nullptr);
  list->flags = EDGELIST_CLOSED | ((tip->flags & 2) ? uint32_t(EDGELIST_ANTI_ALIAS) : 0u);
  list->owner = tip;
  if (!PathFill_SetupSize(list, -1, -1, 1)) return Fail(tip, list, nullptr);
  const int32_t x0 = list->firstX, y0 = list->firstY;
  // An ellipse smaller than a pixel is one pixel: the plain scan would
  // catch no pixel centre of it, and its range always straddles a pixel
  // edge after the shift.
  const bool dot = ellipse && !(tip->flags & 2) && list->maxX - list->minX < 1 && list->maxY - list->minY < 1;
  const int32_t x1 = dot ? x0 : list->lastX, y1 = dot ? y0 : list->lastY;
  // Sizes in 64 bits: a large tip, aspect or fitted scale fails the build.
  const int64_t mw = int64_t(x1) - x0 + 2, mh = int64_t(y1) - y0 + 2;
  if (mw < 2 || mh < 2 || mw > BRUSH_MAX_MASK_SIDE || mh > BRUSH_MAX_MASK_SIDE) return Fail(tip, list, nullptr);
  tip->maskWidth = int32_t(mw);
  tip->maskHeight = int32_t(mh);
  tip->scaledWidth = tip->maskWidth;
  tip->scaledHeight = tip->maskHeight;
  if (measureOnly) {
    EdgeList_Free(list);
    return 1;
  }
  tip->mask = static_cast<uint8_t*>(AllocMemoryZev(size_t(mw * mh), MEMF_CLEAR));
  tip->scaledMask = static_cast<uint8_t*>(AllocMemoryZev(size_t(mw * mh), 0));
  if (!tip->mask || !tip->scaledMask) return Fail(tip, list, nullptr);

  BuildState& g = g_build;
  // Every build starts from zeros: a profile that does not span 0..1 keeps
  // no entries of an earlier tip.
  // A tip without a profile has the flat default one.
  std::memset(g.table, tip->profile ? 0 : 255, sizeof g.table);
  Curve_ToTable(tip->profile, g.table);
  // With flags bit 0 every entry is scaled by the 16.16 opacity, e.g. 32768 turns 255 into 127;
  // soft notes any entry ending below 255.
  const int64_t m = (tip->flags & 1) ? int64_t(tip->opacity) : int64_t(BRUSH_FIXED_ONE);
  bool soft = false;
  for (uint8_t& e : g.table) {
    int64_t v = (m * e) >> 16;
    e = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    soft = soft || e != 255;
  }
  g.tip = tip;
  g.x0 = x0;
  g.y0 = y0;
  g.halfW = (mw - 1) / 2.0;
  g.halfH = (mh - 1) / 2.0;
  g.c = c;
  g.s = s;
  g.pa = pa;
  g.a = a;
  g.b = b;
  g.ellipse = ellipse;
  list->coverageFn = soft ? SoftPixel : HardPixel;
  // A dot, or a non-anti-aliased ellipse within one pixel, gets its first cell set full, ignoring
  // table and opacity; anything else is scanned over rows y0..y1.
  if (dot || (ellipse && !(tip->flags & 2) && x1 == x0 && y1 == y0))
    tip->mask[0] = 255;
  else
    PathFill_Run(list, y0, y1, 0);
  PathFill_Reset(list);
  EdgeList_Free(list);
  // At scale 1 the stamp is the mask itself, and dab positions are cleared for the new stamp.
  std::memcpy(tip->scaledMask, tip->mask, size_t(mw * mh));
  tip->dabX = tip->dabY = tip->lastDabX = tip->lastDabY = BRUSH_NO_POSITION;
  return 1;
}

void Brush_ResetLastDab() {
  BrushTip* tip = g_Paint.brushTip;
  if (!tip) return;
  tip->dabX = tip->dabY = tip->lastDabX = tip->lastDabY = BRUSH_NO_POSITION;
}

void Brush_FitToShape(BrushTip* tip, Shape* shape) {
  if (!tip || !shape) return;
  const double pa = ClipAspect();
  // The full-size width and height axis vectors go through the shape's transform, and subtracting
  // the transformed origin keeps only its linear part.
  const double s = std::sin(-tip->angle), c = std::cos(-tip->angle);
  double ux = tip->size * c, uy = tip->size * s * pa;
  double vx = tip->size * tip->aspect * -s / pa, vy = tip->size * tip->aspect * c;
  double ox = 0, oy = 0;
  Shape_LocalToWorld(shape, &ux, &uy);
  Shape_LocalToWorld(shape, &vx, &vy);
  Shape_LocalToWorld(shape, &ox, &oy);
  ux -= ox;
  uy -= oy;
  vx -= ox;
  vy -= oy;
  // The angle follows the transformed width axis; size and aspect are measured with the pixel
  // aspect removed, and a near-zero size keeps aspect 1.
  tip->angle = Angle_FromVector(ux, uy);
  tip->size = std::sqrt(ux * ux + (uy / pa) * (uy / pa));
  tip->aspect = tip->size > 1e-6 ? std::sqrt(vx * vx + (vy / pa) * (vy / pa)) / tip->size * pa : 1.0;
}

void Brush_RescaledSize(const BrushTip* tip, int32_t phaseX, int32_t phaseY, int32_t* width, int32_t* height) {
  int32_t w = tip ? tip->maskWidth : 0, h = tip ? tip->maskHeight : 0;
  // At scale 1, or for a stamp under 2 in a side, the mask size stands; otherwise the passes only
  // count outputs over W − 1 and H − 1 inputs.
  if (tip && Scale(tip) != BRUSH_FIXED_ONE && w > 1 && h > 1) {
    const int64_t S = Scale(tip);
    w = RescalePass(nullptr, 1, w - 1, nullptr, 1, S, PhaseLength(phaseX, S), 0);
    h = RescalePass(nullptr, 1, h - 1, nullptr, 1, S, PhaseLength(phaseY, S), 0);
  }
  if (width) *width = w;
  if (height) *height = h;
}

void Brush_RescaleReference(BrushTip* tip, int32_t phaseX, int32_t phaseY) {
  if (!tip || !tip->mask || !tip->scaledMask || tip->maskWidth < 2 || tip->maskHeight < 2) return;
  const int64_t S = Scale(tip);
  const int32_t W = tip->maskWidth, H = tip->maskHeight;
  const int32_t limitW = W, limitH = H;
  const int32_t n = RescalePass(nullptr, 1, W - 1, nullptr, 1, S, PhaseLength(phaseX, S), 0);
  const int32_t sw = n < limitW ? n : limitW;
  // Rows are packed at the new width sw, then each column is rescaled down in place.
  for (int32_t row = 0; row < H - 1; ++row) {
    RescalePass(tip->mask + int64_t(row) * W, 1, W - 1, tip->scaledMask + int64_t(row) * sw, 1, S,
                PhaseLength(phaseX, S), sw);
  }
  int32_t sh = 0;
  for (int32_t col = 0; col < sw; ++col) {
    // In place: an output row is written only after its input row was read.
    const int32_t n = RescalePass(tip->scaledMask + col, sw, H - 1, tip->scaledMask + col, sw, S, PhaseLength(phaseY, S),
                                  limitH);
    if (col == 0) sh = n < limitH ? n : limitH;
  }
  tip->scaledWidth = sw;
  tip->scaledHeight = sh;
}

namespace {

// Every row of a pass takes the same steps (only the values differ), so the
// steps are worked out once: output j is the sum over its taps of input
// pixel index times units, then scaled as RescalePass emits it.
struct RescaleTap {
  int32_t index;
  int64_t units;
};
struct RescaleSchedule {
  int32_t outputs;  // written (at most the limit)
  int32_t* first;   // outputs + 1: output j uses taps first[j] .. first[j + 1] - 1
  RescaleTap* taps;
};

void FreeSchedule(RescaleSchedule* s) {
  FreeMemoryZev(s->first);
  FreeMemoryZev(s->taps);
  s->first = nullptr;
  s->taps = nullptr;
}

bool BuildSchedule(int32_t count, int64_t S, int64_t phaseLength, int32_t limit, RescaleSchedule* s) {
  const int32_t emitted = RescalePass(nullptr, 1, count, nullptr, 1, S, phaseLength, 0);
  s->outputs = emitted < limit ? emitted : limit;
  // A tap comes from reading an input pixel (the zero pixel too) or from
  // an emit.
  const int64_t maxTaps = int64_t(count) + 1 + emitted;
  s->first = static_cast<int32_t*>(AllocMemoryZev(size_t(s->outputs + 1) * sizeof(int32_t), MEMF_CLEAR));
  s->taps = static_cast<RescaleTap*>(AllocMemoryZev(size_t(maxTaps) * sizeof(RescaleTap), 0));
  if (!s->first || !s->taps) {
    FreeSchedule(s);
    return false;
  }
  const int64_t step = (int64_t(1) << 32) / S;
  int64_t need = step, available = phaseLength;
  // current −1 stands for the zero pixel before the first read; it adds nothing, so it records no
  // tap, nor do zero units or outputs past the limit.
  int32_t current = -1, read = 0, j = 0, n = 0;
  auto tap = [&](int64_t units) {
    if (units && current >= 0 && j < s->outputs) s->taps[n++] = {current, units};
  };
  auto emit = [&](int64_t units) {
    tap(units);
    if (j < s->outputs) s->first[j + 1] = n;
    ++j;
  };
  // Follows RescalePass step for step, and RescaledByte rounds as its emit does, so the bytes
  // match.
  while (read < count || available >= need) {
    if (available < need) {
      if (read >= count) break;
      tap(available);
      need -= available;
      current = read++;
      available = 65536;
    } else {
      emit(need);
      available -= need;
      need = step;
    }
  }
  while (need < available) {
    emit(need);
    available -= need;
  }
  if (available != 0) emit(available);
  return true;
}

inline uint8_t RescaledByte(int64_t sum, int64_t S) {
  const int64_t v = ((((sum + 0x8000) >> 16) * S) + 0x8000) >> 16;
  return uint8_t(v > 255 ? 255 : v);
}

// Both passes by schedule, for the stamp columns x .. x + w - 1 and rows
// y .. y + h - 1 only (clamped to the stamp): the input rows those output
// rows take go through the horizontal pass into a scratch stamp, then whole
// rows of it into scaledMask. False when memory runs out.
bool RescaleBySchedule(BrushTip* tip, int64_t S, int32_t phaseX, int32_t phaseY, int32_t x, int32_t y, int32_t w,
                       int32_t h) {
  const int32_t W = tip->maskWidth, H = tip->maskHeight;
  RescaleSchedule across = {}, down = {};
  uint8_t* rows = nullptr;
  int64_t* sums = nullptr;
  bool ok = BuildSchedule(W - 1, S, PhaseLength(phaseX, S), W, &across) &&
            BuildSchedule(H - 1, S, PhaseLength(phaseY, S), H, &down);
  const int32_t sw = across.outputs, sh = down.outputs;
  if (ok) {
    rows = static_cast<uint8_t*>(AllocMemoryZev(size_t(H - 1) * size_t(sw), 0));
    sums = static_cast<int64_t*>(AllocMemoryZev(size_t(sw) * sizeof(int64_t), 0));
    ok = rows && sums;
  }
  if (ok) {
    // The requested part is clipped to the stamp in 64 bits, e.g. x = 0, w = INT32_MAX and sw = 40
    // give columns 0..39.
    const int32_t x0 = x < 0 ? 0 : x > sw ? sw : x, y0 = y < 0 ? 0 : y > sh ? sh : y;
    const int32_t x1 = int64_t(x0) + w > sw ? sw : x0 + (w > 0 ? w : 0);
    const int32_t y1 = int64_t(y0) + h > sh ? sh : y0 + (h > 0 ? h : 0);
    // Only the input rows that some tap of the wanted output rows reads go through the horizontal
    // pass, into scratch rows indexed by input row.
    int32_t firstRow = H, lastRow = -1;
    for (int32_t t = y0 < y1 ? down.first[y0] : 0; t < (y0 < y1 ? down.first[y1] : 0); ++t) {
      firstRow = down.taps[t].index < firstRow ? down.taps[t].index : firstRow;
      lastRow = down.taps[t].index > lastRow ? down.taps[t].index : lastRow;
    }
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      const uint8_t* in = tip->mask + int64_t(r) * W;
      uint8_t* out = rows + int64_t(r) * sw;
      for (int32_t j = x0; j < x1; ++j) {
        int64_t sum = 0;
        for (int32_t t = across.first[j]; t < across.first[j + 1]; ++t)
          sum += in[across.taps[t].index] * across.taps[t].units;
        out[j] = RescaledByte(sum, S);
      }
    }
    for (int32_t j = y0; j < y1; ++j) {
      for (int32_t c = x0; c < x1; ++c) sums[c] = 0;
      for (int32_t t = down.first[j]; t < down.first[j + 1]; ++t) {
        const uint8_t* in = rows + int64_t(down.taps[t].index) * sw;
        const int64_t units = down.taps[t].units;
        for (int32_t c = x0; c < x1; ++c) sums[c] += in[c] * units;
      }
      uint8_t* out = tip->scaledMask + int64_t(j) * sw;
      for (int32_t c = x0; c < x1; ++c) out[c] = RescaledByte(sums[c], S);
    }
    tip->scaledWidth = sw;
    tip->scaledHeight = sh;
  }
  FreeSchedule(&across);
  FreeSchedule(&down);
  FreeMemoryZev(rows);
  FreeMemoryZev(sums);
  return ok;
}

// A kept stamp answers when its scale and phases are the ones asked for
// and the part of it worked out holds the part asked for.
bool SameKey(const BrushStampKey& k, int32_t S, int32_t phaseX, int32_t phaseY, int32_t x, int32_t y, int32_t w,
             int32_t h) {
  if (!k.valid || k.scale != S || k.phaseX != phaseX || k.phaseY != phaseY) return false;
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  // The request is clipped to the stamp; one that falls wholly outside it matches any key with the
  // same scale and phases.
  const int64_t x1 = std::min<int64_t>(int64_t(x) + w, k.width), y1 = std::min<int64_t>(int64_t(y) + h, k.height);
  if (x1 <= x0 || y1 <= y0) return true;
  return x0 >= k.x && y0 >= k.y && x1 <= int64_t(k.x) + k.w && y1 <= int64_t(k.y) + k.h;
}

// Keeps what scaledMask holds in a cache slot before it is overwritten:
// a free slot while the tip's kept stamps stay within their bytes, else
// the least recently used one. Nothing is kept when memory runs out.
void KeepCurrent(BrushTip* tip, BrushStampCache* c) {
  if (!c->current.valid) return;
  const int64_t bytes = int64_t(tip->maskWidth) * tip->maskHeight;
  // The byte budget sets how many slots a stamp of this size may use, at most 8: 1000 × 1000
  // stamps get 8, 5000 × 5000 ones none.
  int64_t slots = BRUSH_STAMP_CACHE_BYTES / (bytes > 0 ? bytes : 1);
  if (slots > BRUSH_STAMP_CACHE_ENTRIES) slots = BRUSH_STAMP_CACHE_ENTRIES;
  if (slots < 1) return;
  int32_t slot = 0;
  // Takes the first empty slot within the allowance, else the least recently used.
  for (int32_t i = 1; i < slots; ++i) {
    if (!c->stamps[slot]) break;
    if (!c->stamps[i] || c->lastUse[i] < c->lastUse[slot]) slot = i;
  }
  if (!c->stamps[slot]) {
    c->stamps[slot] = static_cast<uint8_t*>(AllocMemoryZev(size_t(bytes), 0));
    if (!c->stamps[slot]) return;
  }
  uint8_t* spare = c->stamps[slot];
  // Buffers are swapped, not copied: the current stamp moves into the slot, and the slot's old
  // buffer or a new mask-sized one becomes scaledMask, to be overwritten.
  c->stamps[slot] = tip->scaledMask;
  c->keys[slot] = c->current;
  c->lastUse[slot] = ++c->clock;
  tip->scaledMask = spare;
  c->current.valid = 0;
}

}  // namespace

void Brush_Rescale(BrushTip* tip, int32_t phaseX, int32_t phaseY) {
  Brush_RescaleArea(tip, phaseX, phaseY, 0, 0, INT32_MAX, INT32_MAX);
}

void Brush_RescaleArea(BrushTip* tip, int32_t phaseX, int32_t phaseY, int32_t x, int32_t y, int32_t width,
                       int32_t height) {
  if (!tip || !tip->mask || !tip->scaledMask || tip->maskWidth < 2 || tip->maskHeight < 2) return;
  const int32_t S = int32_t(Scale(tip));
  phaseX &= 0xFFFF;
  phaseY &= 0xFFFF;
  // The cache is made on first use; without memory for it the rescale runs uncached.
  if (!tip->stampCache)
    tip->stampCache = static_cast<BrushStampCache*>(AllocMemoryZev(sizeof(BrushStampCache), MEMF_CLEAR));
  BrushStampCache* c = tip->stampCache;
  if (c) {
    if (SameKey(c->current, S, phaseX, phaseY, x, y, width, height)) {
      tip->scaledWidth = c->current.width;
      tip->scaledHeight = c->current.height;
      return;
    }
    for (int32_t i = 0; i < BRUSH_STAMP_CACHE_ENTRIES; ++i) {
      if (!c->stamps[i] || !SameKey(c->keys[i], S, phaseX, phaseY, x, y, width, height)) continue;
      uint8_t* kept = c->stamps[i];
      const BrushStampKey key = c->keys[i];
      // A kept stamp is swapped in, and the stamp it replaces takes its slot with its key and a
      // fresh use time.
      c->stamps[i] = tip->scaledMask;
      c->keys[i] = c->current;
      c->lastUse[i] = ++c->clock;
      tip->scaledMask = kept;
      c->current = key;
      tip->scaledWidth = key.width;
      tip->scaledHeight = key.height;
      return;
    }
    KeepCurrent(tip, c);
  }
  // Without memory for the schedules the reference passes rescale the whole stamp, and the whole
  // of it is recorded as worked out.
  if (!RescaleBySchedule(tip, S, phaseX, phaseY, x, y, width, height)) {
    Brush_RescaleReference(tip, phaseX, phaseY);
    x = y = 0;
    width = height = INT32_MAX;
  }
  if (c) {
    // The part worked out, within the stamp.
    const int32_t x0 = x < 0 ? 0 : x > tip->scaledWidth ? tip->scaledWidth : x;
    const int32_t y0 = y < 0 ? 0 : y > tip->scaledHeight ? tip->scaledHeight : y;
    const int32_t w = int32_t(std::min<int64_t>(int64_t(tip->scaledWidth) - x0, width > 0 ? width : 0));
    const int32_t h = int32_t(std::min<int64_t>(int64_t(tip->scaledHeight) - y0, height > 0 ? height : 0));
    c->current = {1, S, phaseX, phaseY, tip->scaledWidth, tip->scaledHeight, x0, y0, w, h};
  }
}

void Brush_FreeAll(List* tips) {
  // Frees every listed tip, clears the paint state's tip whether or not it was listed, and
  // announces the change.
  if (tips && tips->head)
    while (Node* n = RemHead(tips)) Brush_Free(reinterpret_cast<BrushTip*>(n));
  g_Paint.brushTip = nullptr;
  Notify_Post(CHANGE_BRUSH_TIPS);
  Notify_Dispatch();
}
