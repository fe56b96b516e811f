// Stand-ins for the few Windows services the host plug-ins use: dynamic
// loading (dlopen), the registry (the registry file), string resources,
// message boxes and beeps (written to the log, never shown) and critical
// sections.
#pragma once
#include <cstdint>

typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;
typedef void* FARPROC;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint8_t BYTE;

// Loads a shared object by path (RTLD_NOW | RTLD_LOCAL); null on failure.
HMODULE LoadLibraryA(const char* path);
FARPROC GetProcAddress(HMODULE module, const char* name);
// The instance (load address) of the module that holds address.
HINSTANCE InstanceOfAddressW32(const void* address);

// Registry.
struct RegKey;
typedef RegKey* HKEY;
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
enum : LONG { ERROR_SUCCESS = 0, ERROR_FILE_NOT_FOUND = 2, ERROR_MORE_DATA = 234 };
enum : DWORD { KEY_READ = 0x20019, REG_SZ = 1 };
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result);
// A null or empty name reads the key's default value. size holds the
// buffer's size and receives the bytes of the value with its NUL.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);

// String resources: a module registers its table for its instance.
struct StringResource {
  UINT id;
  const char* text;
};
void RegisterStringTableW32(HINSTANCE instance, const StringResource* table, int count);
// Copies the string into buffer (cut to size - 1 characters); answers its
// length, 0 when the instance or the id is unknown.
int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size);

enum : UINT { MB_OK = 0, IDOK = 1 };
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
int Beep(DWORD frequency, DWORD duration);
// How many message boxes were "shown" (tests).
int MessageBoxCountW32();

// A recursive lock, as Windows critical sections are.
struct CRITICAL_SECTION {
  void* lock = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
