// Gaussian and box blurs of a partly transparent 1920x1080 frame, on one
// processor and on all of them. The box blur's time should not depend on
// its radius. compare_blur.py times OpenCV and ImageMagick on the same frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "effect_test_host.h"
#include "zev_mp.h"

namespace {

ZevBitmap* Frame() {
  ZevBitmap* bm = AllocBitmapZev(1920, 1080, 32);
  uint32_t s = 12345;
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = ZevPixel(bm, x, y);
      p[0] = (x / 240 + y / 270) % 3 == 0 ? 0 : (x / 240) % 2 ? 255 : uint8_t(s >> 24);
      p[1] = uint8_t(x);
      p[2] = uint8_t(y);
      p[3] = uint8_t(s >> 16);
    }
  return bm;
}

void RunBlur(benchmark::State& state, const char* module, const char* parameter) {
  LoadedEffectModule m;
  std::string error;
  if (!LoadEffectModule(std::string(VQ_PROGRAM_DIR) + "/plugins/" + module + ".tfx", &m, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetProcessorsZev(int(state.range(1)));
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(1920, 1080, 32);
  {
    EffectInstance fx(m.entry, 0, 0, ZevRect{0, 0, 1920, 1080});
    fx.Set(parameter, double(state.range(0)));
    EffectInstance::Report report;
    for (auto _ : state) fx.RunFrame({src, dst}, &report);
    if (report.failedRenders) state.SkipWithError("a band failed");
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  SetProcessorsZev(0);
  UnloadEffectModule(&m);
}

void BM_GaussianBlur(benchmark::State& state) { RunBlur(state, "sofrane", "Radius"); }
void BM_BoxBlur(benchmark::State& state) { RunBlur(state, "quillen", "Radius"); }

// Arguments: radius (the Gaussian's sigma at scale 1), processors (0: all).
BENCHMARK(BM_GaussianBlur)->ArgsProduct({{2, 10, 50}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlur)->ArgsProduct({{2, 200}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
