/*
 * Places brush dabs onto a document's 8-bit stroke coverage buffer, then turns that coverage into
 * plotted colour. Place works out each dab's position, its pressure-scaled stamp, the spacing
 * check and the clipped rectangle, and it grows frameDirty. Dab_Stamp merges the stamp into the
 * buffer through one of six kernels for a later apply pass. Dab_Paint instead plots every pixel
 * whose coverage rises as it goes. Stroke_ApplyMP splits the dirty rectangle into bands that plot
 * the accumulated coverage through PlotFunction and can clear it, and WalkLine calls one dab
 * function per unit step along a segment. The tip's scale is changed during placement and put back
 * by every caller.
 */
#include "dab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brush_tip.h"
#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "paint_state.h"
#include "zev_mp.h"
#include "zev_timer.h"

// g_PressureUse holds PRESSURE_* bits choosing what pressure drives; g_Pressure is clamped to 0 ..
// 1 wherever it is read.
uint32_t g_PressureUse = 0;
double g_Pressure = 1.0;

namespace {

// The uses that need the pressure buffer; PRESSURE_SIZE is applied in Place by rescaling the tip
// instead.
constexpr uint32_t kPressureBits = PRESSURE_COLOR | PRESSURE_OPACITY | PRESSURE_STRENGTH;

// Clamps and then truncates toward zero, so NaN gives lo and Trunc(-0.5, -5, 5) gives 0, not -1.
int32_t Trunc(double v, int32_t lo, int32_t hi) {
  if (!(v >= double(lo))) return lo;
  if (v >= double(hi)) return hi;
  return int32_t(v);
}

// A position from a stroke, kept where the 16.16 arithmetic is defined.
double Position(double v) {
  // NaN becomes 0, and the ±1e9 clamp keeps v * 65536 (about 6.6e13) inside int64 for the fraction
  // masks in Place.
  if (std::isnan(v)) return 0.0;
  return v < -1e9 ? -1e9 : v > 1e9 ? 1e9 : v;
}

// Stateful draw modes drop spacing to one pixel and make Dab_Paint re-plot fully covered pixels.
bool Immediate() { return (g_Paint.drawModeFlags & DRAWMODE_STATEFUL) != 0; }

// Where one dab goes, its stamp and the part of it inside the frame.
struct Placement {
  BrushTip* tip;
  // tip->scale as found; every path that changes the scale must write it back.
  int32_t savedScale;
  // ix, iy give the stamp's whole-pixel top-left, and fx, fy are its fraction in 16.16 (0 ..
  // 65535).
  int32_t ix, iy, fx, fy;
  const uint8_t* stamp;
  int32_t stride;
  int32_t sx0, sy0;     // first stamp column and row inside the frame
  int32_t x, y, w, h;   // the clipped rectangle in the frame
  // Set for an unscaled stamp at a fractional offset, whose pixels are a bilinear blend of four
  // stamp bytes.
  bool sub;
};

// Steps 1 to 8 of a dab; false when there is no dab (no tip, no stamp or
// too close to the last one). p->w or p->h 0: the dab lies off the frame.
bool Place(double x, double y, Placement* p) {
  BrushTip* tip = g_Paint.brushTip;
  if (!tip) return false;
  // The mask is built on demand, once per call, when it is absent.
  if (!tip->mask && !Brush_Build(tip, 0)) return false;
  if (!tip->mask) return false;
  x = Position(x);
  y = Position(y);
  p->tip = tip;
  p->savedScale = tip->scale;
  if (g_PressureUse & PRESSURE_SIZE) {
    const double pr = g_Pressure < 0 ? 0.0 : g_Pressure > 1 ? 1.0 : g_Pressure;
    // The scale is linear in pressure: 0 gives 19660, 1 gives 65535, 0.5 gives 42597, clamped to 1
    // .. BRUSH_FIXED_ONE.
    tip->scale = Trunc(19660 + 45875 * pr, 1, BRUSH_FIXED_ONE);
  }
  const bool whole = tip->scale == BRUSH_FIXED_ONE;
  int32_t sw = tip->maskWidth, sh = tip->maskHeight;
  // The rescaled size at the position's own 16.16 fraction feeds the anchor offset and the spacing
  // test.
  if (!whole) Brush_RescaledSize(tip, int32_t(int64_t(x * 65536) & 0xFFFF), int32_t(int64_t(y * 65536) & 0xFFFF), &sw, &sh);
  if (g_Paint.colorSource > COLOR_GRADIENT && g_Paint.colorSource <= COLOR_CLONE_ALIGNED) CloneSource_Anchor(x, y);
  // The anchor is a 16.16 share of the stamp's extent: anchorX 32768 with sw 9 gives px = x - 4.
  double px = x - (sw - 1) * double(tip->anchorX) / 65536.0, py = y - (sh - 1) * double(tip->anchorY) / 65536.0;
  // Unless tip flag 2 is set, the corner snaps to the nearest pixel, leaving fx and fy 0.
  if (!(tip->flags & 2)) {
    px = std::floor(px + 0.5);
    py = std::floor(py + 0.5);
  }
  const double fxd = std::floor(px), fyd = std::floor(py);
  p->ix = Trunc(fxd, -(1 << 30), 1 << 30);
  p->iy = Trunc(fyd, -(1 << 30), 1 << 30);
  // The fraction is px - floor(px) in 16.16: px = -2.25 gives 0.75, that is 49152.
  p->fx = int32_t(int64_t((px >= 0 ? px : px - fxd) * 65536) & 0xFFFF);
  p->fy = int32_t(int64_t((py >= 0 ? py : py - fyd) * 65536) & 0xFFFF);
  // Spacing: in stateful modes T = 1 drops only a repeat of the same pixel. Otherwise S =
  // round(min(sw, sh) * spacing / 65536), so sw 20 with spacing 16384 gives S 5 and T 25, and dabs
  // closer than 5 pixels are dropped.
  if (tip->lastDabX != BRUSH_NO_POSITION && tip->lastDabY != BRUSH_NO_POSITION) {
    int64_t T = 1;
    if (!Immediate()) {
      const int64_t S = (int64_t(sw < sh ? sw : sh) * tip->spacing + 0x8000) >> 16;
      T = S * S;
    }
    const int64_t dx = int64_t(p->ix) - tip->lastDabX, dy = int64_t(p->iy) - tip->lastDabY;
    if (dx * dx + dy * dy < T) {
      // Callers restore the scale only after a true return, so this path restores it itself.
      tip->scale = p->savedScale;
      return false;
    }
  }
  Document* doc = g_Engine.current;
  const ZevBitmap* work = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  // The frame is the work bitmap, else the document size, else 0 by 0 when there is no document.
  const int64_t fw = work ? work->width : doc ? doc->width : 0, fh = work ? work->height : doc ? doc->height : 0;
  const bool visible = int64_t(p->ix) + sw > 0 && int64_t(p->iy) + sh > 0 && p->ix < fw && p->iy < fh;
  if (whole) {
    p->stamp = tip->mask;
    p->stride = tip->maskWidth;
  } else {
    // A dab off the frame needs no rescaled stamp: it puts nothing down;
    // of one partly inside only that part is worked out.
    if (visible) {
      int32_t rw = 0, rh = 0;
      Brush_RescaledSize(tip, p->fx, p->fy, &rw, &rh);
      const int64_t left = std::max<int64_t>(p->ix, 0), top = std::max<int64_t>(p->iy, 0);
      const int64_t right = std::min<int64_t>(int64_t(p->ix) + rw, fw), bottom = std::min<int64_t>(int64_t(p->iy) + rh, fh);
      Brush_RescaleArea(tip, p->fx, p->fy, int32_t(left - p->ix), int32_t(top - p->iy),
                        int32_t(std::max<int64_t>(right - left, 0)), int32_t(std::max<int64_t>(bottom - top, 0)));
    }
    p->stamp = tip->scaledMask;
    p->stride = tip->scaledWidth;
    // Off the frame, sw and sh keep the estimate used for visible, so the clip below comes out
    // empty.
    if (visible) {
      sw = tip->scaledWidth;
      sh = tip->scaledHeight;
    }
  }
  // A rescaled stamp is built from fx and fy, so only the unscaled mask takes the blend.
  p->sub = whole && (p->fx || p->fy);
  int64_t left = p->ix, top = p->iy, right = int64_t(p->ix) + sw, bottom = int64_t(p->iy) + sh;
  // Stamp columns and rows left of or above the frame are skipped: ix = -3 gives sx0 = 3 and x =
  // 0.
  p->sx0 = left < 0 ? int32_t(-left) : 0;
  p->sy0 = top < 0 ? int32_t(-top) : 0;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > fw) right = fw;
  if (bottom > fh) bottom = fh;
  p->x = int32_t(left);
  p->y = int32_t(top);
  p->w = right > left ? int32_t(right - left) : 0;
  p->h = bottom > top ? int32_t(bottom - top) : 0;
  // A dab inside the frame marks both buffers as no longer cleared.
  if (p->w && p->h && doc) {
    ZevRect r = {p->x, p->y, p->w, p->h};
    doc->frameDirty.Union(r);
    doc->strokeCleared = 0;
    doc->pressureCleared = 0;
  }
  return true;
}

// Column or row -1 reads as 0, so the blend can take the left and upper taps at the stamp's edge.
inline int64_t StampAt(const DabMerge* m, int32_t sx, int32_t sy) {
  return sx < 0 || sy < 0 ? 0 : m->stamp[int64_t(sy) * m->stampStride + sx];
}


// Screen merges coverage only. Average also keeps a coverage-weighted pressure mean in q, and
// Pressure screens a pressure level onto q.
enum class Merge { Screen, Average, Pressure };

template <Merge kind>
inline void MergeOne(uint8_t* d, uint8_t* q, int32_t v, int32_t P) {
  // Coverage screen: d = 128 and v = 128 give (16256 + 32768 + 255) >> 8 = 192, and v = 255 gives
  // 255 for any d.
  const int32_t old = *d;
  *d = uint8_t((old * (255 - v) + 256 * v + 255) >> 8);
  // q becomes (v P + old q) / (v + old), or 0 when both coverages are 0.
  if (kind == Merge::Average && q) {
    *q = v + old ? uint8_t((v * P + old * *q) / (v + old)) : 0;
  } else if (kind == Merge::Pressure && q) {
    // l is the pressure scaled by this coverage, which is screened onto q as l + q - q l / 255.
    const int32_t l = (P * v + 255) >> 8;
    *q = uint8_t(l + *q - ((*q * l + 255) >> 8));
  }
}

// Screen merging eight pixels at a time. With every value at most 255,
// (d (255 - m) + 256 m + 255) >> 8 = m + ((d (255 - m) + 255) >> 8), and
// d (255 - m) + 255 fits 16 bits: the same bytes as the formula.
typedef uint8_t ByteV8 __attribute__((vector_size(8)));
// Eight 16-bit lanes hold d (255 - m) + 255, which reaches 65280 at most.
typedef uint16_t WordV8 __attribute__((vector_size(16)));
// Eight 32-bit lanes for the weighted sums when SSE2 is absent.
typedef int32_t LongV8 __attribute__((vector_size(32)));

inline ByteV8 Load8(const uint8_t* p) {
  ByteV8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Screens eight mask values onto eight bytes; each result is at most 255, so narrowing to bytes
// keeps it.
inline void ScreenStore8(uint8_t* d, const WordV8& m) {
  const WordV8 old = __builtin_convertvector(Load8(d), WordV8);
  const WordV8 out = m + ((old * (WordV8{} + 255 - m) + 255) >> 8);
  const ByteV8 bytes = __builtin_convertvector(out, ByteV8);
  std::memcpy(d, &bytes, sizeof bytes);
}

// One row of a dab: the stamp row (and the one above, null for the
// stamp's first row) from column sx0 on.
template <Merge kind, bool sub>
void MergeRow(const DabMerge* m, const uint8_t* row, const uint8_t* up, uint8_t* d, uint8_t* q) {
  // n is the clipped width, and P is the pressure scaled to 0 .. 255.
  const int32_t n = m->width, sx0 = m->sx0, P = m->P;
  // Without the blend the stamp bytes are the coverage: blocks of eight first, then one at a time
  // by the same formula.
  if (!sub) {
    const uint8_t* s = row + sx0;
    if (kind == Merge::Screen) {
      int32_t c = 0;
      for (; c + 8 <= n; c += 8) ScreenStore8(d + c, __builtin_convertvector(Load8(s + c), WordV8));
      for (; c < n; ++c) d[c] = uint8_t((d[c] * (255 - s[c]) + 256 * s[c] + 255) >> 8);
    } else {
      for (int32_t c = 0; c < n; ++c) MergeOne<kind>(d + c, q ? q + c : nullptr, s[c], P);
    }
    return;
  }
  // 16.16 weights for the pixel itself, the one to its left, the one above and the one above-left;
  // each is truncated, so they sum to at most 65536.
  const int32_t w00 = int32_t(m->w00), w10 = int32_t(m->w10), w01 = int32_t(m->w01), w11 = int32_t(m->w11);
  int32_t c = 0;
  // At stamp column 0 the left taps would read column -1, so that pixel is done alone, and later
  // columns all have x - 1 >= 0.
  if (sx0 == 0 && n > 0) {
    // The stamp's first column has nothing to its left.
    const int32_t v = (w00 * row[0] + (up ? w01 * up[0] : 0)) >> 16;
    MergeOne<kind>(d, q, v, P);
    c = 1;
  }
  // The eight-wide path needs every weight to fit an unsigned 16-bit lane; otherwise the whole row
  // goes to the scalar loops.
  if (kind == Merge::Screen && w00 < 65536 && w10 < 65536 && w01 < 65536 && w11 < 65536) {
#if defined(__SSE2__)
    // Each product m w (w below 65536) as its high and low 16 bits: the sum
    // of the high halves plus the carries out of the low halves is the sum
    // of the products shifted down by 16.
    const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi16(3);
    // The int16 cast keeps the bit pattern of weights 32768 .. 65535, which mulhi_epu16 and
    // mullo_epi16 read as unsigned.
    const __m128i k00 = _mm_set1_epi16(int16_t(w00)), k10 = _mm_set1_epi16(int16_t(w10));
    const __m128i k01 = _mm_set1_epi16(int16_t(w01)), k11 = _mm_set1_epi16(int16_t(w11));
    // Widens eight bytes to 16-bit lanes; a null row gives zeros, so the upper taps add nothing in
    // the stamp's first row.
    auto words = [&](const uint8_t* p) {
      return p ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero) : zero;
    };
    // The saturating sum equals the wrapped one exactly when nothing carried, so cmpeq adds -1 per
    // add without a carry. Starting from 3 over three adds leaves the carry count: one carry gives
    // 3 - 2 = 1.
    auto add = [](__m128i& sum, __m128i& carries, __m128i term) {
      const __m128i wrapped = _mm_add_epi16(sum, term);
      carries = _mm_add_epi16(carries, _mm_cmpeq_epi16(_mm_adds_epu16(sum, term), wrapped));
      sum = wrapped;
    };
    for (; c + 8 <= n; c += 8) {
      const int32_t x = sx0 + c;
      const __m128i a = words(row + x), b = words(row + x - 1);
      const __m128i e = words(up ? up + x : nullptr), f = words(up ? up + x - 1 : nullptr);
      __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(a, k00), _mm_mulhi_epu16(b, k10)),
                                   _mm_add_epi16(_mm_mulhi_epu16(e, k01), _mm_mulhi_epu16(f, k11)));
      __m128i low = _mm_mullo_epi16(a, k00), carries = three;  // each add: -1 without a carry
      add(low, carries, _mm_mullo_epi16(b, k10));
      add(low, carries, _mm_mullo_epi16(e, k01));
      add(low, carries, _mm_mullo_epi16(f, k11));
      // High halves plus carries equal the weighted sum >> 16, the same value as the scalar loops,
      // at most 255.
      const __m128i m = _mm_add_epi16(high, carries);
      const __m128i old = words(d + c);
      const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), m);
      // The screen of ScreenStore8 on 16-bit lanes; packus narrows the eight results and the low
      // eight bytes are stored.
      const __m128i out = _mm_add_epi16(m, _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(old, inv), _mm_set1_epi16(255)), 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), _mm_packus_epi16(out, zero));
    }
#else
    const LongV8 a00 = LongV8{} + w00, a10 = LongV8{} + w10, a01 = LongV8{} + w01, a11 = LongV8{} + w11;
    for (; c + 8 <= n; c += 8) {
      const int32_t x = sx0 + c;
      LongV8 v = a00 * __builtin_convertvector(Load8(row + x), LongV8) +
                 a10 * __builtin_convertvector(Load8(row + x - 1), LongV8);
      if (up)
        v = v + a01 * __builtin_convertvector(Load8(up + x), LongV8) +
            a11 * __builtin_convertvector(Load8(up + x - 1), LongV8);
      ScreenStore8(d + c, __builtin_convertvector(v >> 16, WordV8));
    }
#endif
  }
  // The tail and any rows the vector path skipped; a null up marks the stamp's first row, which
  // has only the row's own two taps.
  if (up) {
    for (; c < n; ++c) {
      const int32_t x = sx0 + c;
      const int32_t v = (w00 * row[x] + w10 * row[x - 1] + w01 * up[x] + w11 * up[x - 1]) >> 16;
      MergeOne<kind>(d + c, q ? q + c : nullptr, v, P);
    }
  } else {
    for (; c < n; ++c) {
      const int32_t x = sx0 + c;
      const int32_t v = (w00 * row[x] + w10 * row[x - 1]) >> 16;
      MergeOne<kind>(d + c, q ? q + c : nullptr, v, P);
    }
  }
}

template <Merge kind, bool sub>
void MergeDab(const DabMerge* m) {
  // Stroke and pressure rows share bufferStride, which Dab_Stamp ensures by dropping pressure when
  // the row sizes differ.
  for (int32_t r = 0; r < m->height; ++r) {
    const int32_t sy = m->sy0 + r;
    const uint8_t* row = m->stamp + int64_t(sy) * m->stampStride;
    const uint8_t* up = sy > 0 ? row - m->stampStride : nullptr;
    uint8_t* d = m->stroke + r * m->bufferStride;
    uint8_t* q = m->pressure ? m->pressure + r * m->bufferStride : nullptr;
    MergeRow<kind, sub>(m, row, up, d, q);
  }
}

// Only an 8-bit bitmap with data, at least as large as the work bitmap, is used; otherwise null,
// and callers skip it.
ZevBitmap* Buffer(ZevBitmap* bm, const Document* doc) {
  const ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  if (!bm || bm->depth != 8 || !bm->data) return nullptr;
  if (work && (bm->width < work->width || bm->height < work->height)) return nullptr;
  return bm;
}

// One job is shared read-only by all bands of a fork.
struct ApplyJob {
  int clear;
  ZevRect rect;
};

// The Smear modes read where the dab being placed and the last one lie.
int CurrentDabPositions(int32_t* dabX, int32_t* dabY, int32_t* lastX, int32_t* lastY) {
  const BrushTip* tip = g_Paint.brushTip;
  if (!tip) return 0;
  *dabX = tip->dabX;
  *dabY = tip->dabY;
  *lastX = tip->lastDabX;
  *lastY = tip->lastDabY;
  return 1;
}
// Registered during static initialization; the comma expression only yields a bool to store.
const bool g_dabPositionsInstalled = (DrawMode_SetDabPositions(CurrentDabPositions), true);

}  // namespace

void DabKernel_Screen(const DabMerge* m) { MergeDab<Merge::Screen, false>(m); }
void DabKernel_ScreenAverage(const DabMerge* m) { MergeDab<Merge::Average, false>(m); }
void DabKernel_ScreenPressure(const DabMerge* m) { MergeDab<Merge::Pressure, false>(m); }
void DabKernel_ScreenSub(const DabMerge* m) { MergeDab<Merge::Screen, true>(m); }
void DabKernel_ScreenAverageSub(const DabMerge* m) { MergeDab<Merge::Average, true>(m); }
void DabKernel_ScreenPressureSub(const DabMerge* m) { MergeDab<Merge::Pressure, true>(m); }

// Records lastDab even when nothing is merged, so the next spacing test counts from this dab.
void Dab_Stamp(double x, double y) {
  Placement p;
  if (!Place(x, y, &p)) return;
  BrushTip* tip = p.tip;
  tip->dabX = tip->lastDabX = p.ix;
  tip->dabY = tip->lastDabY = p.iy;
  Document* doc = g_Engine.current;
  ZevBitmap* stroke = doc ? Buffer(doc->strokeBuffer, doc) : nullptr;
  // The clipped rectangle must also fit inside the stroke buffer itself.
  if (p.w && p.h && stroke && p.x + p.w <= stroke->width && p.y + p.h <= stroke->height) {
    ZevBitmap* pressure = Buffer(doc->pressureBuffer, doc);
    // Kernel 0 merges coverage only, 1 averages pressure (colour use only), and 2 screens pressure
    // for opacity or strength.
    int kernel = 0;
    if (pressure && (g_PressureUse & kPressureBits))
      kernel = (g_PressureUse & (PRESSURE_OPACITY | PRESSURE_STRENGTH)) ? 2 : 1;
    const double pr = g_Pressure < 0 ? 0.0 : g_Pressure > 1 ? 1.0 : g_Pressure;
    DabMerge m;
    m.stamp = p.stamp;
    m.stampStride = p.stride;
    m.sx0 = p.sx0;
    m.sy0 = p.sy0;
    m.stroke = ZevPixel(stroke, p.x, p.y);
    m.pressure = kernel ? ZevPixel(pressure, p.x, p.y) : nullptr;
    m.bufferStride = stroke->rowBytes;
    m.width = p.w;
    m.height = p.h;
    m.P = int32_t(pr * 255);
    const double U = p.fx / 65536.0, V = p.fy / 65536.0;
    // Bilinear weights: fx 16384 (U 0.25) with fy 0 gives w00 49152, w10 16384, w01 and w11 0.
    m.w00 = int64_t((1 - U) * (1 - V) * 65536);
    m.w10 = int64_t(U * (1 - V) * 65536);
    m.w01 = int64_t(V * (1 - U) * 65536);
    m.w11 = int64_t(U * V * 65536);
    // The kernels step the pressure buffer with the stroke's stride, so differing strides fall
    // back to plain coverage.
    if (pressure && kernel && pressure->rowBytes != stroke->rowBytes) kernel = 0, m.pressure = nullptr;
    DequeueMouseQueueZev();
    static void (*const kernels[2][3])(const DabMerge*) = {
        {DabKernel_Screen, DabKernel_ScreenAverage, DabKernel_ScreenPressure},
        {DabKernel_ScreenSub, DabKernel_ScreenAverageSub, DabKernel_ScreenPressureSub}};
    kernels[p.sub ? 1 : 0][kernel](&m);
  }
  tip->scale = p.savedScale;
}

// Plots each pixel as its coverage rises instead of leaving it for Stroke_ApplyMP.
void Dab_Paint(double x, double y) {
  Placement p;
  if (!Place(x, y, &p)) return;
  BrushTip* tip = p.tip;
  tip->dabX = p.ix;
  tip->dabY = p.iy;
  Document* doc = g_Engine.current;
  ZevBitmap* stroke = doc ? Buffer(doc->strokeBuffer, doc) : nullptr;
  if (p.w && p.h && stroke && p.x + p.w <= stroke->width && p.y + p.h <= stroke->height) {
    // The foreground is mixed toward the background by pressure for this dab and restored
    // afterwards.
    double kept[3] = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2]};
    if (g_PressureUse & PRESSURE_COLOR) {
      const double pr = g_Pressure < 0 ? 0.0 : g_Pressure > 1 ? 1.0 : g_Pressure;
      for (int i = 0; i < 3; ++i) g_Paint.foreColor[i] = pr * kept[i] + (1 - pr) * g_Paint.backColor[i];
    }
    // Modes that re-plot fully covered pixels use a key no byte reaches.
    const int key = Immediate() ? 256 : 255;
    // Zeroed, with only the stamp fields filled, so StampAt can read the stamp.
    DabMerge m = {};
    m.stamp = p.stamp;
    m.stampStride = p.stride;
    const double U = p.fx / 65536.0, V = p.fy / 65536.0;
    const double w00 = (1 - U) * (1 - V), w10 = U * (1 - V), w01 = V * (1 - U), w11 = U * V;
    DequeueMouseQueueZev();
    const DrawModeKernel plot = PlotFunction;
    for (int32_t r = 0; r < p.h; ++r) {
      uint8_t* d = ZevPixel(stroke, p.x, p.y + r);
      for (int32_t c = 0; c < p.w; ++c) {
        const int32_t sx = p.sx0 + c, sy = p.sy0 + r;
        double a;
        if (p.sub)
          a = (w00 * StampAt(&m, sx, sy) + w10 * StampAt(&m, sx - 1, sy) + w01 * StampAt(&m, sx, sy - 1) +
               w11 * StampAt(&m, sx - 1, sy - 1)) /
              255.0;
        else
          a = StampAt(&m, sx, sy) / 255.0;
        if (a <= 0.0 || d[c] == key) continue;
        // Screen of the dab onto the old coverage: 0.5 and 0.5 give 0.75, and that value is stored
        // and plotted.
        const double cov = 1.0 - (1.0 - d[c] / 255.0) * (1.0 - a);
        d[c] = uint8_t(Trunc(cov * 255.0, 0, 255));
        PlotColor color = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], cov, g_Paint.strength};
        plot(p.x + c, p.y + r, &color);
      }
    }
    for (int i = 0; i < 3; ++i) g_Paint.foreColor[i] = kept[i];
    // Unlike Dab_Stamp, the last position moves only when the dab reached the stroke buffer.
    tip->lastDabX = p.ix;
    tip->lastDabY = p.iy;
  }
  tip->scale = p.savedScale;
}

// Tasks count from 1; band rows run from r.y + (task - 1) h / n to r.y + task h / n, so h 25 in 3
// tasks gives rows 0-8, 8-16 and 16-25.
int Stroke_ApplyBand(int task, int taskCount, void* context) {
  const ApplyJob* job = static_cast<const ApplyJob*>(context);
  Document* doc = g_Engine.current;
  ZevBitmap* stroke = doc ? Buffer(doc->strokeBuffer, doc) : nullptr;
  if (!stroke || taskCount < 1) return 1;
  const ZevRect& r = job->rect;
  const int64_t h = r.height;
  const int32_t first = int32_t(r.y + (int64_t(task) - 1) * h / taskCount);
  const int32_t end = int32_t(r.y + int64_t(task) * h / taskCount);
  ZevBitmap* pressure = Buffer(doc->pressureBuffer, doc);
  const bool withPressure = pressure && (g_PressureUse & kPressureBits);
  const DrawModeKernel plot = PlotFunction;
  const PlotColor base = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
  for (int32_t y = first; y < end; ++y) {
    uint8_t* d = ZevPixel(stroke, r.x, y);
    // Without pressure the row goes through in one call with the base colour, then is zeroed if
    // clearing.
    if (!withPressure) {
      // One colour under the row's coverage bytes: the pipeline's row path.
      DrawMode_PlotCoverageSpan(r.x, y, r.width, &base, d);
      if (job->clear) std::memset(d, 0, size_t(r.width));
      DequeueMouseQueueZev();
      continue;
    }
    const uint8_t* q = ZevPixel(pressure, r.x, y);
    for (int32_t c = 0; c < r.width; ++c) {
      // Zero coverage plots nothing and needs no clearing.
      if (!d[c]) continue;
      PlotColor color = base;
      color.coverage = d[c] / 255.0;
      if (q) {
        const double pr = q[c] / 255.0;
        // The pressure byte scales strength and coverage, and it mixes the colour toward the
        // background.
        if (g_PressureUse & PRESSURE_STRENGTH) color.strength = pr * base.strength;
        if (g_PressureUse & PRESSURE_OPACITY) color.coverage *= pr;
        if (g_PressureUse & PRESSURE_COLOR) {
          color.red = pr * base.red + (1 - pr) * g_Paint.backColor[0];
          color.green = pr * base.green + (1 - pr) * g_Paint.backColor[1];
          color.blue = pr * base.blue + (1 - pr) * g_Paint.backColor[2];
        }
      }
      plot(r.x + c, y, &color);
      if (job->clear) d[c] = 0;
    }
    DequeueMouseQueueZev();
  }
  return 1;
}

// The rectangle is the dirty area clipped to the document bounds and the work bitmap, and an empty
// one returns 1 at once.
int Stroke_ApplyMP(int clear) {
  Document* doc = g_Engine.current;
  if (!doc) return 1;
  ApplyJob job = {clear, doc->frameDirty};
  if (!job.rect.Intersect(doc->bounds)) return 1;
  const ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  if (work && !job.rect.Intersect(ZevRect{0, 0, work->width, work->height})) return 1;
  // Banded modes get one task per 10 rows plus one: height 95 gives 10 tasks.
  const int tasks = DrawMode_RunsBanded() ? job.rect.height / 10 + 1 : 1;
  const int result = MPForkZev(Stroke_ApplyBand, &job, tasks);
  // The bands have cleared what they applied; the flag is the caller's to set.
  if (clear && Buffer(doc->strokeBuffer, doc)) doc->strokeCleared = 1;
  return result;
}

namespace {

// Steps one unit along the major axis from the start, leaving out the end point; returns 0 when
// the budget ran out part-way.
template <void (*dab)(double, double)>
int WalkLine(double x0, double y0, double x1, double y1, int32_t budgetMs) {
  x0 = Position(x0);
  y0 = Position(y0);
  x1 = Position(x1);
  y1 = Position(y1);
  // A zero-length segment still puts down one dab.
  if (x0 == x1 && y0 == y1) {
    dab(x0, y0);
    return 1;
  }
  const ZevTimeStamp start = StartTimerZev();
  // Walking the longer axis keeps |slope| <= 1, so the minor coordinate moves at most one pixel
  // per step.
  const bool alongY = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  const double a0 = alongY ? y0 : x0, a1 = alongY ? y1 : x1;
  const double b0 = alongY ? x0 : y0, b1 = alongY ? x1 : y1;
  const double slope = (b1 - b0) / (a1 - a0);
  const double dir = a1 > a0 ? 1.0 : -1.0;
  // Only steps whose major coordinate lies near the frame can put anything
  // down: a segment reaching far off the frame walks just those.
  Document* doc = g_Engine.current;
  const BrushTip* tip = g_Paint.brushTip;
  // Slack of the mask's width plus height plus 4 pixels, so dabs whose stamp reaches into the
  // frame are kept.
  const double margin = 4.0 + (tip ? double(tip->maskWidth) + tip->maskHeight : 0.0);
  const double extent = doc ? double(alongY ? doc->height : doc->width) : 0.0;
  const double lo = -margin, hi = extent + margin;
  const double steps = std::ceil(std::fabs(a1 - a0));  // k < steps keeps the end point out
  double kFirst = 0, kLast = steps;                     // k in [kFirst, kLast)
  if (dir > 0) {
    // Limits k so that a0 + k stays within lo .. hi: a0 = -1000 and lo = -24 give kFirst = 976.
    kFirst = std::fmax(kFirst, std::ceil(lo - a0));
    kLast = std::fmin(kLast, std::floor(hi - a0) + 1);
  } else {
    kFirst = std::fmax(kFirst, std::ceil(a0 - hi));
    kLast = std::fmin(kLast, std::floor(a0 - lo) + 1);
  }
  int count = 0;
  for (double k = kFirst; k < kLast; ++k) {
    const double a = a0 + dir * k;
    // Stops once a reaches or passes a1, as well as at k = steps.
    if (dir > 0 ? !(a < a1) : !(a > a1)) break;
    const double b = b0 + (a - a0) * slope;
    if (alongY)
      dab(b, a);
    else
      dab(a, b);
    // The clock is checked every 20 dabs.
    if (++count == 20) {
      count = 0;
      if (Walk_BudgetSpent(budgetMs, start)) return 0;
    }
  }
  return 1;
}

}  // namespace

// True only for a nonzero budget that has been exceeded while messages wait, so without pending
// input the walk runs on.
int Walk_BudgetSpent(int32_t budgetMs, ZevTimeStamp start) {
  return budgetMs != 0 && ElapsedTimeZev(start) > budgetMs && AnyMsgsWaitingZev();
}

// Non-positive budgets come back unchanged; a positive one returns the milliseconds left, or -1
// once used up, because 0 passed to Walk_BudgetSpent means no limit.
int32_t Walk_RemainingBudget(int32_t budgetMs, ZevTimeStamp start) {
  if (budgetMs <= 0) return budgetMs;
  const int64_t left = int64_t(budgetMs) - ElapsedTimeZev(start);
  return left > 0 ? int32_t(left) : -1;
}

// Stamps coverage along the segment for a later Stroke_ApplyMP.
int Line_DabStamp(double x0, double y0, double x1, double y1, int32_t budgetMs) {
  return WalkLine<Dab_Stamp>(x0, y0, x1, y1, budgetMs);
}

// Plots each dab along the segment as it is placed.
int Line_DabPaint(double x0, double y0, double x1, double y1, int32_t budgetMs) {
  return WalkLine<Dab_Paint>(x0, y0, x1, y1, budgetMs);
}
