/*
 * Loads the engine library at run time and passes calls through to it. VQ_Initialize finds the
 * library, resolves each entry into g_Entries and starts the engine. Every forwarder then takes
 * g_EngineLock and calls its entry only when it is set. The binding state (bound mark, texture
 * count, pending cleanup, exit registration) sits under a second mutex, g_StateLock. On host exit,
 * the exit callback stops the engine at once when no texture is alive; otherwise it leaves that to
 * the last EngineBinding_TextureDestroyed.
 */
#include "engine_binding.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "win32.h"

namespace {

// Pointer types for the engine's entries, which the forwarders below call with the same arguments
// they receive.
typedef long (*InitializeFn)();
typedef void (*CleanupFn)();
typedef void (*GetLoadFormatsFn)(char*);
typedef long (*GetLoadFormatsSizeFn)();
typedef void* (*LoadProjectFn)(char*);
typedef void (*GetDocInfoFn)(void*, VQDocumentInfo*);
typedef void (*GetBackgroundColorFn)(void*, double*, double*, double*);
typedef long (*GetFrameFn)(void*, double, VQBitmapDesc*, VQQuality);
typedef void (*FreeDocumentFn)(void*);

// The engine's entries under the names of their signatures.
struct Entries {
  InitializeFn initialize;
  CleanupFn cleanup;
  GetLoadFormatsFn getLoadFormats;
  GetLoadFormatsSizeFn getLoadFormatsSize;
  LoadProjectFn loadProject;
  GetDocInfoFn getDocInfo;
  GetBackgroundColorFn getBackgroundColor;
  GetFrameFn getFrame;
  FreeDocumentFn freeDocument;
};
constexpr const char* kInitializeName = "_Z13VQ_Initializev";
constexpr const char* kCleanupName = "_Z10VQ_Cleanupv";
constexpr const char* kGetLoadFormatsName = "_Z17VQ_GetLoadFormatsPc";
constexpr const char* kGetLoadFormatsSizeName = "_Z21VQ_GetLoadFormatsSizev";
constexpr const char* kLoadProjectName = "_Z14VQ_LoadProjectPc";
constexpr const char* kGetDocInfoName = "_Z13VQ_GetDocInfoPvP14VQDocumentInfo";
constexpr const char* kGetBackgroundColorName = "_Z21VQ_GetBackgroundColorPvPdS0_S0_";
constexpr const char* kGetFrameName = "_Z11VQ_GetFramePvdP12VQBitmapDesc9VQQuality";
constexpr const char* kFreeDocumentName = "_Z15VQ_FreeDocumentPv";

// Guards the entries and every call through them: the engine must never be
// entered twice at once, also not for different textures.
std::recursive_mutex g_EngineLock;
// Zero until VQ_Initialize fills it, and reset to zero by every stop. A null entry is what makes
// its forwarder answer 0, null or nothing.
Entries g_Entries{};
HMODULE g_ZevLib = nullptr;
HMODULE g_Engine = nullptr;
// The file the running engine came from. It is written only while g_EngineLock is held.
char g_EnginePath[PATH_MAX] = "";

// Guards the bound mark, the texture count and cleanup pending.
std::mutex g_StateLock;
int g_Bound = 0;
int g_TextureCount = 0;
int g_CleanupPending = 0;
// Set once on the first successful bind and cleared only by the test reset, so the exit callback
// is registered at most once.
int g_ExitRegistered = 0;

// A name the module does not export leaves the entry null, because GetProcAddress returns null.
template <typename Fn>
void Find(HMODULE module, const char* name, Fn* entry) {
  *entry = reinterpret_cast<Fn>(GetProcAddress(module, name));
}

// The default value of HKLM\...\Location, empty when missing or too long.
void ReadLocation(char* folder, DWORD size) {
  // Cleared first, so every early return leaves an empty folder.
  folder[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // A value larger than size makes the query fail, which empties the folder instead of keeping a
  // cut path.
  DWORD type = 0, bytes = size;
  if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(folder), &bytes) != ERROR_SUCCESS)
    folder[0] = 0;
  // Ends a value that was stored without a terminating zero.
  folder[size - 1] = 0;
  RegCloseKey(key);
}

// Stops the engine this library started and forgets its entries, so that
// the forwarders answer 0 again instead of calling a stopped engine.
void StopEngine() {
  // Locks are taken engine lock first, then state lock. Exit and TextureDestroyed release the
  // state lock before calling here, so the order never reverses.
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  if (g_Entries.cleanup) g_Entries.cleanup();
  g_Entries = Entries{};
  g_Engine = nullptr;
  g_EnginePath[0] = 0;
  std::lock_guard<std::mutex> state(g_StateLock);
  g_Bound = 0;
}

class TexExitCallback : public ExitCallback {
 public:
  // While textures are alive, this only marks cleanup as pending. The last
  // EngineBinding_TextureDestroyed then calls StopEngine. Both paths return 1.
  int Exit(HWND mainWindow) override {
    {
      std::lock_guard<std::mutex> state(g_StateLock);
      if (g_TextureCount > 0) {
        g_CleanupPending = 1;
        return 1;
      }
    }
    StopEngine();
    return 1;
  }
};
TexExitCallback g_ExitCallback;

}  // namespace

// Only '/' counts as an existing separator. Example: "D:/eng" + "a.so" needs 6 + 1 + 4 + 1 = 12
// bytes, so an outSize of 11 fails and leaves out empty.
bool EngineBinding_JoinPath(char* out, size_t outSize, const char* folder, const char* name) {
  if (!out || outSize == 0) return false;
  out[0] = 0;
  if (!folder || !*folder || !name) return false;
  size_t folderLength = std::strlen(folder), nameLength = std::strlen(name);
  // folder is known to be non-empty here, so folderLength - 1 is a valid index.
  bool separator = folder[folderLength - 1] != '/';
  if (folderLength + separator + nameLength + 1 > outSize) return false;
  std::memcpy(out, folder, folderLength);
  if (separator) out[folderLength] = '/';
  std::memcpy(out + folderLength + separator, name, nameLength + 1);
  return true;
}

// The engine loader.
long VQ_Initialize() {
  // The registry folder is tried first, and the host's root folder only when no engine loaded from
  // there. Either way path ends holding the engine file that loaded, and g_EnginePath copies it.
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  char folder[PATH_MAX];
  char path[PATH_MAX];
  ReadLocation(folder, sizeof folder);
  HMODULE engine = nullptr;
  if (folder[0]) {
    if (EngineBinding_JoinPath(path, sizeof path, folder, kZevLibFile)) {
      // This library is loaded before the engine, and a failure to load it does not stop the
      // engine load.
      HMODULE zev = LoadLibraryA(path);  // the engine needs it; not required here
      if (zev) g_ZevLib = zev;
    }
    if (EngineBinding_JoinPath(path, sizeof path, folder, kEngineFile)) engine = LoadLibraryA(path);
  }
  if (!engine) {
    Interface* ip = GetCOREInterface();
    const char* hostFolder = ip ? ip->GetDir(APP_ROOT_DIR) : nullptr;
    if (EngineBinding_JoinPath(path, sizeof path, hostFolder, kEngineFile)) engine = LoadLibraryA(path);
    if (!engine) return 0;
  }
  g_Engine = engine;
  std::strcpy(g_EnginePath, path);
  Find(engine, kInitializeName, &g_Entries.initialize);
  Find(engine, kCleanupName, &g_Entries.cleanup);
  Find(engine, kGetLoadFormatsName, &g_Entries.getLoadFormats);
  Find(engine, kGetLoadFormatsSizeName, &g_Entries.getLoadFormatsSize);
  Find(engine, kLoadProjectName, &g_Entries.loadProject);
  Find(engine, kGetDocInfoName, &g_Entries.getDocInfo);
  Find(engine, kGetBackgroundColorName, &g_Entries.getBackgroundColor);
  Find(engine, kGetFrameName, &g_Entries.getFrame);
  Find(engine, kFreeDocumentName, &g_Entries.freeDocument);
  // An engine without an initialize entry counts as not started.
  long started = g_Entries.initialize ? g_Entries.initialize() : 0;
  if (!started) {
    // An engine that did not start must not be called: the forwarders then
    // answer as if it were missing.
    g_Entries = Entries{};
    g_Engine = nullptr;
    g_EnginePath[0] = 0;
  }
  return started;
}

// Unlike StopEngine, this keeps the entries and the bound mark, so later forwarder calls still
// reach the engine.
void VQ_Cleanup() {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  if (g_Entries.cleanup) g_Entries.cleanup();
}

// With no entry, out is left untouched.
void VQ_GetLoadFormats(char* out) {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  if (g_Entries.getLoadFormats) g_Entries.getLoadFormats(out);
}

long VQ_GetLoadFormatsSize() {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  return g_Entries.getLoadFormatsSize ? g_Entries.getLoadFormatsSize() : 0;
}

void* VQ_LoadProject(char* path) {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  return g_Entries.loadProject ? g_Entries.loadProject(path) : nullptr;
}

void VQ_GetDocInfo(void* project, VQDocumentInfo* info) {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  if (g_Entries.getDocInfo) g_Entries.getDocInfo(project, info);
}

void VQ_GetBackgroundColor(void* project, double* red, double* green, double* blue) {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  if (g_Entries.getBackgroundColor) g_Entries.getBackgroundColor(project, red, green, blue);
}

long VQ_GetFrame(void* project, double seconds, VQBitmapDesc* bitmap, VQQuality quality) {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  return g_Entries.getFrame ? g_Entries.getFrame(project, seconds, bitmap, quality) : 0;
}

void VQ_FreeDocument(void* project) {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  if (g_Entries.freeDocument) g_Entries.freeDocument(project);
}

// The state lock is released while the engine starts, so state queries are not held up by the
// engine's startup. The engine is marked bound only after it has started.
void EngineBinding_BindForCreation() {
  {
    std::lock_guard<std::mutex> state(g_StateLock);
    if (g_Bound) return;
  }
  if (!VQ_Initialize()) return;
  bool registerExit = false;
  {
    std::lock_guard<std::mutex> state(g_StateLock);
    g_Bound = 1;
    registerExit = !g_ExitRegistered;
    g_ExitRegistered = 1;
  }
  // Only the first successful bind registers the callback, because g_ExitRegistered is claimed
  // under the lock.
  if (registerExit)
    if (Interface* ip = GetCOREInterface()) ip->RegisterExitCallback(&g_ExitCallback);
}

int EngineBinding_IsBound() {
  std::lock_guard<std::mutex> state(g_StateLock);
  return g_Bound;
}

void EngineBinding_TextureCreated() {
  std::lock_guard<std::mutex> state(g_StateLock);
  ++g_TextureCount;
}

// Example: two textures alive at exit. The first destroy takes the count from 2 to 1 and returns;
// the second reaches 0 and stops the engine.
void EngineBinding_TextureDestroyed() {
  {
    std::lock_guard<std::mutex> state(g_StateLock);
    if (--g_TextureCount > 0 || !g_CleanupPending) return;
    // Clearing the flag under the lock lets only one caller go on to StopEngine.
    g_CleanupPending = 0;  // the engine is stopped once
  }
  StopEngine();
}

int EngineBinding_TextureCount() {
  std::lock_guard<std::mutex> state(g_StateLock);
  return g_TextureCount;
}

ExitCallback* EngineBinding_ExitCallback() { return &g_ExitCallback; }

// A pointer to the static buffer, which VQ_Initialize and StopEngine rewrite.
const char* EngineBinding_EnginePath() { return g_EnginePath; }

// Neither the engine's cleanup nor any unload is called; the state is only zeroed.
void EngineBinding_ResetForTests() {
  std::lock_guard<std::recursive_mutex> hold(g_EngineLock);
  std::lock_guard<std::mutex> state(g_StateLock);
  g_Entries = Entries{};
  g_Engine = nullptr;
  g_EnginePath[0] = 0;
  g_Bound = g_TextureCount = g_CleanupPending = g_ExitRegistered = 0;
}
