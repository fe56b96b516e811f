// Loads arbitrary bytes through the render API, as a project in memory and
// as a file (which opens as footage when it is not a project), and renders
// what loaded at a size of its own. The engine takes the bundled plug-in
// folder, so that effect objects whose modules are installed load too.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render_api.h"

namespace {
// Footage beyond this many pixels is not decoded, and frames beyond this
// many are not rendered whole (see LLVMFuzzerTestOneInput).
constexpr int64_t kMaxPixels = int64_t(1) << 20;
constexpr int64_t kMaxFramePixels = int64_t(1) << 16;
std::string g_path;

// The fuzzer keeps the coverage counters of every instrumented library it
// has seen: a module the engine unloads after use would take its counters
// with it. Each module of the folder is opened once here and never closed,
// so the engine's own loads and unloads leave it mapped.
void KeepModulesLoaded(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) std::abort();
  while (dirent* e = readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n > 4 && std::strcmp(e->d_name + n - 4, ".tfx") == 0 &&
        !dlopen((folder + "/" + e->d_name).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
      std::abort();
  }
  closedir(dir);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
  char folder[] = "/tmp/vq_render_fuzzXXXXXX";
  if (!mkdtemp(folder)) std::abort();
  g_path = std::string(folder) + "/input.tga";
  // A registry of its own that names the bundled plug-in folder.
  const std::string registry = std::string(folder) + "/registry";
  if (FILE* f = std::fopen(registry.c_str(), "w")) {
    std::fprintf(f, "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]\nPluginDir=%s\n", VQ_PLUGINS_DIR);
    std::fclose(f);
  }
  setenv("VELMORA_REGISTRY", registry.c_str(), 1);
  KeepModulesLoaded(VQ_PLUGINS_DIR);
  if (!VQ_Initialize()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Footage as large as its header may claim is the host's business, not a
  // fault: keep the images small enough for the fuzzer's memory limit.
  if (size >= 16 && int64_t(data[12] | data[13] << 8) * int64_t(data[14] | data[15] << 8) > kMaxPixels) return 0;
  std::vector<uint8_t> copy(data, data + size);
  if (void* p = VQ_ParseProject(copy.data(), long(copy.size()))) VQ_FreeDocument(p);

  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  void* project = VQ_LoadProject(&g_path[0]);
  if (!project) return 0;
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  int w = 1 + (size % 37), h = 1 + (size % 23);
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  VQBitmapDesc desc{w, h, 32, w * 4, pixels.data()};
  VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL);
  // A project may name any size up to the engine's limit, and a chain of
  // wide effects over millions of pixels takes minutes under the fuzzer's
  // comparison tracing, which it reports as a hang. Larger documents are
  // rendered at their own shape, halved until the frame is small.
  int64_t fw = info.width, fh = info.height;
  while (fw * fh > kMaxFramePixels) {
    fw = fw > 1 ? fw / 2 : 1;
    fh = fh > 1 ? fh / 2 : 1;
  }
  if (fw < 1 || fh < 1) {
    VQ_FreeDocument(project);
    return 0;
  }
  std::vector<uint8_t> full(size_t(fw) * size_t(fh) * 4);
  VQBitmapDesc same{int32_t(fw), int32_t(fh), 32, int32_t(fw * 4), full.data()};
  VQ_GetFrame(project, 0.0, &same, VQ_QUALITY_DRAFT);
  VQ_FreeDocument(project);
  return 0;
}
