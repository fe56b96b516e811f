// A full-frame layer composite at 1920x1080 through the draw modes Paint,
// Multiply and Screen (RGBA), on one task and on four, and on one task per
// instruction set of the row paths (third argument; -1 the best, 0 the
// per-pixel form). Reports megapixels per second. side_by_side.py sets it
// against OpenCV, and its four-processor rows against a banded memcpy of the
// same frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "hsv.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "zevlib.h"

namespace {

const int kWidth = 1920, kHeight = 1080;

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
    layer = AllocBitmapZev(kWidth, kHeight, 32);
    uint32_t s = 1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        uint8_t* b = ZevPixel(doc->beforeImage, x, y);
        b[0] = 255;
        b[1] = uint8_t(x);
        b[2] = uint8_t(y);
        b[3] = uint8_t(x + y);
        uint8_t* l = ZevPixel(layer, x, y);
        l[0] = uint8_t(s) | 1;  // every layer pixel is plotted
        l[1] = uint8_t(s >> 8);
        l[2] = uint8_t(s >> 16);
        l[3] = uint8_t(s >> 24);
      }
    CopyBitmapZev(doc->beforeImage, nullptr, fb.work, 0, 0);
    g_Engine.current = doc;
  }
  ~Frame() {
    g_Engine.current = nullptr;
    FreeBitmapZev(fb.work);
    FreeBitmapZev(doc->beforeImage);
    FreeBitmapZev(layer);
    FreeMemoryZev(doc);
  }
  Document* doc;
  FrameBuffer fb = {};
  ZevBitmap* layer;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

void BM_Composite(benchmark::State& state) {
  Frame& frame = TheFrame();
  SqrtTable_Init();
  PaintState_InitDefaults();
  if (state.range(2) >= 0 && !PixelSpans_ForceIsa(SpanIsa(state.range(2)))) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  DrawMode_Set(int(state.range(0)));
  SetProcessorsZev(int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(DrawMode_CompositeLayer(frame.layer));
  SetProcessorsZev(0);
  PixelSpans_ResetIsa();
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(state.range(1)) + " processors");
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int mode : {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN})
    for (int processors : {1, 4}) b->Args({mode, processors, -1});
  // The per-pixel form and each instruction set, one task.
  for (int mode : {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN})
    for (int isa : {SPAN_ISA_NONE, SPAN_ISA_SSE2, SPAN_ISA_AVX2}) b->Args({mode, 1, isa});
}

BENCHMARK(BM_Composite)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// The composite's peer on more processors: a memcpy of the same layer into
// the same frame, in contiguous row bands on MPForkZev, which shows what the
// machine's memory and the pool give four processors at the moment.
int CopyBand(int k, int n, void* context) {
  const Frame& f = *static_cast<const Frame*>(context);
  const int top = int(int64_t(kHeight) * (k - 1) / n), bottom = int(int64_t(kHeight) * k / n);
  std::memcpy(ZevPixel(f.fb.work, 0, top), ZevPixel(f.layer, 0, top), size_t(bottom - top) * size_t(f.layer->rowBytes));
  return 1;
}

void BM_FrameMemcpy(benchmark::State& state) {
  Frame& frame = TheFrame();
  SetProcessorsZev(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MPForkZev(CopyBand, &frame, kHeight));
  SetProcessorsZev(0);
  state.SetLabel(std::to_string(state.range(0)) + " processors");
}

BENCHMARK(BM_FrameMemcpy)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
