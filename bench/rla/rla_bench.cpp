// Reading and writing a 4096 x 4096 RLA image in memory, with and without
// G-buffer planes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "rla_codec.h"
#include "zev_bitmap.h"
#include "zev_file.h"
#include "zev_gbuffer.h"
#include "zev_memory.h"

namespace {

constexpr int kSize = 4096;
// The G-buffer letters of the bench file and their byte planes.
constexpr const char* kLetters = "ZEONC";
constexpr int kPlanes = 4 + 1 + 2 + 4 + 1;

// Footage-like pixels: smooth gradients with flat areas and some noise, so
// that both run and literal packets occur.
ZevBitmap* MakeImage() {
  ZevBitmap* bm = AllocBitmapZev(kSize, kSize, 32);
  std::mt19937 rng(1);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = ZevPixel(bm, x, y);
      bool flat = ((x >> 6) + (y >> 6)) % 3 == 0;
      p[0] = flat ? 255 : uint8_t(x >> 4);
      p[1] = flat ? 20 : uint8_t((x + y) >> 5);
      p[2] = flat ? 40 : uint8_t(y >> 4);
      p[3] = flat ? 60 : uint8_t(rng() & 0x0F);
    }
  return bm;
}

// The plane value of G-buffer plane k at (x, y): depth and normals vary
// smoothly, ids are flat per block.
uint8_t PlaneValue(int k, int x, int y) {
  switch (k) {
    case 0: return 0x42;
    case 1: return uint8_t(y >> 5);
    case 2: return uint8_t(x >> 4);
    case 3: return uint8_t(x);
    case 4: return uint8_t((x >> 7) + (y >> 7));
    case 5: return 0;
    case 6: return uint8_t((x >> 8) * 16 + (y >> 8));
    default: return k == kPlanes - 1 ? 255 : uint8_t((x ^ y) >> 3);
  }
}

// Bytes a file of kSize rows of this many records may need.
size_t FileBound(int records) { return kRlaHeaderSize + 4 * size_t(kSize) + size_t(kSize) * records * (2 + RLA_EncodedBound(kSize)); }

// A whole file into out (at least FileBound bytes): the writer's colour and
// matte scanlines, and with G-buffers the planes of kLetters after them.
// Answers the file's length.
size_t WriteFile(const ZevBitmap* bm, bool gbuffers, uint8_t* out) {
  RlaHeader h;
  RLA_MakeHeader(&h, kSize, kSize, true, 1.0, "bench.rla", tm{});
  if (gbuffers) {
    std::memset(h.program, 0, sizeof h.program);
    std::strcpy(h.program, "Tessaly (ZEONC)");
  }
  RLA_FormatHeader(h, out);
  std::vector<uint8_t> plane(kSize);
  uint8_t* o = out + kRlaHeaderSize + 4 * size_t(kSize);
  auto put = [&](const uint8_t* values, int step) {
    int n = RLA_EncodeChannel(values, step, kSize, o + 2);
    o[0] = uint8_t(n >> 8), o[1] = uint8_t(n);
    o += 2 + n;
  };
  for (int r = 0; r < kSize; ++r) {
    const size_t pos = size_t(o - out);
    uint8_t* e = out + kRlaHeaderSize + 4 * size_t(kSize - 1 - r);
    e[0] = uint8_t(pos >> 24), e[1] = uint8_t(pos >> 16), e[2] = uint8_t(pos >> 8), e[3] = uint8_t(pos);
    const uint8_t* row = ZevPixel(bm, 0, r);
    for (int c : {1, 2, 3, 0}) put(row + c, 4);
    for (int k = 0; gbuffers && k < kPlanes; ++k) {
      for (int x = 0; x < kSize; ++x) plane[size_t(x)] = PlaneValue(k, x, r);
      put(plane.data(), 1);
    }
  }
  return size_t(o - out);
}

// Space for a file; left uncleared so that only the pages written are used.
struct FileSpace {
  explicit FileSpace(size_t size) : data(static_cast<uint8_t*>(AllocMemoryZev(size, 0))) {}
  ~FileSpace() { FreeMemoryZev(data); }
  uint8_t* data;
};

std::vector<uint8_t> MakeFile(const ZevBitmap* bm, bool gbuffers) {
  FileSpace space(FileBound(4 + (gbuffers ? kPlanes : 0)));
  size_t n = WriteFile(bm, gbuffers, space.data);
  return std::vector<uint8_t>(space.data, space.data + n);
}

void BM_WriteRla(benchmark::State& state) {
  ZevBitmap* bm = MakeImage();
  const bool matte = state.range(0) != 0;
  std::vector<uint8_t> space(kRlaHeaderSize + 4 * size_t(kSize) + size_t(kSize) * 4 * (2 + RLA_EncodedBound(kSize)));
  RlaWriteParams params = {};
  params.matte = matte;
  params.pixelAspect = 1.0;
  params.name = "bench.rla";
  for (auto _ : state) {
    ZevFileInfo* f = OpenFileinMemoryZev(space.data(), int64_t(space.size()), ZEV_READWRITE);
    if (!RLA_WriteImage(f, bm, params)) state.SkipWithError("write failed");
    CloseFileZev(f);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
  FreeBitmapZev(bm);
}
BENCHMARK(BM_WriteRla)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteRlaWithGBuffers(benchmark::State& state) {
  ZevBitmap* bm = MakeImage();
  FileSpace space(FileBound(4 + kPlanes));
  for (auto _ : state) benchmark::DoNotOptimize(WriteFile(bm, true, space.data));
  state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
  FreeBitmapZev(bm);
}
BENCHMARK(BM_WriteRlaWithGBuffers)->Unit(benchmark::kMillisecond);

void BM_ReadRla(benchmark::State& state) {
  ZevBitmap* bm = MakeImage();
  std::vector<uint8_t> file = MakeFile(bm, state.range(0) != 0);
  for (auto _ : state) {
    ZevFileInfo* f = OpenFileinMemoryZev(file.data(), int64_t(file.size()), ZEV_READ);
    if (!RLA_ReadImage(f, bm)) state.SkipWithError("read failed");
    CloseFileZev(f);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
  FreeBitmapZev(bm);
}
BENCHMARK(BM_ReadRla)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadRlaGBuffers(benchmark::State& state) {
  ZevBitmap* bm = MakeImage();
  std::vector<uint8_t> file = MakeFile(bm, true);
  FreeBitmapZev(bm);
  const uint32_t channels = GB_Z | GB_MATERIAL | GB_OBJECT | GB_NORMAL | GB_COVERAGE;
  ZevGBufferArray array = {};
  // The first read allocates the channels; later ones reuse them, as the
  // clip layer's caller does frame after frame.
  ZevFileInfo* first = OpenFileinMemoryZev(file.data(), int64_t(file.size()), ZEV_READ);
  RLA_ReadGBuffers(first, channels, channels, &array);
  CloseFileZev(first);
  for (auto _ : state) {
    ZevFileInfo* f = OpenFileinMemoryZev(file.data(), int64_t(file.size()), ZEV_READ);
    if (!RLA_ReadGBuffers(f, channels, channels, &array)) state.SkipWithError("read failed");
    CloseFileZev(f);
  }
  FreeGBufferArrayZev(&array);
  state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_ReadRlaGBuffers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
