// VQ_ParseProject of a generated project with 10,000 keys (100 objects, a
// channel record of 100 keys each), and VQ_GetFrame of 100 rectangle
// objects at 1920x1080, without and with effect layers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "project_elements.h"
#include "render_api.h"
#include "stub_kinds.h"
#include "zev_file.h"
#include "zev_mp.h"

namespace {

// Writes a project into an 8 MiB in-memory buffer through the file layer. The constructor puts the
// KROB tag and a zero word first. Begin puts a tag and a zero placeholder and returns the
// placeholder's offset, and End hands that offset to Chunk_End. Each Begin therefore needs its own
// End, innermost first.
class Builder {
 public:
  Builder() : buffer_(8 << 20), file_(OpenFileinMemoryZev(buffer_.data(), int64_t(buffer_.size()), ZEV_READWRITE)) {
    File_PutRawLong(file_, MakeTag("KROB"));
    File_PutLong(file_, 0);
  }
  ~Builder() { CloseFileZev(file_); }
  int64_t Begin(const char (&tag)[5]) {
    File_PutRawLong(file_, MakeTag(tag));
    int64_t at = SeekFileZev(file_, 0, 1);
    File_PutLong(file_, 0);
    return at;
  }
  void End(int64_t at) { Chunk_End(file_, at); }
  void Long(int32_t v) { File_PutLong(file_, v); }
  ZevFileInfo* f() { return file_; }
  // Copies the buffer only up to the current write position, so the unused rest of the 8 MiB is
  // not part of the project.
  std::vector<uint8_t> Bytes() {
    int64_t end = SeekFileZev(file_, 0, 1);
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + end);
  }
  void Header(int width, int height) {
    int64_t at = Begin("DHDR");
    // 98 words (392 bytes), zero except the fields set below by byte offset; width and height go
    // at offsets 76 and 80.
    std::vector<int32_t> words(392 / 4, 0);
    words[0] = 2, words[1] = 11;
    words[76 / 4] = width, words[80 / 4] = height, words[84 / 4] = 100, words[104 / 4] = 99;
    words[128 / 4] = 99, words[132 / 4] = 30 << 16, words[136 / 4] = 30 << 16;
    words[164 / 4] = 1 << 16, words[188 / 4] = 99, words[220 / 4] = 1 << 16, words[268 / 4] = 99;
    for (int32_t w : words) Long(w);
    End(at);
  }
  void Rect(int32_t id, int x, int y, int w, int h, uint32_t color, int extras) {
    int64_t at = Begin("OBJT");
    File_PutString(file_, "Rect");
    File_PutByte(file_, 0);
    Long(0x100);
    Long(id);
    // The SHAP chunk is nested inside the OBJT chunk and must end before it.
    int64_t shape = Begin("SHAP");
    for (int32_t v : {0, 0, x, y, w, h, int32_t(color)}) Long(v);
    File_PutDouble(file_, 0.5);
    Long(extras);
    End(shape);
    End(at);
  }
  void Keys(int32_t id, int count) {
    int64_t at = Begin("CHNL");
    std::string path = ":\x01" + std::to_string(id);
    File_PutString(file_, path.c_str());
    Long(1 | 8);
    for (int k = 0; k < count; ++k) {
      Long(k);
      // Frame k holds 0.125k - 3.5, so 100 keys run from -3.5 at frame 0 to 8.875 at frame 99.
      File_PutDouble(file_, 0.125 * k - 3.5);
    }
    End(at);
  }

 private:
  // Declared before file_, so the buffer is built before the constructor opens the file on its
  // data.
  std::vector<uint8_t> buffer_;
  ZevFileInfo* file_;
};

std::vector<uint8_t> Project(int width, int height, int extras, bool keys) {
  Builder b;
  b.Header(width, height);
  for (int i = 0; i < 100; ++i) {
    // The moduli keep each 200x150 rectangle inside the frame. At 640x480, object 3 sits at x =
    // 591 % 440 = 151 and y = 339 % 330 = 9.
    int x = (i * 197) % (width - 200), y = (i * 113) % (height - 150);
    // The colour is opaque alpha plus the top 24 bits of i times 2654435761, wrapped to 32 bits,
    // in the low three bytes.
    b.Rect(1000 + i, x, y, 200, 150, 0xFF000000u | uint32_t(i * 2654435761u >> 8), extras);
    if (keys) b.Keys(1000 + i, 100);
  }
  return b.Bytes();
}

struct Engine {
  Engine() {
    VQ_Initialize();
    InstallStubKinds();
  }
  ~Engine() { VQ_Cleanup(); }
};

void BM_ParseProjectWith10000Keys(benchmark::State& state) {
  // Initialized and cleaned up once per benchmark run, around all of its iterations.
  Engine engine;
  std::vector<uint8_t> bytes = Project(640, 480, 0, true);
  for (auto _ : state) {
    void* project = VQ_ParseProject(bytes.data(), long(bytes.size()));
    if (!project) state.SkipWithError("the project did not load");
    VQ_FreeDocument(project);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ParseProjectWith10000Keys)->Unit(benchmark::kMillisecond);

void BM_Frame100Objects1080p(benchmark::State& state) {
  Engine engine;
  std::vector<uint8_t> bytes = Project(1920, 1080, int(state.range(0)), false);
  void* project = VQ_ParseProject(bytes.data(), long(bytes.size()));
  if (!project) {
    state.SkipWithError("the project did not load");
    return;
  }
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  VQBitmapDesc desc{1920, 1080, 32, 1920 * 4, pixels.data()};
  // range(1) picks the processor count, which is reset to 0 after the loop.
  SetProcessorsZev(int(state.range(1)));
  // One frame first: the working buffers it allocates are kept for the next
  // frames of the same size, which are what is timed.
  VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL);
  StubLog().clear();
  for (auto _ : state) {
    if (!VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL)) state.SkipWithError("the frame did not render");
    // The stub log is emptied after every frame so it does not build up over the iterations.
    StubLog().clear();
  }
  SetProcessorsZev(0);
  VQ_FreeDocument(project);
}

// The peer of the layered frame: a hundred memcpys of a 1920x1080 frame.
void BM_Frame100Memcpys(benchmark::State& state) {
  std::vector<uint8_t> a(size_t(1920) * 1080 * 4, 1), b(a.size());
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      std::memcpy(b.data(), a.data(), a.size());
      // Keeps the compiler from dropping copies whose result is never read.
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_Frame100Memcpys)->Unit(benchmark::kMillisecond)->UseRealTime();
// 0: plain rectangles; STUB_EFFECT: each on its own layer, composited.
// Second argument: processors (0: all).
BENCHMARK(BM_Frame100Objects1080p)->ArgsProduct({{0, STUB_EFFECT}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
