// Dolly Blur, Roll Blur and Pan Blur: camera-motion blurs. Every output
// pixel averages up to 25 jittered samples along the motion path through
// it (a zoom toward a centre, an arc about a centre, or a straight line
// along an angle); the sample count follows the path's length.
//
// Pass 0 ('c') fills the Roll Blur's angle tables; pass 1 ('h') renders
// bands of rows from the source into the destination.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "effect_frame.h"
#include "effect_rounding.h"
#include "jitter_permutation.h"
#include "unit_byte_table.h"

namespace {

enum CameraBlurEntry : int32_t { ENTRY_DOLLY = 0, ENTRY_ROLL = 1, ENTRY_PAN = 2, ENTRY_COUNT = 3 };

const char* const kEntryNames[] = {"Dolly Blur...", "Roll Blur...", "Pan Blur..."};

constexpr int32_t kRollSteps = 1024;

struct CameraBlurBlock {
  double amount;   // "Amount": a fraction (Dolly, Roll) or pixels 0..64 (Pan)
  double quality;  // "Quality"
  double centreX;  // "Center" (Dolly, Roll), document pixels
  double centreY;
  double resize;   // "Resize Image"
  double angle;    // "Angle" (Pan), radians
  double rollCos[kRollSteps];
  double rollSin[kRollSteps];
};

// Where the samples come from: the source rectangle (negative corners taken
// as 0), cut to the source bitmap so that no sample can leave it.
struct SampleSource {
  const ZevBitmap* bm;
  int32_t x0, y0, x1, y1;  // x1, y1 exclusive
  bool Inside(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  const uint8_t* At(int32_t x, int32_t y) const { return ZevPixel(bm, x, y); }
};

bool MakeSource(const EffectRecord* r, SampleSource* s) {
  const ZevBitmap* bm = r->source;
  if (!bm || !bm->data || bm->pixelStep < 4) return false;
  int64_t x0 = r->sourceRect.x < 0 ? 0 : r->sourceRect.x;
  int64_t y0 = r->sourceRect.y < 0 ? 0 : r->sourceRect.y;
  int64_t x1 = x0 + (r->sourceRect.width > 0 ? r->sourceRect.width : 0);
  int64_t y1 = y0 + (r->sourceRect.height > 0 ? r->sourceRect.height : 0);
  if (x1 > bm->width) x1 = bm->width;
  if (y1 > bm->height) y1 = bm->height;
  if (x0 > x1) x0 = x1;
  if (y0 > y1) y0 = y1;
  *s = SampleSource{bm, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
  return true;
}

// Four doubles worked on together: alpha, red, green, blue. Every lane does
// the same operations in the same order as the plain per-value form, so the
// bytes never depend on the vector width the processor offers.
typedef double Quad __attribute__((vector_size(32)));

struct Values {
  Quad q;  // alpha, red, green, blue
  double v(int i) const { return q[i]; }
};

// Adds one neighbour weighted by w, its colours by w times its alpha.
__attribute__((always_inline)) inline void AddWeighted(Quad* acc, double w, const uint8_t* p) {
  const double wa = w * p[0];
  const Quad k = {wa, wa, wa, wa};
  const Quad v = {1.0, double(p[1]), double(p[2]), double(p[3])};
  *acc += k * v;
}

// The alpha and the alpha-weighted mean colours of accumulated neighbours.
__attribute__((always_inline)) inline Values Resolve(const Quad& acc) {
  Values out;
  const double a = acc[0];
  if (a == 0) {
    out.q = Quad{0, 0, 0, 0};
    return out;
  }
  const Quad d = {1.0, a, a, a};  // alpha stays, colours divided by it
  out.q = acc / d;
  return out;
}

// Nearest: the pixel at the rounded position, unchanged. Bilinear: the four
// neighbours weighted by distance, colours weighted by alpha. Outside the
// source: transparent black.
__attribute__((always_inline)) inline Values CameraBlur_SampleValues(const SampleSource& s, double x, double y,
                                                                      bool bilinear) {
  Values out;
  out.q = Quad{0, 0, 0, 0};
  if (!bilinear) {
    int32_t ix = RoundIndex(x), iy = RoundIndex(y);
    if (!s.Inside(ix, iy)) return out;
    const uint8_t* p = s.At(ix, iy);
    out.q = Quad{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
    return out;
  }
  int32_t ix = FloorIndex(x), iy = FloorIndex(y);
  double fx = x - ix, fy = y - iy;
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  Quad acc = {0, 0, 0, 0};
  if (ix >= s.x0 && ix < s.x1 - 1 && iy >= s.y0 && iy < s.y1 - 1) {
    // All four neighbours inside: no checks.
    const uint8_t* p = s.At(ix, iy);
    const int64_t step = s.bm->pixelStep, row = s.bm->rowBytes;
    AddWeighted(&acc, w[0], p);
    AddWeighted(&acc, w[1], p + step);
    AddWeighted(&acc, w[2], p + row);
    AddWeighted(&acc, w[3], p + row + step);
    return Resolve(acc);
  }
  for (int k = 0; k < 4; ++k) {
    int64_t px = int64_t(ix) + (k & 1), py = int64_t(iy) + (k >> 1);
    if (px > INT32_MAX || py > INT32_MAX || !s.Inside(int32_t(px), int32_t(py))) continue;
    AddWeighted(&acc, w[k], s.At(int32_t(px), int32_t(py)));
  }
  return Resolve(acc);
}

inline int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return int32_t(v < lo ? lo : v > hi ? hi : v); }

// As CameraBlur_SampleValues, but positions outside the source repeat its
// edge pixels.
__attribute__((always_inline)) inline Values CameraBlur_SampleClamped(const SampleSource& s, double x, double y,
                                                                       bool bilinear) {
  Values out;
  out.q = Quad{0, 0, 0, 0};
  if (s.x1 <= s.x0 || s.y1 <= s.y0) return out;
  if (!bilinear) {
    const uint8_t* p = s.At(Clamp(RoundIndex(x), s.x0, s.x1 - 1), Clamp(RoundIndex(y), s.y0, s.y1 - 1));
    out.q = Quad{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
    return out;
  }
  int32_t ix = FloorIndex(x), iy = FloorIndex(y);
  double fx = x - ix, fy = y - iy;
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  Quad acc = {0, 0, 0, 0};
  const int32_t c0 = Clamp(ix, s.x0, s.x1 - 1), c1 = Clamp(int64_t(ix) + 1, s.x0, s.x1 - 1);
  const int32_t r0 = Clamp(iy, s.y0, s.y1 - 1), r1 = Clamp(int64_t(iy) + 1, s.y0, s.y1 - 1);
  AddWeighted(&acc, w[0], s.At(c0, r0));
  AddWeighted(&acc, w[1], s.At(c1, r0));
  AddWeighted(&acc, w[2], s.At(c0, r1));
  AddWeighted(&acc, w[3], s.At(c1, r1));
  return Resolve(acc);
}

// One pixel from the source, rounded to bytes the same way.
void CameraBlur_SamplePixel(const SampleSource& s, double x, double y, bool bilinear, uint8_t* out) {
  if (!bilinear) {
    int32_t ix = RoundIndex(x), iy = RoundIndex(y);
    if (s.Inside(ix, iy))
      std::memcpy(out, s.At(ix, iy), 4);
    else
      std::memset(out, 0, 4);
    return;
  }
  Values v = CameraBlur_SampleValues(s, x, y, true);
  if (v.q[0] == 0) {
    std::memset(out, 0, 4);
    return;
  }
  for (int c = 0; c < 4; ++c) out[c] = uint8_t(RoundByte(v.q[c]));
}

// Alpha-weighted average of samples: the running sums of one pixel.
struct Average {
  Quad sum = {0, 0, 0, 0};  // alpha, alpha x red, alpha x green, alpha x blue
  __attribute__((always_inline)) void Add(const Values& v) {
    const double alpha = v.q[0];
    const Quad a = {alpha, alpha, alpha, alpha};
    const Quad c = {1.0, v.q[1], v.q[2], v.q[3]};  // 1 in place of the alpha
    sum += a * c;
  }
  void Write(int32_t n, uint8_t* px) const {
    const double s = sum[0];
    int32_t a = RoundByte(s / n);
    px[0] = uint8_t(a);
    if (uint8_t(a) == 0) return;
    px[1] = uint8_t(RoundByte(sum[1] / s));
    px[2] = uint8_t(RoundByte(sum[2] / s));
    px[3] = uint8_t(RoundByte(sum[3] / s));
  }
};

inline double Jitter(int32_t j, int32_t x, int32_t y) {
  return UnitByteTable[JitterPermutation_At(JitterPermutation_At(JitterPermutation_At(j) + y) + x)];
}
inline double LoneJitter(int32_t x, int32_t y) {
  return UnitByteTable[JitterPermutation_At(JitterPermutation_At(y) + x)];
}

// 1 for a path shorter than a pixel, else one sample a pixel up to maxN.
int32_t SampleCount(double length, int32_t maxN) {
  double l2 = length * length;
  if (!(l2 >= 1.0)) return 1;
  if (l2 < double(maxN) * maxN) return CeilIndex(length);
  return maxN;
}

int32_t MaxSamples(double quality) {
  int32_t n = RoundByte(24.0 * quality + 1.0);  // trunc(24 Q + 1.5)
  return n < 1 ? 1 : n > 25 ? 25 : n;
}

struct Path {
  double x0, y0, x1, y1;
};

// Cuts the path to the area's rows, then to its columns; a cut end moves
// along the line. The path's middle lies in the area, so something is left.
__attribute__((always_inline)) inline void ClipToArea(Path* p, const ZevRect& a) {
  if (p->y1 < p->y0) {
    std::swap(p->x0, p->x1);
    std::swap(p->y0, p->y1);
  }
  double top = a.y, bottom = double(a.y) + a.height - 1;
  if (p->y0 < top && p->y1 != p->y0) {
    p->x0 += (top - p->y0) / (p->y1 - p->y0) * (p->x1 - p->x0);
    p->y0 = top;
  }
  if (p->y1 > bottom && p->y1 != p->y0) {
    p->x1 -= (p->y1 - bottom) / (p->y1 - p->y0) * (p->x1 - p->x0);
    p->y1 = bottom;
  }
  if (p->x1 < p->x0) {
    std::swap(p->x0, p->x1);
    std::swap(p->y0, p->y1);
  }
  double left = a.x, right = double(a.x) + a.width - 1;
  if (p->x0 < left && p->x1 != p->x0) {
    p->y0 += (left - p->x0) / (p->x1 - p->x0) * (p->y1 - p->y0);
    p->x0 = left;
  }
  if (p->x1 > right && p->x1 != p->x0) {
    p->y1 -= (p->x1 - right) / (p->x1 - p->x0) * (p->y1 - p->y0);
    p->x1 = right;
  }
}

bool GeometryOk(const EffectRecord* r) {
  const ZevBitmap* d = r->destination;
  const ZevBitmap* s = r->source;
  if (!d || !d->data || d->pixelStep < 4 || !s || !s->data || s->pixelStep < 4) return false;
  const ZevRect& a = r->area;
  const ZevRect& b = r->band;
  if (a.x < 0 || a.y < 0 || a.width <= 0 || a.height <= 0) return false;
  if (int64_t(a.x) + a.width > d->width || int64_t(a.y) + a.height > d->height) return false;
  return b.width > 0 && b.height > 0 && b.x >= a.x && b.y >= a.y && int64_t(b.x) + b.width <= int64_t(a.x) + a.width &&
         int64_t(b.y) + b.height <= int64_t(a.y) + a.height;
}

// The band as it stands in the source, pixel for pixel (transparent black
// where the source bitmap ends).
void CopyBand(const EffectRecord* r) {
  const ZevRect& b = r->band;
  const ZevBitmap* s = r->source;
  const ZevBitmap* d = r->destination;
  for (int32_t y = b.y; y < b.y + b.height; ++y)
    for (int32_t x = b.x; x < b.x + b.width; ++x) {
      uint8_t* out = ZevPixel(d, x, y);
      if (x < s->width && y < s->height)
        std::memmove(out, ZevPixel(s, x, y), 4);
      else
        std::memset(out, 0, 4);
    }
}

void DocumentToEffect(EffectRecord* r, double* x, double* y) {
  EffectHostTable* host = EffectHost();
  if (host && host->DocumentToEffect) host->DocumentToEffect(r, x, y);
}

// Dolly and Pan: samples along a straight path through each pixel.
__attribute__((target_clones("avx2", "default"))) void CameraBlur_Linear(EffectRecord* r, const CameraBlurBlock* b,
                                                                              bool dolly) {
  SampleSource src;
  if (!MakeSource(r, &src)) return;
  const double A = b->amount;
  const int32_t N = MaxSamples(b->quality);
  const double ox = r->sourceOffsetX, oy = r->sourceOffsetY;
  const bool bilinear = !dolly && r->quality != EFFECT_QUALITY_DRAFT;
  double cx = b->centreX, cy = b->centreY;
  if (dolly) DocumentToEffect(r, &cx, &cy);
  const double panX = std::sin(b->angle) * r->xScale * A * 0.5 / r->pixelAspect;
  const double panY = std::cos(b->angle) * r->yScale * A * -0.5;
  const ZevRect& band = r->band;
  for (int32_t y = band.y; y < band.y + band.height; ++y)
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      double dx = dolly ? (cx - x) * A * 0.5 : panX;
      double dy = dolly ? (cy - y) * A * 0.5 : panY;
      Path p = {x - dx, y - dy, x + dx, y + dy};
      ClipToArea(&p, r->area);
      double ex = p.x1 - p.x0, ey = p.y1 - p.y0;
      int32_t n = SampleCount(std::sqrt(ex * ex + ey * ey), N);
      uint8_t* out = ZevPixel(r->destination, x, y);
      if (n == 1) {
        double t = LoneJitter(x, y);
        CameraBlur_SamplePixel(src, p.x0 + t * ex + ox, p.y0 + t * ey + oy, bilinear, out);
        continue;
      }
      Average avg;
      for (int32_t j = 0; j < n; ++j) {
        double t = (j + Jitter(j, x, y)) / n;
        avg.Add(CameraBlur_SampleValues(src, p.x0 + t * ex + ox, p.y0 + t * ey + oy, bilinear));
      }
      avg.Write(n, out);
    }
}

void CameraBlur_RollTables(CameraBlurBlock* b) {
  const double span = b->amount * M_PI;
  for (int32_t i = 0; i < kRollSteps; ++i) {
    double a = -span / 2 + i * span / kRollSteps;
    b->rollCos[i] = std::cos(a);
    b->rollSin[i] = std::sin(a);
  }
}

int32_t RollEntry(double t) {
  int32_t e = FloorIndex(t * 1023.998976);
  return e < 0 ? 0 : e >= kRollSteps ? kRollSteps - 1 : e;
}

__attribute__((target_clones("avx2", "default"))) void CameraBlur_Roll(EffectRecord* r, const CameraBlurBlock* b) {
  SampleSource src;
  if (!MakeSource(r, &src)) return;
  const double theta = b->amount * M_PI;
  const int32_t N = MaxSamples(b->quality);
  const double ox = r->sourceOffsetX, oy = r->sourceOffsetY;
  const double aspect = r->pixelAspect;
  const bool bilinear = r->quality != EFFECT_QUALITY_DRAFT;
  const bool clamped = b->resize == 0;
  double cx = b->centreX, cy = b->centreY;
  DocumentToEffect(r, &cx, &cy);
  auto sample = [&](int32_t e, double dx, double dy) __attribute__((always_inline)) {
    double c = b->rollCos[e], s = b->rollSin[e];
    double sx = cx + (c * dx - s * dy) / aspect + ox;
    double sy = cy + s * dx + c * dy + oy;
    return clamped ? CameraBlur_SampleClamped(src, sx, sy, bilinear) : CameraBlur_SampleValues(src, sx, sy, bilinear);
  };
  const ZevRect& band = r->band;
  for (int32_t y = band.y; y < band.y + band.height; ++y)
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      double dx = (x - cx) * aspect, dy = y - cy;
      int32_t n = SampleCount(std::sqrt(dx * dx + dy * dy) * theta, N);
      uint8_t* out = ZevPixel(r->destination, x, y);
      if (n == 1) {
        Values v = sample(4 * JitterPermutation_At(JitterPermutation_At(y) + x), dx, dy);
        for (int c = 0; c < 4; ++c) out[c] = uint8_t(RoundByte(v.q[c]));
        continue;
      }
      Average avg;
      for (int32_t j = 0; j < n; ++j) avg.Add(sample(RollEntry((j + Jitter(j, x, y)) / n), dx, dy));
      avg.Write(n, out);
    }
}

int32_t CameraBlur_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, ENTRY_COUNT, "Blur/Sharpen", 1, 0);
}

int32_t CameraBlur_Init(EffectRecord* record) {
  const int32_t entry = record->entryIndex;
  if (entry < 0 || entry >= ENTRY_COUNT) return EFFECT_BAD_INDEX;
  auto* b = static_cast<CameraBlurBlock*>(EffectFrame_Alloc(sizeof(CameraBlurBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "ch";
  b->amount = 0.0;
  b->quality = 0.0;
  b->centreX = record->sourceRect.x + record->sourceRect.width * 0.5;
  b->centreY = record->sourceRect.y + record->sourceRect.height * 0.5;
  b->resize = 0.0;
  b->angle = 0.0;
  for (int32_t i = 0; i < kRollSteps; ++i) b->rollCos[i] = 1.0, b->rollSin[i] = 0.0;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kPanTags[] = {PTAG_MIN, 0, PTAG_MAX, 64, 0};
  static const uintptr_t kResizeTags[] = {PTAG_LOCKED, 0, 0};
  const uintptr_t kCentreTags[] = {PTAG_VALUE2, uintptr_t(&b->centreY), 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  if (entry == ENTRY_PAN) {
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->amount, "Amount", kPanTags);
    EffectFrame_AddParameter(record, EPT_ANGLE, &b->angle, "Angle", kNoTags);
  } else {
    EffectFrame_AddParameter(record, EPT_PERCENT, &b->amount, "Amount", kNoTags);
    EffectFrame_AddParameter(record, EPT_POINT, &b->centreX, "Center", kCentreTags);
  }
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->quality, "Quality", kNoTags);
  if (EffectHost()->hostCaps & HOSTCAP_RESIZE)
    EffectFrame_AddParameter(record, EPT_CHECK, &b->resize, "Resize Image", kResizeTags);
  return EFFECT_OK;
}

int32_t CameraBlur_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<CameraBlurBlock*>(block);
  const int32_t entry = record->entryIndex;
  if (!b || entry < 0 || entry >= ENTRY_COUNT) return EFFECT_BAD_INDEX;
  if (record->passIndex != 0 && record->passIndex != 1) return EFFECT_BAD_INDEX;
  if (!GeometryOk(record)) return EFFECT_BAD_INDEX;
  if (!(b->amount >= 0.0001)) {
    CopyBand(record);
    return EFFECT_OK;
  }
  if (record->passIndex == 0) {
    if (entry == ENTRY_ROLL) CameraBlur_RollTables(b);
    return EFFECT_OK;
  }
  if (entry == ENTRY_ROLL)
    CameraBlur_Roll(record, b);
  else
    CameraBlur_Linear(record, b, entry == ENTRY_DOLLY);
  return EFFECT_OK;
}

// Output rectangle sides as 64-bit values, held to a span that keeps the
// rectangle's arithmetic in range.
constexpr int64_t kSideLimit = int64_t(1) << 28;
int64_t Side(int64_t v) { return v < -kSideLimit ? -kSideLimit : v > kSideLimit ? kSideLimit : v; }

struct Extent {
  double left, top, right, bottom;
  void Hold(double x, double y) {
    if (x < left) left = x;
    if (x > right) right = x;
    if (y < top) top = y;
    if (y > bottom) bottom = y;
  }
};

void GrowTo(EffectRecord* r, const Extent& e) {
  ZevRect& o = r->outputRect;
  int64_t L = o.x, T = o.y, R = int64_t(o.x) + o.width, B = int64_t(o.y) + o.height;
  int64_t nl = Side(FloorIndex(e.left)), nt = Side(FloorIndex(e.top));
  int64_t nr = Side(CeilIndex(e.right)), nb = Side(CeilIndex(e.bottom));
  if (nl < L) L = nl;
  if (nt < T) T = nt;
  if (nr > R) R = nr;
  if (nb > B) B = nb;
  o = ZevRect{int32_t(L), int32_t(T), int32_t(R - L), int32_t(B - T)};
}

void DollyBounds(EffectRecord* r, const CameraBlurBlock* b) {
  const ZevRect& o = r->outputRect;
  double h = b->amount * 0.5;
  double k1 = h / (h + 1), k2 = h / (1 - h);
  double L = o.x, T = o.y, R = double(o.x) + o.width, B = double(o.y) + o.height;
  Extent e = {L, T, R, B};
  for (double s : {L, R}) {
    double c = b->centreX;
    for (double v : {s + (c - s) * k1, s - (c - s) * k2}) e.Hold(v, T);
  }
  for (double s : {T, B}) {
    double c = b->centreY;
    for (double v : {s + (c - s) * k1, s - (c - s) * k2}) e.Hold(L, v);
  }
  GrowTo(r, e);
}

void RollBounds(EffectRecord* r, const CameraBlurBlock* b) {
  const ZevRect& o = r->outputRect;
  const double phi = b->amount * M_PI / 2;
  const double aspect = r->pixelAspect;
  const double cx = b->centreX, cy = b->centreY;
  double L = o.x, T = o.y, R = double(o.x) + o.width, B = double(o.y) + o.height;
  Extent e = {L, T, R, B};
  for (double X : {L, R})
    for (double Y : {T, B}) {
      double dx = (X - cx) * aspect, dy = Y - cy;
      double dist = std::sqrt(dx * dx + dy * dy);
      double a0 = std::atan2(dy, dx);
      for (double a : {a0 - phi, a0 + phi}) e.Hold(cx + dist * std::cos(a) / aspect, cy + dist * std::sin(a));
      // The lines through the centre that the corner's arc crosses.
      if (!(phi > 0) || !(phi < 8 * M_PI) || !std::isfinite(a0)) continue;
      for (int k = int(std::floor((a0 - phi) / (M_PI / 2))); k <= int(std::ceil((a0 + phi) / (M_PI / 2))); ++k) {
        double a = k * (M_PI / 2);
        if (a < a0 - phi || a > a0 + phi) continue;
        switch (((k % 4) + 4) % 4) {
          case 0: e.Hold(cx + dist / aspect, cy); break;
          case 1: e.Hold(cx, cy + dist); break;
          case 2: e.Hold(cx - dist / aspect, cy); break;
          default: e.Hold(cx, cy - dist); break;
        }
      }
    }
  GrowTo(r, e);
}

int32_t CameraBlur_Bounds(EffectRecord* record) {
  auto* b = static_cast<CameraBlurBlock*>(record->privateBlock);
  const int32_t entry = record->entryIndex;
  if (!b || entry < 0 || entry >= ENTRY_COUNT) return EFFECT_BAD_INDEX;
  if (b->resize == 0) return EFFECT_OK;
  if (entry == ENTRY_DOLLY) {
    DollyBounds(record, b);
  } else if (entry == ENTRY_ROLL) {
    RollBounds(record, b);
  } else {
    double dx = std::sin(b->angle) * record->xScale * b->amount * 0.5 / record->pixelAspect;
    double dy = std::cos(b->angle) * record->yScale * b->amount * -0.5;
    int64_t h = dx == 0 ? 0 : Side(CeilIndex(std::fabs(dx)));
    int64_t v = dy == 0 ? 0 : Side(CeilIndex(std::fabs(dy)));
    ZevRect& o = record->outputRect;
    o = ZevRect{int32_t(Side(o.x - h)), int32_t(Side(o.y - v)), int32_t(Side(o.width + 2 * h)),
                int32_t(Side(o.height + 2 * v))};
  }
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    CameraBlur_Describe, CameraBlur_Init, CameraBlur_Render, EffectFrame_NoOpBlock, CameraBlur_Bounds,
    EffectFrame_NoOp,    EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
