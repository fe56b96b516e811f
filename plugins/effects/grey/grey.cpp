// Grey, MovieColor and Balance, on the older form of the module frame.
// Grey pulls each channel toward the pixel's lightness by the amount,
// MovieColor pushes it away by the same rule, Balance adds a fixed offset to
// each channel.
#include "effect_frame_old.h"
#include "pixel_band.h"

namespace {

enum GreyEntry { kGrey = 0, kMovieColor = 1, kBalance = 2, kEntries = 3 };

struct GreyBlock {
  double value[3];  // Grey, MovieColor: "Amount"; Balance: "Red", "Green", "Blue"
};

// Applies the shared lightness rule to one band; k is the amount, negated for MovieColor, so each
// channel moves toward lightness (k > 0) or away from it. Example: r=200, g=100, b=0 gives l=100;
// k=0.5 makes red 150, k=-0.5 makes it 250.
void Grey_Render(EffectRecord* record, const GreyBlock* b) {
  const double k = record->entryIndex == kMovieColor ? -b->value[0] : b->value[0];
  PixelBand_ForEach(record, record->band, [k](const uint8_t* in, uint8_t* out) {
    const uint8_t r = in[1], g = in[2], bl = in[3];
    uint8_t max = r > g ? r : g, min = r < g ? r : g;
    if (bl > max) max = bl;
    if (bl < min) min = bl;
    const double l = max == 0 ? 0.0 : (max + min) / 2.0;
    // Byte 0 passes through unchanged; only bytes 1 to 3 are adjusted.
    out[0] = in[0];
    for (int c = 1; c <= 3; ++c) {
      double v = in[c] + k * (l - in[c]);
      // The negated test also sends NaN to 0.
      if (!(v > 0)) v = 0;
      if (v > 255) v = 255;
      // Adds 0.5 after clamping so the cast rounds to the nearest byte.
      out[c] = uint8_t(int32_t(v + 0.5));
    }
  });
}

void Balance_Render(EffectRecord* record, const GreyBlock* b) {
  int32_t d[3];
  // Turns each fraction into a byte offset, rounded: 0.1 gives 25.5 + 0.5, so 26.
  for (int c = 0; c < 3; ++c) d[c] = PixelBand_Trunc(0.5 + 255 * b->value[c]);
  PixelBand_ForEach(record, record->band, [&d](const uint8_t* in, uint8_t* out) {
    out[0] = in[0];
    // The sum is widened to 64 bits so that negative offsets reach the clamp instead of wrapping.
    for (int c = 0; c < 3; ++c) out[1 + c] = PixelBand_ClampByte(int64_t(in[1 + c]) + d[c]);
  });
}

void Grey_RenderBand(EffectRecord* record, void* block) {
  if (!PixelBand_Ok(record)) return;
  const auto* b = static_cast<const GreyBlock*>(block);
  // An entry index outside the three known entries renders nothing.
  if (record->entryIndex == kBalance)
    Balance_Render(record, b);
  else if (record->entryIndex == kGrey || record->entryIndex == kMovieColor)
    Grey_Render(record, b);
}

int Grey_RenderEntry(EffectRecord* record, int32_t selector) {
  return EffectOldFrame_RenderEntry(record, selector, Grey_RenderBand);
}

int EffectHook_Main(EffectRecord* record, int32_t selector);

int Grey_Init(EffectRecord* record) {
  auto* b = static_cast<GreyBlock*>(EffectOldFrame_Init(record, EffectHook_Main, Grey_RenderEntry, sizeof(GreyBlock)));
  // A null block means the frame could not set up the module, so init fails.
  if (!b) return 0;
  record->moduleFlags |= MODULE_IN_PLACE;
  EffectAddParameterFn add = record->host->AddParameter;
  // Without AddParameter, init still succeeds but registers no parameters.
  if (!add) return 1;
  add(record, EPT_PREVIEW, nullptr, "Preview", uintptr_t(0));
  if (record->entryIndex == kBalance) {
    add(record, EPT_SIGNED_PERCENT, &b->value[0], "Red", uintptr_t(0));
    add(record, EPT_SIGNED_PERCENT, &b->value[1], "Green", uintptr_t(0));
    add(record, EPT_SIGNED_PERCENT, &b->value[2], "Blue", uintptr_t(0));
  } else {
    add(record, EPT_PERCENT, &b->value[0], "Amount", uintptr_t(0));
  }
  return 1;
}

int EffectHook_Main(EffectRecord* record, int32_t selector) {
  static const char* const kNames[kEntries] = {"Grey...", "MovieColor...", "Balance..."};
  switch (selector) {
    case EFFECT_DESCRIBE: {
      // A null record describes entry 0.
      int32_t i = record ? record->entryIndex : 0;
      if (i < 0 || i >= kEntries) return 0;  // no such entry
      return EffectOldFrame_Describe(record, "Color Correction", kNames[i], kEntries);
    }
    case EFFECT_INIT:
      return record ? Grey_Init(record) : 0;
    case EFFECT_FREE:
      return EffectOldFrame_Free(record);
    default:
      // Any other selector succeeds with no action.
      return 1;
  }
}

}  // namespace

EFFECT_MODULE_EXPORT int ENTRYPOINT1(EffectRecord* record, int32_t selector) {
  return EffectHook_Main(record, selector);
}
