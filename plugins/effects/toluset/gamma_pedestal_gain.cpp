// Gamma/Pedestal/Gain: one table for R, G and B, built from the three
// parameters in a whole-frame pass and applied in bands of rows.
#include <cmath>

#include "effect_frame.h"
#include "pixel_band.h"

namespace {

// Pass 0 fills table from the three parameters, and pass 1 reads that one table for red, green and
// blue alike.
struct GammaPedestalGainBlock {
  double gamma;     // "Gamma", 0.1 .. 10
  double pedestal;  // "Pedestal", -255 .. 255
  double gain;      // "Gain", -5 .. 5
  uint8_t table[256];
};

const double kGammaMin = 0.1;

int32_t GammaPedestalGain_Describe(EffectRecord* record) {
  record->menuName = "Gamma/Pedestal/Gain...";
  record->category = "Color Correction";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t GammaPedestalGain_Init(EffectRecord* record) {
  auto* b = static_cast<GammaPedestalGainBlock*>(EffectFrame_Alloc(sizeof(GammaPedestalGainBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  record->passPath = "ch";
  b->gamma = 1.0;
  b->pedestal = 0.0;
  b->gain = 1.0;
  // The table maps each byte to itself until pass 0 rebuilds it.
  for (int i = 0; i < 256; ++i) b->table[i] = uint8_t(i);

  static const uintptr_t kNoTags[] = {0};
  // The gamma minimum of 0.1 is not a whole number, so its tag carries the address of kGammaMin
  // rather than the value itself.
  static const uintptr_t kGammaTags[] = {PTAG_MIN_F, uintptr_t(&kGammaMin), PTAG_MAX, 10, 0};
  static const uintptr_t kPedestalTags[] = {PTAG_MIN, uintptr_t(intptr_t(-255)), PTAG_MAX, 255, 0};
  static const uintptr_t kGainTags[] = {PTAG_MIN, uintptr_t(intptr_t(-5)), PTAG_MAX, 5, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->gamma, "Gamma", kGammaTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->pedestal, "Pedestal", kPedestalTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->gain, "Gain", kGainTags);
  return EFFECT_OK;
}

void GammaPedestalGain_BuildTable(GammaPedestalGainBlock* b) {
  const double p = b->pedestal;
  for (int i = 0; i < 256; ++i) {
    // Pedestal lifts black to p, and the factor (1 - p / 255) scales the rest, so at gain 1 input
    // 255 still reaches 255: p = 51 gives 51 + 204 + 0.5. With gamma 2, p = 0 and gain 1, input 64
    // gives 255 × sqrt(64 / 255) ≈ 127.75, plus 0.5, which is 128.
    double v = p + 255.0 * b->gain * std::pow(i / 255.0, 1.0 / b->gamma) * (1.0 - p / 255.0) + 0.5;
    b->table[i] = PixelBand_TruncByte(v);
  }
}

int32_t GammaPedestalGain_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<GammaPedestalGainBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  // Only passes 0 and 1 exist, matching the "ch" pass path set in Init.
  switch (record->passIndex) {
    case 0:
      GammaPedestalGain_BuildTable(b);
      return EFFECT_OK;
    case 1:
      if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
      PixelBand_MapTables(record, record->band, b->table, b->table, b->table);
      return EFFECT_OK;
    default:
      return EFFECT_BAD_INDEX;
  }
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    GammaPedestalGain_Describe, GammaPedestalGain_Init, GammaPedestalGain_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
