// Loading the format modules (.tfm) and keeping their descriptors.
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format_module.h"
#include "zev_init.h"
#include "zev_memory.h"
#include "zev_module_file.h"
#include "zev_strings.h"

namespace {

// Bounds the type pair and extension counts a module may claim, so that a wild count is refused
// before any array is read.
constexpr int32_t kMaxCodes = 1024;

// Releases the arrays, the name and the record through FreeMemoryZev.
void FreeDescriptor(FormatModuleDesc* desc) {
  FreeMemoryZev(desc->TypePairs);
  FreeMemoryZev(desc->Extensions);
  FreeName(&desc->node);
  FreeMemoryZev(desc);
}

// Answers the reason for the first failed check, or null when the descriptor is usable. A count of
// 0 needs no array. A positive count does: ExtensionCount 3 with null Extensions gives "bad
// extensions".
const char* Malformed(const FormatModuleDesc* d) {
  if (!d->node.name || !*d->node.name) return "no name";
  if (d->TypePairCount < 0 || d->TypePairCount > kMaxCodes || (d->TypePairCount && !d->TypePairs))
    return "bad type pairs";
  if (d->ExtensionCount < 0 || d->ExtensionCount > kMaxCodes || (d->ExtensionCount && !d->Extensions))
    return "bad extensions";
  if (!d->Open || !d->ReadFrame || !d->MatchFile || !d->Capabilities) return "missing callbacks";
  return nullptr;
}

bool HasSuffix(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  // The name must be longer than the suffix, so a file called just ".tfm" is skipped. Case is
  // ignored, so "Blur.TFM" is taken.
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

std::string FormatsFolder() {
  // An empty variable counts as unset. An unknown program folder gives an empty string, which
  // callers treat as having no folder.
  if (const char* env = std::getenv("ZEV_FORMATS_DIR"); env && *env) return env;
  char folder[4096];
  if (!GetProgramFolderZev(folder, sizeof folder)) return std::string();
  return std::string(folder) + "/formats";
}

}  // namespace

int GetFormatsFolderZev(char* out, int outSize) {
  const std::string folder = FormatsFolder();
  // The room must include the terminator, so a 10-character folder needs an outSize of at least
  // 11.
  if (!out || outSize < 1 || folder.empty() || folder.size() + 1 > size_t(outSize)) return 0;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return 1;
}

FormatModuleDesc* LoadFormatModuleZev(const char* path) {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env || !path) return nullptr;
  if (const char* why = CheckModuleFileZev(path)) {
    HdcMessageRun("format module %s: skipped: %s", path, why);
    return nullptr;
  }
  // Every failure after this point logs its reason and closes the library before answering null.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    HdcMessageRun("format module %s: %s", path, dlerror());
    return nullptr;
  }
  NoteLoadedModuleZev(path, ZEV_MODULE_FORMAT);
  auto entry = reinterpret_cast<FormatEntryFn>(dlsym(library, "ENTRYPOINT1"));
  if (!entry) {
    HdcMessageRun("format module %s: no ENTRYPOINT1", path);
    dlclose(library);
    return nullptr;
  }
  // The record is cleared so that fields the module leaves unset read as null or 0, which
  // Malformed then rejects.
  auto* desc = static_cast<FormatModuleDesc*>(AllocMemoryZev(sizeof(FormatModuleDesc), MEMF_CLEAR));
  if (!desc) {
    dlclose(library);
    return nullptr;
  }
  // Only the library is closed here, because the descriptor is no longer ours to free.
  if (!entry(desc)) {  // the module has freed the descriptor
    HdcMessageRun("format module %s: entry refused", path);
    dlclose(library);
    return nullptr;
  }
  if (const char* why = Malformed(desc)) {
    HdcMessageRun("format module %s: %s", path, why);
    FreeDescriptor(desc);
    dlclose(library);
    return nullptr;
  }
  // The handle marks the descriptor as loaded from a file. UnloadFormatModulesZev closes that
  // library, and it leaves any descriptor with 0 here to its owner.
  desc->zevPrivate[0] = reinterpret_cast<uintptr_t>(library);
  AddTail(&env->formatModules, &desc->node);
  return desc;
}

int InitFormatModulesZev(FormatModuleDesc* builtIn) {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env) return 0;
  std::string folder = FormatsFolder();
  std::vector<std::string> files;
  // A missing or unreadable folder simply yields no files; builtIn is still added.
  if (DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (HasSuffix(name, ".tfm")) files.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  // The paths are sorted so that list order does not depend on readdir. Because
  // FindFormatModuleZev takes the last match, the later of two same-named modules wins, and
  // builtIn, added last, wins over both.
  std::sort(files.begin(), files.end());
  // Each failure has already been logged and does not stop the remaining files.
  for (const std::string& file : files) LoadFormatModuleZev(file.c_str());
  if (builtIn) AddTail(&env->formatModules, &builtIn->node);
  return List_Entries(&env->formatModules);
}

FormatModuleDesc* FindFormatModuleZev(const char* name) {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env || !name) return nullptr;
  FormatModuleDesc* found = nullptr;
  // The scan never stops early, so the last matching node is the one answered.
  for (Node* n = env->formatModules.head; n->succ; n = n->succ)
    if (n->name && strcasecmp(n->name, name) == 0) found = reinterpret_cast<FormatModuleDesc*>(n);
  return found;
}

void UnloadFormatModulesZev() {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env) return;
  // Each node is taken off the list first, so even a built-in descriptor, which is not freed,
  // leaves the list empty.
  while (Node* n = RemHead(&env->formatModules)) {
    auto* desc = reinterpret_cast<FormatModuleDesc*>(n);
    void* library = reinterpret_cast<void*>(desc->zevPrivate[0]);
    if (!library) continue;  // built into the program: its owner frees it
    FreeDescriptor(desc);
    dlclose(library);
  }
}
