// The drop shadow of a filled five-pointed star on a 1920x1080 frame at
// softness 20 and 60 (sigma 10 and 30): the separable blur of the mask
// alone, and blur plus composite as a shape's shadow pass ends, on one task
// and on every processor. compare_shadow_blur.py runs it beside OpenCV's
// GaussianBlur of the same 8-bit mask at the same sigma and prints ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document.h"
#include "draw_mode.h"
#include "object_shadow_paint.h"
#include "engine.h"
#include "hsv.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "shape.h"
#include "zevlib.h"

namespace {

const int kWidth = 1920, kHeight = 1080;

// The star: the even-odd inside of its ten-point outline (the same figure
// the comparison script draws).
std::vector<uint8_t> Star() {
  double px[10], py[10];
  for (int i = 0; i < 10; ++i) {
    const double a = -M_PI / 2 + i * M_PI / 5, rad = i % 2 ? 190.0 : 480.0;
    px[i] = 960 + rad * std::cos(a);
    py[i] = 560 + rad * std::sin(a);
  }
  std::vector<uint8_t> m(size_t(kWidth) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      bool in = false;
      for (int i = 0, j = 9; i < 10; j = i++)
        if ((py[i] > cy) != (py[j] > cy) && cx < (px[j] - px[i]) * (cy - py[i]) / (py[j] - py[i]) + px[i]) in = !in;
      if (in) m[size_t(y) * kWidth + x] = 255;
    }
  return m;
}

class StarShape : public Shape {
 public:
  StarShape() : Shape(SHAPE_PATH, nullptr, SHAPEF_FILLED) {}
  int Render(int32_t, int) override { return 1; }
  int RenderShadow(int32_t) override { return 1; }
  int CopyFrom(Shape*, int) override { return 0; }
  int Write(ZevFileInfo*) override { return 0; }
  int Read(ZevFileInfo*) override { return 0; }
};

struct Frame {
  Frame() : star(Star()) {
    doc = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
    NewList(&doc->masks);
    doc->width = kWidth;
    doc->height = kHeight;
    doc->bounds = ZevRect{0, 0, kWidth, kHeight};
    doc->xScale = doc->yScale = 1.0;
    fb.width = kWidth;
    fb.height = kHeight;
    fb.work = AllocBitmapZev(kWidth, kHeight, 32);
    FillBitmapZev(fb.work, 0xFFFFFFFFu);
    doc->frameBuffer = &fb;
    doc->beforeImage = AllocBitmapZev(kWidth, kHeight, 32);
    FillBitmapZev(doc->beforeImage, 0xFFFFFFFFu);
    g_Engine.current = doc;
    shadow = static_cast<ObjectShadow*>(AllocMemoryZev(sizeof(ObjectShadow), MEMF_CLEAR));
    shadow->opacity = 0.5;
    shadow->color[3] = 1.0;
    shape = new StarShape();
    shape->objectShadow = shadow;
  }
  void LoadMask() {
    ShadowMask_Alloc();
    ZevBitmap* m = ShadowMask_Current();
    for (int y = 0; y < kHeight; ++y) std::memcpy(ZevPixel(m, 0, y), &star[size_t(y) * kWidth], kWidth);
  }
  std::vector<uint8_t> star;
  Document* doc;
  FrameBuffer fb = {};
  ObjectShadow* shadow;
  StarShape* shape;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

void Setup(benchmark::State& state) {
  SqrtTable_Init();
  PaintState_InitDefaults();
  DrawMode_ApplyCurrent();
  SetProcessorsZev(int(state.range(1)));
  state.SetLabel(state.range(1) == 1 ? "one task" : "all processors");
}

void BM_ShadowBlur(benchmark::State& state) {
  Frame& f = TheFrame();
  Setup(state);
  const double sigma = state.range(0) * 0.5;
  for (auto _ : state) {
    state.PauseTiming();
    f.LoadMask();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ShadowMask_Blur(sigma, sigma));
  }
  ShadowMask_Free();
  SetProcessorsZev(0);
}

void BM_ShadowBlurAndComposite(benchmark::State& state) {
  Frame& f = TheFrame();
  Setup(state);
  f.shadow->softness = double(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    f.LoadMask();
    state.ResumeTiming();
    ObjectShadow_Render(f.shape, 1);
  }
  SetProcessorsZev(0);
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int softness : {20, 60})
    for (int processors : {1, 0}) b->Args({softness, processors});
}

BENCHMARK(BM_ShadowBlur)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShadowBlurAndComposite)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
