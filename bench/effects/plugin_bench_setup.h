// What the plug-in host benchmarks share: a started engine whose plug-in
// folder links the given plug-ins, 1920x1080 footage, a project showing it
// with one whole-frame effect object, and that project rendered through
// VQ_GetFrame.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_render.h"
#include "project_writer.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace plugin_bench {

constexpr int kW = 1920, kH = 1080;

struct Setup {
  TempDir dir;
  bool ok = false;

  // paths: the plug-in files to link into the plug-in folder.
  explicit Setup(const std::vector<std::string>& paths) {
    setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
    if (!StartEngineForTest(dir, paths)) return;
    WriteWholeFile(dir.File("plate.tga"), NoisyTarga(kW, kH, 99));
    ok = true;
  }
  ~Setup() { VQ_Cleanup(); }

  // effect null: the frame alone; without footage the frame is the
  // document's background.
  std::vector<uint8_t> Project(const char* category, const char* effect, bool footage = true) {
    ProjectWriter w;
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    w.Header(h);
    if (footage) w.Footage(dir.File("plate.tga"));
    if (!effect) return w.Finish();
    int64_t object = w.BeginObject(effect, 0x100, 1000);
    int64_t oper = w.BeginChunk("OPER");
    w.Long(6);
    w.String(category);
    w.String(effect);
    for (int32_t v : {1, 0, 1, 0, 0, 0, 0}) w.Long(v);
    w.EndChunk(oper);
    w.EndObject(object);
    return w.Finish();
  }

  // The effect's project rendered at frame 0 for every iteration.
  void RenderFrames(benchmark::State& state, const char* category, const char* effect, bool footage = true) {
    if (!ok) {
      state.SkipWithError("engine did not start");
      return;
    }
    std::vector<uint8_t> bytes = Project(category, effect, footage);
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
};

}  // namespace plugin_bench
