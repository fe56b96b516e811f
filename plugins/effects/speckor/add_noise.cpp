// Add Noise: uniform or Gaussian-like integer noise, per channel or as a
// change of brightness, from a hash of the pixel's position. The noise
// depends on nothing but the position and the amount, so every frame and
// every banding gives the same grain.
#include "effect_frame.h"
#include "jitter_permutation.h"
#include "pixel_band.h"

namespace {

struct AddNoiseBlock {
  double amount;      // "Amount", 0 .. 999
  double monochrome;  // "Monochrome"
  double type;        // "Type": 1 Uniform, 2 Gaussian
};

// The motion blurs' lattice permutation. Every index is taken modulo 256
// (the low eight bits, negative values included).
inline int32_t P(int64_t i) { return JitterPermutation[i & 255]; }

// Below 16384.
inline int64_t NoiseHash(int64_t d) { return P(d + 4) ^ (int64_t(P(d)) << 6); }

// c is twice the rounded amount; its products with the hash are taken in 64
// bits, so no amount can overflow them.
inline int64_t Noise_Uniform(int64_t a, int64_t b, int64_t c) {
  if ((c & 0xFFFF) == 0) return 0 - (c >> 1);
  return ((c * NoiseHash(a + P(b - 31))) >> 14) - (c >> 1);
}

inline int64_t Noise_Gaussian(int64_t a, int64_t b, int64_t c) {
  const int64_t tail = (3 * c) >> 1;
  if ((c & 0xFFFF) == 0) return 0 - tail;
  const int64_t d = a & 255;
  return ((c * NoiseHash(d + P(b - 31))) >> 14) + ((c * NoiseHash(d + P(b - 101))) >> 14) +
         ((c * NoiseHash(d + P(b - 46))) >> 14) - tail;
}

int32_t NoiseEffect_Describe(EffectRecord* record) {
  record->interfaceMajor = EFFECT_INTERFACE_MAJOR;
  record->interfaceMinor = EFFECT_INTERFACE_MINOR;
  record->menuName = "Add Noise...";
  record->category = "Noise";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t NoiseEffect_Init(EffectRecord* record) {
  auto* b = static_cast<AddNoiseBlock*>(EffectFrame_Alloc(sizeof(AddNoiseBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  *b = AddNoiseBlock{0.0, 0.0, 1.0};

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kAmountTags[] = {PTAG_MIN, 0, PTAG_MAX, 999, PTAG_SLIDER, 0, 0};
  static const uintptr_t kMonochromeTags[] = {PTAG_LOCKED, 0, 0};
  static const uintptr_t kTypeTags[] = {PTAG_MIN,    1, PTAG_MAX, 2, PTAG_POPUP_ITEMS, uintptr_t("Uniform,Gaussian"),
                                        PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->amount, "Amount", kAmountTags);
  EffectFrame_AddParameter(record, EPT_CHECK, &b->monochrome, "Monochrome", kMonochromeTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->type, "Type", kTypeTags);
  return EFFECT_OK;
}

template <int64_t (*Noise)(int64_t, int64_t, int64_t)>
void NoiseEffect_Colour(EffectRecord* record, int64_t c) {
  PixelBand_ForEachAt(record, record->band, [c](int64_t x, int64_t y, const uint8_t* in, uint8_t* out) {
    out[0] = in[0];
    out[1] = PixelBand_ClampByte(in[1] + Noise(P(x + P(y)), x * y, c));
    out[2] = PixelBand_ClampByte(in[2] + Noise(x ^ y, y, c));
    out[3] = PixelBand_ClampByte(in[3] + Noise(29 * x - 29 * y, (8 * x) ^ y, c));
  });
}

template <int64_t (*Noise)(int64_t, int64_t, int64_t)>
void NoiseEffect_Monochrome(EffectRecord* record, int64_t c) {
  PixelBand_ForEachAt(record, record->band, [c](int64_t x, int64_t y, const uint8_t* in, uint8_t* out) {
    out[0] = in[0];
    const uint8_t r = in[1], g = in[2], b = in[3];
    uint8_t v = r > g ? r : g;
    if (b > v) v = b;
    const int64_t n = Noise(x, y, c);
    if (v == 0) {
      out[1] = out[2] = out[3] = PixelBand_ClampByte(n);
      return;
    }
    const double w = PixelBand_ClampByte(v + n);
    out[1] = uint8_t(int32_t(r * w / v + 0.5));
    out[2] = uint8_t(int32_t(g * w / v + 0.5));
    out[3] = uint8_t(int32_t(b * w / v + 0.5));
  });
}

int32_t NoiseEffect_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<AddNoiseBlock*>(block);
  if (!b || record->passIndex != 0) return EFFECT_BAD_INDEX;
  if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
  const int64_t c = 2 * int64_t(PixelBand_Trunc(b->amount + 0.5));
  const bool gaussian = PixelBand_Trunc(b->type + 0.5) == 2;
  if (b->monochrome == 0) {
    if (gaussian)
      NoiseEffect_Colour<Noise_Gaussian>(record, c);
    else
      NoiseEffect_Colour<Noise_Uniform>(record, c);
  } else {
    if (gaussian)
      NoiseEffect_Monochrome<Noise_Gaussian>(record, c);
    else
      NoiseEffect_Monochrome<Noise_Uniform>(record, c);
  }
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    NoiseEffect_Describe, NoiseEffect_Init, NoiseEffect_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
