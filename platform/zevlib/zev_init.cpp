/*
 * Keeps the one ZevLib environment in a file-level pointer. InitZev builds it once and
 * GetEnvironmentZev hands it out. CleanUpZev closes panels, unloads modules and frees the owned
 * strings, then clears the pointer so a later InitZev starts over.
 */
#include "zev_init.h"

#include <dlfcn.h>

#include <cstring>

#include "zev_memory.h"
#include "zev_clip.h"
#include "zev_panel.h"

namespace {
ZevEnvironment* g_env = nullptr;

char* CopyString(const char* s) {
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (copy) std::memcpy(copy, s, len + 1);
  return copy;
}
}  // namespace

ZevEnvironment* InitZev(void*, const char*, void*, const TagItem* tags) {
  if (g_env) return g_env;
  ZevEnvironment* env = static_cast<ZevEnvironment*>(AllocMemoryZev(sizeof(ZevEnvironment), MEMF_CLEAR));
  if (!env) return nullptr;
  NewList(&env->formatModules);
  Dl_info info;
  // dladdr on a function of this library names the library's own file. When dladdr fails,
  // programPath stays null.
  if (dladdr(reinterpret_cast<void*>(&InitZev), &info) && info.dli_fname) env->programPath = MakeFileSpecZev(info.dli_fname);
  env->catalog = reinterpret_cast<const ZevStringCatalog*>(GetTagData(ZEV_INIT_CATALOG, 0, tags));
  SetStringCatalogZev(env->catalog);
  // The pointer is published only once the record is complete, so a failed allocation leaves
  // ZevLib unstarted.
  g_env = env;
  return env;
}

ZevEnvironment* GetEnvironmentZev() { return g_env; }

void CleanUpWindowsZev() { CloseAllPalettesZev(); }

void CleanUpZev() {
  if (!g_env) return;
  // Panels and modules go while the environment still exists, since UnloadFormatModulesZev finds
  // its list through GetEnvironmentZev.
  CloseAllPalettesZev();
  UnloadFormatModulesZev();
  RemoveTempFolderZev();
  FreeFileSpecZev(g_env->programPath);
  FreeMemoryZev(g_env->scratchDir);
  SetStringCatalogZev(nullptr);
  FreeMemoryZev(g_env);
  g_env = nullptr;
  ReleaseKeptPoolChunksZev();
}

int SetScratchDirZev(const char* folder) {
  if (!g_env || !folder) return 0;
  // The copy is made before the old folder is freed, so a failed copy keeps the previous scratch
  // folder.
  char* copy = CopyString(folder);
  if (!copy) return 0;
  FreeMemoryZev(g_env->scratchDir);
  g_env->scratchDir = copy;
  return 1;
}

int GetProgramFolderZev(char* out, int outSize) {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&GetProgramFolderZev), &info) || !info.dli_fname) return 0;
  // The spec borrows dli_fname without copying it, so it must not be freed.
  ZevFileSpec spec{const_cast<char*>(info.dli_fname)};
  return GetPathZev(&spec, out, outSize);
}
