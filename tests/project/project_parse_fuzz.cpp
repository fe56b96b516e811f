// Parses arbitrary bytes as a project in memory, with test kinds for the
// shape, group and operator records so that object records, group nesting
// and the render driver are reached, and renders what loaded at a small
// size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render_api.h"
#include "stub_kinds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
  if (!VQ_Initialize()) std::abort();
  InstallStubKinds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  void* project = VQ_ParseProject(copy.data(), long(copy.size()));
  if (!project) return 0;
  int w = 1 + int(size % 29), h = 1 + int(size % 19);
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  VQBitmapDesc desc{w, h, 32, w * 4, pixels.data()};
  VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL);
  VQ_GetFrame(project, 0.5, &desc, VQ_QUALITY_DRAFT);
  VQ_FreeDocument(project);
  StubLog().clear();
  return 0;
}
