// Scene loading of the texture from arbitrary bytes: the loader and the
// texture's chunk reader must fail cleanly on anything. The engine stays
// unbound, so a loaded path only leads to the placeholder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "hexaform.h"
#include "vqtex.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELMORA_REGISTRY", "/nonexistent/velmora-registry", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VQTex* tex = new VQTex();
  {
    SceneReader reader(data, size);
    if (tex->Load(&reader) == IO_OK) reader.RunPostLoadCallbacks();
  }
  Interval valid = FOREVER();
  tex->Update(4800, valid);
  ShadeContext sc;
  sc.uvw = Point3(0.3f, 0.7f, 0.0f);
  tex->EvalColor(sc);
  SceneWriter writer;
  tex->Save(&writer);
  tex->DeleteThis();
  return 0;
}
