// Sharpen: each colour channel gains amount x (8c - its eight neighbours), a
// 3 x 3 Laplacian boost; alpha is copied. Missing neighbours at the area's
// edges repeat the edge pixels; a band reads the rows just above and below
// it from the source.
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"

namespace {

struct SharpenBlock {
  double amount;  // "Amount"
};

int32_t Sharpen_Describe(EffectRecord* record) {
  record->menuName = "Sharpen...";
  record->category = "Blur/Sharpen";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t Sharpen_Init(EffectRecord* record) {
  auto* b = static_cast<SharpenBlock*>(EffectFrame_Alloc(sizeof(SharpenBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  b->amount = 0.0;
  static const uintptr_t kNoTags[] = {0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->amount, "Amount", kNoTags);
  return EFFECT_OK;
}

// Every pass renders the same way: the engine's default path has one.
int32_t Sharpen_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<SharpenBlock*>(block);
  if (!b || !AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const ZevRect& area = record->area;
  const int64_t pw = int64_t(band.width) + 2, ph = int64_t(band.height) + 2;
  uint64_t bytes = uint64_t(pw) * uint64_t(ph) * 4;
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  // The padded copy: band rows plus one above and one below, each with its
  // first and last pixel repeated outside.
  auto* pad = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!pad) return EFFECT_NO_MEMORY;
  for (int64_t j = 0; j < ph; ++j) {
    int64_t y = band.y + j - 1;
    if (j == 0 && band.y == area.y) y = band.y;
    if (j == ph - 1 && int64_t(band.y) + band.height == int64_t(area.y) + area.height) y = band.y + band.height - 1;
    uint8_t* row = pad + j * pw * 4;
    for (int64_t i = 0; i < pw; ++i) {
      int64_t x = band.x + i - 1;
      if (x < band.x) x = band.x;
      if (x >= int64_t(band.x) + band.width) x = band.x + band.width - 1;
      std::memcpy(row + i * 4, ZevPixel(src, int32_t(x), int32_t(y)), 4);
    }
  }
  const double amount = b->amount;
  for (int32_t j = 0; j < band.height; ++j) {
    const uint8_t* up = pad + int64_t(j) * pw * 4;
    const uint8_t* mid = up + pw * 4;
    const uint8_t* down = mid + pw * 4;
    uint8_t* out = ZevPixel(dst, band.x, band.y + j);
    for (int32_t i = 0; i < band.width; ++i) {
      const int64_t k = int64_t(i) * 4;
      uint8_t* o = out + int64_t(i) * dst->pixelStep;
      o[0] = mid[k + 4];
      for (int c = 1; c < 4; ++c) {
        int32_t v = mid[k + 4 + c];
        int32_t n = up[k + c] + up[k + 4 + c] + up[k + 8 + c] + mid[k + c] + mid[k + 8 + c] + down[k + c] +
                    down[k + 4 + c] + down[k + 8 + c];
        o[c] = AreaPixels_Byte(v + amount * double(8 * v - n));
      }
    }
  }
  EffectFrame_FreeMemory(pad);
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Sharpen_Describe, Sharpen_Init, Sharpen_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
