// Feather, Expand and Contract on a 1920x1080 selection of a disc. Each
// operator is read from a project and applied to its document's active mask
// directly, the mask put back between runs outside the timing; the
// selection-alone entry renders the selecting project through the render
// API for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "document.h"
#include "object_node.h"
#include "selection_mask.h"
#include "operator.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Frame size; the disc tested by InDisc, centred at (900.5, 520.5) with radius 380, lies wholly
// inside it.
constexpr int kW = 1920, kH = 1080;

bool InDisc(int x, int y) {
  const double dx = x - 900.5, dy = y - 520.5;
  // The comparison is strict, so a pixel exactly on the circle counts as outside.
  return dx * dx + dy * dy < 380.0 * 380.0;
}

std::vector<uint8_t> DiscTarga() {
  // The start of an 18-byte Targa header: image type 2 at byte 2 (uncompressed true colour in the
  // Targa format) and zeros for the ID length, colour map and origin; width and height follow
  // little-endian, then 24 bits per pixel and descriptor 0x20 (top-left origin).
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0x20);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Grey 200 inside the disc and 40 outside, as three equal bytes per pixel.
      uint8_t v = InDisc(x, y) ? 200 : 40;
      t.insert(t.end(), {v, v, v});
    }
  return t;
}

void KeyChannel(ProjectWriter& w, int32_t object, std::vector<uint32_t> ids, double value) {
  ChannelRecordSpec r;
  // The path is ":" and the object's id, then each channel id after a "/".
  r.path = ":" + ChannelPathId(uint32_t(object));
  for (uint32_t id : ids) r.path += "/" + ChannelPathId(id);
  // A single key at time 0 holding the value.
  r.keys = {{0, value}};
  w.ChannelRecord(r);
}

struct Setup {
  TempDir dir;
  Setup() {
    // Overwrite flag 0: a ZEV_FORMATS_DIR already in the environment is kept.
    setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
    VQ_Initialize();
    WriteWholeFile(dir.File("disc.tga"), DiscTarga());
  }
};

Setup& Shared() {
  // Built once on first use, so the engine start and the Targa write happen once for every
  // benchmark, and the temporary directory lives until exit.
  static Setup setup;
  return setup;
}

// kind < 0: the selection alone.
std::vector<uint8_t> Project(int32_t kind, uint32_t channel, double value) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  w.Header(h);
  int64_t clip = w.BeginChunk("CLIP");
  ZevFileSpec* spec = MakeFileSpecZev(Shared().dir.File("disc.tga").c_str());
  WriteFileSpecZev(w.file(), spec, 0);
  FreeFileSpecZev(spec);
  w.EndChunk(clip);
  // The operator object (id 1000), with its kind in an OPER chunk and its one channel keyed, is
  // written before the selection object; Render takes the operator from the head of the document's
  // object list.
  if (kind >= 0) {
    int64_t object = w.BeginObject("Op", 0x100, 1000);
    int64_t oper = w.BeginChunk("OPER");
    w.Long(kind);
    w.EndChunk(oper);
    w.EndObject(object);
    KeyChannel(w, 1000, {channel}, value);
  }
  int64_t object = w.BeginObject("Select", 0x104, 1001);
  int64_t shap = w.BeginChunk("SHAP");
  for (int32_t v : {int32_t(SHAPE_FLOOD_FILL), 0, 1, 1}) w.Long(v);
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  w.Long(0);
  w.Long(0);
  // Writes a pad byte when this seek's result is odd.
  if (SeekFileZev(w.file(), 0, 1) & 1) w.Byte(0);
  w.Long(0);
  w.EndChunk(shap);
  w.EndObject(object);
  // The flood-fill point (900, 520) lies inside the disc, with tolerance 0.
  KeyChannel(w, 1001, {CHID_TRANSFORM, CHID_X_POSITION}, 900);
  KeyChannel(w, 1001, {CHID_TRANSFORM, CHID_Y_POSITION}, 520);
  KeyChannel(w, 1001, {CHID_TOLERANCE}, 0.0);
  return w.Finish();
}

void Render(benchmark::State& state, int32_t kind, uint32_t channel, double value) {
  std::vector<uint8_t> bytes = Project(kind, channel, value);
  void* project = VQ_ParseProject(bytes.data(), long(bytes.size()));
  // On failure, the benchmark is skipped before anything else is allocated.
  if (!project) {
    state.SkipWithError("the project did not load");
    return;
  }
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  if (kind < 0) {
    // The selection-alone case renders whole frames through the API, then frees the project and
    // returns without touching the operator path.
    for (auto _ : state) benchmark::DoNotOptimize(VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
    VQ_FreeDocument(project);
    return;
  }
  Document* doc = static_cast<LoadedProject*>(project)->main;
  ZevBitmap* target = AllocBitmapZev(kW, kH, 32);
  Document_MakeCurrent(doc);
  Operator* op = reinterpret_cast<ObjectNode*>(doc->objects.head)->op;
  // Any missing piece skips the benchmark but still falls through to the cleanup below.
  if (!target || !Document_EnsureBuffers(doc, target) || !Mask_EnsureActive() || !doc->activeMask || !op) {
    state.SkipWithError("no document to apply the operator to");
  } else {
    Operator_SetTime(op, 0.0);
    ZevBitmap* mask = doc->activeMask->bitmap;
    // height * rowBytes bytes, set one byte per pixel for x below width; any bytes past the width
    // stay 0.
    std::vector<uint8_t> disc(size_t(mask->height) * mask->rowBytes);
    for (int y = 0; y < mask->height; ++y)
      for (int x = 0; x < mask->width; ++x) disc[size_t(y) * mask->rowBytes + x] = InDisc(x, y) ? 255 : 0;
    for (auto _ : state) {
      // Restoring the mask is left untimed, so only Apply is measured, and every run starts from
      // the same disc even though Apply changes the mask.
      state.PauseTiming();
      std::memcpy(ZevPixel(mask, 0, 0), disc.data(), disc.size());
      state.ResumeTiming();
      benchmark::DoNotOptimize(op->Apply(0x7FFFFFFF));
    }
  }
  // The work buffers go with the target bitmap.
  if (doc->frameBuffer && doc->frameBuffer->work == target)
    Document_FreeWorkBuffers(doc);
  else
    FreeBitmapZev(target);
  // The project is freed last, after the target or the work buffers.
  VQ_FreeDocument(project);
}

// Kind -1 takes the selection-alone path; the channel and value are not used.
void BM_SelectionAlone(benchmark::State& s) { Render(s, -1, 0, 0); }
void BM_Feather10(benchmark::State& s) { Render(s, OPERATOR_FEATHER_SELECTION, CHID_FEATHER_PIXELS, 10); }
void BM_Expand5(benchmark::State& s) { Render(s, OPERATOR_EXPAND_SELECTION, CHID_SELECTION_RADIUS, 5); }
void BM_Expand50(benchmark::State& s) { Render(s, OPERATOR_EXPAND_SELECTION, CHID_SELECTION_RADIUS, 50); }
void BM_Contract5(benchmark::State& s) { Render(s, OPERATOR_CONTRACT_SELECTION, CHID_SELECTION_RADIUS, 5); }
void BM_Contract50(benchmark::State& s) { Render(s, OPERATOR_CONTRACT_SELECTION, CHID_SELECTION_RADIUS, 50); }

BENCHMARK(BM_SelectionAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Feather10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Expand5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Expand50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Contract5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Contract50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
