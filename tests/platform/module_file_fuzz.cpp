// Module files as the plug-in scan and the format-module loader meet them,
// damaged any way: the check of the ELF headers and extents that comes
// before loading, and the resource table read from the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zev_module_file.h"
#include "zev_plugin.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/vq_module_fuzzXXXXXX";
  if (!mkdtemp(folder)) std::abort();
  g_path = std::string(folder) + "/module.tfx";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  CheckModuleFileZev(g_path.c_str());
  if (ZevResourceFile* file = BeginResourceAccessZev(g_path.c_str())) {
    // Every resource's bytes are read, as the scan reads them.
    unsigned sum = 0;
    for (uint32_t type : {ZevTypeCode("PiPL"), ZevTypeCode("PiMI"), ZevTypeCode("8BFM")})
      EnumResourceIDZev(
          file, type,
          [](const ZevResource* r, void* user) {
            for (int32_t i = 0; i < r->size; ++i) *static_cast<unsigned*>(user) += r->data[i];
            return 1;
          },
          &sum);
    EndResourceAccessZev(file);
  }
  return 0;
}
