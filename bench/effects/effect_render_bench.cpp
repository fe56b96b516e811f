// A whole-frame Gaussian blur object (Radius 10) on 1920x1080 footage,
// rendered through VQ_GetFrame, against the module test host's blur of the
// same frame; each on one processor and on all of them.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "effect_test_host.h"
#include "engine_render.h"
#include "project_writer.h"
#include "registry.h"
#include "render_api.h"
#include "shape.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 1920, kH = 1080;

double CpuMs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall time alone says little on a shared machine, so each run also reports
// per frame the CPU time of all threads ("all_cpu_ms") and an estimate of
// the part only the main thread ran ("serial_ms": its CPU time less the
// share of the other threads' time that one of the n workers gets).
class CpuMeter {
 public:
  CpuMeter() : all_(CpuMs(CLOCK_PROCESS_CPUTIME_ID)), main_(CpuMs(CLOCK_THREAD_CPUTIME_ID)) {}
  void Report(benchmark::State& state, int processors) const {
    const double frames = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    const double all = (CpuMs(CLOCK_PROCESS_CPUTIME_ID) - all_) / frames;
    const double main = (CpuMs(CLOCK_THREAD_CPUTIME_ID) - main_) / frames;
    const double serial = processors > 1 ? main - (all - main) / (processors - 1) : main;
    state.counters["all_cpu_ms"] = all;
    state.counters["serial_ms"] = serial > 0 ? serial : 0;
  }

 private:
  double all_, main_;
};

struct Setup {
  TempDir dir;
  std::vector<uint8_t> project;
  std::vector<uint8_t> frame;  // the footage as the engine renders it
  bool ok = false;

  Setup() {
    setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
    if (!StartEngineForTest(dir, {VQ_PROGRAM_DIR "/plugins/sofrane.tfx"})) return;
    WriteWholeFile(dir.File("plate.tga"), NoisyTarga(kW, kH, 99));
    frame = Render(Write(false));
    project = Write(true);
    ok = true;
  }
  ~Setup() { VQ_Cleanup(); }

  std::vector<uint8_t> Write(bool withBlur) {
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
    if (withBlur) {
      int64_t object = w.BeginObject("Blur", 0x100, 1000);
      int64_t oper = w.BeginChunk("OPER");
      w.Long(6);
      w.String("Blur/Sharpen");
      w.String("Gaussian Blur...");
      for (int32_t v : {1, 1, 1, 0, 0, 0, 0}) w.Long(v);
      w.EndChunk(oper);
      w.EndObject(object);
      ChannelRecordSpec r;
      r.path = ":" + ChannelPathId(1000) + "/Radius";
      r.keys = {{0, 10.0}};
      w.ChannelRecord(r);
    }
    return w.Finish();
  }

  static std::vector<uint8_t> Render(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    if (!loaded) return pixels;
    VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
    VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL);
    VQ_FreeDocument(loaded);
    return pixels;
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_BlurObjectThroughGetFrame(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  SetProcessorsZev(int(state.range(0)));
  std::vector<uint8_t> bytes = s.project;
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  CpuMeter meter;
  for (auto _ : state) VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL);
  meter.Report(state, int(state.range(0)));
  VQ_FreeDocument(loaded);
  SetProcessorsZev(0);
}

void BM_BlurThroughTestHost(benchmark::State& state) {
  Setup& s = Shared();
  LoadedEffectModule m;
  std::string error;
  if (!s.ok || !LoadEffectModule(VQ_PROGRAM_DIR "/plugins/sofrane.tfx", &m, &error)) {
    state.SkipWithError("no module");
    return;
  }
  SetProcessorsZev(int(state.range(0)));
  ZevBitmap* src = AllocBitmapZev(kW, kH, 32);
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  for (int y = 0; y < kH; ++y) std::memcpy(ZevPixel(src, 0, y), &s.frame[size_t(y) * kW * 4], kW * 4);
  {
    EffectInstance fx(m.entry, 0, 0, ZevRect{0, 0, kW, kH});
    fx.Set("Radius", 10.0);
    EffectInstance::Report report;
    CpuMeter meter;
    for (auto _ : state) fx.RunFrame({src, dst}, &report);
    meter.Report(state, int(state.range(0)));
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  SetProcessorsZev(0);
  UnloadEffectModule(&m);
}

// Argument: processors.
BENCHMARK(BM_BlurObjectThroughGetFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurThroughTestHost)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
