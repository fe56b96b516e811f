// The scan filler at 1920x1080: a 100-point star and a curved outline of a
// few thousand edges, plain and anti-aliased, filled into a byte buffer on
// one task and on every processor, beside FreeType's FT_Outline_Render of
// the same outline and size; and the same fills as path projects through
// VQ_GetFrame. Goal: within 2x of FreeType on one task, at most its time on
// all cores.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "path_fill.h"
#include "render_api.h"
#include "zevlib.h"
#ifdef VQ_BENCH_PROJECTS
#include "project_writer.h"
#include "shape_record_builder.h"
#endif

namespace {

constexpr int kW = 1920, kH = 1080;

struct Pt {
  double x, y;
};

std::vector<Pt> Star() {
  std::vector<Pt> p;
  for (int i = 0; i < 100; ++i) {
    const double a = 2 * M_PI * i / 100, r = i % 2 ? 200.0 : 520.0;
    p.push_back({960 + r * std::cos(a), 540 + r * std::sin(a)});
  }
  return p;
}

// A wavy ring of cubic points, flattened once by the filler.
std::vector<Pt> CurvedOutline() {
  EdgeList* l = EdgeList_New();
  const int n = 900;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n, r = 420 + 60 * std::sin(150 * a);
    const double dr = 60 * 150 * std::cos(150 * a);
    const double x = 960 + r * std::cos(a), y = 540 + r * std::sin(a);
    // d/da of the position, scaled to one segment's span.
    const double k = 2 * M_PI / n;
    const double tx = (dr * std::cos(a) - r * std::sin(a)) * k, ty = (dr * std::sin(a) + r * std::cos(a)) * k;
    EdgeNode* e = EdgeList_AddPoint(l, x, y);
    e->kind = EDGE_KIND_CUBIC;
    e->inX = e->outX = tx;
    e->inY = e->outY = ty;
  }
  l->flags = EDGELIST_CLOSED;
  Path_FlattenCurves(l);
  std::vector<Pt> p;
  for (Node* m = l->points.head; m->succ; m = m->succ) {
    auto* e = reinterpret_cast<EdgeNode*>(m);
    p.push_back({std::round(e->x * 64) / 64, std::round(e->y * 64) / 64});
  }
  EdgeList_Free(l);
  return p;
}

const std::vector<Pt>& Outline(int which) {
  static const std::vector<Pt> star = Star(), curve = CurvedOutline();
  return which ? curve : star;
}

std::vector<uint8_t> g_buffer(size_t(kW) * kH);

void ToBuffer(EdgeList*, int x, int y, double coverage) {
  g_buffer[size_t(y) * kW + x] = uint8_t(coverage * 255.0 + 0.5);
}

// args: outline (0 star, 1 curve), anti-aliased, all processors.
void BM_PathFill(benchmark::State& state) {
  const std::vector<Pt>& pts = Outline(int(state.range(0)));
  SetProcessorsZev(state.range(2) ? 0 : 1);
  EdgeList* l = EdgeList_New();
  for (const Pt& p : pts) EdgeList_AddPoint(l, p.x, p.y);
  l->flags = state.range(1) ? uint32_t(EDGELIST_ANTI_ALIAS) : 0u;
  l->coverageFn = ToBuffer;
  for (auto _ : state) {
    PathFill_SetupSize(l, kW, kH, 1);
    PathFill_Run(l, l->firstY, l->lastY, 0);
    benchmark::DoNotOptimize(g_buffer.data());
  }
  EdgeList_Free(l);
  SetProcessorsZev(0);
  state.counters["edges"] = double(pts.size());
  state.counters["cores"] = double(state.range(2) ? GetProcessorsZev() : 1);
}
BENCHMARK(BM_PathFill)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// args: outline, anti-aliased (FreeType's mono raster otherwise).
void BM_FreeType(benchmark::State& state) {
  const std::vector<Pt>& pts = Outline(int(state.range(0)));
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Outline outline;
  FT_Outline_New(lib, FT_UInt(pts.size()), 1, &outline);
  for (size_t i = 0; i < pts.size(); ++i) {
    outline.points[i].x = FT_Pos(std::lround(pts[i].x * 64));
    outline.points[i].y = FT_Pos(std::lround((kH - pts[i].y) * 64));
    outline.tags[i] = FT_CURVE_TAG_ON;
  }
  outline.contours[0] = short(pts.size() - 1);
  outline.flags |= FT_OUTLINE_EVEN_ODD_FILL;
  const bool aa = state.range(1) != 0;
  std::vector<uint8_t> mono(size_t((kW + 7) / 8) * kH);
  FT_Bitmap bm = {};
  bm.rows = kH;
  bm.width = kW;
  bm.pitch = aa ? kW : (kW + 7) / 8;
  bm.buffer = aa ? g_buffer.data() : mono.data();
  bm.pixel_mode = aa ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO;
  bm.num_grays = aa ? 256 : 2;
  FT_Raster_Params params = {};
  params.target = &bm;
  params.flags = aa ? FT_RASTER_FLAG_AA : 0;
  for (auto _ : state) {
    FT_Outline_Render(lib, &outline, &params);
    benchmark::DoNotOptimize(bm.buffer);
  }
  FT_Outline_Done(lib, &outline);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeType)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

#ifdef VQ_BENCH_PROJECTS
// The same fills as a path object of a blank project, rendered whole.
void BM_PathProject(benchmark::State& state) {
  static const bool started = VQ_Initialize() != 0;
  if (!started) {
    state.SkipWithError("engine did not start");
    return;
  }
  const std::vector<Pt>& pts = Outline(int(state.range(0)));
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  w.Header(h);
  std::vector<PathPointSpec> points;
  for (const Pt& p : pts) {
    PathPointSpec s;
    s.x = p.x;
    s.y = p.y;
    points.push_back(s);
  }
  ShapeBaseSpec base;
  base.flags = 0x6 | (state.range(1) ? 0x1 : 0x0);
  PathObject(w, "Path", 0x100, 1000, base, points);
  std::vector<uint8_t> bytes = w.Finish();
  void* project = VQ_ParseProject(bytes.data(), long(bytes.size()));
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  for (auto _ : state) benchmark::DoNotOptimize(VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
  VQ_FreeDocument(project);
}
BENCHMARK(BM_PathProject)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
