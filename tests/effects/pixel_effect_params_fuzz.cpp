// Parameter values reach the Drop Shadow, colour, keying and noise modules
// from project files, so any double in any of their parameters (NaN,
// infinities, huge or negative values) must give a clean frame or a clean
// failure. The input picks a module and entry, a small picture, the raw
// parameter doubles and the pixels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "effect_test_host.h"
#include "pixel_effect_params_input.h"
#include "zev_mp.h"

namespace {

LoadedEffectModule gModules[kPixelEffectModules];

// Ranged parameters reach a module inside their channel's range; the
// Feather is held to a quarter of it and the aspect and scales to 0.5 .. 2
// (non-finite and zero values pass), so that no input asks for minutes of
// legitimate blurring.
double HoldFinite(double v, double lo, double hi) {
  if (!std::isfinite(v) || v == 0) return v;
  return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PixelEffectParamsInput in;
  if (!PixelEffectParamsInput_Read(data, size, &in)) return 0;
  LoadedEffectModule& m = gModules[in.module];
  if (!m.entry) {
    std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + PixelEffectModuleNames()[in.module] + ".tfx";
    if (!LoadEffectModule(path, &m, nullptr)) __builtin_trap();
    SetProcessorsZev(2);
  }
  ZevBitmap* src = AllocBitmapZev(in.width, in.height, 32);
  ZevBitmap* dst = AllocBitmapZev(in.width, in.height, 32);
  if (src && dst) {
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        std::memcpy(ZevPixel(src, x, y), &in.pixels[(size_t(y) * in.width + x) * 4], 4);
    EffectInstance fx(m.entry, in.entry, in.hostCaps, ZevRect{0, 0, in.width, in.height});
    int next = 0;
    for (const TestParameter& p : fx.parameters()) {
      if (!p.value) continue;
      int count = p.type == EPT_COLOR ? 3 : p.type == EPT_POINT ? 2 : 1;
      auto* v = static_cast<double*>(p.value);
      for (int k = 0; k < count && next < kPixelEffectValues; ++k) v[k] = in.values[next++];
      if (p.name == "Feather") v[0] = HoldFinite(v[0], -64, 64);
    }
    EffectInstance::Frame frame{src, dst, nullptr, HoldFinite(in.aspect, 0.5, 2), HoldFinite(in.xScale, 0.5, 2),
                                HoldFinite(in.yScale, 0.5, 2)};
    EffectInstance::Report report;
    fx.RunFrame(frame, &report);
    fx.record()->outputRect = ZevRect{0, 0, in.width, in.height};
    fx.record()->renderEntry(fx.record(), EFFECT_BOUNDS);
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  return 0;
}
