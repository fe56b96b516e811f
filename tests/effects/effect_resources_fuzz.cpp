// Plug-in resource files: the ELF section reader with its resource table,
// then the PiPL walk (or PiMI with 8BFM names) into a registry of its own.
// The first byte chooses whether the rest is a whole file or one PiPL.
#include <cstddef>
#include <cstdint>

#include "effect_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  List list;
  NewList(&list);
  EffectScanContext context;
  EffectScan_InitContext(&context, &list);
  context.menuId = 98;
  char path[] = "fuzz.8bf";
  context.path = path;
  if (data[0] & 1) {
    ZevResource r{ZevTypeCode("PiPL"), 1, "", data + 1, int32_t(size - 1)};
    EffectScan_PiPL(&r, &context);
  } else if (ZevResourceFile* file = BeginResourceAccessMemoryZev(data + 1, int64_t(size - 1))) {
    EffectScan_Resources(file, &context);
    EndResourceAccessZev(file);
  }
  FreeMemoryZev(context.name8bfm);
  EffectRegistry_FreeList(&list);
  ClearMenuZev(98);
  return 0;
}
