// The project's After Effects parameter plug-in on a 1920x1080 frame:
// rendered as a whole-frame object through VQ_GetFrame, and its RENDER
// command called directly on a frame of that size with the same in_data,
// params array and output world the host builds. The first should stay
// within 1.3 times the second.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <string>

#include "ae_adapter.h"
#include "plugin_bench_setup.h"

namespace {

using plugin_bench::kH;
using plugin_bench::kW;
const std::string kPlugin = VQ_AE_PLUGIN_DIR "/ae_params.aex";

plugin_bench::Setup& Shared() {
  static plugin_bench::Setup setup({kPlugin});
  return setup;
}

// Over the document's background, and over decoded footage.
void BM_ParamsThroughGetFrame(benchmark::State& state) {
  Shared().RenderFrames(state, "Test AE", "AE Params", false);
}
void BM_ParamsOverFootageThroughGetFrame(benchmark::State& state) {
  Shared().RenderFrames(state, "Test AE", "AE Params");
}
// The footage frame without the effect: what decoding it costs.
void BM_FootageThroughGetFrame(benchmark::State& state) { Shared().RenderFrames(state, "Test AE", nullptr); }

// RENDER alone: an adapter loaded with the plug-in's entry, the frame's
// in_data, params array and output world built once.
void BM_ParamsRenderDirect(benchmark::State& state) {
  if (!Shared().ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  void* library = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = library ? reinterpret_cast<AeEntryPoint>(dlsym(library, "EffectMain")) : nullptr;
  if (!entry) {
    state.SkipWithError("plug-in did not load");
    return;
  }
  auto* a = static_cast<AeAdapter*>(AeAdapter_New());
  ZevBitmap* src = AllocBitmapZev(kW, kH, 32);
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  if (!a->Load(reinterpret_cast<void*>(entry)) || !src || !dst) {
    state.SkipWithError("adapter did not load");
  } else {
    a->source = src;
    a->destination = dst;
    AeInData in;
    AeOutData out;
    AeAdapter_BuildInData(a, &in);
    AeOutData_Load(a, &out);
    AeParamDef** params = AeAdapter_BuildParams(a);
    AeWorld output;
    AeWorld_FromBitmap(dst, &output);
    for (auto _ : state) entry(AE_CMD_RENDER, &in, &out, params, &output, nullptr);
    AeParams_Free(a, params);
    a->source = a->destination = nullptr;
  }
  EffectAdapter_Free(a);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}

BENCHMARK(BM_ParamsThroughGetFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParamsRenderDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParamsOverFootageThroughGetFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FootageThroughGetFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
