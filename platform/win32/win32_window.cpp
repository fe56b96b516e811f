// Headless windows: a tree of window records with text, state and a
// procedure; nothing is shown. Dialogs are made from control tables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "win32.h"

namespace {

// One window: its parent is not owned, its children are owned and deleted with it, userData backs
// GWLP_USERDATA, proc receives SendMessageA, object is attached by SetControlObjectW32, and
// drawing logs each call made on a DC of this window.
struct Window {
  std::string className, text;
  Window* parent = nullptr;
  std::vector<Window*> children;
  int id = 0;
  bool enabled = true, visible = true, invalid = false;
  UINT checked = BST_UNCHECKED;
  LONG_PTR userData = 0;
  DLGPROC proc = nullptr;
  void* object = nullptr;
  std::vector<std::string> drawing;
};

// A message held by PostMessageA until DispatchPostedW32 sends it.
struct Posted {
  Window* window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A DC notes the window it logs into and the object selected into it.
struct Dc {
  Window* window;
  HGDIOBJ pen;
};

struct Pen {
  COLORREF color;
  int width;
};

// Recursive, so a locked function may call another that locks again, as CheckDlgButton does
// through GetDlgItem.
std::recursive_mutex g_Lock;
// Every live window; W checks a handle against this set, so stale or unknown handles act as null.
std::set<Window*> g_Windows;
std::deque<Posted> g_Posted;
// Templates are kept by pointer, so a registered template must outlive its use.
std::map<std::pair<HINSTANCE, int>, const DialogTemplate*> g_Dialogs;
std::set<Pen*> g_Pens;
// The stock pen is never in g_Pens, so DeleteObject refuses it.
Pen g_StockBlack{0, 0};
Window* g_Capture = nullptr;
HCURSOR g_Cursor = nullptr;
std::vector<std::pair<UINT, std::string>> g_Tray;
// Names GetOpenFileNameA hands out, one per call, first queued first out; g_LastOpen keeps what
// the last call asked for.
std::deque<std::string> g_OpenAnswers;
OpenFileRecordW32 g_LastOpen;

// Callers hold g_Lock.
Window* W(HWND h) {
  auto* w = static_cast<Window*>(h);
  return w && g_Windows.count(w) ? w : nullptr;
}

// Deletes a subtree children first and clears capture on the way; it does not unlink the root from
// its parent, which DestroyWindow does first.
void Destroy(Window* w) {
  for (Window* c : w->children) Destroy(c);
  g_Windows.erase(w);
  if (g_Capture == w) g_Capture = nullptr;
  delete w;
}


}  // namespace

void RegisterDialogW32(HINSTANCE instance, int id, const DialogTemplate* dialog) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  // Registering the same instance and id again replaces the template.
  g_Dialogs[{instance, id}] = dialog;
}

const DialogTemplate* FindDialogW32(HINSTANCE instance, int id) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  auto it = g_Dialogs.find({instance, id});
  return it == g_Dialogs.end() ? nullptr : it->second;
}

// An unknown parent makes a top-level window; null texts become empty.
HWND CreateWindowW32(const char* className, const char* text, HWND parent, int id) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  auto* w = new Window();
  w->className = className ? className : "";
  w->text = text ? text : "";
  w->id = id;
  w->parent = W(parent);
  if (w->parent) w->parent->children.push_back(w);
  g_Windows.insert(w);
  return w;
}

// The proc is set only after every control exists, so WM_INITDIALOG, with param as lParam, is the
// first message it gets and it can reach all controls; an unregistered id returns null.
HWND CreateDialogParamW32(HINSTANCE instance, int id, HWND parent, DLGPROC proc, LPARAM param) {
  const DialogTemplate* t = FindDialogW32(instance, id);
  if (!t) return nullptr;
  HWND dialog = CreateWindowW32("#32770", "", parent, id);
  for (int i = 0; i < t->count; ++i) {
    const DialogControl& c = t->controls[i];
    HWND control = CreateWindowW32(c.className, c.text, dialog, c.id);
    // Taken per control because CreateWindowW32 takes and drops the lock itself.
    std::lock_guard<std::recursive_mutex> hold(g_Lock);
    W(control)->visible = !(c.style & CTL_HIDDEN);
    W(control)->enabled = !(c.style & CTL_DISABLED);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(g_Lock);
    W(dialog)->proc = proc;
  }
  SendMessageA(dialog, WM_INITDIALOG, 0, param);
  return dialog;
}

BOOL DestroyWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return 0;
  if (w->parent) {
    auto& siblings = w->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (*it == w) {
        siblings.erase(it);
        break;
      }
  }
  Destroy(w);
  return 1;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  return W(window) != nullptr;
}

// Only direct children are searched, and the first with the id wins.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* d = W(dialog);
  if (!d) return nullptr;
  for (Window* c : d->children)
    if (c->id == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(control);
  return w ? w->id : 0;
}

HWND GetParent(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w ? w->parent : nullptr;
}

const char* WindowClassW32(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w ? w->className.c_str() : "";
}

BOOL SetWindowTextA(HWND window, const char* text) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return 0;
  w->text = text ? text : "";
  return 1;
}

// Copies at most size - 1 characters and always ends with a NUL: "Hello" into size 4 gives "Hel"
// and returns 3; an unknown window leaves the buffer empty.
int GetWindowTextA(HWND window, char* buffer, int size) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!w) return 0;
  size_t n = std::min(w->text.size(), size_t(size - 1));
  std::memcpy(buffer, w->text.data(), n);
  buffer[n] = 0;
  return int(n);
}

std::string WindowTextW32(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w ? w->text : std::string();
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) { return SetWindowTextA(GetDlgItem(dialog, id), text); }

BOOL EnableWindow(HWND window, BOOL enable) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return 0;
  // Like the Win32 call, the result is the old disabled state, not success.
  BOOL wasDisabled = !w->enabled;
  w->enabled = enable != 0;
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w && w->enabled;
}

BOOL ShowWindow(HWND window, int show) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return 0;
  // The old visibility is returned; any nonzero show makes the window visible.
  BOOL was = w->visible;
  w->visible = show != 0;
  return was;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w && w->visible;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(GetDlgItem(dialog, id));
  if (!w) return 0;
  w->checked = check;
  return 1;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(GetDlgItem(dialog, id));
  return w ? w->checked : BST_UNCHECKED;
}

// Each id in the range is set, the one equal to check checked and the others cleared; ids with no
// control are skipped.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  return 1;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  // Only GWLP_USERDATA is kept; other indexes read and write nothing and give 0.
  if (!w || index != GWLP_USERDATA) return 0;
  LONG_PTR old = w->userData;
  w->userData = value;
  return old;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w && index == GWLP_USERDATA ? w->userData : 0;
}

// The procedure is copied under the lock and called after it is released, so it may call back into
// these functions or destroy its own window; a window without one gives 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc;
  {
    std::lock_guard<std::recursive_mutex> hold(g_Lock);
    Window* w = W(window);
    if (!w || !w->proc) return 0;
    proc = w->proc;
  }
  return proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return 0;
  g_Posted.push_back(Posted{w, message, wParam, lParam});
  return 1;
}

// Sends queued messages until the queue is empty, including ones posted by handlers meanwhile; the
// count includes messages whose window has since gone, which SendMessageA drops.
int DispatchPostedW32() {
  int n = 0;
  for (;;) {
    Posted p;
    {
      std::lock_guard<std::recursive_mutex> hold(g_Lock);
      if (g_Posted.empty()) return n;
      p = g_Posted.front();
      g_Posted.pop_front();
    }
    SendMessageA(p.window, p.message, p.wParam, p.lParam);
    ++n;
  }
}

// The whole window is marked; rect and erase are ignored.
BOOL InvalidateRect(HWND window, const void* rect, BOOL erase) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return 0;
  w->invalid = true;
  return 1;
}

BOOL IsInvalidW32(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w && w->invalid;
}

// WM_PAINT is sent only to an invalid window, and the flag is cleared before sending so a paint
// that invalidates again stays pending.
BOOL UpdateWindow(HWND window) {
  {
    std::lock_guard<std::recursive_mutex> hold(g_Lock);
    Window* w = W(window);
    if (!w || !w->invalid) return 1;
    w->invalid = false;
  }
  SendMessageA(window, WM_PAINT, 0, 0);
  return 1;
}

// Matches only top-level windows, with null meaning any; of several matches the last in pointer
// order is returned, not the newest.
HWND FindWindowA(const char* className, const char* title) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* found = nullptr;
  for (Window* w : g_Windows)
    if (!w->parent && (!className || w->className == className) && (!title || w->text == title)) found = w;
  return found;
}

BOOL BringWindowToTop(HWND window) { return IsWindow(window); }

// Acts as a click: disabled or top-level windows are ignored, a RADIO control is checked without
// clearing its siblings, a CHECKBOX toggles, then the parent gets WM_COMMAND with the id and
// BN_CLICKED and the control as lParam.
void ClickW32(HWND control) {
  HWND parent;
  int id;
  {
    std::lock_guard<std::recursive_mutex> hold(g_Lock);
    Window* w = W(control);
    if (!w || !w->enabled || !w->parent) return;
    if (w->className == "RADIO")
      w->checked = BST_CHECKED;
    else if (w->className == "CHECKBOX")
      w->checked = w->checked ? BST_UNCHECKED : BST_CHECKED;
    parent = w->parent, id = w->id;
  }
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(UINT(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

void SetControlObjectW32(HWND control, void* object) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  if (Window* w = W(control)) w->object = object;
}

void* ControlObjectW32(HWND control) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(control);
  return w ? w->object : nullptr;
}

// An unknown handle clears the capture; the old capture is returned.
HWND SetCapture(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* old = g_Capture;
  g_Capture = W(window);
  return old;
}

BOOL ReleaseCapture() {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  g_Capture = nullptr;
  return 1;
}

HWND GetCapture() {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  return g_Capture;
}

HCURSOR LoadCursorA(HINSTANCE instance, intptr_t id) {
  // A cursor is known by its resource: (instance, id) folded into a token.
  return reinterpret_cast<HCURSOR>((reinterpret_cast<uintptr_t>(instance) ^ uintptr_t(id)) | 1);
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  HCURSOR old = g_Cursor;
  g_Cursor = cursor;
  return old;
}

HCURSOR GetCursorW32() {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  return g_Cursor;
}

namespace {
// Callers hold the lock; a DC whose window is gone logs nothing.
void Record(HDC dc, const std::string& what) {
  auto* d = static_cast<Dc*>(dc);
  if (d && W(d->window)) d->window->drawing.push_back(what);
}
}  // namespace

HDC GetDC(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  if (!w) return nullptr;
  // Each DC starts with the stock black pen and must be freed by ReleaseDC.
  return new Dc{w, &g_StockBlack};
}

int ReleaseDC(HWND window, HDC dc) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  if (!dc) return 0;
  Record(dc, "release");
  delete static_cast<Dc*>(dc);
  return 1;
}

int SetROP2(HDC dc, int mode) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Record(dc, "rop " + std::to_string(mode));
  return R2_COPYPEN;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  char text[16];
  // Logged as six hex digits, so 0x0000FF reads "bk 0000ff".
  std::snprintf(text, sizeof text, "bk %06x", unsigned(color));
  Record(dc, text);
  return 0xFFFFFF;
}

// The style is ignored; the pen stays counted by LivePensW32 until DeleteObject.
HPEN CreatePen(int style, int width, COLORREF color) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  auto* p = new Pen{color, width};
  g_Pens.insert(p);
  return p;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  auto* d = static_cast<Dc*>(dc);
  if (!d) return nullptr;
  HGDIOBJ old = d->pen;
  d->pen = object;
  // Any other object is selected but not logged.
  if (object == &g_StockBlack) {
    Record(dc, "stock pen");
  } else if (g_Pens.count(static_cast<Pen*>(object))) {
    auto* p = static_cast<Pen*>(object);
    char text[32];
    std::snprintf(text, sizeof text, "pen %06x %d", unsigned(p->color), p->width);
    Record(dc, text);
  }
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  auto* p = static_cast<Pen*>(object);
  // Only live pens from CreatePen are deleted; anything else returns 0.
  if (!g_Pens.erase(p)) return 0;
  delete p;
  return 1;
}

HGDIOBJ GetStockObject(int which) { return which == BLACK_PEN ? &g_StockBlack : nullptr; }

BOOL MoveToEx(HDC dc, int x, int y, POINT* old) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Record(dc, "move " + std::to_string(x) + " " + std::to_string(y));
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Record(dc, "line " + std::to_string(x) + " " + std::to_string(y));
  return 1;
}

const std::vector<std::string>& DrawingW32(HWND window) {
  static const std::vector<std::string> none;
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  Window* w = W(window);
  return w ? w->drawing : none;
}

void ClearDrawingW32(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  if (Window* w = W(window)) w->drawing.clear();
}

int LivePensW32() {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  return int(g_Pens.size());
}

HICON LoadIconA(HINSTANCE instance, intptr_t id) {
  // Folded like LoadCursorA; setting the low bit keeps the token non-null, so instance 0 with id 0
  // gives 1.
  return reinterpret_cast<HICON>((reinterpret_cast<uintptr_t>(instance) ^ uintptr_t(id)) | 1);
}

// Icons are keyed by uID: NIM_DELETE and NIM_MODIFY act on an existing one, NIM_ADD only adds a
// new one, and every other case returns 0; the tip is read up to its NUL or the end of the field.
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
  if (!data) return 0;
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  std::string tip(data->szTip, strnlen(data->szTip, sizeof data->szTip));
  for (auto it = g_Tray.begin(); it != g_Tray.end(); ++it)
    if (it->first == data->uID) {
      if (message == NIM_DELETE) {
        g_Tray.erase(it);
        return 1;
      }
      if (message == NIM_MODIFY) {
        it->second = tip;
        return 1;
      }
      return 0;  // already there
    }
  if (message != NIM_ADD) return 0;
  g_Tray.emplace_back(data->uID, tip);
  return 1;
}

std::vector<std::pair<UINT, std::string>> TrayIconsW32() {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  return g_Tray;
}

// The request is recorded before answering, even when nothing is queued; a queued name is used up
// even when it is empty or too long, and nMaxFile 8 holds at most 7 characters and the NUL.
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return 0;
  std::string answer;
  {
    std::lock_guard<std::recursive_mutex> hold(g_Lock);
    g_LastOpen.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
    g_LastOpen.flags = ofn->Flags;
    g_LastOpen.owner = ofn->hwndOwner;
    // The filter is pairs of NUL-ended texts closed by an empty one.
    g_LastOpen.filter.clear();
    if (const char* f = ofn->lpstrFilter)
      while (*f) {
        size_t n = std::strlen(f);
        // Each text keeps its NUL, so "Text\0*.txt\0\0" is stored as "Text\0*.txt\0" without the
        // closing empty text.
        g_LastOpen.filter.append(f, n + 1);
        f += n + 1;
      }
    if (g_OpenAnswers.empty()) return 0;
    answer = g_OpenAnswers.front();
    g_OpenAnswers.pop_front();
  }
  if (answer.empty() || answer.size() + 1 > ofn->nMaxFile) return 0;
  std::memcpy(ofn->lpstrFile, answer.c_str(), answer.size() + 1);
  return 1;
}

void QueueOpenFileNameW32(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  g_OpenAnswers.push_back(name);
}

OpenFileRecordW32 LastOpenFileW32() {
  std::lock_guard<std::recursive_mutex> hold(g_Lock);
  return g_LastOpen;
}
