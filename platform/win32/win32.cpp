/*
 * Maps the Windows calls the plug-ins make onto POSIX and the registry file. Modules go through
 * dlopen and dlsym. Registry keys are heap records of a root and a backslash path that read and
 * write through Registry_GetValue and Registry_SetValue. String tables, message boxes and beeps
 * live in mutex-guarded process-wide stores that tests read back. Keys from RegOpenKeyExA or
 * RegCreateKeyA are freed by RegCloseKey, which leaves the three static roots alone.
 */
#include "win32.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "registry.h"
#include "zev_registry.h"
#include "zev_strings.h"

// predefined marks the three static roots; their empty path lets a subkey join without a leading
// backslash.
struct RegKey {
  RegistryRoot root;
  std::string path;
  bool predefined;
};

namespace {

RegKey g_ClassesRoot{REG_CLASSES_ROOT, "", true};
RegKey g_CurrentUser{REG_CURRENT_USER, "", true};
RegKey g_LocalMachine{REG_LOCAL_MACHINE, "", true};

std::mutex g_StringsLock;
// Holds the text pointers as given, not copies, so a table's strings must outlive every load; a
// later registration of an id replaces the earlier one.
std::map<HINSTANCE, std::map<UINT, const char*>>& StringTables() {
  static std::map<HINSTANCE, std::map<UINT, const char*>> tables;
  return tables;
}
std::atomic<int> g_MessageBoxes{0};

// A line of the platform's one debug log, which shows its texts (a message
// box's, which may quote a file's name) through PrintableText.
void Log(const char* what, const char* a, const char* b) {
  WriteDebugLogLineZev((std::string(what) + ": " + (a ? a : "") + ": " + (b ? b : "")).c_str());
}

}  // namespace

const HKEY HKEY_CLASSES_ROOT = &g_ClassesRoot;
const HKEY HKEY_CURRENT_USER = &g_CurrentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_LocalMachine;

HMODULE LoadLibraryA(const char* path) {
  // A null or empty path answers null instead of reaching dlopen, which would answer the main
  // program for null.
  if (!path || !*path) return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

HINSTANCE InstanceOfAddressW32(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

// Ignores options and access and never checks that the key exists: it always succeeds with a new
// record, and a missing value shows only when read.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result) {
  if (!root || !result) return ERROR_FILE_NOT_FOUND;
  std::string path = root->path;
  if (subKey && *subKey) path += (path.empty() ? "" : "\\") + std::string(subKey);
  *result = new RegKey{root->root, path, false};
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (!key) return ERROR_FILE_NOT_FOUND;
  std::string value;
  if (!Registry_GetValue(key->root, key->path, name ? name : "", &value)) {
    WarnUnreadableRegistryZev();
    return ERROR_FILE_NOT_FOUND;
  }
  if (type) *type = REG_SZ;
  // The value with its NUL: "abc" needs 4.
  DWORD needed = DWORD(value.size() + 1);
  // Without size, data cannot be filled; with neither, the call only tells that the value exists.
  if (!size) return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
  DWORD room = *size;
  *size = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, value.c_str(), needed);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (key && !key->predefined) delete key;
  return ERROR_SUCCESS;
}

void RegisterStringTableW32(HINSTANCE instance, const StringResource* table, int count) {
  std::lock_guard<std::mutex> hold(g_StringsLock);
  auto& strings = StringTables()[instance];
  for (int i = 0; i < count; ++i) strings[table[i].id] = table[i].text;
}

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Emptied first so every failure leaves an empty string.
  buffer[0] = 0;
  std::lock_guard<std::mutex> hold(g_StringsLock);
  auto table = StringTables().find(instance);
  if (!instance || table == StringTables().end()) return 0;
  auto text = table->second.find(id);
  if (text == table->second.end()) return 0;
  size_t n = std::strlen(text->second);
  // Cut to size - 1: "hello" into size 4 gives "hel" and answers 3.
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(buffer, text->second, n);
  buffer[n] = 0;
  return int(n);
}

namespace {
std::mutex g_BoxLock;
std::vector<std::pair<std::string, std::string>> g_Boxes;
}  // namespace

std::vector<std::pair<std::string, std::string>> MessageBoxesW32() {
  std::lock_guard<std::mutex> hold(g_BoxLock);
  return g_Boxes;
}

// Never shown: counted, recorded as (caption, text), logged, and always answered IDOK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  g_MessageBoxes.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(g_BoxLock);
    g_Boxes.emplace_back(caption ? caption : "", text ? text : "");
  }
  Log("message box", caption, text);
  return IDOK;
}

namespace {
std::mutex g_BeepLock;
std::vector<std::pair<DWORD, DWORD>> g_Beeps;
}  // namespace

int Beep(DWORD frequency, DWORD duration) {
  Log("beep", "", "");
  std::lock_guard<std::mutex> hold(g_BeepLock);
  g_Beeps.emplace_back(frequency, duration);
  return 1;
}

std::vector<std::pair<DWORD, DWORD>> BeepsW32() {
  std::lock_guard<std::mutex> hold(g_BeepLock);
  return g_Beeps;
}

LONG RegCreateKeyA(HKEY root, const char* subKey, HKEY* result) {
  // Opening never fails for a missing key, so creating is opening.
  return RegOpenKeyExA(root, subKey, 0, 0, result);
}

LONG RegSetValueA(HKEY root, const char* subKey, DWORD type, const char* data, DWORD size) {
  // Only string values; size is ignored and data is read to its NUL, with null setting an empty
  // value. A failed write answers ERROR_FILE_NOT_FOUND, and its cause waits in
  // RegTakeWriteFailureW32.
  if (!root || type != REG_SZ) return ERROR_FILE_NOT_FOUND;
  std::string path = root->path;
  if (subKey && *subKey) path += (path.empty() ? "" : "\\") + std::string(subKey);
  return Registry_SetValue(root->root, path, "", data ? data : "") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

bool RegTakeWriteFailureW32(std::string* file, std::string* cause) { return Registry_TakeWriteFailure(file, cause); }

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // module is ignored: always the running executable. readlink writes no NUL, so at most size - 1
  // bytes are read to leave room for one, and a longer path comes back cut.
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) {
    buffer[0] = 0;
    return 0;
  }
  buffer[n] = 0;
  return DWORD(n);
}

int MessageBoxCountW32() { return g_MessageBoxes.load(); }

// Recursive, so a thread may enter again while it holds the lock; each Enter needs its Leave, and
// Delete nulls the pointer after freeing it.
void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->lock = new std::recursive_mutex(); }
void EnterCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->lock)->lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->lock)->unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete static_cast<std::recursive_mutex*>(cs->lock);
  cs->lock = nullptr;
}
