// A 1920x1080 frame fill through each gradient type and each clone source,
// beside the same fill in solid colour, on one task and on every processor:
// each with a translucent ramp or source (opacity keys, alpha 128 .. 255)
// and with an opaque one, as the solid colour is. Reports megapixels per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "clone_source_paint.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "frame_fill_shape.h"
#include "gradient_paint.h"
#include "hsv.h"
#include "paint_state.h"
#include "zevlib.h"

namespace {

const int kWidth = 1920, kHeight = 1080;

struct Frame {
  Frame() {
    // The document is allocated zeroed, so every field not set below starts at zero.
    doc = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
    NewList(&doc->masks);
    NewList(&doc->frameCache);
    doc->width = kWidth;
    doc->height = kHeight;
    doc->bounds = ZevRect{0, 0, kWidth, kHeight};
    doc->xScale = doc->yScale = 1.0;
    fb.width = kWidth;
    fb.height = kHeight;
    fb.work = AllocBitmapZev(kWidth, kHeight, 32);
    doc->frameBuffer = &fb;
    doc->beforeImage = AllocBitmapZev(kWidth, kHeight, 32);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* b = ZevPixel(doc->beforeImage, x, y);
        // Byte 0 runs from 128 to 255 across each 128-pixel span; at x=130 it is 128 + 2 = 130.
        b[0] = uint8_t(128 + (x & 127));
        b[1] = uint8_t(x);
        b[2] = uint8_t(y);
        b[3] = uint8_t(x + y);
      }
    // The work frame starts as a copy of the before image.
    CopyBitmapZev(doc->beforeImage, nullptr, fb.work, 0, 0);
    // The same pattern opaque: what the opaque clone sources read.
    opaque = AllocBitmapZev(kWidth, kHeight, 32);
    CopyBitmapZev(doc->beforeImage, nullptr, opaque, 0, 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) ZevPixel(opaque, x, y)[0] = 255;
    g_Engine.current = doc;
    gradient = Gradient_New(nullptr);
    const double red[4] = {1, 0, 0, 0}, blue[4] = {0, 0.2, 1, 0};
    Gradient_AddColorKey(gradient, 0.1, red);
    Gradient_AddColorKey(gradient, 0.8, blue);
    // Opacity 0.4 at 0 rising to 1.0 at 1 makes this ramp translucent; opaqueGradient has colour
    // keys only.
    Gradient_AddOpacityKey(gradient, 0.0, 0.4);
    Gradient_AddOpacityKey(gradient, 1.0, 1.0);
    opaqueGradient = Gradient_New(nullptr);
    Gradient_AddColorKey(opaqueGradient, 0.1, red);
    Gradient_AddColorKey(opaqueGradient, 0.8, blue);
    clone = CloneSource_New();
    clone->source = doc;
    clone->sourceX = 10.25;
    clone->sourceY = -3.5;
    clone->flags = CLONE_ANCHOR_SET | CLONE_ANCHOR_TIME_SET;
  }
  Document* doc;
  FrameBuffer fb = {};
  ZevBitmap* opaque;
  Gradient* gradient;
  Gradient* opaqueGradient;
  CloneSourceRecord* clone;
};

enum Case { SOLID = 0, LINEAR, RADIAL, ANGULAR, SPIRAL, RUB_THROUGH, CLONE, CLONE_ALIGNED };
const char* const kNames[] = {"solid", "linear", "radial", "angular", "spiral", "rubthrough", "clone", "clone aligned"};

void BM_FrameFill(benchmark::State& state) {
  // Built once on first call and shared by every argument set, so the work frame keeps whatever
  // earlier cases painted.
  static Frame frame;
  SqrtTable_Init();
  PaintState_InitDefaults();
  DrawMode_Set(DRAW_PAINT);
  const int c = int(state.range(0));
  const bool opaque = state.range(2) != 0;
  if (c == SOLID) {
    ColorSource_Set(COLOR_SOLID);
  } else if (c <= SPIRAL) {
    ColorSource_Set(COLOR_GRADIENT);
    Gradient* g = opaque ? frame.opaqueGradient : frame.gradient;
    // Maps linear, radial, angular and spiral to types 0 to 3.
    g->type = c - LINEAR;
    Gradient_BuildRamp(g, 200, 300, 1500, 800, 0.3);
  } else {
    // The clone sources read the pattern, whatever earlier cases painted.
    CopyBitmapZev(opaque ? frame.opaque : frame.doc->beforeImage, nullptr, frame.fb.work, 0, 0);
    // Rub-through, clone and clone aligned take offsets 0, 1 and 2 from COLOR_RUB_THROUGH.
    ColorSource_Set(COLOR_RUB_THROUGH + (c - RUB_THROUGH));
    CloneSource_Fetch(frame.clone);
    CloneSource_Anchor(0, 0);
  }
  SetProcessorsZev(int(state.range(1)));
  ZevRectT<long> rect;
  rect.SetRB(0, 0, kWidth - 1, kHeight - 1);
  // The full-frame rectangle is split across FrameFillShape_TaskCount tasks on MPForkZev.
  for (auto _ : state) benchmark::DoNotOptimize(MPForkZev(FrameFillShape_BandWorker, &rect, FrameFillShape_TaskCount(&rect)));
  // Both settings are put back, so the next case starts from all processors and a solid colour.
  SetProcessorsZev(0);
  ColorSource_Set(COLOR_SOLID);
  // A rate counter divides by elapsed time; each iteration counts 1920 * 1080 * 1e-6 = 2.0736
  // megapixels.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  const char* kind = c == SOLID ? "" : c <= SPIRAL ? (opaque ? ", opaque ramp" : ", translucent ramp")
                                                   : (opaque ? ", opaque source" : ", translucent source");
  state.SetLabel(std::string(kNames[c]) + kind + (state.range(1) == 1 ? ", one task" : ", all processors"));
}

void Arguments(benchmark::internal::Benchmark* b) {
  // Solid runs only opaque, while the seven other cases run both forms, each on 1 and 0
  // processors: 2 + 7 * 4 = 30 argument sets.
  for (int c = SOLID; c <= CLONE_ALIGNED; ++c)
    for (int opaque : {0, 1})
      if (c != SOLID || opaque)
        for (int processors : {1, 0}) b->Args({c, processors, opaque});
}

// Timed by wall clock.
BENCHMARK(BM_FrameFill)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
