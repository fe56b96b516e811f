// Oil Paint: each channel becomes the most frequent value of its window
// (the lowest of equally frequent ones), found in a sliding histogram.
// Pass 0 ('c') lays out the window columns, pass 1 ('h') runs the
// histograms over the source.
#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "sliding_histogram.h"

namespace {

// The private block: window columns rebuilt on pass 0 of every frame, and the value bound to the
// Radius parameter.
struct OilDaubBlock {
  WindowColumns columns;  // per frame
  double radius;          // "Radius"
};

// Horizontal reach in pixels is radius times xScale over pixelAspect, rounded by RoundByte; radius
// 3, xScale 2 and aspect 1 give 6. AreaPixels_Hold gets bounds 0 and the area width.
int64_t ReachX(const EffectRecord* r, const OilDaubBlock* b) {
  return AreaPixels_Hold(double(RoundByte(r->xScale * b->radius / r->pixelAspect)), 0, r->area.width);
}
int64_t ReachY(const EffectRecord* r, const OilDaubBlock* b) {
  return AreaPixels_Hold(double(RoundByte(r->yScale * b->radius)), 0, r->area.height);
}

int32_t OilDaub_Describe(EffectRecord* record) {
  record->menuName = "Oil Paint...";
  record->category = "Stylize";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t OilDaub_Init(EffectRecord* record) {
  auto* b = static_cast<OilDaubBlock*>(EffectFrame_Alloc(sizeof(OilDaubBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  // Two passes, matching passIndex 0 and 1 in Render.
  record->passPath = "ch";
  b->radius = 0.0;
  static const uintptr_t kNoTags[] = {0};
  // Radius ranges 0 .. 32 with no decimals; Init answers EFFECT_OK whether or not the host adds
  // either parameter.
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 32, PTAG_DECIMALS, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Radius", kRadiusTags);
  return EFFECT_OK;
}

int32_t OilDaub_Rows(EffectRecord* record, OilDaubBlock* b) {
  const ZevRect& a = record->area;
  const ZevRect& band = record->band;
  // The columns are relative to the area's left edge and are written from a.x, so they must have
  // been built for this area width and the band must span it; otherwise the entry answers 0.
  if (b->columns.width != a.width || band.x != a.x || band.width != a.width) return EFFECT_BAD_INDEX;
  const int64_t ry = ReachY(record, b);
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  SlidingHistogram hist;
  // Each of the four bytes, alpha included, is filtered on its own.
  for (int c = 0; c < 4; ++c)
    for (int32_t y = band.y; y < band.y + band.height; ++y) {
      const int64_t y0 = y - ry < a.y ? a.y : y - ry;
      // Window rows are cut to the area: area rows 0 .. 9, reach 2 and y 1 give rows 0 .. 3.
      const int64_t y1 = y + ry > int64_t(a.y) + a.height - 1 ? int64_t(a.y) + a.height - 1 : y + ry;
      const uint8_t* top = ZevPixel(src, a.x, int32_t(y0)) + c;
      const int64_t rowBytes = src->rowBytes, step = src->pixelStep;
      uint8_t* out = ZevPixel(dst, a.x, y) + c;
      SlidingHistogram_Row(
          b->columns, int32_t(y1 - y0 + 1), &hist,
          [&](int32_t col, int32_t r) { return top[r * rowBytes + col * step]; },
          [&](int32_t i, SlidingHistogram* h, int32_t) {
            // The strict > keeps the lowest value among equally frequent ones.
            int32_t best = 0;
            for (int32_t v = 1; v < 256; ++v)
              if (h->bin[v] > h->bin[best]) best = v;
            out[int64_t(i) * dst->pixelStep] = uint8_t(best);
          });
    }
  return EFFECT_OK;
}

int32_t OilDaub_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<OilDaubBlock*>(block);
  if (!b || record->passIndex < 0 || record->passIndex > 1) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  // Pass 0 drops the previous frame's columns and builds them for this area and reach.
  if (record->passIndex == 0) {
    WindowColumns_Free(&b->columns);
    return WindowColumns_Build(&b->columns, record->area.width, ReachX(record, b));
  }
  return OilDaub_Rows(record, b);
}

int32_t OilDaub_Setdown(EffectRecord*, void* block) {
  if (block) WindowColumns_Free(&static_cast<OilDaubBlock*>(block)->columns);
  return EFFECT_OK;
}

}  // namespace

// The null Bounds, NeedChannels and QueryValue hooks act as EffectFrame_NoOp.
const EffectHooks gEffectModuleHooks = {
    OilDaub_Describe, OilDaub_Init, OilDaub_Render, OilDaub_Setdown, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
