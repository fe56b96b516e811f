#include "zev_strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
const ZevStringCatalog* g_catalog = nullptr;
std::mutex g_logMutex;
char g_lastLine[1024];
}  // namespace

void SetStringCatalogZev(const ZevStringCatalog* catalog) { g_catalog = catalog; }

const char* GetStringZev(uint32_t id) {
  if (!g_catalog) return "";
  for (int32_t i = 0; i < g_catalog->count; ++i)
    if (uint32_t(g_catalog->ids[i]) == id) return g_catalog->pool + g_catalog->offsets[i];
  return "";
}

void HdcMessageRun(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::memcpy(g_lastLine, line, sizeof line);
  const char* target = std::getenv("ZEV_LOG");
  if (!target || !*target) return;
  if (std::strcmp(target, "-") == 0) {
    std::fprintf(stderr, "%s\n", line);
    return;
  }
  if (FILE* f = std::fopen(target, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

void LastLogLineZev(char* out, int outSize) {
  if (!out || outSize < 1) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::snprintf(out, size_t(outSize), "%s", g_lastLine);
}
