// Emboss and Color Emboss: the difference of two alpha-weighted bilinear
// samples, one toward the light source and one away from it, scaled by the
// amount and added to a grey level ("Emboss...") or to the picture itself
// ("Color Emboss..."). Alpha is the source's.
#include <cmath>

#include "alpha_bilinear.h"
#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"

namespace {

struct EmbossBlock {
  double lightSource;   // "Light source", radians
  double amount;        // "Amount"
  double greyLevel;     // 128 for Emboss, 0 for Color Emboss
  double colourWeight;  // 0 for Emboss, 1 for Color Emboss
  double radius;        // "Radius"
};

const char* const kEntryNames[] = {"Color Emboss...", "Emboss..."};
const int32_t kEntryCount = 2;

int32_t Emboss_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, kEntryCount, "Stylize", 1, 1);
}

int32_t Emboss_Init(EffectRecord* record) {
  auto* b = static_cast<EmbossBlock*>(EffectFrame_Alloc(sizeof(EmbossBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  const bool grey = record->entryIndex == 1;
  b->lightSource = 0.0;
  b->amount = grey ? 1.0 : 0.0;
  b->greyLevel = grey ? 128.0 : 0.0;
  b->colourWeight = grey ? 0.0 : 1.0;
  b->radius = 1.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 10, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_SIGNED_PERCENT, &b->amount, "Amount", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_ANGLE, &b->lightSource, "Light source", kNoTags);
  return EFFECT_OK;
}

// The area pixel at column x, row y, both held inside the area.
inline const uint8_t* Clamped(const ZevBitmap* src, const ZevRect& a, int64_t x, int64_t y) {
  if (x < a.x) x = a.x;
  if (x > int64_t(a.x) + a.width - 1) x = int64_t(a.x) + a.width - 1;
  if (y < a.y) y = a.y;
  if (y > int64_t(a.y) + a.height - 1) y = int64_t(a.y) + a.height - 1;
  return ZevPixel(src, int32_t(x), int32_t(y));
}

// A sample position held far enough inside the 32-bit range that the
// index arithmetic stays exact; the clamp to the area does the rest.
inline double HoldPosition(double v) {
  if (!(v == v)) return 0.0;
  if (v > 1e9) return 1e9;
  if (v < -1e9) return -1e9;
  return v;
}

void Sample(const ZevBitmap* src, const ZevRect& a, double px, double py, uint8_t* out) {
  px = HoldPosition(px);
  py = HoldPosition(py);
  int64_t x0 = FloorIndex(px), y0 = FloorIndex(py);
  double fx = px - double(x0), fy = py - double(y0);
  AlphaBilinear_Blend(out, Clamped(src, a, x0, y0), Clamped(src, a, x0 + 1, y0), Clamped(src, a, x0, y0 + 1),
                      Clamped(src, a, x0 + 1, y0 + 1), (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy);
}

int32_t Emboss_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<EmbossBlock*>(block);
  if (!b || record->entryIndex < 0 || record->entryIndex >= kEntryCount) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const ZevRect& area = record->area;
  const double dx = -std::sin(b->lightSource) * record->xScale * b->radius / record->pixelAspect;
  const double dy = std::cos(b->lightSource) * record->yScale * b->radius;
  const double k = b->radius == 0 ? 0.0 : b->amount * 5.0 / (record->xScale * b->radius);
  for (int32_t y = band.y; y < band.y + band.height; ++y)
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      uint8_t s1[4], s2[4];
      Sample(src, area, x + dx, y + dy, s1);
      Sample(src, area, x - dx, y - dy, s2);
      const uint8_t* p = ZevPixel(src, x, y);
      uint8_t* o = ZevPixel(dst, x, y);
      uint8_t res[4] = {p[0], 0, 0, 0};
      for (int c = 1; c < 4; ++c)
        res[c] = AreaPixels_Byte((double(s1[c]) - double(s2[c])) * k + b->colourWeight * p[c] + b->greyLevel);
      for (int c = 0; c < 4; ++c) o[c] = res[c];
    }
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Emboss_Describe, Emboss_Init, Emboss_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
