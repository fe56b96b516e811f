// NTSC Colors and PAL Colors: pixels whose chroma or luma plus chroma lies
// beyond what the standard can broadcast are pulled toward their own luma
// until they are legal; legal pixels are copied.
//
// Pass 0 ('c') builds the gamma-corrected matrix tables of the standard,
// pass 1 ('h') limits the pixels.
#include <cmath>

#include "effect_frame.h"
#include "pixel_band.h"

namespace {

enum BroadcastStandard { kNtsc = 0, kPal = 1 };

struct BroadcastMatrix {
  double gamma;
  double setup;
  double m[9];  // rows Y, I/U-like, Q/V-like; each applied to R, G, B
};

const BroadcastMatrix kMatrices[2] = {
    {2.2, 7.5, {0.2989, 0.5866, 0.1144, 0.5959, -0.2741, -0.3218, 0.2113, -0.5227, 0.3113}},
    {2.8, 0.0, {0.2989, 0.5866, 0.1144, -0.1473, -0.2891, 0.4364, 0.6149, -0.5145, -0.1004}},
};

struct BroadcastColorsBlock {
  int32_t standard;  // 0 NTSC (entry 0), 1 PAL (entry 1)
  const BroadcastMatrix* matrix;
  double table[9][256];  // (i / 255)^(1 / gamma) x coefficient k
  double maxChroma;
  double maxChroma2;
  double lumaCeiling;
  double gamma;
  double setup;
};

const char* const kEntryNames[] = {"NTSC Colors...", "PAL Colors..."};

int32_t BroadcastColors_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, 2, "Color Correction", 1, 0);
}

int32_t BroadcastColors_Init(EffectRecord* record) {
  auto* b = static_cast<BroadcastColorsBlock*>(EffectFrame_Alloc(sizeof(BroadcastColorsBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  record->passPath = "ch";
  b->standard = record->entryIndex;
  b->matrix = nullptr;

  static const uintptr_t kNoTags[] = {0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  return EFFECT_OK;
}

int32_t BroadcastColors_Tables(BroadcastColorsBlock* b) {
  if (b->standard != kNtsc && b->standard != kPal) return EFFECT_BAD_INDEX;
  const BroadcastMatrix* m = &kMatrices[b->standard];
  b->matrix = m;
  b->gamma = m->gamma;
  b->setup = m->setup;
  for (int i = 0; i < 256; ++i) {
    const double e = std::pow(i / 255.0, 1.0 / m->gamma);
    for (int k = 0; k < 9; ++k) b->table[k][i] = e * m->m[k];
  }
  b->lumaCeiling = (110.0 - m->setup) / (100.0 - m->setup);
  b->maxChroma = 50.0 / (100.0 - m->setup);
  b->maxChroma2 = b->maxChroma * b->maxChroma;
  return EFFECT_OK;
}

// The legal form of an illegal pixel: each channel moved toward the luma in
// gamma-corrected space by the factor that brings the chroma inside.
void BroadcastColors_Pull(const BroadcastColorsBlock* b, const uint8_t* in, double c2, double h, uint8_t* rgb) {
  const BroadcastMatrix* m = b->matrix;
  const double chroma = std::sqrt(c2);
  double f = h / chroma;
  const double g = b->maxChroma / chroma;
  if (g < f) f = g;
  double e[3];
  for (int k = 0; k < 3; ++k) e[k] = std::pow(in[1 + k] / 255.0, 1.0 / m->gamma);
  const double l = m->m[0] * e[0] + m->m[1] * e[1] + m->m[2] * e[2];
  for (int k = 0; k < 3; ++k) rgb[k] = PixelBand_TruncByte(0.5 + 255 * std::pow(l + f * (e[k] - l), m->gamma));
}

void BroadcastColors_Limit(EffectRecord* record, const BroadcastColorsBlock* b) {
  const double (*t)[256] = b->table;
  const double ceiling = b->lumaCeiling, max2 = b->maxChroma2;
  bool cached = false;
  uint8_t last[3] = {}, result[3] = {};
  PixelBand_ForEach(record, record->band, [&](const uint8_t* in, uint8_t* out) {
    const uint8_t r = in[1], g = in[2], bl = in[3];
    const double y = t[0][r] + t[1][g] + t[2][bl];
    const double i = t[3][r] + t[4][g] + t[5][bl];
    const double q = t[6][r] + t[7][g] + t[8][bl];
    const double c2 = i * i + q * q;
    const double h = ceiling - y;
    out[0] = in[0];
    if (c2 <= max2 && h * h >= c2) {
      out[1] = r;
      out[2] = g;
      out[3] = bl;
      return;
    }
    if (!cached || last[0] != r || last[1] != g || last[2] != bl) {
      BroadcastColors_Pull(b, in, c2, h, result);
      last[0] = r;
      last[1] = g;
      last[2] = bl;
      cached = true;
    }
    out[1] = result[0];
    out[2] = result[1];
    out[3] = result[2];
  });
}

int32_t BroadcastColors_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<BroadcastColorsBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  switch (record->passIndex) {
    case 0:
      return BroadcastColors_Tables(b);
    case 1:
      if (!b->matrix) return EFFECT_BAD_INDEX;
      if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
      BroadcastColors_Limit(record, b);
      return EFFECT_OK;
    default:
      return EFFECT_BAD_INDEX;
  }
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    BroadcastColors_Describe, BroadcastColors_Init, BroadcastColors_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
