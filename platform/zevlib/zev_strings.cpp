#include "zev_strings.h"

#include "printable_text.h"
#include "zev_settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {
const ZevStringCatalog* g_catalog = nullptr;
// For each id up to the largest the catalog holds (when that is small), one
// more than the index of its first entry, 0 for none: every channel a new
// object makes looks its name up here. Never destroyed, so that a catalog
// set or cleared at exit finds it.
constexpr uint32_t kMaxIndexedId = 1u << 16;
std::vector<int32_t>& g_firstEntry = *new std::vector<int32_t>();
std::mutex g_logMutex;
char g_lastLine[1024];
thread_local char t_refusal[512];
}  // namespace

std::atomic<uint32_t> g_catalogGeneration{1};

void SetStringCatalogZev(const ZevStringCatalog* catalog) {
  g_catalog = catalog;
  g_catalogGeneration.fetch_add(1, std::memory_order_relaxed);
  g_firstEntry.clear();
  if (!catalog || catalog->count <= 0) return;
  uint32_t largest = 0;
  for (int32_t i = 0; i < catalog->count; ++i) largest = std::max(largest, uint32_t(catalog->ids[i]));
  if (largest >= kMaxIndexedId) return;  // looked up entry by entry
  try {
    g_firstEntry.assign(size_t(largest) + 1, 0);
  } catch (const std::bad_alloc&) {
    g_firstEntry.clear();
    return;
  }
  for (int32_t i = catalog->count - 1; i >= 0; --i) g_firstEntry[uint32_t(catalog->ids[i])] = i + 1;
}

uint32_t StringCatalogGenerationZev() { return g_catalogGeneration.load(std::memory_order_relaxed); }

const char* GetStringZev(uint32_t id) {
  if (!g_catalog) return "";
  if (!g_firstEntry.empty()) {
    int32_t entry = id < g_firstEntry.size() ? g_firstEntry[id] : 0;
    return entry ? g_catalog->pool + g_catalog->offsets[entry - 1] : "";
  }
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
  WriteDebugLogLineZev(line);
}

void WriteDebugLogLineZev(const char* line) {
  const char* target = std::getenv("ZEV_LOG");
  if (!target || !*target) return;
  // Lines quote names and paths from files: shown escaped, one line stays
  // one line and a terminal showing the log is not driven by them.
  const std::string shown = PrintableText(line ? line : "");
  if (std::strcmp(target, "-") == 0) {
    std::fprintf(stderr, "%s\n", shown.c_str());
    return;
  }
  // Lines from several threads and libraries are written whole, one after
  // the other.
  static std::mutex writing;
  std::lock_guard<std::mutex> hold(writing);
  int error = 0;
  errno = 0;
  if (FILE* f = std::fopen(target, "a")) {
    if (std::fprintf(f, "%s\n", shown.c_str()) < 0 || std::fflush(f) != 0) error = errno ? errno : EIO;
    if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
  } else {
    error = errno;
  }
  if (!error) return;
  const std::string wrong = std::string("cannot be written (") + std::strerror(error) + ")";
  WarnBadSettingZev("ZEV_LOG", target, wrong.c_str(), "writing no debug log");
}

void LastLogLineZev(char* out, int outSize) {
  if (!out || outSize < 1) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::snprintf(out, size_t(outSize), "%s", g_lastLine);
}

void NoteRefusalZev(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(t_refusal, sizeof t_refusal, format, args);
  va_end(args);
}

void ClearRefusalZev() { t_refusal[0] = 0; }

void LastRefusalZev(char* out, int outSize) {
  if (!out || outSize < 1) return;
  std::snprintf(out, size_t(outSize), "%s", t_refusal);
}
