// Drop Shadow: the picture's alpha, blurred by a Gaussian of the "Feather"
// width and moved so that the area centre lands on the "Shadow Center",
// is tinted with the shadow colour and laid behind the picture.
//
// Pass 0 ('c') builds the taps and the empty alpha buffer and works out the
// shadow's offset, pass 1 ('c') blurs the alpha along the rows into the
// buffer, pass 2 ('c') blurs the buffer's columns in place, pass 3 ('h')
// composites the picture over the shadow in bands of rows.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effect_frame.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"
#include "pixel_band.h"

namespace {

struct DropShadowBlock {
  double centre[2];   // "Shadow Center"
  double opacity;     // "Opacity", 0 .. 1
  double colour[3];   // "Shadow Color"
  double feather;     // "Feather", 0 .. 255
  double resize;      // "Resize Image"
  double* horizontalTaps;
  double* verticalTaps;
  uint8_t* alpha;     // the blurred alpha, (W + 2 rx) x (H + 2 ry)
  int32_t rx, ry;     // radii of the taps
  int32_t ox, oy;     // the shadow's offset in whole effect pixels
  double reference[2];  // the area centre at Init
  // Per frame: the buffer's size and the source rectangle it was made from.
  int64_t bufferWidth, bufferHeight;
  ZevRect source;
};

// What a partly transparent pixel of alpha m (1 .. 254) over shadow alpha k
// becomes, for every pair: its alpha, and the share s by which each colour
// moves toward the shadow colour. Neither depends on anything else, so the
// table is made once for the module, and the composite has no division
// left per pixel.
struct ShadowBlend {
  uint8_t alpha[256][256];
  double share[256][256];
};

const ShadowBlend& ShadowEffect_Blend() {
  static ShadowBlend table;
  static const bool made = [] {
    for (int32_t m = 1; m < 255; ++m)
      for (int32_t k = 0; k < 256; ++k) {
        table.alpha[m][k] = PixelBand_TruncByte(255.5 - (255.0 - m) * (255.0 - k) / 255.0);
        table.share[m][k] = 1.0 - m / (k + m - k * m / 255.0);
      }
    return true;
  }();
  (void)made;
  return table;
}

// The buffer is allocated through the host in one piece.
constexpr uint64_t kMaxBuffer = 0xFFFFFFF0u;
// Multiply-adds of the two blur passes beyond which a frame is refused as
// if memory had run out: twice what a 1920 x 1080 picture at the largest
// feather and a pixel aspect of 0.5 needs, so only parameters no picture
// asks for (a near-zero aspect or scale far above 1) meet it.
constexpr uint64_t kMaxBlurWork = uint64_t(1) << 34;

int32_t DropShadow_Describe(EffectRecord* record) {
  record->menuName = "Drop Shadow...";
  record->category = "Stylize";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t DropShadow_Init(EffectRecord* record) {
  auto* b = static_cast<DropShadowBlock*>(EffectFrame_Alloc(sizeof(DropShadowBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "ccch";
  const ZevRect& a = record->area;
  const double cx = a.x + a.width * 0.5, cy = a.y + a.height * 0.5;
  *b = DropShadowBlock{};
  b->centre[0] = cx;
  b->centre[1] = cy;
  b->opacity = 1.0;
  b->reference[0] = cx;
  b->reference[1] = cy;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kFeatherTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SOFT_MAX, 32, 0};
  static const uintptr_t kResizeTags[] = {PTAG_LOCKED, 0, 0};
  const uintptr_t pointTags[] = {PTAG_VALUE2, uintptr_t(&b->centre[1]), 0};
  const uintptr_t colourTags[] = {PTAG_VALUE2, uintptr_t(&b->colour[1]), PTAG_VALUE3, uintptr_t(&b->colour[2]), 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->opacity, "Opacity", kNoTags);
  EffectFrame_AddParameter(record, EPT_POINT, &b->centre[0], "Shadow Center", pointTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->feather, "Feather", kFeatherTags);
  EffectFrame_AddParameter(record, EPT_COLOR, &b->colour[0], "Shadow Color", colourTags);
  if (EffectHost()->hostCaps & HOSTCAP_RESIZE)
    EffectFrame_AddParameter(record, EPT_CHECK, &b->resize, "Resize Image", kResizeTags);
  return EFFECT_OK;
}

int32_t DropShadow_FrameSetdown(EffectRecord*, void* block) {
  auto* b = static_cast<DropShadowBlock*>(block);
  if (!b) return EFFECT_OK;
  EffectFrame_FreeMemory(b->horizontalTaps);
  EffectFrame_FreeMemory(b->verticalTaps);
  EffectFrame_FreeMemory(b->alpha);
  b->horizontalTaps = b->verticalTaps = nullptr;
  b->alpha = nullptr;
  return EFFECT_OK;
}

// trunc(v + 0.5) of a value held inside the 32-bit range.
int32_t RoundHalfUp(double v) { return RoundByte(v); }

int32_t DropShadow_Prepare(EffectRecord* record, DropShadowBlock* b) {
  DropShadow_FrameSetdown(record, b);
  b->rx = b->ry = 0;
  b->horizontalTaps = ChannelBlur_BuildKernel(record->xScale * b->feather / record->pixelAspect, &b->rx, 2, 1);
  b->verticalTaps = ChannelBlur_BuildKernel(record->yScale * b->feather, &b->ry, 2, 1);
  if (!b->horizontalTaps || !b->verticalTaps) {
    DropShadow_FrameSetdown(record, b);
    return EFFECT_NO_MEMORY;
  }
  const ZevRect& s = record->sourceRect;
  if (s.width <= 0 || s.height <= 0) {
    DropShadow_FrameSetdown(record, b);
    return EFFECT_BAD_INDEX;
  }
  const int64_t bw = int64_t(s.width) + 2 * int64_t(b->rx);
  const int64_t bh = int64_t(s.height) + 2 * int64_t(b->ry);
  const uint64_t work = uint64_t(bw) * uint64_t(s.height) * uint64_t(2 * int64_t(b->rx) + 1) +
                        uint64_t(bw) * uint64_t(s.height) * uint64_t(2 * int64_t(b->ry) + 1);
  if (uint64_t(bw) * uint64_t(bh) > kMaxBuffer || work > kMaxBlurWork) {
    DropShadow_FrameSetdown(record, b);
    return EFFECT_NO_MEMORY;
  }
  b->alpha = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bw * bh), EFFECT_ALLOC_CLEAR));
  if (!b->alpha) {
    DropShadow_FrameSetdown(record, b);
    return EFFECT_NO_MEMORY;
  }
  ShadowEffect_Blend();  // made here, before the bands share it
  b->bufferWidth = bw;
  b->bufferHeight = bh;
  b->source = s;
  double sx = b->centre[0], sy = b->centre[1];
  double rx = b->reference[0], ry = b->reference[1];
  EffectHostTable* host = EffectHost();
  if (host->DocumentToEffect) {
    host->DocumentToEffect(record, &sx, &sy);
    host->DocumentToEffect(record, &rx, &ry);
  }
  b->ox = RoundHalfUp(sx - rx);
  b->oy = RoundHalfUp(sy - ry);
  return EFFECT_OK;
}

// The taps' sum: what ShadowEffect_Convolve divides by.
double TapSum(const double* taps, int32_t r) {
  double s = 0.0;
  for (int32_t t = 0; t <= 2 * r; ++t) s += taps[t];
  return s;
}

// Outputs made at once: their sums stay in registers through all the taps.
constexpr int32_t kBlock = 8;

inline uint8_t ShadowByte(double t, double sum) { return uint8_t(int32_t(t / sum + 0.5)); }

// acc[q] = sum over t of taps[t] v[t * stride + q], for q = 0 .. kBlock - 1,
// the terms added in the order of t. Both forms make the same bytes: SSE2
// adds and multiplies each double exactly as the scalar code does.
inline void ShadowEffect_Block(const double* v, int64_t stride, const double* taps, int64_t nt, double* acc) {
#if defined(__SSE2__)
  __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  for (int64_t t = 0; t < nt; ++t) {
    const __m128d k = _mm_set1_pd(taps[t]);
    const double* p = v + t * stride;
    a0 = _mm_add_pd(a0, _mm_mul_pd(k, _mm_loadu_pd(p)));
    a1 = _mm_add_pd(a1, _mm_mul_pd(k, _mm_loadu_pd(p + 2)));
    a2 = _mm_add_pd(a2, _mm_mul_pd(k, _mm_loadu_pd(p + 4)));
    a3 = _mm_add_pd(a3, _mm_mul_pd(k, _mm_loadu_pd(p + 6)));
  }
  _mm_storeu_pd(acc, a0);
  _mm_storeu_pd(acc + 2, a1);
  _mm_storeu_pd(acc + 4, a2);
  _mm_storeu_pd(acc + 6, a3);
#else
  for (int32_t q = 0; q < kBlock; ++q) acc[q] = 0.0;
  for (int64_t t = 0; t < nt; ++t)
    for (int32_t q = 0; q < kBlock; ++q) acc[q] += taps[t] * v[t * stride + q];
#endif
}

// One run of the blur: out[i] = trunc(T / S + 0.5) for the n positions of a
// run, T = sum over the window j = i - r .. i + r (cut to the run) of
// t[j - i + r] v[j], S the sum of all taps. `padded` holds the run between
// r zeros on either side; a zero adds nothing, so T is the sum over the cut
// window, its terms added in window order.
void ShadowEffect_Convolve(const double* padded, int64_t n, const double* taps, int32_t r, double sum,
                           uint8_t* out) {
  const int32_t nt = 2 * r + 1;
  int64_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    double acc[kBlock];
    ShadowEffect_Block(padded + i, 1, taps, nt, acc);
    for (int32_t q = 0; q < kBlock; ++q) out[i + q] = ShadowByte(acc[q], sum);
  }
  for (; i < n; ++i) {
    double acc = 0.0;
    for (int32_t t = 0; t < nt; ++t) acc += taps[t] * padded[i + t];
    out[i] = ShadowByte(acc, sum);
  }
}

// Pass 1: each source row's alpha, rx zeros either side, blurred along the
// row into the buffer's row ry + y.
int32_t DropShadow_Rows(EffectRecord* record, DropShadowBlock* b) {
  const ZevBitmap* src = record->source;
  if (!PixelBand_Usable(src)) return EFFECT_BAD_INDEX;
  const int64_t bw = b->bufferWidth, r = b->rx;
  const ZevRect& s = b->source;
  // The run is rx zeros, the row, rx zeros; r more zeros pad either side.
  const uint64_t bytes = uint64_t(bw + 2 * r) * sizeof(double);
  if (bytes > kMaxBuffer) return EFFECT_NO_MEMORY;
  auto* padded = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), EFFECT_ALLOC_CLEAR));
  if (!padded) return EFFECT_NO_MEMORY;
  double* row = padded + 2 * r;
  const double sum = TapSum(b->horizontalTaps, b->rx);
  for (int32_t y = 0; y < s.height; ++y) {
    const int64_t sy = int64_t(s.y) + y;
    // The part of the row inside the source bitmap; the rest reads as clear.
    int64_t x0 = -int64_t(s.x), x1 = int64_t(src->width) - s.x;
    if (x0 < 0) x0 = 0;
    if (x1 > s.width) x1 = s.width;
    if (sy < 0 || sy >= src->height || x1 < x0) x0 = x1 = 0;
    for (int64_t x = 0; x < x0; ++x) row[x] = 0.0;
    if (x1 > x0) {
      const uint8_t* p = ZevPixel(src, int32_t(s.x + x0), int32_t(sy));
      const int32_t step = src->pixelStep;
      for (int64_t x = x0; x < x1; ++x, p += step) row[x] = p[0];
    }
    for (int64_t x = x1; x < s.width; ++x) row[x] = 0.0;
    ShadowEffect_Convolve(padded, bw, b->horizontalTaps, b->rx, sum, b->alpha + (b->ry + y) * bw);
  }
  EffectFrame_FreeMemory(padded);
  return EFFECT_OK;
}

// Pass 2: the buffer's columns, blurred in place. The same sums as along
// each column, made for a block of columns at a time so that the work runs
// along the rows: only the rows pass 1 wrote hold anything, so those are
// copied first (as doubles, converted once) and the taps that meet other
// rows, which would add zeros, are left out.
int32_t DropShadow_Columns(EffectRecord*, DropShadowBlock* b) {
  if (b->ry == 0) return EFFECT_OK;
  const int64_t bw = b->bufferWidth, bh = b->bufferHeight, r = b->ry, h = b->source.height;
  const uint64_t bytes = uint64_t(bw) * uint64_t(h) * sizeof(double);
  if (bytes > kMaxBuffer) return EFFECT_NO_MEMORY;
  auto* copy = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!copy) return EFFECT_NO_MEMORY;
  const uint8_t* data = b->alpha + r * bw;
  for (int64_t i = 0; i < bw * h; ++i) copy[i] = data[i];
  const double* taps = b->verticalTaps;
  const double sum = TapSum(taps, b->ry);
  for (int64_t y = 0; y < bh; ++y) {
    // Window rows j = y - r + t; the data rows are r .. r + h - 1, row j of
    // the buffer at row j - r of the copy.
    int64_t t0 = 2 * r - y, t1 = t0 + h;
    if (t0 < 0) t0 = 0;
    if (t1 > 2 * r + 1) t1 = 2 * r + 1;
    const int64_t shift = y - 2 * r;  // tap t reads row shift + t of the copy
    uint8_t* out = b->alpha + y * bw;
    int64_t x = 0;
    for (; x + kBlock <= bw; x += kBlock) {
      double acc[kBlock];
      ShadowEffect_Block(copy + (shift + t0) * bw + x, bw, taps + t0, t1 - t0, acc);
      for (int32_t q = 0; q < kBlock; ++q) out[x + q] = ShadowByte(acc[q], sum);
    }
    for (; x < bw; ++x) {
      double acc = 0.0;
      for (int64_t t = t0; t < t1; ++t) acc += taps[t] * copy[(shift + t) * bw + x];
      out[x] = ShadowByte(acc, sum);
    }
  }
  EffectFrame_FreeMemory(copy);
  return EFFECT_OK;
}

// Pass 3: the picture over its shadow.
int32_t DropShadow_Composite(EffectRecord* record, const DropShadowBlock* b) {
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  if (!PixelBand_Usable(src) || !PixelBand_Usable(dst) || !PixelBand_Inside(record->band, dst))
    return EFFECT_BAD_INDEX;
  const int64_t sx = record->sourceOffsetX, sy = record->sourceOffsetY;
  const ZevRect& s = record->sourceRect;
  int64_t left = s.x > 0 ? s.x : 0, top = s.y > 0 ? s.y : 0;
  int64_t right = int64_t(s.x) + s.width, bottom = int64_t(s.y) + s.height;
  if (right > src->width) right = src->width;
  if (bottom > src->height) bottom = src->height;
  // The buffer position of output pixel (x, y) is (x - shiftX, y - shiftY):
  // its source pixel (x + sx, y + sy), moved back by the shadow's offset,
  // taken relative to the source rectangle the buffer was made from (whose
  // origin is not 0 in a masked frame).
  const int64_t shiftX = int64_t(b->ox) - b->rx - sx + b->source.x;
  const int64_t shiftY = int64_t(b->oy) - b->ry - sy + b->source.y;
  const double opacity = b->opacity;
  double shadow[3];
  uint8_t shadowByte[3];
  for (int c = 0; c < 3; ++c) {
    shadow[c] = 255 * b->colour[c];
    shadowByte[c] = PixelBand_TruncByte(shadow[c] + 0.5);
  }
  // K for every byte of the buffer.
  uint8_t shadowAlpha[256];
  for (int v = 0; v < 256; ++v) shadowAlpha[v] = PixelBand_TruncByte(v * opacity + 0.5);
  // With a shadow colour inside the bytes' reach, every colour step lies
  // within -256 .. 256 and converts directly.
  bool plain = true;
  for (double c : shadow) plain &= c > -1e6 && c < 1e6;
  const ShadowBlend* blend = &ShadowEffect_Blend();
  const ZevRect& band = record->band;
  const int32_t srcStep = src->pixelStep, dstStep = dst->pixelStep;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* out = ZevPixel(dst, band.x, y);
    const int64_t py = y + sy;
    const uint8_t* srcRow = py >= top && py < bottom ? ZevPixel(src, 0, int32_t(py)) : nullptr;
    const int64_t by = y - shiftY;
    const uint8_t* shadowRow = by >= 0 && by < b->bufferHeight ? b->alpha + by * b->bufferWidth : nullptr;
    for (int32_t x = band.x; x < band.x + band.width; ++x, out += dstStep) {
      const int64_t px = x + sx;
      uint8_t p[4] = {0, 0, 0, 0};
      if (srcRow && px >= left && px < right) std::memcpy(p, srcRow + px * srcStep, 4);
      const int32_t m = p[0];
      const int64_t bx = x - shiftX;
      if (m < 255 && shadowRow && bx >= 0 && bx < b->bufferWidth) {
        const int32_t k = shadowAlpha[shadowRow[bx]];
        if (m == 0) {
          p[0] = uint8_t(k);
          p[1] = shadowByte[0];
          p[2] = shadowByte[1];
          p[3] = shadowByte[2];
        } else {
          p[0] = blend->alpha[m][k];
          const double share = blend->share[m][k];
          for (int c = 0; c < 3; ++c) {
            const double step = share * (shadow[c] - p[1 + c]) + 0.5;
            p[1 + c] = PixelBand_ClampByte(int64_t(p[1 + c]) + (plain ? int32_t(step) : PixelBand_Trunc(step)));
          }
        }
      }
      std::memcpy(out, p, 4);
    }
  }
  return EFFECT_OK;
}

int32_t DropShadow_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<DropShadowBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  const int32_t pass = record->passIndex;
  if (pass < 0 || pass > 3) return EFFECT_BAD_INDEX;
  if (pass == 0) return DropShadow_Prepare(record, b);
  // The later passes need what pass 0 made.
  if (!b->alpha) return EFFECT_NO_MEMORY;
  if (pass == 1) return DropShadow_Rows(record, b);
  if (pass == 2) return DropShadow_Columns(record, b);
  return DropShadow_Composite(record, b);
}

// A side moved by a 64-bit amount, held inside the 32-bit range.
int32_t Held(int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

int32_t DropShadow_Bounds(EffectRecord* record) {
  auto* b = static_cast<DropShadowBlock*>(record->privateBlock);
  if (!b || b->resize == 0) return EFFECT_OK;
  const double xs = record->xScale, ys = record->yScale, a = record->pixelAspect;
  const int64_t dx = RoundHalfUp(xs * (b->centre[0] - b->reference[0]) / a);
  const int64_t dy = RoundHalfUp(ys * (b->centre[1] - b->reference[1]));
  const double gx = -2 * xs * b->feather, gy = -2 * ys * b->feather;
  ZevRect& o = record->outputRect;
  const int64_t l0 = o.x, t0 = o.y, r0 = int64_t(o.x) + o.width, b0 = int64_t(o.y) + o.height;
  const int64_t l1 = l0 + FloorIndex(gx) + dx, t1 = t0 + FloorIndex(gy) + dy;
  const int64_t r1 = r0 + CeilIndex(-gx) + dx, b1 = b0 + CeilIndex(-gy) + dy;
  const int64_t left = l1 < l0 ? l1 : l0, top = t1 < t0 ? t1 : t0;
  const int64_t right = r1 > r0 ? r1 : r0, bottom = b1 > b0 ? b1 : b0;
  o.x = Held(left);
  o.y = Held(top);
  o.width = Held(right - left);
  o.height = Held(bottom - top);
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    DropShadow_Describe, DropShadow_Init, DropShadow_Render, DropShadow_FrameSetdown, DropShadow_Bounds,
    nullptr,             nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
