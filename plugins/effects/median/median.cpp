// Median and Dust and Scratches: each channel becomes the median of its
// window, found in a sliding histogram. Pass 0 ('c') copies the area into
// four channel planes and lays out the window columns; pass 1 ('h') runs
// the histograms. With a tolerance, pixels the median moved by no more
// than it in every channel get the source pixel back.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "sliding_histogram.h"

namespace {

struct MedianBlock {
  uint8_t* planes;  // per frame: alpha, red, green, blue planes of W x H bytes
  int32_t planeHeight;
  WindowColumns columns;
  double radius;     // "radius"
  double tolerance;  // "tolerance"
};

const char* const kEntryNames[] = {"Median...", "Dust and Scratches..."};
const int32_t kEntryCount = 2;

void FreeFrame(MedianBlock* b) {
  EffectFrame_FreeMemory(b->planes);
  b->planes = nullptr;
  WindowColumns_Free(&b->columns);
}

int64_t ReachX(const EffectRecord* r, const MedianBlock* b) {
  return AreaPixels_Hold(double(RoundByte(r->xScale * b->radius / r->pixelAspect)), 0, r->area.width);
}
int64_t ReachY(const EffectRecord* r, const MedianBlock* b) {
  return AreaPixels_Hold(double(RoundByte(r->yScale * b->radius)), 0, r->area.height);
}

int32_t Median_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, kEntryCount, "Noise", 1, 1);
}

int32_t Median_Init(EffectRecord* record) {
  auto* b = static_cast<MedianBlock*>(EffectFrame_Alloc(sizeof(MedianBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "ch";
  b->radius = 0.0;
  b->tolerance = 0.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 16, 0};
  static const uintptr_t kToleranceTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_DECIMALS, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "radius", kRadiusTags);
  if (record->entryIndex == 1)
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->tolerance, "tolerance", kToleranceTags);
  return EFFECT_OK;
}

int32_t Median_Setup(EffectRecord* record, MedianBlock* b) {
  FreeFrame(b);
  const ZevRect& a = record->area;
  uint64_t plane = uint64_t(a.width) * uint64_t(a.height);
  if (plane * 4 > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  b->planes = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(plane * 4), 0));
  if (!b->planes) return EFFECT_NO_MEMORY;
  b->planeHeight = a.height;
  if (WindowColumns_Build(&b->columns, a.width, ReachX(record, b)) != EFFECT_OK) {
    FreeFrame(b);
    return EFFECT_NO_MEMORY;
  }
  for (int32_t y = 0; y < a.height; ++y) {
    const uint8_t* row = ZevPixel(record->source, a.x, a.y + y);
    for (int32_t x = 0; x < a.width; ++x) {
      const uint8_t* p = row + int64_t(x) * record->source->pixelStep;
      for (int c = 0; c < 4; ++c) b->planes[uint64_t(c) * plane + uint64_t(y) * a.width + x] = p[c];
    }
  }
  return EFFECT_OK;
}

// The 5 x 5 window away from the edges, sixteen pixels of one channel at a
// time: Batcher's odd-even merge sort of 32 inputs, cut to the 25 there are
// (the missing ones count as largest), and pruned to the comparators that
// reach the middle output. For 25 values the rank the direction rule asks
// for is always the middle one.
#if defined(__SSE2__)
constexpr bool kHaveMedianNetwork = true;
inline __m128i Min(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
inline __m128i Max(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
inline void MinMax(__m128i& a, __m128i& b) {
  __m128i t = _mm_min_epu8(a, b);
  b = _mm_max_epu8(a, b);
  a = t;
}

inline __m128i Median25(__m128i* v) {
  MinMax(v[0], v[1]);
  MinMax(v[2], v[3]);
  MinMax(v[0], v[2]);
  MinMax(v[1], v[3]);
  MinMax(v[1], v[2]);
  MinMax(v[4], v[5]);
  MinMax(v[6], v[7]);
  MinMax(v[4], v[6]);
  MinMax(v[5], v[7]);
  MinMax(v[5], v[6]);
  MinMax(v[0], v[4]);
  MinMax(v[2], v[6]);
  MinMax(v[2], v[4]);
  MinMax(v[1], v[5]);
  MinMax(v[3], v[7]);
  MinMax(v[3], v[5]);
  MinMax(v[1], v[2]);
  MinMax(v[3], v[4]);
  MinMax(v[5], v[6]);
  MinMax(v[8], v[9]);
  MinMax(v[10], v[11]);
  MinMax(v[8], v[10]);
  MinMax(v[9], v[11]);
  MinMax(v[9], v[10]);
  MinMax(v[12], v[13]);
  MinMax(v[14], v[15]);
  MinMax(v[12], v[14]);
  MinMax(v[13], v[15]);
  MinMax(v[13], v[14]);
  MinMax(v[8], v[12]);
  MinMax(v[10], v[14]);
  MinMax(v[10], v[12]);
  MinMax(v[9], v[13]);
  MinMax(v[11], v[15]);
  MinMax(v[11], v[13]);
  MinMax(v[9], v[10]);
  MinMax(v[11], v[12]);
  MinMax(v[13], v[14]);
  MinMax(v[0], v[8]);
  MinMax(v[4], v[12]);
  MinMax(v[4], v[8]);
  MinMax(v[2], v[10]);
  MinMax(v[6], v[14]);
  MinMax(v[6], v[10]);
  MinMax(v[2], v[4]);
  MinMax(v[6], v[8]);
  MinMax(v[10], v[12]);
  MinMax(v[1], v[9]);
  MinMax(v[5], v[13]);
  MinMax(v[5], v[9]);
  MinMax(v[3], v[11]);
  v[7] = Min(v[7], v[15]);
  MinMax(v[7], v[11]);
  MinMax(v[3], v[5]);
  MinMax(v[7], v[9]);
  MinMax(v[11], v[13]);
  MinMax(v[1], v[2]);
  MinMax(v[3], v[4]);
  MinMax(v[5], v[6]);
  MinMax(v[7], v[8]);
  MinMax(v[9], v[10]);
  MinMax(v[11], v[12]);
  v[13] = Min(v[13], v[14]);
  MinMax(v[16], v[17]);
  MinMax(v[18], v[19]);
  MinMax(v[16], v[18]);
  MinMax(v[17], v[19]);
  MinMax(v[17], v[18]);
  MinMax(v[20], v[21]);
  MinMax(v[22], v[23]);
  MinMax(v[20], v[22]);
  MinMax(v[21], v[23]);
  MinMax(v[21], v[22]);
  MinMax(v[16], v[20]);
  MinMax(v[18], v[22]);
  MinMax(v[18], v[20]);
  MinMax(v[17], v[21]);
  MinMax(v[19], v[23]);
  MinMax(v[19], v[21]);
  MinMax(v[17], v[18]);
  MinMax(v[19], v[20]);
  MinMax(v[21], v[22]);
  MinMax(v[16], v[24]);
  MinMax(v[20], v[24]);
  MinMax(v[18], v[20]);
  MinMax(v[22], v[24]);
  MinMax(v[19], v[21]);
  MinMax(v[17], v[18]);
  MinMax(v[19], v[20]);
  MinMax(v[21], v[22]);
  MinMax(v[23], v[24]);
  v[16] = Max(v[0], v[16]);
  v[8] = Min(v[8], v[24]);
  v[16] = Max(v[8], v[16]);
  v[20] = Max(v[4], v[20]);
  v[12] = Min(v[12], v[20]);
  v[12] = Min(v[12], v[16]);
  v[18] = Max(v[2], v[18]);
  v[10] = Min(v[10], v[18]);
  v[6] = Min(v[6], v[22]);
  v[10] = Max(v[6], v[10]);
  v[12] = Max(v[10], v[12]);
  v[17] = Max(v[1], v[17]);
  v[17] = Max(v[9], v[17]);
  v[21] = Max(v[5], v[21]);
  v[13] = Min(v[13], v[21]);
  v[13] = Min(v[13], v[17]);
  v[19] = Max(v[3], v[19]);
  v[11] = Min(v[11], v[19]);
  v[7] = Min(v[7], v[23]);
  v[11] = Max(v[7], v[11]);
  v[11] = Min(v[11], v[13]);
  v[12] = Max(v[11], v[12]);
  return v[12];
}

// Columns 2 .. W - 3 of area row y (2 <= y <= H - 3) of one plane, written
// to channel byte `out` of the destination row; W is at least 20.
void Median_NetworkRow(const uint8_t* plane, int64_t W, int64_t y, uint8_t* out, int64_t step) {
  const uint8_t* rows[5];
  for (int k = 0; k < 5; ++k) rows[k] = plane + (y - 2 + k) * W;
  alignas(16) uint8_t result[16];
  for (int64_t x0 = 2;; x0 += 16) {
    // The last group of sixteen ends at column W - 3, overlapping the one
    // before it; the overlap is computed twice, alike.
    if (x0 > W - 18) x0 = W - 18;
    __m128i v[25];
    for (int dy = 0; dy < 5; ++dy)
      for (int dx = 0; dx < 5; ++dx)
        v[dy * 5 + dx] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[dy] + x0 - 2 + dx));
    _mm_store_si128(reinterpret_cast<__m128i*>(result), Median25(v));
    for (int i = 0; i < 16; ++i) out[(x0 + i) * step] = result[i];
    if (x0 == W - 18) break;
  }
}
#else
constexpr bool kHaveMedianNetwork = false;
void Median_NetworkRow(const uint8_t*, int64_t, int64_t, uint8_t*, int64_t) {}
#endif

// The plain form for one pixel: the window's values gathered and the rank
// the direction rule asks for selected.
int32_t Median_Pixel(const uint8_t* plane, int64_t W, int64_t H, int64_t x, int64_t y, int64_t rx, int64_t ry,
                     int32_t previous, uint8_t* scratch) {
  const int64_t x0 = std::max<int64_t>(0, x - rx), x1 = std::min<int64_t>(W - 1, x + rx);
  const int64_t y0 = std::max<int64_t>(0, y - ry), y1 = std::min<int64_t>(H - 1, y + ry);
  int64_t n = 0;
  for (int64_t j = y0; j <= y1; ++j)
    for (int64_t i = x0; i <= x1; ++i) scratch[n++] = plane[j * W + i];
  const int64_t k = previous <= 128 ? n / 2 + 1 : n - n / 2;
  std::nth_element(scratch, scratch + (k - 1), scratch + n);
  return scratch[k - 1];
}

int32_t Median_Rows(EffectRecord* record, MedianBlock* b) {
  const ZevRect& a = record->area;
  const ZevRect& band = record->band;
  // The planes and columns are the ones pass 0 made for this area.
  if (!b->planes || b->columns.width != a.width || b->planeHeight != a.height || band.x != a.x ||
      band.width != a.width)
    return EFFECT_BAD_INDEX;
  const uint64_t plane = uint64_t(a.width) * uint64_t(a.height);
  const int64_t ry = ReachY(record, b);
  const ZevBitmap* dst = record->destination;
  SlidingHistogram hist;
  int32_t previous = 0;
  const bool network = kHaveMedianNetwork && ReachX(record, b) == 2 && ry == 2 && a.width >= 20;
  for (int c = 0; c < 4; ++c) {
    const uint8_t* p = b->planes + uint64_t(c) * plane;
    for (int32_t y = band.y - a.y; y < band.y - a.y + band.height; ++y) {
      const int64_t y0 = y - ry < 0 ? 0 : y - ry;
      const int64_t y1 = y + ry > a.height - 1 ? a.height - 1 : y + ry;
      const uint8_t* top = p + uint64_t(y0) * a.width;
      const int64_t W = a.width;
      uint8_t* out = ZevPixel(dst, a.x, a.y + y) + c;
      if (network && y >= 2 && y <= a.height - 3) {
        // The four edge pixels of the row by the plain form (their windows
        // are cut, so the direction rule matters); the rest by the network.
        uint8_t scratch[25];
        for (int64_t x : {int64_t(0), int64_t(1)}) {
          previous = Median_Pixel(p, W, a.height, x, y, 2, 2, previous, scratch);
          out[x * dst->pixelStep] = uint8_t(previous);
        }
        Median_NetworkRow(p, W, y, out, dst->pixelStep);
        previous = out[(W - 3) * dst->pixelStep];
        for (int64_t x : {W - 2, W - 1}) {
          previous = Median_Pixel(p, W, a.height, x, y, 2, 2, previous, scratch);
          out[x * dst->pixelStep] = uint8_t(previous);
        }
        continue;
      }
      // The rank search starts from the previous answer: neighbouring
      // medians are close.
      SlidingHistogram_Row(
          b->columns, int32_t(y1 - y0 + 1), &hist, [&](int32_t col, int32_t r) { return top[r * W + col]; },
          [&](int32_t i, SlidingHistogram* h, int32_t n) {
            // Rank n / 2 + 1 counted from 0 upward, or from 255 downward
            // after a result above 128: the two differ for an even n.
            int32_t k = previous <= 128 ? n / 2 + 1 : n - n / 2;
            previous = h->Rank(k);
            out[int64_t(i) * dst->pixelStep] = uint8_t(previous);
          });
    }
  }
  {
    const double t = b->tolerance;
    for (int32_t y = band.y; y < band.y + band.height; ++y)
      for (int32_t x = 0; x < a.width; ++x) {
        uint8_t* o = ZevPixel(dst, a.x + x, y);
        uint64_t at = uint64_t(y - a.y) * a.width + x;
        bool near = true;
        for (int c = 0; c < 4; ++c) {
          int32_t d = int32_t(o[c]) - int32_t(b->planes[uint64_t(c) * plane + at]);
          near = near && (d < 0 ? -d : d) <= t;
        }
        if (near)
          for (int c = 0; c < 4; ++c) o[c] = b->planes[uint64_t(c) * plane + at];
      }
  }
  return EFFECT_OK;
}

int32_t Median_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<MedianBlock*>(block);
  if (!b || record->passIndex < 0 || record->passIndex > 1) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  return record->passIndex == 0 ? Median_Setup(record, b) : Median_Rows(record, b);
}

int32_t Median_Setdown(EffectRecord*, void* block) {
  if (block) FreeFrame(static_cast<MedianBlock*>(block));
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Median_Describe, Median_Init, Median_Render, Median_Setdown, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
