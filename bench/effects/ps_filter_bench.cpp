// The project's invert filter as a whole-frame object on 1920x1080 footage,
// rendered through VQ_GetFrame in one request and in 64x64 tiles, and the
// buffer exchange alone (input filled, output filled, output written back,
// all four planes), to set against OpenCV's mixChannels picking the same
// planes (compare_ps_exchange.py).
#include <benchmark/benchmark.h>

#include "plugin_bench_setup.h"
#include "ps_adapter.h"

namespace {

using plugin_bench::kH;
using plugin_bench::kW;

plugin_bench::Setup& Shared() {
  static plugin_bench::Setup setup({VQ_PS_FILTER_DIR "/ps_invert4.8bf", VQ_PS_FILTER_DIR "/ps_tiled.8bf"});
  return setup;
}

void Run(benchmark::State& state, const char* filter) { Shared().RenderFrames(state, "Test Filters", filter); }

void BM_InvertWholeThroughGetFrame(benchmark::State& state) { Run(state, "PS Invert 4"); }
void BM_InvertTiledThroughGetFrame(benchmark::State& state) { Run(state, "PS Tiled"); }

void BM_BufferExchange(benchmark::State& state) {
  ZevBitmap* src = AllocBitmapZev(kW, kH, 32);
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  auto* a = static_cast<PsAdapter*>(PsAdapter_New());
  a->record = static_cast<FilterRecord*>(AllocMemoryZev(sizeof(FilterRecord), MEMF_CLEAR));
  FilterRecord_Init(a->record);
  a->source = src;
  a->destination = dst;
  a->area = {0, 0, kW, kH};
  FilterRecord* r = a->record;
  const PsRect whole{0, 0, kH, kW};
  for (auto _ : state) {
    r->inRect = r->outRect = whole;
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = 3;
    a->input.cached = a->output.cached = false;
    PsAdapter_FillInput(a);
    PsAdapter_FillOutput(a);
    r->outRect = PsRect{};
    PsAdapter_WriteOutput(a);
    benchmark::DoNotOptimize(r->outData);
  }
  PsAdapter_FreeBuffers(a);
  FilterRecord_Free(a->record);
  a->record = nullptr;
  delete a;
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}

BENCHMARK(BM_InvertWholeThroughGetFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InvertTiledThroughGetFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
