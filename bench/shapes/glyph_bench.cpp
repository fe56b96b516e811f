// Glyphs: parsing a project of 1,000 glyphs (each outline made from the font
// while the project is read) beside FreeType loading and decomposing the same
// glyphs from one face, and freeing that project on its own; drawing 200 anti-aliased glyphs at size 48 into a
// 1920x1080 frame through the render API, on one processor, beside
// FT_Outline_Render of the same outlines into a byte buffer.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "channel.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "shape_record_builder.h"
#include "zev_mp.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Lays the glyphs on a 20 by 10 grid: letter 'A' + i % 26 at x = 40 + (i % 20) * 90 and y = 20 +
// (i / 20 % 10) * 100. Glyph 25 is 'Z' at (490, 120), and past 200 glyphs the grid repeats.
std::vector<uint8_t> GlyphProject(int count, int size) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  w.Header(h);
  for (int i = 0; i < count; ++i) {
    const int32_t id = 1000 + i;
    int64_t object = w.BeginObject("G", 0x100, id);
    ShapeBaseSpec base;
    base.flags = SHAPEF_FILLED | SHAPEF_ANTI_ALIAS;
    ShapeChunk(w, SHAPE_GLYPH, base, GlyphData(int16_t('A' + i % 26), size, 0, "DejaVu Sans"));
    w.EndObject(object);
    ObjectChannelValue(w, id, {CHID_TRANSFORM, CHID_X_POSITION}, 40 + (i % 20) * 90);
    ObjectChannelValue(w, id, {CHID_TRANSFORM, CHID_Y_POSITION}, 20 + (i / 20 % 10) * 100);
  }
  return w.Finish();
}

std::string FontFile() {
  // Asks fontconfig for the file of the face. If the pipe cannot be opened, the answer is empty
  // and FT_New_Face fails into a skip.
  FILE* p = popen("fc-match -f '%{file}' 'DejaVu Sans'", "r");
  char buf[4096] = {};
  size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
  if (p) pclose(p);
  return std::string(buf, n);
}

// The parse alone: FreeType's side frees nothing either. Freeing the loaded
// project is timed on its own, below. The parse reads its bytes in place
// and leaves them as they were, so every iteration parses the one copy.
void BM_ParseGlyphProject(benchmark::State& state) {
  VQ_Initialize();
  std::vector<uint8_t> project = GlyphProject(1000, 48);
  // The copy is compared after the loop, so a parse that writes into its input is reported rather
  // than timed.
  const std::vector<uint8_t> original = project;
  for (auto _ : state) {
    void* loaded = VQ_ParseProject(project.data(), long(project.size()));
    if (!loaded) state.SkipWithError("the project did not load");
    // Freeing is kept out of the timing here and measured in BM_FreeGlyphProject.
    state.PauseTiming();
    VQ_FreeDocument(loaded);
    state.ResumeTiming();
  }
  if (project != original) state.SkipWithError("the parse changed the project's bytes");
  state.counters["bytes"] = double(project.size());
}

void BM_FreeGlyphProject(benchmark::State& state) {
  VQ_Initialize();
  std::vector<uint8_t> project = GlyphProject(1000, 48);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration makes and parses a fresh copy outside the timing, so only VQ_FreeDocument is
    // measured.
    std::vector<uint8_t> bytes = project;
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    if (!loaded) state.SkipWithError("the project did not load");
    state.ResumeTiming();
    VQ_FreeDocument(loaded);
  }
}

void BM_FreeTypeLoadGlyphs(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, FontFile().c_str(), 0, &face)) state.SkipWithError("no face");
  // 48 * 64 is 48 points in 26.6 fixed point; at 72 dpi that is 48 pixels, the size the project
  // uses.
  FT_Set_Char_Size(face, 0, 48 * 64, 72, 72);
  FT_Outline_Funcs funcs{};
  // With empty callbacks, the decomposition walks every outline segment but builds nothing.
  funcs.move_to = [](const FT_Vector*, void*) { return 0; };
  funcs.line_to = [](const FT_Vector*, void*) { return 0; };
  funcs.conic_to = [](const FT_Vector*, const FT_Vector*, void*) { return 0; };
  funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 0; };
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) {
      // Loads unhinted outlines and no embedded bitmaps, so each load yields a scalable outline to
      // decompose.
      FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A' + i % 26), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      FT_Outline_Decompose(&face->glyph->outline, &funcs, nullptr);
    }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

void BM_DrawGlyphs(benchmark::State& state) {
  VQ_Initialize();
  // One processor for the engine's frame, restored to 0 after the loop.
  SetProcessorsZev(1);
  std::vector<uint8_t> bytes = GlyphProject(200, 48);
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  for (auto _ : state) benchmark::DoNotOptimize(VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL));
  VQ_FreeDocument(loaded);
  SetProcessorsZev(0);
}

void BM_FreeTypeRenderGlyphs(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, FontFile().c_str(), 0, &face)) state.SkipWithError("no face");
  FT_Set_Char_Size(face, 0, 48 * 64, 72, 72);
  // The outlines are loaded, copied and placed once, outside the timing, so the loop times
  // rasterization only.
  std::vector<FT_Outline> outlines(200);
  for (int i = 0; i < 200; ++i) {
    FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A' + i % 26), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Outline_New(lib, face->glyph->outline.n_points, face->glyph->outline.n_contours, &outlines[size_t(i)]);
    FT_Outline_Copy(&face->glyph->outline, &outlines[size_t(i)]);
    // Offsets are in 26.6 units and y is flipped because FreeType's y grows upward. Glyph 0 goes
    // to pixel (40, 1020), on the same grid as GlyphProject.
    FT_Outline_Translate(&outlines[size_t(i)], (40 + (i % 20) * 90) * 64, (kH - 60 - (i / 20 % 10) * 100) * 64);
    // Set on each copy so the rasterizer fills by the even-odd rule.
    outlines[size_t(i)].flags |= FT_OUTLINE_EVEN_ODD_FILL;
  }
  std::vector<uint8_t> buffer(size_t(kW) * kH);
  FT_Bitmap bm{};
  bm.rows = kH;
  bm.width = kW;
  bm.pitch = kW;
  bm.buffer = buffer.data();
  // One byte of coverage per pixel in 256 levels, with rows kW bytes apart.
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &bm;
  params.flags = FT_RASTER_FLAG_AA;
  for (auto _ : state) {
    // Zeroed each iteration inside the timing, so every pass draws into a blank buffer.
    std::fill(buffer.begin(), buffer.end(), 0);
    for (FT_Outline& o : outlines) FT_Outline_Render(lib, &o, &params);
    benchmark::DoNotOptimize(buffer.data());
  }
  // Each outline came from FT_Outline_New, so it is released with FT_Outline_Done before the face
  // and library are freed.
  for (FT_Outline& o : outlines) FT_Outline_Done(lib, &o);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// All five benchmarks report milliseconds; the two drawing benchmarks use wall time.
BENCHMARK(BM_ParseGlyphProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeGlyphProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeLoadGlyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreeTypeRenderGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
