// Leave Color: pixels close to the chosen colour keep their colour, pixels
// far from it turn grey, and those in between are mixed by their distance.
// The distance is taken in RGB or in HSV.
#include <cmath>

#include "effect_frame.h"
#include "hsv_colour.h"
#include "pixel_band.h"

namespace {

// Parameters of one instance, held in the block that Init allocates and Render receives; colour
// components are compared with channel values scaled to 0 .. 1.
struct LeaveColorBlock {
  double colour[3];  // "Color"
  double tolerance;  // "Tolerance", 0 .. 1
  double feather;    // "Feather amount", 0 .. 1
  double method;     // "Method": 1 RGB, 2 HSV
};

// The length of the RGB cube's diagonal.
const double kDiagonal = 1.732050807569;

int32_t LeaveColor_Describe(EffectRecord* record) {
  record->menuName = "Leave Color...";
  record->category = "Stylize";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t LeaveColor_Init(EffectRecord* record) {
  auto* b = static_cast<LeaveColorBlock*>(EffectFrame_Alloc(sizeof(LeaveColorBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->moduleFlags |= MODULE_IN_PLACE;
  *b = LeaveColorBlock{{0.0, 0.0, 0.0}, 1.0, 0.0, 1.0};

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kMethodTags[] = {PTAG_POPUP_ITEMS, uintptr_t("RGB,HSV"), PTAG_LOCKED, 0, 0};
  // Built on each call rather than static, because it carries the addresses of this block's second
  // and third colour components.
  const uintptr_t colourTags[] = {PTAG_VALUE2, uintptr_t(&b->colour[1]), PTAG_VALUE3, uintptr_t(&b->colour[2]), 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_COLOR, &b->colour[0], "Color", colourTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->tolerance, "Tolerance", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->feather, "Feather amount", kNoTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->method, "Method", kMethodTags);
  return EFFECT_OK;
}

int32_t LeaveColor_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<LeaveColorBlock*>(block);
  if (!b || record->passIndex != 0) return EFFECT_BAD_INDEX;
  if (!PixelBand_Ok(record)) return EFFECT_BAD_INDEX;
  // The tolerance and feather fractions are scaled by the cube's diagonal, so 1 reaches any
  // colour: tolerance 0.5 gives r1 ≈ 0.866.
  const double r1 = b->tolerance * kDiagonal;
  const double r2 = r1 + b->feather * kDiagonal;
  // With feather 0, outer falls below inner, so every pixel is either kept or greyed and the
  // division by a zero width below is never reached.
  const double inner = r1 * r1 + 0.0001, outer = r2 * r2 - 0.0001;
  const double width = b->feather * kDiagonal;
  const double* k = b->colour;
  const Hsv key = Hsv_FromRgb(k[0], k[1], k[2], HueUnit::Turns);
  const bool rgb = b->method == 1.0;
  // Remembers the last input colour and its result, so a run of equal pixels is worked out once.
  bool cached = false;
  uint8_t last[3] = {}, result[3] = {};
  PixelBand_ForEach(record, record->band, [&](const uint8_t* in, uint8_t* out) {
    // Channel 0 (alpha) passes through; only channels 1 to 3 are recoloured.
    out[0] = in[0];
    if (cached && in[1] == last[0] && in[2] == last[1] && in[3] == last[2]) {
      out[1] = result[0];
      out[2] = result[1];
      out[3] = result[2];
      return;
    }
    const double c[3] = {in[1] / 255.0, in[2] / 255.0, in[3] / 255.0};
    double d2;
    if (rgb) {
      const double dr = c[0] - k[0], dg = c[1] - k[1], db = c[2] - k[2];
      d2 = dr * dr + dg * dg + db * db;
    } else {
      const Hsv p = Hsv_FromRgb(c[0], c[1], c[2], HueUnit::Turns);
      double dh = std::fabs(p.h - key.h);
      // Hue is in turns, so the shorter way round is taken: hues 0.9 and 0.1 give 0.2, which is
      // then doubled to span 0 .. 1 like saturation and value.
      if (dh > 0.5) dh = 1 - dh;
      const double dv = p.v - key.v, ds = p.s - key.s;
      d2 = dv * dv + ds * ds + (2 * dh) * (2 * dh);
    }
    if (d2 <= inner) {
      result[0] = in[1];
      result[1] = in[2];
      result[2] = in[3];
    } else {
      // The grey level of the pixel, with red in c[0], green in c[1] and blue in c[2].
      const double w = 0.5866 * c[1] + 0.1144 * c[2] + 0.2989 * c[0];
      if (d2 >= outer) {
        result[0] = result[1] = result[2] = PixelBand_TruncByte(0.5 + 255 * w);
      } else {
        // t runs from 0 at r1 to 1 at r2: r1 0.5, width 0.2 and distance 0.6 give t = 0.5, halfway
        // to grey.
        const double t = (std::sqrt(d2) - r1) / width;
        for (int i = 0; i < 3; ++i) result[i] = PixelBand_TruncByte(0.5 + 255 * (c[i] + t * (w - c[i])));
      }
    }
    last[0] = in[1];
    last[1] = in[2];
    last[2] = in[3];
    cached = true;
    out[1] = result[0];
    out[2] = result[1];
    out[3] = result[2];
  });
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    LeaveColor_Describe, LeaveColor_Init, LeaveColor_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
