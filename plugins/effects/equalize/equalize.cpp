// Equalize: histogram equalisation of R, G and B (or of the luminance),
// each pixel counted with the weight of its alpha.
//
// Pass 0 ('c') clears the histograms, pass 1 ('h') counts each band into
// histograms of its own and adds them into the block, pass 2 ('c') makes the
// cumulative tables, pass 3 ('h') maps the pixels.
#include <cstring>
#include <mutex>

#include "effect_frame.h"
#include "pixel_band.h"

namespace {

enum EqualizeComponent { kRgb = 1, kRed = 2, kGreen = 3, kBlue = 4, kLuminance = 5 };

struct EqualizeBlock {
  double component;  // "Component": 1 RGB, 2 R, 3 G, 4 B, 5 Luminance
  uint8_t table[3][256];
  double histogram[3][256];
  double total;
};

// A module sees no end of a pass, so each band adds its counts into the
// block itself, one band at a time. The counts are whole numbers far below
// 2^53, so the order in which bands add them never changes the sums.
std::mutex gTotalsLock;

int32_t Equalize_Describe(EffectRecord* record) {
  record->menuName = "Equalize...";
  record->category = "Color Correction";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t Equalize_Init(EffectRecord* record) {
  auto* b = static_cast<EqualizeBlock*>(EffectFrame_Alloc(sizeof(EqualizeBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  record->passPath = "chch";
  std::memset(b, 0, sizeof *b);
  b->component = kRgb;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kComponentTags[] = {PTAG_POPUP_ITEMS, uintptr_t("RGB,R,G,B,Luminance"), PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->component, "Component", kComponentTags);
  return EFFECT_OK;
}

inline int32_t LuminanceIndex(const uint8_t* p) { return int32_t(0.5866 * p[2] + 0.1144 * p[3] + 0.2989 * p[1] + 0.5); }

int32_t Equalize_Count(EffectRecord* record, EqualizeBlock* b) {
  // Alpha-weighted counts of one band stay below 2^53 for any bitmap.
  uint64_t counts[3][256] = {};
  uint64_t total = 0;
  if (b->component == kLuminance) {
    PixelBand_ForEach(record, record->band, [&](const uint8_t* in, uint8_t*) {
      counts[0][LuminanceIndex(in)] += in[0];
      total += in[0];
    });
  } else {
    PixelBand_ForEach(record, record->band, [&](const uint8_t* in, uint8_t*) {
      const uint32_t a = in[0];
      counts[0][in[1]] += a;
      counts[1][in[2]] += a;
      counts[2][in[3]] += a;
      total += a;
    });
  }
  std::lock_guard<std::mutex> guard(gTotalsLock);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) b->histogram[c][i] += double(counts[c][i]);
  b->total += double(total);
  return EFFECT_OK;
}

void CumulativeTable(const double* h, double total, uint8_t* table) {
  const double c = 255.0 / total;
  double sum = h[0];
  for (int i = 1; i < 256; ++i) {
    sum += h[i];
    table[i] = PixelBand_TruncByte(c * sum + 0.5);
  }
}

void Equalize_Tables(EqualizeBlock* b) {
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) b->table[c][i] = uint8_t(i);
  // Nothing counted (every alpha 0): the identity tables leave the picture
  // as it is.
  if (!(b->total > 0)) return;
  const double k = b->component;
  if (k == kRgb || k == kRed || k == kLuminance) CumulativeTable(b->histogram[0], b->total, b->table[0]);
  if (k == kRgb || k == kGreen) CumulativeTable(b->histogram[1], b->total, b->table[1]);
  if (k == kRgb || k == kBlue) CumulativeTable(b->histogram[2], b->total, b->table[2]);
}

void Equalize_Apply(EffectRecord* record, const EqualizeBlock* b) {
  // With nothing counted, the luminance mapping through identity tables
  // would still move colours by its rounding; the picture stays as it is.
  if (b->component != kLuminance || !(b->total > 0)) {
    PixelBand_MapTables(record, record->band, b->table[0], b->table[1], b->table[2]);
    return;
  }
  const uint8_t* table = b->table[0];
  PixelBand_ForEach(record, record->band, [table](const uint8_t* in, uint8_t* out) {
    const uint8_t a = in[0], r = in[1], g = in[2], bl = in[3];
    out[0] = a;
    const double y = 0.5866 * g + 0.1144 * bl + 0.2989 * r;
    if (y == 0) {
      out[1] = out[2] = out[3] = 0;
      return;
    }
    uint8_t m = r > g ? r : g;
    if (bl > m) m = bl;
    double t = table[int32_t(y + 0.5)] / y;
    const double limit = 255.0 / m;
    if (limit < t) t = limit;
    out[1] = PixelBand_TruncByte(t * r + 0.5);
    out[2] = PixelBand_TruncByte(t * g + 0.5);
    out[3] = PixelBand_TruncByte(t * bl + 0.5);
  });
}

int32_t Equalize_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<EqualizeBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  switch (record->passIndex) {
    case 0:
      std::memset(b->histogram, 0, sizeof b->histogram);
      b->total = 0;
      return EFFECT_OK;
    case 1:
      if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
      return Equalize_Count(record, b);
    case 2:
      Equalize_Tables(b);
      return EFFECT_OK;
    case 3:
      if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
      Equalize_Apply(record, b);
      return EFFECT_OK;
    default:
      return EFFECT_BAD_INDEX;
  }
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Equalize_Describe, Equalize_Init, Equalize_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
