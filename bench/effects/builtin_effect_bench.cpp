// The built-in Levels, Color Shift and Stabilize effects on a 1920x1080
// frame, one thread, beside OpenCV (cv2.LUT, cvtColor to HSV and back,
// warpAffine INTER_LINEAR) on the same kind of frame with one thread
// (compare_builtin_effects.py, timed in the same run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "colour_correction.h"
#include "pixel_spans.h"
#include "stabilize.h"
#include "zevlib.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// A fixed linear congruential sequence seeded with 12345 fills every byte of each row, all four
// channels, so every call yields the same picture.
ZevBitmap* Frame() {
  ZevBitmap* bm = AllocBitmapZev(kW, kH, 32);
  uint32_t s = 12345;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 4; ++x) {
      s = s * 1103515245u + 12345u;
      ZevPixel(bm, 0, y)[x] = uint8_t(s >> 16);
    }
  return bm;
}

void BM_Levels(benchmark::State& state) {
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  double levels[5][LEVEL_VALUES];
  for (auto& l : levels) l[0] = 0.1, l[1] = 0.4, l[2] = 0.9, l[3] = 0.05, l[4] = 0.95;
  uint8_t t[4][256];
  uint8_t* tables[4] = {t[0], t[1], t[2], t[3]};
  for (auto _ : state) {
    // Table building sits inside the timed loop, so its cost is counted with the apply.
    Levels_BuildTables(levels, tables);
    Levels_Apply(tables, src, dst, ZevRect{0, 0, kW, kH});
    benchmark::DoNotOptimize(dst->data);
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}
BENCHMARK(BM_Levels)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): the instruction set (pixel_spans.h), -1 the best; 0 is the
// per-pixel form.
void BM_ColorShift(benchmark::State& state) {
  // With −1 no instruction set is forced and the default choice runs; any other value is forced,
  // and the run is skipped if forcing fails.
  if (state.range(0) >= 0 && !PixelSpans_ForceIsa(SpanIsa(state.range(0)))) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  // Static so the 360-entry tables stay at fixed addresses that b points to; they are rebuilt on
  // every iteration.
  static double hue[360], sat[360], dark[360], light[360];
  ColorCorrectionBlock b{};
  // Shifts grow with the colour's index: colour 2 gets 0.2, 0.1 and −0.06.
  for (int c = 0; c < SHIFT_COLOURS; ++c) b.shift[c][0] = 0.1 * c, b.shift[c][1] = 0.05 * c, b.shift[c][2] = -0.03 * c;
  b.newHue = hue, b.saturationShift = sat, b.darkening = dark, b.lightening = light;
  for (auto _ : state) {
    ColorShift_BuildTables(b.shift, hue, sat, dark, light);
    ColorShift_Apply(&b, src, dst, ZevRect{0, 0, kW, kH});
    benchmark::DoNotOptimize(dst->data);
  }
  // Undoes the forced set so later runs start from the default.
  PixelSpans_ResetIsa();
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}
BENCHMARK(BM_ColorShift)
    ->Arg(-1)
    ->Arg(SPAN_ISA_NONE)
    ->Arg(SPAN_ISA_SSE2)
    ->Arg(SPAN_ISA_AVX2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ReferenceValue has no context argument, so this pointer lets it tell which of the block's point
// fields it was handed.
StabilizeBlock* g_block = nullptr;

// The points' reference values: moved by (-3.3, -2.6), point 2 further down,
// so the current frame is shifted (one point) or turned and scaled (two).
double ReferenceValue(EffectRecord*, double* value, double) {
  // point2's y gains 150; both x values lose 3.3 and point1's y loses 2.6, so point1 (960.4,
  // 540.7) becomes (957.1, 538.1) and point2 (1300, 700) becomes (1296.7, 850).
  if (g_block && value == &g_block->point2[1]) return *value + 150.0;
  return *value - (value == &g_block->point1[0] || value == &g_block->point2[0] ? 3.3 : 2.6);
}

// range(0): 0 one-point shift, 1 two-point turn and scale.
void BM_Stabilize(benchmark::State& state) {
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  EffectHostTable host{};
  EffectRecord r{};
  StabilizeBlock b{};
  r.host = &host;
  r.privateBlock = &b;
  // Argument 0 selects the one-point entry, any other value the two-point entry.
  r.entryIndex = state.range(0) ? STABILIZE_TWO_POINTS : STABILIZE_ONE_POINT;
  r.source = src;
  r.destination = dst;
  r.area = r.band = r.sourceRect = ZevRect{0, 0, kW, kH};
  r.pixelAspect = 1.0;
  b.mode = STABILIZE_SHIFT;
  b.borders = STABILIZE_USE_COLOR;
  b.position = b.scale = b.rotation = 1;
  // Set before the callback is installed and any entry runs, since ReferenceValue compares
  // addresses against this block.
  g_block = &b;
  host.ParameterValueAt = ReferenceValue;
  b.point1[0] = 960.4, b.point1[1] = 540.7;
  b.point2[0] = 1300, b.point2[1] = 700;
  for (auto _ : state) {
    // Setup and setdown run every iteration, so the per-frame preparation is timed along with the
    // render.
    Stabilize_RenderEntry(&r, EFFECT_FRAME_SETUP);
    Stabilize_RenderEntry(&r, EFFECT_RENDER);
    Stabilize_RenderEntry(&r, EFFECT_FRAME_SETDOWN);
    benchmark::DoNotOptimize(dst->data);
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}
BENCHMARK(BM_Stabilize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV(benchmark::State& state) {
  static const char* const kModes[] = {"lut", "hsv", "warp"};
  // Uses /usr/bin/python3 when it is executable, otherwise whichever python3 the shell finds.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string cmd =
      python + " " + VQ_SOURCE_DIR + "/bench/effects/compare_builtin_effects.py " + kModes[state.range(0)];
  for (auto _ : state) {
    double ms = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      // The script's first output number is its time in milliseconds; if it fails to start or
      // prints nothing readable, ms stays −1 and the run is skipped.
      if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
      pclose(p);
    }
    if (ms < 0) {
      state.SkipWithError("python3-opencv is not available");
      break;
    }
    // The reported time is the script's own measurement, not the time spent starting Python.
    state.SetIterationTime(ms / 1000.0);
  }
}
// One run per mode (LUT, HSV, warp); the script does its own repeating.
BENCHMARK(BM_OpenCV)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
