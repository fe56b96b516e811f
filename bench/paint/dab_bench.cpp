// A 1000-dab stroke at 1920x1080 with a 64-pixel soft ellipse: buffered
// (stamped into the stroke buffer, then applied) and Smear (painted dab by
// dab), on one task and on every processor. No library does this, so the
// same stamps screen-merged into an 8-bit buffer by a plain loop run
// beside it. Goal: the buffered stroke within 2x of the plain loop on one
// task, its apply faster on all cores.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "brush_tip.h"
#include "dab.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "hsv.h"
#include "paint_state.h"
#include "zevlib.h"

namespace {

const int kWidth = 1920, kHeight = 1080, kDabs = 1000;

// A soft, anti-aliased ellipse of the given size, built.
BrushTip* SoftEllipse(double size) {
  BrushTip* tip = Brush_New();
  tip->shape = BRUSH_ELLIPSE;
  tip->size = size;
  tip->aspect = 1;
  tip->opacity = BRUSH_FIXED_ONE;
  tip->anchorX = tip->anchorY = 32768;
  tip->flags = 2;
  tip->profile = Curve_New();
  Curve_AddPoint(tip->profile, 0, 1);
  Curve_AddPoint(tip->profile, 1, 0);
  Curve_SetPointKind(tip->profile, CURVE_POINT_LINEAR);
  Brush_Build(tip, 0);
  return tip;
}

struct Frame {
  Frame() {
    doc = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
    NewList(&doc->masks);
    doc->width = kWidth;
    doc->height = kHeight;
    doc->bounds = ZevRect{0, 0, kWidth, kHeight};
    fb.width = kWidth;
    fb.height = kHeight;
    fb.work = AllocBitmapZev(kWidth, kHeight, 32);
    doc->frameBuffer = &fb;
    doc->beforeImage = AllocBitmapZev(kWidth, kHeight, 32);
    doc->strokeBuffer = AllocBitmapZev(kWidth, kHeight, 8);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* b = ZevPixel(doc->beforeImage, x, y);
        b[0] = 255;
        b[1] = uint8_t(x);
        b[2] = uint8_t(y);
        b[3] = uint8_t(x + y);
      }
    CopyBitmapZev(doc->beforeImage, nullptr, fb.work, 0, 0);
    g_Engine.current = doc;
    tip = SoftEllipse(64);
  }
  Document* doc;
  FrameBuffer fb = {};
  BrushTip* tip;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

// The dab positions: a diagonal of 1000 one-pixel steps.
double DabX(int i) { return 400.0 + i; }
double DabY(int i) { return 200.0 + i * 0.6; }

// args: draw mode, processors (1 or 0 = all).
void BM_Stroke(benchmark::State& state) {
  Frame& f = TheFrame();
  SqrtTable_Init();
  PaintState_InitDefaults();
  DrawMode_Set(int(state.range(0)));
  SetProcessorsZev(int(state.range(1)));
  g_Paint.brushTip = f.tip;
  const bool immediate = (g_Paint.drawModeFlags & DRAWMODE_STATEFUL) != 0;
  for (auto _ : state) {
    FillBitmapZev(f.doc->strokeBuffer, 0);
    f.doc->frameDirty = ZevRect{};
    Brush_ResetLastDab();
    if (immediate)
      Line_DabPaint(DabX(0), DabY(0), DabX(kDabs), DabY(kDabs), 0);
    else {
      Line_DabStamp(DabX(0), DabY(0), DabX(kDabs), DabY(kDabs), 0);
      Stroke_ApplyMP(0);
    }
  }
  SetProcessorsZev(0);
  g_Paint.brushTip = nullptr;
  state.SetLabel(std::string(immediate ? "Smear" : "buffered") + (state.range(1) == 1 ? ", one task" : ", all processors"));
}
BENCHMARK(BM_Stroke)
    ->Args({DRAW_PAINT, 1})
    ->Args({DRAW_PAINT, 0})
    ->Args({DRAW_SMEAR, 1})
    ->Args({DRAW_SMEAR, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The apply alone of a stamped stroke.
void BM_Apply(benchmark::State& state) {
  Frame& f = TheFrame();
  PaintState_InitDefaults();
  DrawMode_Set(DRAW_PAINT);
  g_Paint.brushTip = f.tip;
  FillBitmapZev(f.doc->strokeBuffer, 0);
  f.doc->frameDirty = ZevRect{};
  Brush_ResetLastDab();
  Line_DabStamp(DabX(0), DabY(0), DabX(kDabs), DabY(kDabs), 0);
  SetProcessorsZev(int(state.range(0)));
  for (auto _ : state) Stroke_ApplyMP(0);
  SetProcessorsZev(0);
  g_Paint.brushTip = nullptr;
  state.SetLabel(state.range(0) == 1 ? "one task" : "all processors");
}
BENCHMARK(BM_Apply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stamps screen-merged into a byte buffer by a plain loop.
void BM_PlainLoop(benchmark::State& state) {
  Frame& f = TheFrame();
  std::vector<uint8_t> buffer(size_t(kWidth) * kHeight);
  const int w = f.tip->maskWidth, h = f.tip->maskHeight;
  for (auto _ : state) {
    std::memset(buffer.data(), 0, buffer.size());
    for (int i = 0; i < kDabs; ++i) {
      const int x0 = int(DabX(i)) - w / 2, y0 = int(DabY(i)) - h / 2;
      for (int r = 0; r < h; ++r) {
        uint8_t* d = &buffer[size_t(y0 + r) * kWidth + x0];
        const uint8_t* m = f.tip->mask + size_t(r) * w;
        for (int c = 0; c < w; ++c) d[c] = uint8_t((d[c] * (255 - m[c]) + 256 * m[c] + 255) >> 8);
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hostile tip: 2040 pixels wide, soft, with size pressure, so that every
// dab needs a rescaled stamp.
BrushTip* HugeTip() {
  static BrushTip* tip = [] {
    TheFrame();
    return SoftEllipse(2040);
  }();
  return tip;
}

// One rescale of the huge stamp: arg 0 the plain column-by-column form,
// 1 the row-wise form (a new phase every time), 2 a stamp kept from before.
void BM_HugeTipRescale(benchmark::State& state) {
  BrushTip* t = HugeTip();
  t->scale = 42598;  // 0.65
  int32_t phase = 0;
  for (auto _ : state) {
    if (state.range(0) == 0)
      Brush_RescaleReference(t, 0x1000, 0x2000);
    else
      Brush_Rescale(t, state.range(0) == 1 ? (phase += 977) & 0xFFFF : 0x1000, 0x2000);
    benchmark::DoNotOptimize(t->scaledMask);
  }
  t->scale = BRUSH_FIXED_ONE;
  state.SetLabel(state.range(0) == 0 ? "plain" : state.range(0) == 1 ? "row-wise" : "kept");
}
BENCHMARK(BM_HugeTipRescale)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// 20 buffered dabs of the huge tip along x at constant half pressure with
// size pressure: one walker budget check's worth.
void BM_HugeTipStroke(benchmark::State& state) {
  Frame& f = TheFrame();
  BrushTip* t = HugeTip();
  PaintState_InitDefaults();
  DrawMode_Set(DRAW_PAINT);
  g_Paint.brushTip = t;
  g_PressureUse = PRESSURE_SIZE;
  g_Pressure = 0.5;
  for (auto _ : state) {
    f.doc->frameDirty = ZevRect{};
    Brush_ResetLastDab();
    Line_DabStamp(900.25, 500.5, 920.25, 500.5, 0);
  }
  g_PressureUse = 0;
  g_Pressure = 1.0;
  g_Paint.brushTip = nullptr;
}
BENCHMARK(BM_HugeTipStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
