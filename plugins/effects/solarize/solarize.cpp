// Solarize and Invert: a channel byte at or above the threshold is inverted.
// Solarize inverts all three channels from its threshold; Invert has the
// threshold 0 and inverts all channels or the one chosen.
#include "effect_frame.h"
#include "pixel_band.h"

namespace {

struct SolarizeBlock {
  double threshold;  // "Threshold" (Solarize), 127; 0 for Invert
  double channel;    // "Channel" (Invert): 1 RGB, 2 Red, 3 Green, 4 Blue
};

int32_t Solarize_Describe(EffectRecord* record) {
  if (record->entryIndex < 0 || record->entryIndex > 1) return EFFECT_BAD_INDEX;
  record->entryCount = 2;
  if (record->entryIndex == 0) {
    record->menuName = "Solarize...";
    record->category = "Stylize";
  } else {
    record->menuName = "Invert...";
    record->category = "Channel";
  }
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t Solarize_Init(EffectRecord* record) {
  auto* b = static_cast<SolarizeBlock*>(EffectFrame_Alloc(sizeof(SolarizeBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  const bool solarize = record->entryIndex == 0;
  b->threshold = solarize ? 127.0 : 0.0;
  b->channel = 1.0;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kThresholdTags[] = {PTAG_MIN, 0, PTAG_MAX, 256, 0};
  static const uintptr_t kChannelTags[] = {PTAG_POPUP_ITEMS, uintptr_t("RGB,Red,Green,Blue"), PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  if (solarize)
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->threshold, "Threshold", kThresholdTags);
  else
    EffectFrame_AddParameter(record, EPT_POPUP, &b->channel, "Channel", kChannelTags);
  return EFFECT_OK;
}

int32_t Solarize_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<SolarizeBlock*>(block);
  if (!b || record->passIndex != 0) return EFFECT_BAD_INDEX;
  if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
  // One table per channel: inverted from the threshold on where the channel
  // takes part, else the identity.
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c) {
    const bool on = b->channel == 1.0 || b->channel == 2.0 + c;
    for (int v = 0; v < 256; ++v) table[c][v] = uint8_t(on && v >= b->threshold ? 255 - v : v);
  }
  PixelBand_MapTables(record, record->band, table[0], table[1], table[2]);
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Solarize_Describe, Solarize_Init, Solarize_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
