// Reading and writing a 4096 x 4096 Targa image, uncompressed and
// run-length encoded, through memory files so that the disk does not count.
#include <benchmark/benchmark.h>

#include <vector>

#include "targa_codec.h"
#include "zev_bitmap.h"
#include "zev_file.h"

namespace {

// Side of the square test image; the throughput figures below take four bytes per pixel of it,
// 4096 * 4096 * 4 = 67,108,864 bytes per iteration.
constexpr int kSize = 4096;

// Footage-like content: smooth gradients with flat areas, so that
// run-length encoding has both runs and raw stretches to handle.
ZevBitmap* MakeImage() {
  ZevBitmap* bm = AllocBitmapZev(kSize, kSize, 32);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = ZevPixel(bm, x, y);
      // (x >> 6) + (y >> 6) numbers the 64-pixel tiles by diagonal, and every third diagonal is
      // flat; tile (0,0) sums to 0 and is flat, while tiles (1,0) and (0,1) sum to 1 and carry
      // gradients.
      bool flat = ((x >> 6) + (y >> 6)) % 3 == 0;
      // Byte 0 is 255 in every pixel, whether flat or not.
      p[0] = 255;
      p[1] = flat ? 200 : uint8_t(x);
      p[2] = flat ? 30 : uint8_t(y);
      p[3] = flat ? 90 : uint8_t(x ^ y);
    }
  return bm;
}

std::vector<uint8_t> Encode(const ZevBitmap* bm, int compress) {
  // Twice the raw pixel data plus 64 bytes.
  std::vector<uint8_t> out(size_t(kSize) * kSize * 8 + 64);
  ZevFileInfo* f = OpenFileinMemoryZev(out.data(), int64_t(out.size()), ZEV_READWRITE);
  Targa_WriteImage(f, bm, 4, compress);
  // After writing, the memory file's position is the number of bytes written, so the vector is cut
  // to exactly the encoded file.
  out.resize(size_t(f->position));
  CloseFileZev(f);
  return out;
}

void BM_TargaWrite(benchmark::State& state) {
  int compress = int(state.range(0));
  ZevBitmap* bm = MakeImage();
  // Allocated once outside the timed loop; each iteration reopens the same memory over it.
  std::vector<uint8_t> out(size_t(kSize) * kSize * 8 + 64);
  for (auto _ : state) {
    ZevFileInfo* f = OpenFileinMemoryZev(out.data(), int64_t(out.size()), ZEV_READWRITE);
    benchmark::DoNotOptimize(Targa_WriteImage(f, bm, 4, compress));
    CloseFileZev(f);
  }
  // Counts raw pixel bytes rather than encoded size, so the uncompressed and run-length cases are
  // compared on the same work.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
  FreeBitmapZev(bm);
}

void BM_TargaRead(benchmark::State& state) {
  ZevBitmap* bm = MakeImage();
  // Encoded once with the same compress argument, so each read case decodes a file of its own
  // kind.
  std::vector<uint8_t> file = Encode(bm, int(state.range(0)));
  for (auto _ : state) {
    ZevFileInfo* f = OpenFileinMemoryZev(file.data(), int64_t(file.size()), ZEV_READ);
    TargaHeader h;
    TargaColorMap map;
    Targa_ReadHeader(f, &h, &map);
    // The bitmap that made the image is reused as the destination in every iteration.
    benchmark::DoNotOptimize(Targa_DecodePixels(f, h, map, bm));
    // Freed in every iteration, after Targa_ReadHeader has filled it.
    Targa_FreeColorMap(&map);
    CloseFileZev(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
  FreeBitmapZev(bm);
}

}  // namespace

BENCHMARK(BM_TargaWrite)->Arg(0)->Arg(1)->ArgName("rle")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRead)->Arg(0)->Arg(1)->ArgName("rle")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
