// GIF decode and LZW encode beside giflib on the same data, single thread.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <random>
#include <vector>

#include "gif_file.h"
#include "gif_lzw.h"
#include "zev_bitmap.h"

namespace {

// Indices with runs and noise, as a photograph reduced to 256 colours gives.
std::vector<uint8_t> Indices(int w, int h, int frame) {
  std::vector<uint8_t> idx(size_t(w) * h);
  // A fixed seed per frame makes each frame's noise repeatable from run to run.
  std::mt19937 rng(uint32_t(frame + 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each index is (column band of 16, shifted 3 pixels per frame, plus row band of 24) times
      // 9, with noise 0..4 added when a draw is divisible by 8; frame 0 at x=40, y=50 without
      // noise gives (2 + 2) * 9 = 36.
      int v = ((x + frame * 3) / 16 + y / 24) * 9 + (rng() % 8 == 0 ? int(rng() % 5) : 0);
      // Large images overflow a byte and wrap here; at x=4095, y=4095 with no noise, (255 + 170) *
      // 9 = 3825, and 3825 & 0xFF = 241.
      idx[size_t(y) * w + x] = uint8_t(v & 0xFF);
    }
  return idx;
}

ColorTableRGB Palette() {
  std::vector<uint8_t> rgb;
  // Entry i is red i, green i * 7 cut to a byte, blue 255 - i.
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)});
  return ColorTableRGB(rgb.data(), 256, ColorTableRGB::kTriples, 255);
}

// A GIF of frames of w x h, written with our model.
std::vector<uint8_t> MakeGif(int w, int h, int frames) {
  Header header;
  header.Build("89a");
  LogicalScreen screen;
  ColorTableRGB palette = Palette();
  screen.Build(w, h, 0, 0, 0, &palette);
  Data blocks;
  uint8_t map[256];
  // An identity table: index i maps to i.
  for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> idx = Indices(w, h, f);
    DataSubBlockChain chain;
    LZW_Encode(9, map, idx.data(), idx.size(), &chain);
    GraphicControlExtension control;
    control.Build(0x04, 4, 0);
    ImageDescriptor d;
    d.Build(0, 0, w, h, 0, nullptr);
    // Frame IDs start at 1, matching OursDecode, which asks for frames 1 to FrameCount.
    blocks.Append(std::unique_ptr<Extension>(new ImageExtension(control, d, 8, std::move(chain), f + 1)));
  }
  GIF gif(header, screen, std::move(blocks));
  return gif.Serialise();
}

struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  // What remains of the buffer; n is clipped to it, so a read near the end returns fewer bytes,
  // and 0 once the end is reached.
  size_t left = r->bytes->size() - r->at;
  size_t take = size_t(n) < left ? size_t(n) : left;
  std::memcpy(out, r->bytes->data() + r->at, take);
  r->at += take;
  return int(take);
}

// giflib: decode every frame and lay it onto a 32-bit canvas.
void GiflibDecode(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* canvas) {
  MemoryReader reader{&bytes, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, ReadMemory, &err);
  // Any failure aborts the program rather than timing a partial decode.
  if (!gif || DGifSlurp(gif) != GIF_OK) std::abort();
  canvas->resize(size_t(gif->SWidth) * gif->SHeight * 4);
  const ColorMapObject* map = gif->SColorMap;
  uint8_t colours[256][4];
  for (int i = 0; i < 256; ++i) {
    // Indices at or beyond the map's ColorCount fall back to entry 0, so every index 0..255 has a
    // defined colour.
    const GifColorType& c = map->Colors[i < map->ColorCount ? i : 0];
    // Each canvas pixel is written as four bytes in the order 255, red, green, blue.
    colours[i][0] = 255;
    colours[i][1] = c.Red;
    colours[i][2] = c.Green;
    colours[i][3] = c.Blue;
  }
  for (int f = 0; f < gif->ImageCount; ++f) {
    const SavedImage& im = gif->SavedImages[f];
    size_t n = size_t(im.ImageDesc.Width) * im.ImageDesc.Height;
    uint8_t* out = canvas->data();
    // Every frame is laid from the canvas origin at its own width and height, each one overwriting
    // the last.
    for (size_t i = 0; i < n; ++i) std::memcpy(out + i * 4, colours[im.RasterBits[i]], 4);
  }
  DGifCloseFile(gif, &err);
}

void OursDecode(const std::vector<uint8_t>& bytes, ZevBitmap* bm) {
  GIF gif;
  if (!gif.LoadFromMemory(bytes.data(), bytes.size())) std::abort();
  // Frames are decoded in order into the same bitmap.
  for (int f = 1; f <= gif.FrameCount(); ++f) gif.GetFrameByID(f, nullptr, bm);
}

void BM_DecodeLarge_Ours(benchmark::State& state) {
  // Static, so the GIF is built once, on first use and outside the timed loop.
  static const std::vector<uint8_t> bytes = MakeGif(4096, 4096, 1);
  ZevBitmap* bm = AllocBitmapZev(4096, 4096, 32);
  FillBitmapZev(bm, 0);  // the caller's bitmap is in use already
  for (auto _ : state) OursDecode(bytes, bm);
  FreeBitmapZev(bm);
  // Items are pixels: one 4096 x 4096 frame per iteration.
  state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}

void BM_DecodeLarge_Giflib(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = MakeGif(4096, 4096, 1);
  std::vector<uint8_t> canvas(size_t(4096) * 4096 * 4);
  for (auto _ : state) GiflibDecode(bytes, &canvas);
  state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}

void BM_DecodeAnimation_Ours(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = MakeGif(640, 480, 200);
  ZevBitmap* bm = AllocBitmapZev(640, 480, 32);
  FillBitmapZev(bm, 0);
  for (auto _ : state) OursDecode(bytes, bm);
  FreeBitmapZev(bm);
  // 200 frames of 640 x 480, or 61,440,000 pixels per iteration.
  state.SetItemsProcessed(state.iterations() * 640 * 480 * 200);
}

void BM_DecodeAnimation_Giflib(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = MakeGif(640, 480, 200);
  std::vector<uint8_t> canvas(size_t(640) * 480 * 4);
  for (auto _ : state) GiflibDecode(bytes, &canvas);
  state.SetItemsProcessed(state.iterations() * 640 * 480 * 200);
}

void BM_Encode_Ours(benchmark::State& state) {
  static const std::vector<uint8_t> idx = Indices(4096, 4096, 0);
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
  for (auto _ : state) {
    DataSubBlockChain chain;
    LZW_Encode(9, map, idx.data(), idx.size(), &chain);
    // Using the chain's size keeps the encode from being optimised away.
    benchmark::DoNotOptimize(chain.Size());
  }
  state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}

int WriteMemory(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  // Appends every block giflib writes and reports the whole count as written.
  out->insert(out->end(), data, data + n);
  return n;
}

void BM_Encode_Giflib(benchmark::State& state) {
  static const std::vector<uint8_t> idx = Indices(4096, 4096, 0);
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i) colours[size_t(i)] = GifColorType{uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)};
  for (auto _ : state) {
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &err);
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutScreenDesc(gif, 4096, 4096, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, 4096, 4096, false, nullptr);
    // Fed one row of 4096 indices at a time; const_cast is used because EGifPutLine takes a
    // pointer to non-const.
    for (int y = 0; y < 4096; ++y) EGifPutLine(gif, const_cast<GifPixelType*>(idx.data()) + size_t(y) * 4096, 4096);
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations() * 4096 * 4096);
}

}  // namespace

// Each benchmark runs for at least 2 seconds.
BENCHMARK(BM_DecodeLarge_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeLarge_Giflib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAnimation_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAnimation_Giflib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Encode_Giflib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
