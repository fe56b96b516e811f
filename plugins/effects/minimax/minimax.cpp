// Minimax: each channel becomes its minimum or maximum over a window of
// half-widths given as fractions of the area's size, rows then columns; the
// two combined methods run a second row and column pass with the other
// operation (a morphological opening or closing). The running extreme uses
// block-wise prefix and suffix runs, so its cost per pixel does not depend
// on the window.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"

namespace {

struct MinimaxBlock {
  double horizontalRadius;  // "Horizontal Radius", fraction of the width
  double verticalRadius;    // "Vertical Radius", fraction of the height
  double method;            // "Method": 1 Minimum, 2 Maximum, 3 Min then Max, 4 Max then Min
};

// The window's half-width for a run of n: RoundByte(n x fraction), held to
// 0 .. n (a window that wide already covers every run position).
int32_t HalfWidth(double fraction, int32_t n) {
  double v = double(n) * fraction;
  if (!(v > 0)) return 0;
  if (v >= double(n)) return n;
  return RoundByte(v);
}

// Working memory for one run of n positions of `lanes` bytes each: the run
// padded by r identity positions on each side, and its prefix and suffix
// extremes. Positions are `stride` bytes apart (lanes rounded up to 16).
struct RunBuffers {
  uint8_t* ext;
  uint8_t* pre;
  uint8_t* suf;
  int64_t stride;
};

bool Buffers_Alloc(RunBuffers* b, int64_t positions, int32_t lanes) {
  b->stride = (int64_t(lanes) + 15) / 16 * 16;
  int64_t bytes = positions * b->stride;
  if (positions <= 0 || bytes > 0x50000000) return false;
  b->ext = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(3 * bytes), 0));
  if (!b->ext) return false;
  b->pre = b->ext + bytes;
  b->suf = b->pre + bytes;
  return true;
}

// out = min or max of a and b over `stride` bytes (a multiple of 16).
template <bool kMin>
inline void Pick(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t stride) {
#if defined(__SSE2__)
  for (int64_t i = 0; i < stride; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), kMin ? _mm_min_epu8(x, y) : _mm_max_epu8(x, y));
  }
#else
  for (int64_t i = 0; i < stride; ++i) out[i] = kMin ? (a[i] < b[i] ? a[i] : b[i]) : (a[i] > b[i] ? a[i] : b[i]);
#endif
}

inline void Copy(uint8_t* out, const uint8_t* in, int64_t stride) {
#if defined(__SSE2__)
  for (int64_t i = 0; i < stride; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
#else
  std::memcpy(out, in, size_t(stride));
#endif
}

// Minimax_FilterRun over n positions of `lanes` independent bytes: output
// position i gets, per lane, the extreme of positions max(0, i - r) ..
// min(n - 1, i + r). load(k, p) copies position k's lanes to p; store(i, p)
// writes output position i from p. With the run padded by r identity
// values on each side and cut into blocks of 2r + 1, window i is the
// extreme of the suffix run at i and the prefix run at i + 2r, so the cost
// does not depend on r.
template <bool kMin, class Load, class Store>
void Minimax_FilterRun(int32_t n, int32_t r, int32_t lanes, RunBuffers* b, Load load, Store store) {
  const uint8_t id = kMin ? 255 : 0;
  const int64_t m = int64_t(n) + 2 * int64_t(r);
  const int64_t w = 2 * int64_t(r) + 1;
  const int64_t st = b->stride;
  // Identity everywhere first: the padding positions and the lanes beyond
  // `lanes` in each position (their results are never stored).
  std::memset(b->ext, id, size_t(m * st));
  for (int32_t k = 0; k < n; ++k) load(k, b->ext + (int64_t(r) + k) * st);
  for (int64_t start = 0; start < m; start += w) {
    const int64_t end = start + w < m ? start + w : m;
    Copy(b->pre + start * st, b->ext + start * st, st);
    for (int64_t k = start + 1; k < end; ++k) Pick<kMin>(b->pre + k * st, b->pre + (k - 1) * st, b->ext + k * st, st);
    Copy(b->suf + (end - 1) * st, b->ext + (end - 1) * st, st);
    for (int64_t k = end - 2; k >= start; --k) Pick<kMin>(b->suf + k * st, b->suf + (k + 1) * st, b->ext + k * st, st);
  }
  // The result of position i goes to ext's slot i, which the run no longer
  // needs.
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* o = b->ext + int64_t(i) * st;
    Pick<kMin>(o, b->suf + int64_t(i) * st, b->pre + (int64_t(i) + 2 * r) * st, st);
    store(i, o);
  }
}

// A short window over one row of packed pixels, taken straight from the
// padded row: sixteen bytes (four pixels) at a time, the extreme of the
// 2r + 1 pixel-shifted loads. Cheaper than the block runs, which need the
// row turned on its side, while the window is short.
constexpr int32_t kDirectReach = 8;

template <bool kMin>
void Minimax_DirectRow(const uint8_t* ext, uint8_t* out, int32_t n, int32_t r) {
  const int64_t bytes = int64_t(n) * 4;
#if defined(__SSE2__)
  for (int64_t j = 0; j < bytes; j += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + j));
    for (int32_t k = 1; k <= 2 * r; ++k) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + j + 4 * k));
      v = kMin ? _mm_min_epu8(v, x) : _mm_max_epu8(v, x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
  }
#else
  for (int64_t j = 0; j < bytes; ++j) {
    uint8_t v = ext[j];
    for (int32_t k = 1; k <= 2 * r; ++k) {
      uint8_t x = ext[j + 4 * k];
      v = kMin ? (x < v ? x : v) : (x > v ? x : v);
    }
    out[j] = v;
  }
#endif
}

int32_t DirectRows(EffectRecord* record, const ZevBitmap* from, int32_t r, bool minimum) {
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const int32_t W = record->area.width;
  // The padded row and the result, each with sixteen bytes to spare for the
  // last vector.
  const int64_t extBytes = (int64_t(W) + 2 * r) * 4 + 16, outBytes = int64_t(W) * 4 + 16;
  if (extBytes + outBytes > 0x50000000) return EFFECT_NO_MEMORY;
  auto* ext = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(extBytes + outBytes), 0));
  if (!ext) return EFFECT_NO_MEMORY;
  uint8_t* out = ext + extBytes;
  std::memset(ext, minimum ? 255 : 0, size_t(extBytes));
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    std::memcpy(ext + 4 * int64_t(r), ZevPixel(from, record->area.x, y), size_t(W) * 4);
    if (minimum)
      Minimax_DirectRow<true>(ext, out, W, r);
    else
      Minimax_DirectRow<false>(ext, out, W, r);
    std::memcpy(ZevPixel(dst, record->area.x, y), out, size_t(W) * 4);
  }
  EffectFrame_FreeMemory(ext);
  return EFFECT_OK;
}

// The band's rows of `from` (the source or the destination) filtered across
// into the destination: the positions are the area's columns, the lanes the
// four channels of each band row.
int32_t FilterRows(EffectRecord* record, const ZevBitmap* from, int32_t r, bool minimum) {
  const ZevBitmap* dst = record->destination;
  if (r <= kDirectReach && from->pixelStep == 4 && dst->pixelStep == 4) return DirectRows(record, from, r, minimum);
  const ZevRect& band = record->band;
  const int32_t W = record->area.width;
  const int32_t lanes = band.height * 4;
  RunBuffers b;
  if (!Buffers_Alloc(&b, int64_t(W) + 2 * int64_t(r), lanes)) return EFFECT_NO_MEMORY;
  // The band's first pixel in each row, read and written a pixel at a time.
  const uint8_t* in0 = ZevPixel(from, record->area.x, band.y);
  uint8_t* out0 = ZevPixel(dst, record->area.x, band.y);
  const int64_t inRow = from->rowBytes, inStep = from->pixelStep;
  const int64_t outRow = dst->rowBytes, outStep = dst->pixelStep;
  const int32_t rows = band.height;
  auto load = [&](int32_t k, uint8_t* p) {
    const uint8_t* q = in0 + k * inStep;
    for (int32_t j = 0; j < rows; ++j) std::memcpy(p + 4 * j, q + j * inRow, 4);
  };
  auto store = [&](int32_t i, const uint8_t* p) {
    uint8_t* q = out0 + i * outStep;
    for (int32_t j = 0; j < rows; ++j) std::memcpy(q + j * outRow, p + 4 * j, 4);
  };
  if (minimum)
    Minimax_FilterRun<true>(W, r, lanes, &b, load, store);
  else
    Minimax_FilterRun<false>(W, r, lanes, &b, load, store);
  EffectFrame_FreeMemory(b.ext);
  return EFFECT_OK;
}

// The band's columns of the destination filtered down in place: the
// positions are the area's rows, the lanes the four channels of each band
// column.
int32_t FilterColumns(EffectRecord* record, int32_t r, bool minimum) {
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const int32_t H = record->area.height;
  const int32_t lanes = band.width * 4;
  RunBuffers b;
  if (!Buffers_Alloc(&b, int64_t(H) + 2 * int64_t(r), lanes)) return EFFECT_NO_MEMORY;
  const int32_t y0 = record->area.y;
  uint8_t* top = ZevPixel(dst, band.x, y0);
  const int64_t row = dst->rowBytes, step = dst->pixelStep;
  const int32_t columns = band.width;
  auto load = [&](int32_t k, uint8_t* p) {
    const uint8_t* q = top + k * row;
    for (int32_t i = 0; i < columns; ++i) std::memcpy(p + 4 * i, q + i * step, 4);
  };
  auto store = [&](int32_t k, const uint8_t* p) {
    uint8_t* q = top + k * row;
    for (int32_t i = 0; i < columns; ++i) std::memcpy(q + i * step, p + 4 * i, 4);
  };
  if (minimum)
    Minimax_FilterRun<true>(H, r, lanes, &b, load, store);
  else
    Minimax_FilterRun<false>(H, r, lanes, &b, load, store);
  EffectFrame_FreeMemory(b.ext);
  return EFFECT_OK;
}

int32_t Minimax_Describe(EffectRecord* record) {
  record->menuName = "Minimax...";
  record->category = "Channel";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t Minimax_Init(EffectRecord* record) {
  auto* b = static_cast<MinimaxBlock*>(EffectFrame_Alloc(sizeof(MinimaxBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "hvhv";
  b->horizontalRadius = 0.0;
  b->verticalRadius = 0.0;
  b->method = 1.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_SLIDER, 1, 0};
  static const uintptr_t kMethodTags[] = {PTAG_POPUP_ITEMS,
                                          uintptr_t("Minimum,Maximum,Min then Max,Max then Min"),
                                          PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->horizontalRadius, "Horizontal Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->verticalRadius, "Vertical Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->method, "Method", kMethodTags);
  return EFFECT_OK;
}

int32_t Minimax_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<MinimaxBlock*>(block);
  if (!b || record->passIndex < 0 || record->passIndex > 3) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const int32_t rh = HalfWidth(b->horizontalRadius, record->area.width);
  const int32_t rv = HalfWidth(b->verticalRadius, record->area.height);
  const int32_t method = RoundIndex(b->method);
  const bool firstMin = method == 1 || method == 3;
  const bool combined = method == 3 || method == 4;
  switch (record->passIndex) {
    case 0:
      if (rh == 0) {
        const ZevRect& band = record->band;
        for (int32_t y = band.y; y < band.y + band.height; ++y)
          for (int32_t x = band.x; x < band.x + band.width; ++x)
            std::memmove(ZevPixel(record->destination, x, y), ZevPixel(record->source, x, y), 4);
        return EFFECT_OK;
      }
      return FilterRows(record, record->source, rh, firstMin);
    case 1:
      return rv == 0 ? EFFECT_OK : FilterColumns(record, rv, firstMin);
    case 2:
      return combined && rh != 0 ? FilterRows(record, record->destination, rh, !firstMin) : EFFECT_OK;
    default:
      return combined && rv != 0 ? FilterColumns(record, rv, !firstMin) : EFFECT_OK;
  }
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Minimax_Describe, Minimax_Init, Minimax_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
