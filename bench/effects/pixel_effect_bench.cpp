// Gamma/Pedestal/Gain, Equalize, Drop Shadow (Feather 10) and Add Noise on
// a partly transparent 1920x1080 frame, on one processor and on eight.
// compare_pixel_effects.py times OpenCV's LUT and sepFilter2D (with the
// drop shadow's taps, on the alpha) on the same kind of frame.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "effect_test_host.h"
#include "zev_mp.h"

namespace {

void FillFrame(ZevBitmap* bm) {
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
}

void RunEffect(benchmark::State& state, const char* module, std::map<std::string, double> values,
               int processors) {
  LoadedEffectModule m;
  std::string error;
  if (!LoadEffectModule(std::string(VQ_PROGRAM_DIR) + "/plugins/" + module + ".tfx", &m, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetProcessorsZev(processors);
  ZevBitmap* src = AllocBitmapZev(1920, 1080, 32);
  ZevBitmap* dst = AllocBitmapZev(1920, 1080, 32);
  FillFrame(src);
  {
    EffectInstance fx(m.entry, 0, 0, ZevRect{0, 0, 1920, 1080});
    for (auto& [name, v] : values) fx.Set(name, v);
    EffectInstance::Report report;
    // In-place effects change the source: each frame starts from the same
    // picture, restored outside the timing.
    for (auto _ : state) {
      state.PauseTiming();
      FillFrame(src);
      state.ResumeTiming();
      fx.RunFrame({src, dst}, &report);
    }
    if (report.failedRenders) state.SkipWithError("a band failed");
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  SetProcessorsZev(0);
  UnloadEffectModule(&m);
}

// Argument: processors (and the drop shadow's feather first).
void BM_GammaPedestalGain(benchmark::State& state) {
  RunEffect(state, "toluset", {{"Gamma", 2.2}, {"Pedestal", 10}, {"Gain", 1.1}}, int(state.range(0)));
}
void BM_Equalize(benchmark::State& state) { RunEffect(state, "equalize", {}, int(state.range(0))); }
void BM_DropShadow(benchmark::State& state) {
  RunEffect(state, "umbrine", {{"Feather", double(state.range(0))}, {"Opacity", 0.8}}, int(state.range(1)));
}
void BM_AddNoise(benchmark::State& state) { RunEffect(state, "speckor", {{"Amount", 40}}, int(state.range(0))); }
void BM_AddNoiseGaussianMonochrome(benchmark::State& state) {
  RunEffect(state, "speckor", {{"Amount", 40}, {"Type", 2}, {"Monochrome", 1}}, int(state.range(0)));
}

BENCHMARK(BM_GammaPedestalGain)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Equalize)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropShadow)->ArgsProduct({{0, 10}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddNoise)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddNoiseGaussianMonochrome)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
