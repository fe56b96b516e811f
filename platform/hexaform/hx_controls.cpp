/*
 * Backs the custom controls and image lists with process-wide tables under one mutex. The tables
 * hold bitmap sizes registered by resource id, the live image lists and bitmap tokens that decide
 * whether a handle is accepted, and a count of live control objects. A control object is created
 * by the first Get... call for a window of the right class and attached to that window, so later
 * calls return the same object; Release... detaches and deletes it. Check state lives in the
 * parent dialog, and the Hx... helpers act on the attached objects and send the parent what a user
 * action would.
 */
#include "hx_controls.h"

#include <map>
#include <mutex>
#include <set>

namespace {

// Guards every table below and the token map inside LoadBitmapA; the control objects themselves
// are not locked.
std::mutex g_Lock;
// Maps (instance, id) to the (width, height) of a registered strip; registering the same key again
// replaces the size.
std::map<std::pair<HINSTANCE, int>, std::pair<int, int>> g_Bitmaps;
// cx by cy is the size of one image; count is how many images were added, which is also the next
// index ImageList_Add hands out.
struct ImageList {
  int cx, cy, count;
};
// Every list ImageList_Create made that ImageList_Destroy has not freed; a handle not in this set
// is refused.
std::set<ImageList*> g_Lists;
int g_Controls = 0;

struct BitmapToken {
  int width, height;
};
std::set<BitmapToken*> g_BitmapTokens;

class CustButton : public ICustButton {
 public:
  explicit CustButton(HWND w) : w_(w) {}
  void SetType(CustButType type) override { type_ = type; }
  void SetHighlightColor(COLORREF color) override { highlight_ = color; }
  COLORREF HighlightColor() override { return highlight_; }
  // Check state is kept by the parent dialog under this window's control id, so SetCheck and
  // IsChecked agree with what the dialog reads.
  void SetCheck(BOOL on) override { CheckDlgButton(GetParent(w_), GetDlgCtrlID(w_), on ? BST_CHECKED : BST_UNCHECKED); }
  BOOL IsChecked() override { return IsDlgButtonChecked(GetParent(w_), GetDlgCtrlID(w_)) == BST_CHECKED; }
  void SetText(const char* text) override { SetWindowTextA(w_, text); }
  void SetTooltip(BOOL on, const char* text) override { tip_ = on && text ? text : ""; }
  std::string Tooltip() override { return tip_; }
  // Only the list and the two "out" indices are kept; the "in" indices and the size are not
  // stored.
  void SetImage(HIMAGELIST list, int outEn, int inEn, int outDis, int inDis, int w, int h) override {
    images_ = list, imageEnabled_ = outEn, imageDisabled_ = outDis;
  }
  void SetFlyOff(int count, const FlyOffData* data, int timeOut, int init, int dir) override {
    // A negative count gives no fly-offs; init is stored as given, while SetCurFlyOff ignores an
    // index outside 0..count-1.
    flyOffs_.assign(data, data + (count > 0 ? count : 0));
    current_ = init;
  }
  int GetCurFlyOff() override { return current_; }
  void SetCurFlyOff(int index) override {
    if (index >= 0 && index < int(flyOffs_.size())) current_ = index;
  }
  int FlyOffCount() override { return int(flyOffs_.size()); }
  void Enable(BOOL on) override { EnableWindow(w_, on); }
  BOOL IsEnabled() override { return IsWindowEnabled(w_); }
  CustButType Type() override { return type_; }
  HWND Window() override { return w_; }

 private:
  HWND w_;
  CustButType type_ = CBT_PUSH;
  COLORREF highlight_ = 0;
  std::string tip_;
  HIMAGELIST images_ = nullptr;
  int imageEnabled_ = -1, imageDisabled_ = -1;
  std::vector<FlyOffData> flyOffs_;
  int current_ = 0;
};

class Spinner : public ISpinnerControl {
 public:
  explicit Spinner(HWND w) : w_(w) {}
  void SetLimits(int min, int max, BOOL limitCurrent) override {
    min_ = min, max_ = max;
    // With limitCurrent the value is pulled into range (150 under 0..50 becomes 50); otherwise it
    // may stay outside.
    if (limitCurrent) value_ = Clamp(value_);
  }
  void SetValue(int value, int notify) override {
    // Not clamped here; with notify the parent gets CC_SPINNER_CHANGE with high word 0 and this
    // spinner as lParam.
    value_ = value;
    if (edit_) SetWindowTextA(edit_, std::to_string(value_).c_str());
    if (notify)
      SendMessageA(GetParent(w_), CC_SPINNER_CHANGE, MAKEWPARAM(UINT(GetDlgCtrlID(w_)), 0),
                   reinterpret_cast<LPARAM>(static_cast<ISpinnerControl*>(this)));
  }
  int GetIVal() override { return value_; }
  int MinLimit() override { return min_; }
  int MaxLimit() override { return max_; }
  void LinkToEdit(HWND edit, int type) override {
    edit_ = edit;
    if (edit_) SetWindowTextA(edit_, std::to_string(value_).c_str());
  }
  void Enable(BOOL on) override {
    EnableWindow(w_, on);
    if (edit_) EnableWindow(edit_, on);
  }
  BOOL IsEnabled() override { return IsWindowEnabled(w_); }
  HWND Window() override { return w_; }
  // Limits 0..100 turn -5 into 0 and 150 into 100.
  int Clamp(int v) const { return v < min_ ? min_ : v > max_ ? max_ : v; }

 private:
  HWND w_;
  HWND edit_ = nullptr;
  int min_ = 0, max_ = 100, value_ = 0;
};

}  // namespace

void InitCustomControls(HINSTANCE instance) {}

void RegisterBitmapW32(HINSTANCE instance, int id, int width, int height) {
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Bitmaps[{instance, id}] = {width, height};
}

HBITMAP LoadBitmapA(HINSTANCE instance, intptr_t id) {
  std::lock_guard<std::mutex> hold(g_Lock);
  auto it = g_Bitmaps.find({instance, int(id)});
  if (it == g_Bitmaps.end()) return nullptr;
  // One token a resource, kept for the process (as loaded resources are).
  static std::map<std::pair<HINSTANCE, int>, BitmapToken> tokens;
  // std::map nodes keep their address, so the token stays valid as more resources load; reloading
  // refreshes its size and returns the same pointer.
  BitmapToken& t = tokens[{instance, int(id)}];
  t = BitmapToken{it->second.first, it->second.second};
  g_BitmapTokens.insert(&t);
  return &t;
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0) return nullptr;
  std::lock_guard<std::mutex> hold(g_Lock);
  auto* list = new ImageList{cx, cy, 0};
  g_Lists.insert(list);
  return list;
}

int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  std::lock_guard<std::mutex> hold(g_Lock);
  auto* list = static_cast<ImageList*>(handle);
  auto* bitmap = static_cast<BitmapToken*>(image);
  if (!g_Lists.count(list) || !g_BitmapTokens.count(bitmap)) return -1;
  // Whole images only: a strip 80 wide with cx 16 gives 5, one 10 wide gives 0 and fails.
  int n = bitmap->width / list->cx;
  if (n < 1 || bitmap->height < list->cy) return -1;
  // New images follow the old ones: a list holding 3 gets indices 3..7 and answers 3.
  int first = list->count;
  list->count += n;
  return first;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  std::lock_guard<std::mutex> hold(g_Lock);
  auto* list = static_cast<ImageList*>(handle);
  return g_Lists.count(list) ? list->count : 0;
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
  std::lock_guard<std::mutex> hold(g_Lock);
  auto* list = static_cast<ImageList*>(handle);
  // A handle already destroyed is not in the set, so it is refused rather than deleted twice.
  if (!g_Lists.erase(list)) return 0;
  delete list;
  return 1;
}

int LiveImageListsW32() {
  std::lock_guard<std::mutex> hold(g_Lock);
  return int(g_Lists.size());
}

ICustButton* GetICustButton(HWND control) {
  if (!IsWindow(control) || std::string(WindowClassW32(control)) != kCustButtonClass) return nullptr;
  // Reusing the attached object means repeated calls share one object and raise the live count
  // once.
  if (auto* b = static_cast<ICustButton*>(ControlObjectW32(control))) return b;
  auto* b = new CustButton(control);
  SetControlObjectW32(control, static_cast<ICustButton*>(b));
  std::lock_guard<std::mutex> hold(g_Lock);
  ++g_Controls;
  return b;
}

void ReleaseICustButton(ICustButton* button) {
  if (!button) return;
  // Detached before deletion, so a later GetICustButton makes a new object instead of returning
  // the freed one.
  SetControlObjectW32(button->Window(), nullptr);
  delete button;
  std::lock_guard<std::mutex> hold(g_Lock);
  --g_Controls;
}

ISpinnerControl* GetISpinner(HWND control) {
  if (!IsWindow(control) || std::string(WindowClassW32(control)) != kSpinnerClass) return nullptr;
  if (auto* s = static_cast<ISpinnerControl*>(ControlObjectW32(control))) return s;
  auto* s = new Spinner(control);
  SetControlObjectW32(control, static_cast<ISpinnerControl*>(s));
  std::lock_guard<std::mutex> hold(g_Lock);
  ++g_Controls;
  return s;
}

void ReleaseISpinner(ISpinnerControl* spinner) {
  if (!spinner) return;
  SetControlObjectW32(spinner->Window(), nullptr);
  delete spinner;
  std::lock_guard<std::mutex> hold(g_Lock);
  --g_Controls;
}

int LiveControlsW32() {
  std::lock_guard<std::mutex> hold(g_Lock);
  return g_Controls;
}

void HxClickButton(HWND control) {
  if (!IsWindowEnabled(control)) return;
  if (std::string(WindowClassW32(control)) == kCustButtonClass) {
    // The check flips before WM_COMMAND is sent, so the parent's handler reads the new state;
    // without an object BN_CLICKED is still sent.
    if (auto* b = static_cast<ICustButton*>(ControlObjectW32(control)))
      if (b->Type() == CBT_CHECK) b->SetCheck(!b->IsChecked());
    SendMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(UINT(GetDlgCtrlID(control)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
    return;
  }
  ClickW32(control);
}

void HxChooseFlyOff(HWND control, int index) {
  // The index is stored before the click so its handler sees the choice; it is stored even when
  // the button is disabled and the click does nothing.
  if (auto* b = static_cast<ICustButton*>(ControlObjectW32(control))) b->SetCurFlyOff(index);
  HxClickButton(control);
}

void HxSpinTo(HWND control, int value) {
  auto* s = static_cast<Spinner*>(static_cast<ISpinnerControl*>(ControlObjectW32(control)));
  if (!s || !s->IsEnabled()) return;
  HWND dialog = GetParent(control);
  WPARAM id = UINT(GetDlgCtrlID(control));
  // Clamped and shown without notify, so the parent gets only the two messages below.
  s->SetValue(s->Clamp(value), 0);
  // While dragging the high word is 1; the host then sends button up.
  SendMessageA(dialog, CC_SPINNER_CHANGE, MAKEWPARAM(UINT(id), 1), reinterpret_cast<LPARAM>(s));
  SendMessageA(dialog, CC_SPINNER_BUTTONUP, MAKEWPARAM(UINT(id), 1), reinterpret_cast<LPARAM>(s));
}
