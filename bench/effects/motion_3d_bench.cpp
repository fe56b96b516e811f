// The motion blurs and the 3D post effects on a partly transparent
// 1920x1080 frame with a depth, object ID and coverage channel, on one
// processor and on all of them. compare_motion_3d.py times OpenCV's
// counterparts on the same size: 25 cv2.remap passes (the Pan and Dolly
// blurs at quality 1), cv2.boxFilter at the same reach (the depth-of-field
// box at full defocus) and cv2.sepFilter2D with the glow's taps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "effect_test_host.h"
#include "zev_gbuffer.h"
#include "zev_mp.h"

namespace {

constexpr int kW = 1920, kH = 1080;

ZevBitmap* Frame() {
  ZevBitmap* bm = AllocBitmapZev(kW, kH, 32);
  uint32_t s = 12345;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = ZevPixel(bm, x, y);
      p[0] = (x / 240 + y / 270) % 3 == 0 ? 0 : (x / 240) % 2 ? 255 : uint8_t(s >> 24);
      p[1] = uint8_t(x);
      p[2] = uint8_t(y);
      p[3] = uint8_t(s >> 16);
    }
  return bm;
}

// Depth at `far` everywhere but a band of nearer objects; object 7 in a
// grid of discs; coverage full but at the discs' rims.
void Channels(ZevGBufferArray* g, float far) {
  ZevGBuffer* z = AllocGBufferZev(kW, kH, GBF_FLOAT);
  ZevGBuffer* object = AllocGBufferZev(kW, kH, GBF_SHORT);
  ZevGBuffer* coverage = AllocGBufferZev(kW, kH, GBF_BYTE);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float v = y > 400 && y < 600 ? far * 0.6f : far;
      std::memcpy(z->data + size_t(y) * z->rowBytes + size_t(x) * 4, &v, 4);
      int dx = x % 160 - 80, dy = y % 160 - 80, d2 = dx * dx + dy * dy;
      uint16_t id = d2 < 50 * 50 ? 7 : 3;
      std::memcpy(object->data + size_t(y) * object->rowBytes + size_t(x) * 2, &id, 2);
      coverage->data[size_t(y) * coverage->rowBytes + x] = d2 > 48 * 48 && d2 < 50 * 50 ? 128 : 255;
    }
  g->channel[0] = z;
  g->channel[2] = object;
  g->channel[6] = coverage;
}

void RunEffect(benchmark::State& state, const char* module, int32_t entry,
               const std::map<std::string, double>& values, float far = -40.0f) {
  LoadedEffectModule m;
  std::string error;
  if (!LoadEffectModule(std::string(VQ_PROGRAM_DIR) + "/plugins/" + module + ".tfx", &m, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetProcessorsZev(int(state.range(0)));
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  ZevGBufferArray g = {};
  Channels(&g, far);
  {
    EffectInstance fx(m.entry, entry, HOSTCAP_GBUFFERS, ZevRect{0, 0, kW, kH});
    for (auto& [name, v] : values) fx.Set(name, v);
    EffectInstance::Frame frame{src, dst};
    frame.gbuffers = &g;
    EffectInstance::Report report;
    for (auto _ : state) fx.RunFrame(frame, &report);
    if (report.failedRenders) state.SkipWithError("a band failed");
  }
  FreeGBufferArrayZev(&g);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  SetProcessorsZev(0);
  UnloadEffectModule(&m);
}

// Argument: processors (0: all).
void BM_PanBlur(benchmark::State& s) { RunEffect(s, "tarvello", 2, {{"Amount", 40}, {"Quality", 1}, {"Angle", 0.5}}); }
void BM_DollyBlur(benchmark::State& s) { RunEffect(s, "tarvello", 0, {{"Amount", 0.2}, {"Quality", 1}}); }
void BM_RollBlur(benchmark::State& s) { RunEffect(s, "tarvello", 1, {{"Amount", 0.1}, {"Quality", 1}}); }
// Z at twice the focused plane's distance: every box reaches the full radius.
void BM_DepthOfFieldBox8(benchmark::State& s) {
  RunEffect(s, "penquist", 0, {{"Maximum Radius", 8}, {"Focused Plane", -20}}, -40.0f);
}
void BM_DepthOfFieldBox64(benchmark::State& s) {
  RunEffect(s, "penquist", 0, {{"Maximum Radius", 64}, {"Focused Plane", -20}}, -40.0f);
}
void BM_DepthOfFieldScatter(benchmark::State& s) {
  RunEffect(s, "penquist", 0, {{"Maximum Radius", 2}, {"Focused Plane", -20}, {"Blur Type", 2}}, -40.0f);
}
void BM_Glow10(benchmark::State& s) { RunEffect(s, "corvasse", 0, {{"Radius", 10}, {"Object ID", 7}}); }
void BM_LensFlare(benchmark::State& s) { RunEffect(s, "brisolan", 0, {{"Strength", 0.6}, {"Edge Feather", 4}}); }
void BM_Fog(benchmark::State& s) {
  RunEffect(s, "hestrine", 0, {{"Falloff Distance", 5}, {"Fog thickness", 60}, {"Correct edges", 1}});
}

BENCHMARK(BM_PanBlur)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DollyBlur)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollBlur)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthOfFieldBox8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthOfFieldBox64)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthOfFieldScatter)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Glow10)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LensFlare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fog)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
