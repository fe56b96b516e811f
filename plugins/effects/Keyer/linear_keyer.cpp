// Linear Keyer, on the older form of the module frame: pixels near the key
// colour in hue, saturation and value become transparent, and the key's
// spill is taken out of the colours that remain.
#include <cmath>

#include "effect_frame_old.h"
#include "hsv_colour.h"
#include "pixel_band.h"

namespace {

// Parameter block the frame allocates and the host writes through the pointers Keyer_Init
// registers; the key channels run 0..1.
struct KeyerBlock {
  double key[3];        // "Key Color", blue
  double tolerance;     // "Tolerance", 0 .. 1
  double spillRemoval;  // "Spill Removal", 0 .. 1
  double slope;         // used at tolerance 0; fixed 1
  double cleanup;       // "Cleanup", 0 .. 1
  double mode;          // fixed 3: unpremultiply and suppress spill
  double unused[6];
};
static_assert(sizeof(KeyerBlock) == 112, "the keyer's block is fourteen doubles");

double Clamp255(double v) { return v > 0 ? (v < 255 ? v : 255) : 0; }

void Keyer_Render(EffectRecord* record, void* block) {
  if (!PixelBand_Ok(record)) return;
  const auto* b = static_cast<const KeyerBlock*>(block);
  // Key colour scaled to the 0..255 range of pixel bytes, so it can be subtracted straight from
  // channels 1..3 below.
  const double kc[3] = {b->key[0] * 255, b->key[1] * 255, b->key[2] * 255};
  const Hsv key = Hsv_FromRgb(kc[0], kc[1], kc[2], HueUnit::Degrees);
  const double vk = key.v / 255;
  const double t = b->tolerance, cleanup = b->cleanup, slope = b->slope, mode = b->mode;
  // Spill suppression is turned off below 10% tolerance.
  const double z = t >= 0.1 ? b->spillRemoval : 0.0;
  PixelBand_ForEach(record, record->band, [&](const uint8_t* in, uint8_t* out) {
    const double c[3] = {double(in[1]), double(in[2]), double(in[3])};
    const Hsv p = Hsv_FromRgb(c[0], c[1], c[2], HueUnit::Degrees);
    const double v = p.v / 255;
    // Hue distance wraps round the circle: hues 350 and 10 give 20, not 340.
    double dh = std::fabs(key.h - p.h);
    if (dh > 180) dh = 360 - dh;
    // The value difference is halved and shrinks as tolerance rises, vanishing at tolerance 1.
    const double dv = 0.5 * (vk - v) * (1 - t);
    const double ds = key.s - p.s;
    // Root mean square of the three differences: dh 18, ds 0.1 and dv 0 give sqrt((0.01 + 0.01) /
    // 3), about 0.082.
    const double dist = std::sqrt(((dh / 180) * (dh / 180) + ds * ds + dv * dv) / 3);
    double u = 0.0;
    // Pixels within tolerance are keyed: with t 0.2 and cleanup 0, a distance of 0.05 gives u = 1
    // - 0.25 = 0.75. Cleanup 1 doubles that to 1.5, which is capped at 1.
    if (!(dist > t)) {
      // At tolerance 0 only a distance of exactly 0 gets here, so u is 1.
      if (t == 0) {
        u = 1 - slope * dist;
      } else {
        u = (cleanup + 1) * (1 - dist / t);
        if (u > 1) u = 1;
      }
    }
    // Catches negative values and NaN, which the u > 1 test would let through.
    if (!(u > 0)) u = 0;
    if (u > 1) u = 1;
    out[0] = PixelBand_TruncByte(in[0] * (1 - u) + 0.5);
    double o[3] = {c[0], c[1], c[2]};
    if (mode == 2.0) {
      for (int k = 0; k < 3; ++k) o[k] = c[k] - kc[k] * u;
    } else if (mode == 3.0) {
      double a = 1 - u;
      // Keeps the division finite where a pixel is fully keyed.
      if (a == 0) a = 1e-7;
      for (int k = 0; k < 3; ++k) o[k] = (c[k] - kc[k] * (1 - a)) / a;
      // The key's hue picks the channel that is limited: hue 60..180 pulls channel 1 toward
      // channel 0, 180..300 pulls channel 2 toward channel 1, and any other hue pulls channel 0
      // toward channel 2. z = 1 pulls it all the way.
      if (key.h >= 60 && key.h < 180) {
        if (o[1] > o[0]) o[1] = o[1] + z * (o[0] - o[1]);
      } else if (key.h >= 180 && key.h <= 300) {
        if (o[2] > o[1]) o[2] = o[2] + z * (o[1] - o[2]);
      } else {
        if (o[0] > o[2]) o[0] = o[0] + z * (o[2] - o[0]);
      }
    }
    // Clamping before the integer cast keeps out-of-range results from wrapping.
    for (int k = 0; k < 3; ++k) out[1 + k] = uint8_t(int32_t(Clamp255(o[k])));
  });
}

int Keyer_RenderEntry(EffectRecord* record, int32_t selector) {
  return EffectOldFrame_RenderEntry(record, selector, Keyer_Render);
}

// Declared ahead because Keyer_Init hands it to the frame as the main hook.
int EffectHook_Main(EffectRecord* record, int32_t selector);

int Keyer_Init(EffectRecord* record) {
  // The defaults give a key of (0, 0, 1), which Keyer_Render scales to 0, 0, 255, at tolerance 0,
  // so only an exact hue, saturation and value match is keyed.
  auto* b = static_cast<KeyerBlock*>(EffectOldFrame_Init(record, EffectHook_Main, Keyer_RenderEntry, sizeof(KeyerBlock)));
  if (!b) return 0;
  b->key[0] = 0.0;
  b->key[1] = 0.0;
  b->key[2] = 1.0;
  b->tolerance = 0.0;
  b->spillRemoval = 1.0;
  b->slope = 1.0;
  b->cleanup = 0.0;
  b->mode = 3.0;
  for (double& u : b->unused) u = 1.0;
  EffectAddParameterFn add = record->host->AddParameter;
  // Without the host's AddParameter the block keeps its defaults and init still succeeds.
  if (!add) return 1;
  add(record, EPT_PREVIEW, nullptr, "Preview", uintptr_t(0));
  add(record, EPT_PERCENT, &b->tolerance, "Tolerance", uintptr_t(0));
  add(record, EPT_PERCENT, &b->cleanup, "Cleanup", uintptr_t(0));
  add(record, EPT_PERCENT, &b->spillRemoval, "Spill Removal", uintptr_t(0));
  // The colour takes one base pointer plus PTAG_VALUE2 and PTAG_VALUE3 pointers for its other
  // channels; the list ends with 0.
  add(record, EPT_COLOR, &b->key[0], "Key Color", uintptr_t(PTAG_VALUE2), uintptr_t(&b->key[1]),
      uintptr_t(PTAG_VALUE3), uintptr_t(&b->key[2]), uintptr_t(0));
  return 1;
}

int EffectHook_Main(EffectRecord* record, int32_t selector) {
  switch (selector) {
    case EFFECT_DESCRIBE:
      return EffectOldFrame_Describe(record, "Keying", "Linear Keyer...", 1);
    case EFFECT_INIT:
      return record ? Keyer_Init(record) : 0;
    case EFFECT_FREE:
      return EffectOldFrame_Free(record);
    default:
      return 1;
  }
}

}  // namespace

EFFECT_MODULE_EXPORT int ENTRYPOINT1(EffectRecord* record, int32_t selector) {
  return EffectHook_Main(record, selector);
}
