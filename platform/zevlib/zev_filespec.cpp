#include "zev_filespec.h"

#include <cstring>

#include "zev_memory.h"

namespace {
char* CopyString(const char* s) {
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (copy) std::memcpy(copy, s, len + 1);
  return copy;
}
}  // namespace

ZevFileSpec* MakeFileSpecZev(const char* path) {
  if (!path || !*path) return nullptr;
  ZevFileSpec* spec = static_cast<ZevFileSpec*>(AllocMemoryZev(sizeof(ZevFileSpec), MEMF_CLEAR));
  if (!spec) return nullptr;
  spec->path = CopyString(path);
  if (!spec->path) {
    FreeMemoryZev(spec);
    return nullptr;
  }
  return spec;
}

ZevFileSpec* CopyFileSpecZev(const ZevFileSpec* spec) { return spec ? MakeFileSpecZev(spec->path) : nullptr; }

void FreeFileSpecZev(ZevFileSpec* spec) {
  if (!spec) return;
  FreeMemoryZev(spec->path);
  FreeMemoryZev(spec);
}

const char* GetFileNameZev(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* GetFileNameZev(const ZevFileSpec* spec) { return spec ? GetFileNameZev(spec->path) : ""; }

int GetPathZev(const ZevFileSpec* spec, char* out, int outSize) {
  if (!spec || !out || outSize < 1) return 0;
  const char* slash = std::strrchr(spec->path, '/');
  size_t len = slash ? size_t(slash - spec->path) : 0;
  if (slash && len == 0) len = 1;  // the root folder
  if (len + 1 > size_t(outSize)) return 0;
  std::memcpy(out, spec->path, len);
  out[len] = 0;
  return 1;
}
