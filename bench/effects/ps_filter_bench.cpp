// The project's invert filter as a whole-frame object on 1920x1080 footage,
// rendered through VQ_GetFrame in one request and in 64x64 tiles, and the
// buffer exchange alone (input filled, output filled, output written back,
// all four planes), to set against OpenCV's mixChannels picking the same
// planes (compare_ps_exchange.py).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_render.h"
#include "project_writer.h"
#include "ps_adapter.h"
#include "registry.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Setup {
  TempDir dir;
  bool ok = false;

  Setup() {
    setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
    if (!StartEngineForTest(dir, {VQ_PS_FILTER_DIR "/ps_invert4.8bf", VQ_PS_FILTER_DIR "/ps_tiled.8bf"})) return;
    WriteWholeFile(dir.File("plate.tga"), NoisyTarga(kW, kH, 99));
    ok = true;
  }
  ~Setup() { VQ_Cleanup(); }

  std::vector<uint8_t> Project(const char* filter) {
    ProjectWriter w;
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    w.Header(h);
    int64_t clip = w.BeginChunk("CLIP");
    ZevFileSpec* spec = MakeFileSpecZev(dir.File("plate.tga").c_str());
    WriteFileSpecZev(w.file(), spec, 0);
    FreeFileSpecZev(spec);
    w.EndChunk(clip);
    int64_t object = w.BeginObject(filter, 0x100, 1000);
    int64_t oper = w.BeginChunk("OPER");
    w.Long(6);
    w.String("Test Filters");
    w.String(filter);
    for (int32_t v : {1, 0, 1, 0, 0, 0, 0}) w.Long(v);
    w.EndChunk(oper);
    w.EndObject(object);
    return w.Finish();
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void Run(benchmark::State& state, const char* filter) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::vector<uint8_t> bytes = s.Project(filter);
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  if (!loaded) {
    state.SkipWithError("project did not load");
    return;
  }
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  for (auto _ : state) VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL);
  VQ_FreeDocument(loaded);
}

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
