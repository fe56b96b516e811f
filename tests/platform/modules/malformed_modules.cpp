// Format modules that misbehave at ENTRYPOINT1, one kind per build of this
// file (MALFORMED_KIND): 1 refuses (and frees the descriptor as it must),
// 2 reports a negative extension count, 3 leaves the Open callback out.
#include "format_module.h"
#include "zev_memory.h"

FORMAT_MODULE_EXPORT int ENTRYPOINT1(FormatModuleDesc* desc) {
#if MALFORMED_KIND == 1
  FreeMemoryZev(desc);
  return 0;
#else
  if (!AddName(&desc->node, "Broken")) {
    FreeMemoryZev(desc);
    return 0;
  }
#if MALFORMED_KIND == 2
  desc->ExtensionCount = -1;
#endif
  return 1;
#endif
}
