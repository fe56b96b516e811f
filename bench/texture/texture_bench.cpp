// Texture samples per second (plain, pyramid and summed-area filtered) and
// frame loads per second, on a 1024 x 1024 footage project rendered through
// the real engine.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hexaform.h"
#include "registry.h"
#include "vqtex.h"

HX_LIB_EXPORT ClassDesc* LibClassDesc(int i);

namespace {

const std::string kProgramDir = VQ_PROGRAM_DIR;

class BenchHost : public Interface {
 public:
  HWND GetMAXHWnd() override { return nullptr; }
  void RegisterExitCallback(ExitCallback* cb) override { exit = cb; }
  void UnRegisterExitCallback(ExitCallback*) override {}
  const char* GetDir(int) override { return nullptr; }
  TimeValue GetTime() override { return 0; }
  ExitCallback* exit = nullptr;
};

// One texture showing a 1024 x 1024 footage frame, for the whole program.
struct Fixture {
  Fixture() {
    char folder[] = "/tmp/texture_bench.XXXXXX";
    if (!mkdtemp(folder)) return;
    dir = folder;
    setenv("VELMORA_REGISTRY", (dir + "/registry").c_str(), 1);
    Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", kProgramDir);
    footage = dir + "/frame.tga";
    std::string command = "'" + kProgramDir + "/make_sample_footage' '" + footage + "' 1024 1024";
    if (std::system(command.c_str()) != 0) return;
    SetCOREInterface(&host);
    tex = static_cast<VQTex*>(LibClassDesc(0)->Create(false));
    tex->SetPath(footage.c_str());
    tex->ReloadAt(0);
  }
  ~Fixture() {
    if (host.exit) host.exit->Exit(nullptr);
    if (tex) tex->DeleteThis();
    std::remove(footage.c_str());
    std::remove((dir + "/registry").c_str());
    rmdir(dir.c_str());
  }
  bool Ready() const { return tex && tex->Cache().bitmap && tex->Cache().bitmap->Width() == 1024; }

  BenchHost host;
  std::string dir, footage;
  VQTex* tex = nullptr;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Sample(benchmark::State& state, int32_t filter) {
  Fixture& f = Shared();
  if (!f.Ready()) {
    state.SkipWithError("the engine did not render the footage");
    return;
  }
  f.tex->SetFilter(filter);
  ShadeContext sc;
  sc.duvw = Point3(1.0f / 256, 1.0f / 256, 0.0f);
  uint32_t seed = 1;
  sc.uvw = Point3(0.5f, 0.5f, 0.0f);
  float sum = f.tex->EvalColor(sc).r;  // builds the filter's tables outside the timing
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    sc.uvw = Point3(float(seed >> 8) / 16777216.0f, float(seed & 0xFFFF) / 65536.0f, 0.0f);
    AColor c = f.tex->EvalColor(sc);
    sum += c.r;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_SamplePlain(benchmark::State& state) { Sample(state, FILTER_NONE); }
void BM_SamplePyramid(benchmark::State& state) { Sample(state, FILTER_PYRAMIDAL); }
void BM_SampleSummedArea(benchmark::State& state) { Sample(state, FILTER_SUMMED_AREA); }

// A frame load: render through the engine, compose, build the bitmap.
void BM_FrameLoad(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.Ready()) {
    state.SkipWithError("the engine did not render the footage");
    return;
  }
  f.tex->SetFilter(FILTER_NONE);
  TimeValue t = 0;
  for (auto _ : state) {
    // Another host time each pass (outside the cached frame's validity)
    // that maps onto the footage's one frame.
    t = (t + 160) % 4800;
    f.tex->LoadFrame(t);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SamplePlain);
BENCHMARK(BM_SamplePyramid);
BENCHMARK(BM_SampleSummedArea);
BENCHMARK(BM_FrameLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
