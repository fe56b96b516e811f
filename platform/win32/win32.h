// Stand-ins for the few Windows services the host plug-ins use: dynamic
// loading (dlopen), the registry (the registry file), string resources,
// message boxes and beeps (written to the log, never shown), critical
// sections, named file mappings (POSIX shared memory), and headless windows:
// dialogs built from control tables, messages, device contexts that record
// what is drawn, the mouse capture, cursors, the tray and the open-file
// dialog (which answers what a test queued).
//
// File mappings: the name maps to the shared-memory object
// "/velmora-<uid>-<name>" ('/' in the name becomes '_'). Choices: a mapping
// is always created exclusively (O_EXCL, mode 0600): a name already taken
// fails with ERROR_ALREADY_EXISTS rather than opening what another made;
// an opened mapping must belong to this user and be closed to others; the
// creator's last CloseHandle unlinks the name; MapViewOfFile maps at most
// the object's size, and MappedSizeW32 tells a reader how much that is.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;
typedef void* FARPROC;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint8_t BYTE;
typedef int BOOL;
typedef intptr_t LONG_PTR;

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
// Every box "shown": (caption, text).
std::vector<std::pair<std::string, std::string>> MessageBoxesW32();

// A recursive lock, as Windows critical sections are.
struct CRITICAL_SECTION {
  void* lock = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// Registry writes.
LONG RegCreateKeyA(HKEY root, const char* subKey, HKEY* result);
// Sets the default value of root\subKey (created when missing).
LONG RegSetValueA(HKEY root, const char* subKey, DWORD type, const char* data, DWORD size);
// The last write of the registry file that failed since the last call,
// which empties it: the file and the cause in words; false when none
// failed. A value that cannot be set answers only ERROR_FILE_NOT_FOUND: a
// host asks here why, to tell its user.
bool RegTakeWriteFailureW32(std::string* file, std::string* cause);
// The file of the module that holds the process's main program.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// Named file mappings.
typedef void* HANDLE;
extern const HANDLE INVALID_HANDLE_VALUE;
enum : DWORD { PAGE_READONLY = 2, PAGE_READWRITE = 4 };
enum : DWORD { FILE_MAP_WRITE = 2, FILE_MAP_READ = 4, FILE_MAP_ALL_ACCESS = 0xF001F };
enum : DWORD { ERROR_ACCESS_DENIED = 5, ERROR_INVALID_PARAMETER = 87, ERROR_ALREADY_EXISTS = 183 };
// Only page-file backed mappings (file = INVALID_HANDLE_VALUE) with a name.
HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const char* name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, const char* name);
// bytes 0 maps the whole object; more than it holds fails.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
BOOL UnmapViewOfFile(const void* view);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
size_t MappedSizeW32(const void* view);
// The shared-memory object a mapping name uses (tests).
std::string MappingObjectNameW32(const char* name);
// A fresh name no other process can foresee: pseudo-random digits from the
// system's random source, then the suffix.
std::string UnpredictableMappingNameW32(const char* suffix);
// A page-file mapping of size bytes under such a name, created exclusively:
// a name already taken (by anyone) is passed over for another. Null when
// none could be made; the name used in *name.
HANDLE CreateUniqueFileMappingW32(DWORD protect, DWORD size, const char* suffix, std::string* name);
// Copies the first bytes of the mapping's object into buffer with reads of
// the object, not through a view: a maker that shrinks the object meanwhile
// makes this fail (0, nothing past the object is touched), never fault.
BOOL ReadFileMappingW32(HANDLE mapping, void* buffer, size_t bytes);
// Removes this user's mapping objects left by processes that are gone: those
// whose name holds label followed by the decimal id of a process that no
// longer runs and a '-' (names a maker gave as label + its id + "-" ...).
// Answers how many were removed.
int RemoveMappingsOfGoneProcessesW32(const char* label);

// Headless windows.
typedef intptr_t LRESULT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t INT_PTR;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
enum : UINT {
  WM_INITDIALOG = 0x110,
  WM_COMMAND = 0x111,
  WM_PAINT = 0x0F,
  WM_DESTROY = 0x02,
  WM_USER = 0x400,
};
enum : UINT { BST_UNCHECKED = 0, BST_CHECKED = 1 };
enum : int { GWLP_USERDATA = -21 };
enum : UINT { BN_CLICKED = 0 };
inline UINT LOWORD(WPARAM w) { return UINT(w & 0xFFFF); }
inline UINT HIWORD(WPARAM w) { return UINT((w >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(UINT lo, UINT hi) { return WPARAM((lo & 0xFFFF) | (hi & 0xFFFF) << 16); }

// One control of a dialog's table.
enum : uint32_t { CTL_HIDDEN = 1, CTL_DISABLED = 2 };
struct DialogControl {
  int id;
  const char* className;  // "BUTTON", "STATIC", "EDIT", or a custom control's class
  const char* text;
  uint32_t style;          // CTL_ flags
};
struct DialogTemplate {
  int width, height;       // dialog units
  const DialogControl* controls;
  int count;
};
void RegisterDialogW32(HINSTANCE instance, int id, const DialogTemplate* dialog);
const DialogTemplate* FindDialogW32(HINSTANCE instance, int id);
// Makes the dialog and its controls and sends WM_INITDIALOG (lParam = param).
HWND CreateDialogParamW32(HINSTANCE instance, int id, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateWindowW32(const char* className, const char* text, HWND parent, int id);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND window);
const char* WindowClassW32(HWND window);
BOOL SetWindowTextA(HWND window, const char* text);
int GetWindowTextA(HWND window, char* buffer, int size);
std::string WindowTextW32(HWND window);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int show);
BOOL IsWindowVisible(HWND window);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
// Runs the window's procedure (a dialog's) at once; 0 without one.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for DispatchPostedW32.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Delivers every queued message (of windows still alive); answers how many.
int DispatchPostedW32();
BOOL InvalidateRect(HWND window, const void* rect, BOOL erase);
BOOL IsInvalidW32(HWND window);
// Sends WM_PAINT to an invalid window and marks it valid.
BOOL UpdateWindow(HWND window);
// The main window of a class (the last made), by class name or title.
HWND FindWindowA(const char* className, const char* title);
BOOL BringWindowToTop(HWND window);
// Presses a control as the user would: a check box or a check button
// flips, a radio button is checked, and the parent hears WM_COMMAND.
void ClickW32(HWND control);
// A custom control keeps its object with the window.
void SetControlObjectW32(HWND control, void* object);
void* ControlObjectW32(HWND control);

// Mouse capture, cursors.
typedef void* HCURSOR;
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
constexpr intptr_t IDC_ARROW = 32512, IDC_CROSS = 32515;
HCURSOR LoadCursorA(HINSTANCE instance, intptr_t id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursorW32();

// Device contexts that record what is drawn into the window's log.
typedef void* HDC;
typedef void* HGDIOBJ;
typedef void* HPEN;
typedef uint32_t COLORREF;
enum : int { R2_COPYPEN = 13, PS_SOLID = 0, BLACK_PEN = 7 };
struct POINT {
  LONG x, y;
};
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int SetROP2(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int which);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
// What was drawn into a window, one text line an operation:
// "rop 13", "bk 000001", "pen ffffff 0", "move x y", "line x y",
// "stock pen", "delete pen", "release".
const std::vector<std::string>& DrawingW32(HWND window);
void ClearDrawingW32(HWND window);
// Pens alive (made and not deleted).
int LivePensW32();

// The tray.
typedef void* HICON;
HICON LoadIconA(HINSTANCE instance, intptr_t id);
enum : DWORD { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
enum : UINT { NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4 };
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char szTip[64];
};
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);
// The icons in the tray: (id, tip).
std::vector<std::pair<UINT, std::string>> TrayIconsW32();

// The open-file dialog answers the queued names in order (an empty name is
// Cancel); with none queued it is cancelled.
struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const char* lpstrFilter;
  char* lpstrFile;
  DWORD nMaxFile;
  const char* lpstrInitialDir;
  const char* lpstrTitle;
  DWORD Flags;
  const char* lpstrDefExt;
};
enum : DWORD {
  OFN_HIDEREADONLY = 0x4,
  OFN_PATHMUSTEXIST = 0x800,
  OFN_EXPLORER = 0x80000,
  OFN_LONGNAMES = 0x200000,
};
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
void QueueOpenFileNameW32(const std::string& name);
// The last dialog's title, flags and filter (tests).
struct OpenFileRecordW32 {
  std::string title, filter;
  DWORD flags = 0;
  HWND owner = nullptr;
};
OpenFileRecordW32 LastOpenFileW32();

// Beeps heard: (frequency, duration).
std::vector<std::pair<DWORD, DWORD>> BeepsW32();
