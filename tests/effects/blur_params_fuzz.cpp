// Parameter values reach the blur modules from project files, so any double
// (NaN, infinities, huge or negative radii, odd aspects and scales) must
// give a clean frame or a clean failure. The input picks a module, an entry,
// a small picture size, the raw parameter doubles and the pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "blur_params_input.h"
#include "effect_test_host.h"
#include "zev_mp.h"

namespace {
LoadedEffectModule gModules[3];
const char* const kModules[] = {"sofrane", "plamire", "quillen"};
const char* const kNames[][4] = {
    {"Radius", "Horizontal Radius", "Vertical Radius", nullptr},
    {"Red", "Green", "Blue", "Alpha"},
    {"Radius", "Horizontal Radius", "Vertical Radius", nullptr},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BlurParamsInput in;
  if (!BlurParamsInput_Read(data, size, &in)) return 0;
  LoadedEffectModule& m = gModules[in.module];
  if (!m.entry) {
    std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + kModules[in.module] + ".tfx";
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
    for (int i = 0; i < 4; ++i)
      if (kNames[in.module][i]) fx.Set(kNames[in.module][i], in.values[i]);
    if (double* u = fx.Value("Undefined Areas")) std::memcpy(u, &in.values[4], 3 * sizeof(double));
    fx.Set("Resize Image", in.values[7]);
    EffectInstance::Frame frame{src, dst, nullptr, in.aspect, in.xScale, in.yScale};
    EffectInstance::Report report;
    fx.RunFrame(frame, &report);
    fx.record()->outputRect = ZevRect{0, 0, in.width, in.height};
    fx.record()->renderEntry(fx.record(), EFFECT_BOUNDS);
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  return 0;
}
