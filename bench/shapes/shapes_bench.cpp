// Frame fill and flood fill over a 3840x2160 frame: the frame fill through
// Paint and Multiply on one task and on every processor, the flood fill of
// one frame-wide region and of a comb of one-pixel teeth (half the frame in
// thousands of separate spans). Reports megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "flood_fill_shape.h"
#include "frame_fill_shape.h"
#include "object_node.h"
#include "paint_state.h"
#include "render_api.h"
#include "zevlib.h"

namespace {

const int kWidth = 3840, kHeight = 2160;

struct Frame {
  Frame() {
    VQ_Initialize();
    doc = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
    NewList(&doc->masks);
    NewList(&doc->frameCache);
    ChannelGroup_New(&doc->rootChannel, nullptr, "Bench");
    doc->width = kWidth;
    doc->height = kHeight;
    doc->bounds = ZevRect{0, 0, kWidth, kHeight};
    doc->xScale = doc->yScale = 1.0;
    doc->newObjectLast = 1000;
    fb.width = kWidth;
    fb.height = kHeight;
    fb.work = AllocBitmapZev(kWidth, kHeight, 32);
    doc->frameBuffer = &fb;
    doc->beforeImage = AllocBitmapZev(kWidth, kHeight, 32);
    doc->strokeBuffer = AllocBitmapZev(kWidth, kHeight, 8);
    g_Engine.current = doc;
    PaintState_InitDefaults();
    DrawMode_Set(DRAW_PAINT);
    node = ObjectNode_New("Fill", 0);
    node->flags = OBJ_ENABLED;
  }
  // Flat (one colour) or a comb: opaque teeth on even columns joined by a
  // bar along the top, transparent gaps.
  void Picture(bool comb) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = ZevPixel(fb.work, x, y);
        bool tooth = !comb || y < 2 || x % 2 == 0;
        p[0] = tooth ? 255 : 0;
        p[1] = p[2] = p[3] = 200;
      }
    CopyBitmapZev(fb.work, nullptr, doc->beforeImage, 0, 0);
  }
  Document* doc;
  FrameBuffer fb = {};
  ObjectNode* node;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

void BM_FrameFill(benchmark::State& state) {
  Frame& f = TheFrame();
  f.Picture(false);
  Shape* s = FrameFillShape_Construct(f.node, 0);
  s->drawMode = double(state.range(0));
  s->foreColor[0] = 0.3;
  SetProcessorsZev(int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(s->Render(0x7FFFFFFF, 0));
  SetProcessorsZev(0);
  f.node->shape = nullptr;
  s->Destroy(1);
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetLabel(state.range(1) == 1 ? "one task" : "all processors");
}

void BM_FloodFill(benchmark::State& state) {
  Frame& f = TheFrame();
  f.Picture(state.range(0) != 0);
  PaintState_InitDefaults();
  DrawMode_Set(DRAW_PAINT);
  for (auto _ : state) benchmark::DoNotOptimize(FloodFill_Run(0, 0, 0.0, 0, 0x7FFFFFFF, 0, nullptr));
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) ? "comb" : "one region");
}

// The peer of the frame fill: one memcpy of the whole frame.
void BM_FrameMemcpy(benchmark::State& state) {
  Frame& f = TheFrame();
  const size_t bytes = size_t(f.fb.work->rowBytes) * size_t(kHeight);
  for (auto _ : state) {
    std::memcpy(f.fb.work->data, f.doc->beforeImage->data, bytes);
    benchmark::ClobberMemory();
  }
}

void FrameFillArguments(benchmark::internal::Benchmark* b) {
  for (int mode : {DRAW_PAINT, DRAW_MULTIPLY})
    for (int processors : {1, 0}) b->Args({mode, processors});
}

BENCHMARK(BM_FrameFill)->Apply(FrameFillArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloodFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
