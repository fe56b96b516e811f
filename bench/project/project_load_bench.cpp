// VQ_LoadProject of a project by its path against VQ_ParseProject of the
// same bytes already in memory: what reading through the file layer adds
// to the parse. The project is one a reader takes mostly field by field:
// 150 path objects of eight points, every point's X and Y keyed on ten
// frames (names, channel paths, frames and values, about 270 KB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "shape_record_builder.h"

namespace {

std::vector<uint8_t> PathProject() {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = 640;
  h.height = 480;
  w.Header(h);
  ShapeBaseSpec base;
  base.flags = SHAPEF_FILLED | SHAPEF_CLOSED;
  for (int i = 0; i < 150; ++i) {
    std::vector<PathPointSpec> points(8);
    for (int k = 0; k < 8; ++k) {
      PathPointSpec& p = points[size_t(k)];
      p.x = 20 + (i * 37) % 560 + 30 * (k % 3);
      p.y = 20 + (i * 23) % 400 + 20 * (k / 3);
      p.flags = k == 0 ? 2 : 0;
      for (int f = 0; f < 10; ++f) {
        p.xKeys.push_back({3.0 * f, p.x + 0.5 * f});
        p.yKeys.push_back({3.0 * f, p.y - 0.25 * f});
      }
    }
    PathObject(w, "Path " + std::to_string(i), 0x100, 1000 + i, base, points);
  }
  return w.Finish();
}

struct Engine {
  Engine() { VQ_Initialize(); }
  ~Engine() { VQ_Cleanup(); }
};

// range(0): 0 from memory, 1 by path.
void BM_LoadPathProject(benchmark::State& state) {
  Engine engine;
  const std::vector<uint8_t> bytes = PathProject();
  const bool byPath = state.range(0) != 0;
  char path[] = "/tmp/project_load_bench_XXXXXX";
  int fd = byPath ? mkstemp(path) : -1;
  if (byPath && (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))) {
    state.SkipWithError("the project file could not be written");
  } else {
    for (auto _ : state) {
      void* project = byPath ? VQ_LoadProject(path) : VQ_ParseProject(const_cast<uint8_t*>(bytes.data()), long(bytes.size()));
      if (!project) state.SkipWithError("the project did not load");
      VQ_FreeDocument(project);
    }
  }
  if (fd >= 0) {
    close(fd);
    unlink(path);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadPathProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
