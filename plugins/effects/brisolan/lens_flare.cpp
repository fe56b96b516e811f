// 3D Lens Flare: a streaked central glow round a flare centre and a chain
// of reflection discs and rings along the line from the flare centre
// through an axis point, added to the picture's colours. Scene geometry
// nearer than the chosen depth that covers the flare centre (read from the
// frame's Z channel) dims it.
//
// Pass 0 ('c') picks the flare type and fills the streak table; pass 1
// ('h') lights bands of rows.
#include <cmath>
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "gbuffer_channel.h"

namespace {

// Streak table length. It is a power of two, so angles wrap into it with & (kStreaks - 1).
constexpr int32_t kStreaks = 512;

// One reflection: position along the axis, colour weights, the radii of
// its inner disc, ring and outer edge (fractions of the area's diagonal),
// and its inner level.
struct FlareElement {
  // p scales the flare centre's offset from the axis point: 1 puts the element on the centre, 0 on
  // the axis point and -1 mirrors it. From radius a to radius b the level ramps from m to 1 in
  // squared distance, then falls to 0 at c.
  double p, red, green, blue, a, b, c, m;
};

struct FlareDescriptor;
typedef void (*FlareGenerator)(double* streaks);

struct FlareDescriptor {
  // Multiplies the intensity to set the central glow's radius.
  double scale;
  int32_t count;
  const FlareElement* elements;
  // Fills the streak table when pass 0 picks this descriptor.
  FlareGenerator generate;
};

// The host writes the fields whose pointers Flare_Init registers; pass 0 fills streaks and
// descriptor.
struct FlareBlock {
  double strength;      // "Strength"
  double red, green, blue;  // "Color"
  double flareType;     // "Flare type"
  double centreX, centreY;  // "Flare Center"
  double axisX, axisY;  // "Axis"
  double streaks[kStreaks];
  double elements;      // "Elements": 1 both, 2 central flare only, 3 reflections only
  double rotation;      // "Rotation"
  double zValue;        // "Z Value"
  double edgeFeather;   // "Edge Feather"
  double scaleWithDepth;  // "Scale with Depth"
  // Multiplies strength by -depthScale / zValue when Scale with Depth is on.
  double depthScale;    // "Depth Scale"
  const FlareDescriptor* descriptor;
};

// The generator the flare tables were made with: state' = state x 214013 +
// 2531011 (mod 2^32), value = (state' >> 16) & 0x7FFF.
struct FlareRandom {
  uint32_t state;
  // Values run 0..32767, so dividing by 32767 below gives 0..1.
  int32_t Next() {
    state = state * 214013u + 2531011u;
    return int32_t((state >> 16) & 0x7FFF);
  }
};

void Streaks50To300Zoom(double* t) {
  FlareRandom rnd{1};
  // The 20th power leaves most streaks near 0 and a few long: a draw of 0.9 gives 0.3 x 0.12,
  // about 0.036. Each generator uses a fixed seed.
  for (int32_t i = 0; i < kStreaks; ++i) t[i] = 0.3 * std::pow(rnd.Next() / 32767.0, 20);
}

void Streaks35Prime(double* t) {
  FlareRandom rnd{2};
  for (int32_t i = 0; i < kStreaks; ++i)
    t[i] = 0.3 * std::pow(rnd.Next() / 32767.0, 30) + 0.2 * std::pow(std::cos(i * 0.049087421875), 16);
}

void Streaks105Prime(double* t) {
  FlareRandom rnd{3};
  for (int32_t i = 0; i < kStreaks; ++i) t[i] = 0.4 * std::pow(rnd.Next() / 32767.0, 60);
}

const FlareElement kZoomElements[] = {
    {1, 0.7, 0.2, 0.2, 0, 0.001, 0.5, 0},
    {1, 0.5, 0.25, 0.2, 0.08, 0.09, 0.1, 0},
    {1.8, 0.2, 0.1, 0.05, 0, 0.35, 0.36, 1},
    {-0.95, 0, 0, 0.2, 0.2, 0.21, 0.22, 0},
    {-0.95, 0, 0.2, 0, 0.21, 0.22, 0.23, 0},
    {-0.95, 0.2, 0, 0, 0.22, 0.23, 0.24, 0},
    {1.3, 0.1, 0.35, 0.15, 0, 0.07, 0.072, 0.6},
    {0.55, 0.1, 0.1, 0.2, 0, 0.02, 0.021, 0.9},
    {0.45, 0.1, 0.1, 0.2, 0, 0.05, 0.051, 0.9},
    {0.2, 0.4, 0.25, 0.18, 0, 0.03, 0.031, 0.8},
    {0.05, 1.6, 3.4, 1.6, 0, 0, 0.005, 0},
    {-0.1, 1.6, 3.4, 1.6, 0, 0, 0.015, 0},
    {-0.5, 0.35, 0.25, 0.18, 0, 0.02, 0.021, 0.9},
    {-0.35, 0.35, 0.25, 0.18, 0, 0.06, 0.061, 0.9},
    {-0.65, 0.1, 0.35, 0.15, 0, 0.04, 0.044, 0.8},
    {-0.7, 0.8, 0.9, 2.3, 0, 0, 0.03, 0},
    {-0.85, 0.1, 0.35, 0.15, 0, 0.05, 0.052, 0.3},
};

const FlareElement k35PrimeElements[] = {
    {1, 1.1, 0.3, 0.3, 0, 0.001, 0.4, 0},
    {1, 0.5, 0.25, 0.2, 0.08, 0.09, 0.1, 0},
    {0.3, 0.15, 0.3, 0.15, 0, 0.04, 0.041, 0.9},
    {0.25, 0.15, 0.3, 0.15, 0, 0.06, 0.061, 0.9},
    {0.5, 0.1, 0.2, 0.1, 0, 0.07, 0.071, 0.9},
    {-1, 0.5, 0.65, 0.65, 0, 0.2, 0.25, 0.3},
    {-1, 0.4, 0.35, 0.1, 0.18, 0.19, 0.2, 0},
    {-0.6, 1.8, 3.4, 2, 0, 0, 0.006, 1},
    {-0.8, 2.8, 2, 1, 0, 0, 0.008, 1},
    {-0.6, 1.8, 3.4, 2, 0, 0, 0.012, 1},
    {-0.8, 2.8, 2, 1, 0, 0, 0.016, 1},
    {-1.2, 1.6, 1.2, 0.8, 0, 0, 0.25, 1},
    {1.5, 0.1, 0.4, 0.5, 0, 0.05, 0.052, 0.7},
    {1.3, 0.3, 0.9, 0.7, 0, 0.07, 0.09, 0.8},
};

const FlareElement k105PrimeElements[] = {
    {1, 0.3, 0.35, 0.45, 0, 0.001, 0.55, 0},
    {1, 0.3, 0.15, 0.1, 0.09, 0.095, 0.1, 0},
    {1.75, 0.07, 0.09, 0.06, 0, 0.35, 0.36, 1},
    {0.65, 0.15, 0.18, 0.17, 0, 0, 0.24, 1},
    {1.4, 0.18, 0.22, 0.13, 0, 0.08, 0.09, 0.7},
    {-0.8, 0.3, 0.35, 0.15, 0, 0.1, 0.106, 0.6},
    {-0.8, 0.3, 0.35, 0.15, 0, 0.2, 0.212, 0.6},
    {-0.6, 0.2, 0.3, 0.8, 0, 0.01, 0.011, 1},
    {-0.64, 0.2, 0.3, 0.8, 0, 0.01, 0.011, 1},
    {-0.62, 0.8, 0.8, 0.8, 0, 0.003, 0.015, 3},
    {-1.2, 0.4, 0.25, 0.2, 0, 0.04, 0.041, 0.6},
    {0.15, 0.9, 0.8, 0.5, 0, 0.01, 0.011, 1},
    {0.25, 0.8, 0.8, 0.8, 0, 0.006, 0.011, 3},
    {-0.45, 0.8, 0.8, 0.8, 0, 0.006, 0.011, 3},
    {2.1, 0.2, 0.3, 0.8, 0, 0.02, 0.025, 1},
};

// Takes the count from the array's size, so a table and its count cannot disagree.
template <size_t N>
constexpr int32_t Count(const FlareElement (&)[N]) {
  return int32_t(N);
}

// Indexed by the rounded Flare type minus 1 in pass 0.
const FlareDescriptor kDescriptors[3] = {
    {1.0, Count(kZoomElements), kZoomElements, Streaks50To300Zoom},
    {0.8, Count(k35PrimeElements), k35PrimeElements, Streaks35Prime},
    {1.3, Count(k105PrimeElements), k105PrimeElements, Streaks105Prime},
};

// The band's geometry as the passes see it.
struct FlareView {
  EffectRecord* record;
  const FlareBlock* block;
  // The record's pixelAspect; x distances are multiplied by it before they are measured.
  double aspect;
  double k;  // 1 / the area's diagonal (x distances times the aspect)
  // Zeroed on allocation. The central glow assigns into it and the reflections add onto it.
  double* light;  // band width x band height x 3 (red, green, blue)
};

// How much of the flare at (px, py) shows: 1 less the strongest feathered
// weight of a nearer pixel in the window round it.
double Flare_Visibility(const FlareView& v, const ZevGBuffer* z, int32_t px, int32_t py) {
  const EffectRecord* r = v.record;
  const FlareBlock* b = v.block;
  const ZevRect& a = r->area;
  // Feather sigma in pixels, with x divided by the pixel aspect. The window reaches two sigma each
  // way.
  double sx = r->xScale * b->edgeFeather / v.aspect, sy = r->yScale * b->edgeFeather;
  int64_t rx = b->edgeFeather == 0 ? 0 : CeilIndex(2 * sx);
  int64_t ry = b->edgeFeather == 0 ? 0 : CeilIndex(2 * sy);
  // Taps beyond the area never meet a pixel of it.
  if (!(rx > 0)) rx = 0;
  if (!(ry > 0)) ry = 0;
  if (rx > a.width) rx = a.width;
  if (ry > a.height) ry = a.height;
  // Held in 64 bits so that px plus or minus the radius cannot overflow.
  int64_t x0 = int64_t(px) - rx, x1 = int64_t(px) + rx, y0 = int64_t(py) - ry, y1 = int64_t(py) + ry;
  if (x0 < a.x) x0 = a.x;
  if (y0 < a.y) y0 = a.y;
  if (x1 > int64_t(a.x) + a.width - 1) x1 = int64_t(a.x) + a.width - 1;
  if (y1 > int64_t(a.y) + a.height - 1) y1 = int64_t(a.y) + a.height - 1;
  // A centre more than the radius outside the area leaves an empty window and counts as fully
  // visible.
  if (x0 > x1 || y0 > y1) return 1;
  // The two kernels over the window's columns and rows.
  uint64_t bytes = uint64_t((x1 - x0 + 1) + (y1 - y0 + 1)) * sizeof(double);
  // One block holds both kernels, columns first. The size check keeps the request within a 32-bit
  // allocation size.
  auto* kx = static_cast<double*>(bytes <= 0xFFFFFFF0u ? EffectFrame_Alloc(uint32_t(bytes), 0) : nullptr);
  if (!kx) return 1;  // without its kernels the flare is taken as unhidden
  double* ky = kx + (x1 - x0 + 1);
  for (int64_t x = x0; x <= x1; ++x) {
    int64_t d = x - px;
    // The centre tap is set to 1 directly. This also covers feather 0, where sx is 0 and the
    // formula would divide by zero.
    kx[x - x0] = d == 0 ? 1.0 : std::exp(-double(d * d) / (2 * sx * sx));
  }
  for (int64_t y = y0; y <= y1; ++y) {
    int64_t d = y - py;
    ky[y - y0] = d == 0 ? 1.0 : std::exp(-double(d * d) / (2 * sy * sy));
  }
  double m = 0;
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) {
      // Only pixels whose Z is above zValue count as nearer, and the negated test skips NaN
      // depths. With feather 0 the window is one pixel, so visibility is 0 or 1.
      if (!(double(GBufferChannel_Float(z, x, y)) > b->zValue)) continue;
      double w = kx[x - x0] * ky[y - y0];
      if (w > m) m = w;
    }
  EffectFrame_FreeMemory(kx);
  // Uses the strongest single tap, not a sum, so several blockers hide no more than the
  // best-weighted one.
  return 1 - m;
}

int32_t Flare_Central(const FlareView& v, double intensity, double fx, double fy) {
  const EffectRecord* r = v.record;
  const FlareBlock* b = v.block;
  const ZevRect& band = r->band;
  // Squared glow radius in diagonal units: scale 1 and intensity 0.25 give q = 0.0625. Where the
  // streak is 0, the light falls to e^-1 at a quarter of the diagonal.
  const double q = (b->descriptor->scale * intensity) * (b->descriptor->scale * intensity);
  uint64_t bytes = uint64_t(band.width) * sizeof(double);
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  auto* us = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!us) return EFFECT_NO_MEMORY;
  // Squared column offsets are computed once and reused on every row.
  for (int32_t i = 0; i < band.width; ++i) {
    double u = (band.x + i - fx) * v.k * v.aspect;
    us[i] = u * u;
  }
  // The tiny addition keeps a zero colour channel from dividing by zero. That channel's exponent
  // then drops so far that it adds nearly nothing away from the exact centre.
  const double rr = b->red + 0.000001, rg = b->green + 0.000001, rb = b->blue + 0.000001;
  for (int32_t j = 0; j < band.height; ++j) {
    double vv = (band.y + j - fy) * v.k;
    for (int32_t i = 0; i < band.width; ++i) {
      double u = (band.x + i - fx) * v.k * v.aspect;
      double d2 = us[i] + vv * vv;
      double theta = std::atan2(vv, u) - b->rotation;
      // The angle less the rotation becomes a fractional streak index; a full turn spans all 512
      // entries.
      double s = theta * kStreaks / (2 * M_PI);
      int32_t k = FloorIndex(s);
      // Masking with 511 wraps indices, negative ones included, into the table. The value is then
      // interpolated between neighbours.
      double t0 = b->streaks[k & (kStreaks - 1)];
      double t = t0 + (b->streaks[(k + 1) & (kStreaks - 1)] - t0) * (s - k);
      // A larger streak value widens the glow along that angle.
      double e = -d2 / ((t + 1) * q);
      // Below e = -6.5 the glow would be about 0.0015, so the pixel is left at zero.
      if (!(e > -6.5)) continue;
      double* l = v.light + (int64_t(j) * band.width + i) * 3;
      // Assigns rather than adds, so the central glow must be drawn before Flare_Reflections adds
      // onto the same buffer.
      l[0] = std::exp(e / rr);
      l[1] = std::exp(e / rg);
      l[2] = std::exp(e / rb);
    }
  }
  EffectFrame_FreeMemory(us);
  return EFFECT_OK;
}

inline int64_t HoldTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void Flare_Reflections(const FlareView& v, double intensity, double fx, double fy, double ax, double ay) {
  const EffectRecord* r = v.record;
  const FlareBlock* b = v.block;
  const ZevRect& band = r->band;
  // Reflections scale by the square root of intensity, so they fade more slowly than the glow:
  // intensity 0.25 gives 0.5.
  const double g = std::sqrt(intensity);
  const FlareDescriptor* d = b->descriptor;
  for (int32_t n = 0; n < d->count; ++n) {
    const FlareElement& el = d->elements[n];
    double ex = ax + (fx - ax) * el.p, ey = ay + (fy - ay) * el.p;
    // Converts the outer radius c from diagonal units to pixels, since 1/k is the diagonal.
    double reach = el.c / v.k;
    // The box is clamped to the band. An element wholly off the band leaves x0 > x1 or y0 > y1,
    // and the loops do nothing.
    int64_t x0 = HoldTo(FloorIndex(ex - reach / v.aspect), band.x, int64_t(band.x) + band.width);
    int64_t x1 = HoldTo(CeilIndex(ex + reach / v.aspect), int64_t(band.x) - 1, int64_t(band.x) + band.width - 1);
    int64_t y0 = HoldTo(FloorIndex(ey - reach), band.y, int64_t(band.y) + band.height);
    int64_t y1 = HoldTo(CeilIndex(ey + reach), int64_t(band.y) - 1, int64_t(band.y) + band.height - 1);
    const double amp[3] = {el.red * g * b->red, el.green * g * b->green, el.blue * g * b->blue};
    const double a2 = el.a * el.a, b2 = el.b * el.b, c2 = el.c * el.c;
    for (int64_t y = y0; y <= y1; ++y) {
      double vv = (y - ey) * v.k;
      for (int64_t x = x0; x <= x1; ++x) {
        double u = (x - ex) * v.k * v.aspect;
        double d2 = u * u + vv * vv;
        if (!(d2 < c2)) continue;
        double f;
        if (d2 < b2) {
          // Inside radius a the element is hollow; with a at 0, only the centre point is skipped.
          if (!(d2 > a2)) continue;
          // Rises from m at radius a to 1 at radius b. A width under 1e-8 gives 0 instead of
          // dividing by almost nothing.
          f = b2 <= a2 + 1e-8 ? 0.0 : el.m + (1 - el.m) * (d2 - a2) / (b2 - a2);
        } else if (el.b == 0) {
          // A solid disc (b is 0) peaks at its centre and drops fast: halfway out, d2/c2 = 0.25
          // gives 1 - 0.933, about 0.067, reaching 0 at c.
          f = 1 - std::pow(d2 / c2, 0.05);
        } else {
          // Falls linearly in squared distance from 1 at b to 0 at c.
          f = c2 <= b2 + 1e-8 ? 0.0 : (d2 - c2) / (b2 - c2);
        }
        double* l = v.light + ((y - band.y) * band.width + (x - band.x)) * 3;
        for (int c = 0; c < 3; ++c) l[c] += amp[c] * f;
      }
    }
  }
}

int32_t Flare_Band(EffectRecord* r, const FlareBlock* b) {
  const ZevGBuffer* z = GBufferChannel_Z(r);
  // Without a Z channel the band is copied through with no flare.
  if (!z) {
    AreaPixels_CopyBand(r);
    return EFFECT_OK;
  }
  if (!b->descriptor) return EFFECT_BAD_INDEX;
  const ZevRect& band = r->band;
  const ZevRect& a = r->area;
  FlareView v = {r, b, r->pixelAspect, 0, nullptr};
  // The aspect stretches widths: a 300x400 area at aspect 1 gives k = 1/500.
  v.k = 1 / std::sqrt(double(a.height) * a.height + (v.aspect * a.width) * (v.aspect * a.width));
  double fx = b->centreX, fy = b->centreY, ax = b->axisX, ay = b->axisY;
  EffectHostTable* host = EffectHost();
  // Centre and axis are converted into effect coordinates when the host offers the conversion.
  if (host && host->DocumentToEffect) {
    host->DocumentToEffect(r, &fx, &fy);
    host->DocumentToEffect(r, &ax, &ay);
  }
  double intensity = b->strength;
  // zValue lies in -65535..-1, so the sign flip keeps intensity positive: zValue -2, depthScale 1
  // and strength 0.25 give 0.125.
  if (b->scaleWithDepth != 0) intensity = -(b->depthScale / b->zValue) * b->strength;
  uint64_t bytes = uint64_t(band.width) * uint64_t(band.height) * 3 * sizeof(double);
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  v.light = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), EFFECT_ALLOC_CLEAR));
  if (!v.light) return EFFECT_NO_MEMORY;
  if (intensity > 0.000001) {
    // Visibility is sampled at the four pixels round a fractional centre and blended: at fx 10.25,
    // columns 10 and 11 weigh 0.75 and 0.25.
    int32_t lx = FloorIndex(fx), hx = CeilIndex(fx), ly = FloorIndex(fy), hy = CeilIndex(fy);
    double wx = fx - lx, wy = fy - ly;
    double vis = (1 - wx) * (1 - wy) * Flare_Visibility(v, z, lx, ly) + wx * (1 - wy) * Flare_Visibility(v, z, hx, ly) +
                 (1 - wx) * wy * Flare_Visibility(v, z, lx, hy) + wx * wy * Flare_Visibility(v, z, hx, hy);
    intensity *= vis;
    // Elements 1 (Both) and 2 (Central Flare Only) draw the glow, unless visibility has dropped
    // intensity below 1e-6.
    if (b->elements < 3 && intensity >= 0.000001) {
      int32_t result = Flare_Central(v, intensity, fx, fy);
      if (result != EFFECT_OK) {
        EffectFrame_FreeMemory(v.light);
        return result;
      }
    }
    // Drawn unless Central Flare Only is chosen. At intensity 0 the amplitudes are 0 and nothing
    // is added.
    if (b->elements != 2) Flare_Reflections(v, intensity, fx, fy, ax, ay);
  }
  for (int32_t j = 0; j < band.height; ++j)
    for (int32_t i = 0; i < band.width; ++i) {
      const uint8_t* s = ZevPixel(r->source, band.x + i, band.y + j);
      uint8_t* d = ZevPixel(r->destination, band.x + i, band.y + j);
      const double* l = v.light + (int64_t(j) * band.width + i) * 3;
      uint8_t px[4] = {s[0], 0, 0, 0};
      for (int c = 0; c < 3; ++c) {
        // Light is scaled to 0..255, added to the source and clamped, so overlapping glow and
        // reflections stop at 255.
        int32_t value = s[c + 1] + RoundByte(255 * l[c]);
        px[c + 1] = uint8_t(value > 255 ? 255 : value < 0 ? 0 : value);
      }
      std::memcpy(d, px, 4);
    }
  EffectFrame_FreeMemory(v.light);
  return EFFECT_OK;
}

int32_t Flare_Describe(EffectRecord* record) {
  // Without host G-buffer support the effect reports itself unavailable, since it needs the Z
  // channel.
  if (!(EffectHost()->hostCaps & HOSTCAP_GBUFFERS)) return EFFECT_NOT_AVAILABLE;
  record->menuName = "3D Lens Flare...";
  record->category = "3D Post";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t Flare_Init(EffectRecord* record) {
  auto* b = static_cast<FlareBlock*>(EffectFrame_Alloc(sizeof(FlareBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.5;
  record->moduleFlags |= MODULE_IN_PLACE;
  record->passPath = "ch";
  const ZevRect& a = record->area;
  b->strength = 0.25;
  b->red = b->green = b->blue = 1.0;
  b->flareType = 1.0;
  // Centre and axis both start mid-area, so every reflection lands on the centre until they are
  // moved apart.
  b->centreX = b->axisX = a.x + a.width * 0.5;
  b->centreY = b->axisY = a.y + a.height * 0.5;
  for (double& s : b->streaks) s = 0.0;
  b->elements = 1.0;
  b->rotation = 0.0;
  b->zValue = -1.0;
  b->edgeFeather = 0.0;
  b->scaleWithDepth = 0.0;
  b->depthScale = 1.0;
  b->descriptor = nullptr;

  static const uintptr_t kNoTags[] = {0};
  // These lists hold pointers into this block, so they are built on each call and are not static.
  const uintptr_t kCentreTags[] = {PTAG_VALUE2, uintptr_t(&b->centreY), 0};
  const uintptr_t kAxisTags[] = {PTAG_VALUE2, uintptr_t(&b->axisY), 0};
  const uintptr_t kColourTags[] = {PTAG_VALUE2, uintptr_t(&b->green), PTAG_VALUE3, uintptr_t(&b->blue), 0};
  static const uintptr_t kZTags[] = {PTAG_MIN, uintptr_t(intptr_t(-65535)), PTAG_MAX, uintptr_t(intptr_t(-1)),
                                     PTAG_PICK_CHANNEL, GB_Z, 0};
  static const uintptr_t kFeatherTags[] = {PTAG_MIN, 0, PTAG_MAX, 16, 0};
  static const uintptr_t kElementTags[] = {
      PTAG_POPUP_ITEMS, uintptr_t("Both,Central Flare Only,Reflections Only"), PTAG_LOCKED, 0, 0};
  static const uintptr_t kTypeTags[] = {PTAG_POPUP_ITEMS, uintptr_t("50-300mm Zoom,35mm Prime,105mm Prime"),
                                        PTAG_LOCKED, 0, 0};
  static const uintptr_t kLockedTags[] = {PTAG_LOCKED, 0, 0};
  static const uintptr_t kDepthScaleTags[] = {PTAG_MIN, 0, PTAG_MAX, 65535, PTAG_SLIDER, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->strength, "Strength", kNoTags);
  EffectFrame_AddParameter(record, EPT_POINT, &b->centreX, "Flare Center", kCentreTags);
  EffectFrame_AddParameter(record, EPT_POINT, &b->axisX, "Axis", kAxisTags);
  EffectFrame_AddParameter(record, EPT_COLOR, &b->red, "Color", kColourTags);
  EffectFrame_AddParameter(record, EPT_ANGLE, &b->rotation, "Rotation", kNoTags);
  EffectFrame_AddParameter(record, EPT_PICK_NUMBER, &b->zValue, "Z Value", kZTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->edgeFeather, "Edge Feather", kFeatherTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->elements, "Elements", kElementTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->flareType, "Flare type", kTypeTags);
  EffectFrame_AddParameter(record, EPT_CHECK, &b->scaleWithDepth, "Scale with Depth", kLockedTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->depthScale, "Depth Scale", kDepthScaleTags);
  return EFFECT_OK;
}

int32_t Flare_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<FlareBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  if (record->passIndex == 0) {
    // Types outside 1..3 fail pass 0 and leave descriptor null, which Flare_Band rejects.
    int32_t type = RoundByte(b->flareType);
    if (type < 1 || type > 3) return EFFECT_BAD_INDEX;
    b->descriptor = &kDescriptors[type - 1];
    // Regenerated on each pass 0 from a fixed seed, so a given type always gets the same table.
    b->descriptor->generate(b->streaks);
    return EFFECT_OK;
  }
  if (record->passIndex != 1) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  return Flare_Band(record, b);
}

int32_t Flare_NeedChannels(EffectRecord* record) {
  *record->queryValue = GB_Z;
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Flare_Describe, Flare_Init, Flare_Render, EffectFrame_NoOpBlock, EffectFrame_NoOp, Flare_NeedChannels,
    EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
