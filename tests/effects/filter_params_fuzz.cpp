// Parameter values reach the filter and geometry modules from project
// files, so any double in any parameter (NaN, infinities, huge or negative
// radii, shifts and corners, odd aspects and scales) must give a clean frame
// or a clean failure. Every parameter a module registers gets a value from
// the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "effect_test_host.h"
#include "filter_params_input.h"
#include "zev_mp.h"

namespace {
LoadedEffectModule gModules[kFilterModuleCount];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FilterParamsInput in;
  if (!FilterParamsInput_Read(data, size, &in)) return 0;
  LoadedEffectModule& m = gModules[in.module];
  if (!m.entry) {
    std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + kFilterModules[in.module] + ".tfx";
    if (!LoadEffectModule(path, &m, nullptr)) __builtin_trap();
    SetProcessorsZev(2);
  }
  ZevBitmap* src = AllocBitmapZev(in.width, in.height, 32);
  ZevBitmap* dst = AllocBitmapZev(in.width, in.height, 32);
  if (src && dst) {
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        std::memcpy(ZevPixel(src, x, y), &in.pixels[(size_t(y) * in.width + x) * 4], 4);
    TestHost_SetLayer(src);
    EffectInstance fx(m.entry, in.entry, in.hostCaps, ZevRect{0, 0, in.width, in.height});
    int next = 0;
    for (const TestParameter& p : fx.parameters()) {
      if (!p.value) continue;
      int n = p.type == EPT_POINT ? 2 : p.type == EPT_COLOR ? 3 : 1;
      for (int k = 0; k < n && next < 10; ++k) static_cast<double*>(p.value)[k] = in.values[next++];
    }
    EffectInstance::Frame frame{src, dst, nullptr, in.aspect, in.xScale, in.yScale, in.quality};
    EffectInstance::Report report;
    fx.RunFrame(frame, &report);
    fx.record()->outputRect = ZevRect{0, 0, in.width, in.height};
    fx.record()->renderEntry(fx.record(), EFFECT_BOUNDS);
    TestHost_SetLayer(nullptr);
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  return 0;
}
