// Median and Dust and Scratches: each channel becomes the median of its
// window, found in a sliding histogram. Pass 0 ('c') copies the area into
// four channel planes and lays out the window columns; pass 1 ('h') runs
// the histograms. With a tolerance, pixels the median moved by no more
// than it in every channel get the source pixel back.
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "sliding_histogram.h"

namespace {

struct MedianBlock {
  uint8_t* planes;  // per frame: alpha, red, green, blue planes of W x H bytes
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

int32_t Median_Rows(EffectRecord* record, MedianBlock* b) {
  const ZevRect& a = record->area;
  const ZevRect& band = record->band;
  if (!b->planes || b->columns.width != a.width || band.x != a.x || band.width != a.width) return EFFECT_BAD_INDEX;
  const uint64_t plane = uint64_t(a.width) * uint64_t(a.height);
  const int64_t ry = ReachY(record, b);
  const ZevBitmap* dst = record->destination;
  SlidingHistogram hist;
  int32_t previous = 0;
  for (int c = 0; c < 4; ++c) {
    const uint8_t* p = b->planes + uint64_t(c) * plane;
    for (int32_t y = band.y - a.y; y < band.y - a.y + band.height; ++y) {
      const int64_t y0 = y - ry < 0 ? 0 : y - ry;
      const int64_t y1 = y + ry > a.height - 1 ? a.height - 1 : y + ry;
      const uint8_t* top = p + uint64_t(y0) * a.width;
      const int64_t W = a.width;
      uint8_t* out = ZevPixel(dst, a.x, a.y + y) + c;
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
