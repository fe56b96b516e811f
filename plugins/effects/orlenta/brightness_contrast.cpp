// Brightness/Contrast: contrast scales each channel about its alpha-weighted
// mean over the frame, brightness shifts it by up to 100 levels.
//
// Pass 0 ('c') clears the sums, pass 1 ('h') sums each band and adds its sums
// into the block, pass 2 ('c') makes one table per channel, pass 3 ('h') maps
// the pixels.
#include <mutex>

#include "effect_frame.h"
#include "pixel_band.h"

namespace {

struct BrightnessContrastBlock {
  double brightness;  // "Brightness", -1 .. 1
  double contrast;    // "Contrast", -1 .. 1
  uint8_t table[3][256];
  double alphaSum;
  double colourSum[3];  // sums of R x alpha, G x alpha, B x alpha
};

// Each band adds its sums into the block under this lock; the sums are whole
// numbers far below 2^53, so the order of the bands never changes them.
std::mutex gSumsLock;

int32_t BrightnessContrast_Describe(EffectRecord* record) {
  record->menuName = "Brightness/Contrast...";
  record->category = "Color Correction";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t BrightnessContrast_Init(EffectRecord* record) {
  auto* b = static_cast<BrightnessContrastBlock*>(EffectFrame_Alloc(sizeof(BrightnessContrastBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  record->passPath = "chch";
  *b = BrightnessContrastBlock{};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) b->table[c][i] = uint8_t(i);

  static const uintptr_t kNoTags[] = {0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_SIGNED_PERCENT, &b->brightness, "Brightness", kNoTags);
  EffectFrame_AddParameter(record, EPT_SIGNED_PERCENT, &b->contrast, "Contrast", kNoTags);
  return EFFECT_OK;
}

int32_t BrightnessContrast_Sum(EffectRecord* record, BrightnessContrastBlock* b) {
  uint64_t alpha = 0, colour[3] = {};
  PixelBand_ForEach(record, record->band, [&](const uint8_t* in, uint8_t*) {
    const uint32_t a = in[0];
    alpha += a;
    colour[0] += in[1] * a;
    colour[1] += in[2] * a;
    colour[2] += in[3] * a;
  });
  std::lock_guard<std::mutex> guard(gSumsLock);
  b->alphaSum += double(alpha);
  for (int c = 0; c < 3; ++c) b->colourSum[c] += double(colour[c]);
  return EFFECT_OK;
}

void BrightnessContrast_Tables(BrightnessContrastBlock* b) {
  const double k = b->contrast + 1.0;
  const double shift = 100.0 * b->brightness;
  for (int c = 0; c < 3; ++c) {
    const double mean = b->alphaSum != 0 ? b->colourSum[c] / b->alphaSum : 0.0;
    for (int i = 0; i < 256; ++i) b->table[c][i] = PixelBand_TruncByte((i - mean) * k + mean + shift + 0.5);
  }
}

int32_t BrightnessContrast_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<BrightnessContrastBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  switch (record->passIndex) {
    case 0:
      b->alphaSum = 0;
      b->colourSum[0] = b->colourSum[1] = b->colourSum[2] = 0;
      return EFFECT_OK;
    case 1:
      if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
      return BrightnessContrast_Sum(record, b);
    case 2:
      BrightnessContrast_Tables(b);
      return EFFECT_OK;
    case 3:
      if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
      PixelBand_MapTables(record, record->band, b->table[0], b->table[1], b->table[2]);
      return EFFECT_OK;
    default:
      return EFFECT_BAD_INDEX;
  }
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    BrightnessContrast_Describe, BrightnessContrast_Init, BrightnessContrast_Render, nullptr, nullptr, nullptr,
    nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
