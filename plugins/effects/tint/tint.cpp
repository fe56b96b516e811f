// Tint: every pixel takes the hue of the tint colour, keeping its own
// saturation and value, and is mixed with its own colour by the amount.
#include "effect_frame.h"
#include "pixel_band.h"

namespace {

// The three colour components must stay adjacent and in this order: Init registers only colour[0]
// with the host, and passes the addresses of colour[1] and colour[2] as its second and third
// values.
struct TintBlock {
  double colour[3];  // "Color"
  double amount;     // "Amount", 0 .. 1
};

int32_t Tint_Describe(EffectRecord* record) {
  record->menuName = "Tint...";
  record->category = "Color Correction";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t Tint_Init(EffectRecord* record) {
  auto* b = static_cast<TintBlock*>(EffectFrame_Alloc(sizeof(TintBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  // Every field starts at zero, so a new block holds a black tint and an amount of 0, which
  // Tint_Render treats as a plain copy.
  record->weight = 1.0;
  *b = TintBlock{};

  static const uintptr_t kNoTags[] = {0};
  const uintptr_t colourTags[] = {PTAG_VALUE2, uintptr_t(&b->colour[1]), PTAG_VALUE3, uintptr_t(&b->colour[2]), 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_COLOR, &b->colour[0], "Color", colourTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->amount, "Amount", kNoTags);
  return EFFECT_OK;
}

// The hue of a colour, 0 .. 1.
double Tint_Hue(double r, double g, double b) {
  double max = r > g ? r : g;
  if (b > max) max = b;
  double min = r < g ? r : g;
  if (b < min) min = b;
  // All-equal components, black included, give hue 0. For example, (1, 0.5, 0) has red as its
  // maximum and d = 1, so h = 0.5 and the hue is 0.5 / 6, about 0.083.
  if (max == 0 || max == min) return 0.0;
  const double d = max - min;
  double h;
  if (r == max)
    h = (g - b) / d;
  else if (g == max)
    h = 2 + (b - r) / d;
  else
    h = 4 + (r - g) / d;
  // When red is the maximum and blue is above green, h comes out negative: (1, 0, 0.5) gives -0.5,
  // which moves to 5.5.
  if (h < 0) h += 6;
  return h / 6;
}

void Tint_Pixel(const uint8_t* in, uint8_t* out, double hue, double amount) {
  const double c[3] = {in[1] / 255.0, in[2] / 255.0, in[3] / 255.0};
  double v = c[0] > c[1] ? c[0] : c[1];
  if (c[2] > v) v = c[2];
  double min = c[0] < c[1] ? c[0] : c[1];
  if (c[2] < min) min = c[2];
  const double s = v == 0 ? 0.0 : (v - min) / v;
  double t[3];
  if (s == 0) {
    t[0] = t[1] = t[2] = v;
  } else {
    // A hue of exactly 1 wraps to 0, and any h outside 0 .. 6, NaN included, falls back to 0. This
    // keeps i in 0 .. 5 for the switch.
    double h = (hue >= 1 ? hue - 1 : hue) * 6;
    if (!(h >= 0 && h < 6)) h = 0;
    const int i = int(h);
    const double f = h - i;
    const double p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
    switch (i) {
      case 0: t[0] = v; t[1] = u; t[2] = p; break;
      case 1: t[0] = q; t[1] = v; t[2] = p; break;
      case 2: t[0] = p; t[1] = v; t[2] = u; break;
      case 3: t[0] = p; t[1] = q; t[2] = v; break;
      case 4: t[0] = u; t[1] = p; t[2] = v; break;
      default: t[0] = v; t[1] = p; t[2] = q; break;
    }
  }
  out[0] = in[0];
  // Alpha is kept. Each colour moves from its own value toward the tinted one by amount, then +0.5
  // rounds it: c = 0, t = 1 and amount 0.5 give 128.
  for (int k = 0; k < 3; ++k) out[1 + k] = PixelBand_TruncByte(0.5 + 255 * (c[k] + amount * (t[k] - c[k])));
}

int32_t Tint_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<TintBlock*>(block);
  if (!b || record->passIndex != 0) return EFFECT_BAD_INDEX;
  if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
  const double* k = b->colour;
  const double amount = b->amount;
  // A grey tint has no hue and a zero amount changes nothing, so both cases copy all four bytes
  // unchanged.
  if ((k[0] == k[1] && k[1] == k[2]) || amount == 0) {
    PixelBand_ForEach(record, record->band, [](const uint8_t* in, uint8_t* out) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = in[3];
    });
    return EFFECT_OK;
  }
  const double hue = Tint_Hue(k[0], k[1], k[2]);
  PixelBand_ForEach(record, record->band,
                    [hue, amount](const uint8_t* in, uint8_t* out) { Tint_Pixel(in, out, hue, amount); });
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Tint_Describe, Tint_Init, Tint_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
