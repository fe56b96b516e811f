// VQ_GetFrame of a footage-only document: 1920x1080 footage rendered at its
// own size and at 1280x720; beside it, the same file read and decoded by the
// Targa codec alone, without the engine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render_api.h"
#include "targa_codec.h"
#include "zev_bitmap.h"
#include "zev_file.h"

namespace {

// A 32-bit uncompressed Targa file of a gradient, top row first.
std::string MakeFootage() {
  const int w = 1920, h = 1080;
  char path[] = "/tmp/vq_render_benchXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::string();
  close(fd);
  std::string file = std::string(path) + ".tga";
  std::rename(path, file.c_str());
  std::vector<unsigned char> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, w & 0xFF, w >> 8, h & 0xFF, h >> 8, 32, 0x28};
  out.reserve(out.size() + size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      out.push_back((unsigned char)(x + y));
      out.push_back((unsigned char)(y * 255 / h));
      out.push_back((unsigned char)(x * 255 / w));
      out.push_back((unsigned char)(x & 1 ? 255 : 200));
    }
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return std::string();
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  return file;
}

void BM_FootageFrame(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::string footage = MakeFootage();
  if (footage.empty() || !VQ_Initialize()) {
    state.SkipWithError("setup failed");
    return;
  }
  void* project = VQ_LoadProject(&footage[0]);
  if (!project) {
    state.SkipWithError("the footage did not load");
  } else {
    std::vector<unsigned char> pixels(size_t(w) * h * 4);
    VQBitmapDesc desc{w, h, 32, w * 4, pixels.data()};
    for (auto _ : state) {
      if (!VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL)) state.SkipWithError("render failed");
      benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    VQ_FreeDocument(project);
  }
  VQ_Cleanup();
  std::remove(footage.c_str());
}
BENCHMARK(BM_FootageFrame)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The frame alone: the footage file opened, its header read and its pixels
// decoded into a bitmap of its size, as the format module reads a frame.
void BM_FootageDecodeAlone(benchmark::State& state) {
  std::string footage = MakeFootage();
  ZevBitmap* bm = footage.empty() ? nullptr : AllocBitmapZev(1920, 1080, 32);
  if (!bm) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    ZevFileInfo* f = OpenFileZev(footage.c_str(), ZEV_READ);
    TargaHeader h;
    TargaColorMap map;
    const int ok = f && Targa_ReadHeader(f, &h, &map) && Targa_DecodePixels(f, h, map, bm);
    Targa_FreeColorMap(&map);
    if (f) CloseFileZev(f);
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bm->data);
  }
  FreeBitmapZev(bm);
  std::remove(footage.c_str());
}
BENCHMARK(BM_FootageDecodeAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
