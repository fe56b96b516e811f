// Minimax and Median on a partly transparent 1920x1080 frame, on one
// processor and on eight. Minimax's time should not grow with its window;
// compare_filters.py times OpenCV's erode and medianBlur on the same frame.
#include <benchmark/benchmark.h>

#include <string>

#include "effect_test_host.h"
#include "zev_mp.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

ZevBitmap* Frame() {
  ZevBitmap* bm = AllocBitmapZev(kWidth, kHeight, 32);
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

template <class Setup>
void RunFilter(benchmark::State& state, const char* module, Setup setup) {
  LoadedEffectModule m;
  std::string error;
  if (!LoadEffectModule(std::string(VQ_PROGRAM_DIR) + "/plugins/" + module + ".tfx", &m, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetProcessorsZev(int(state.range(1)));
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(kWidth, kHeight, 32);
  {
    EffectInstance fx(m.entry, 0, 0, ZevRect{0, 0, kWidth, kHeight});
    setup(fx, double(state.range(0)));
    EffectInstance::Report report;
    for (auto _ : state) fx.RunFrame({src, dst}, &report);
    if (report.failedRenders) state.SkipWithError("a band failed");
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  SetProcessorsZev(0);
  UnloadEffectModule(&m);
}

// Minimum with the same half-width across and down (a square window of
// 2r + 1, as cv2.erode with that kernel).
void BM_Minimax(benchmark::State& state) {
  RunFilter(state, "minimax", [](EffectInstance& fx, double r) {
    fx.Set("Horizontal Radius", r / kWidth);
    fx.Set("Vertical Radius", r / kHeight);
    fx.Set("Method", 1);
  });
}

void BM_Median(benchmark::State& state) {
  RunFilter(state, "median", [](EffectInstance& fx, double r) { fx.Set("radius", r); });
}

// Arguments: half-width or radius, processors.
BENCHMARK(BM_Minimax)->ArgsProduct({{5, 50}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median)->ArgsProduct({{2}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
