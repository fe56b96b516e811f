// Hexaform SDK: the custom controls of parameter rollups (buttons that
// check, carry images or fly off; spinners linked to edit fields) and the
// rollup pages of the material editor, on the headless windows of the
// Windows layer. A control's object lives from Get... to Release...; the
// helpers at the end act as the user would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hx_types.h"
#include "win32.h"

void InitCustomControls(HINSTANCE instance);
// Class names of the custom controls in dialog tables.
constexpr const char* kCustButtonClass = "CustButton";
constexpr const char* kSpinnerClass = "SpinnerControl";
constexpr const char* kCustEditClass = "CustEdit";

// Image lists (the common controls').
typedef void* HIMAGELIST;
typedef void* HBITMAP;
enum : UINT { ILC_MASK = 1, ILC_COLOR24 = 0x18 };
// A bitmap resource of the given size (a strip of images side by side).
void RegisterBitmapW32(HINSTANCE instance, int id, int width, int height);
HBITMAP LoadBitmapA(HINSTANCE instance, intptr_t id);
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Adds the images of a strip (its width / cx of them); the first index, -1
// on failure.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_Destroy(HIMAGELIST list);
int LiveImageListsW32();

enum CustButType { CBT_PUSH = 0, CBT_CHECK = 1 };
struct FlyOffData {
  int iOutEn, iInEn, iOutDis, iInDis;
};

class ICustButton {
 public:
  virtual ~ICustButton() = default;
  virtual void SetType(CustButType type) = 0;
  virtual void SetHighlightColor(COLORREF color) = 0;
  virtual COLORREF HighlightColor() = 0;
  virtual void SetCheck(BOOL on) = 0;
  virtual BOOL IsChecked() = 0;
  virtual void SetText(const char* text) = 0;
  virtual void SetTooltip(BOOL on, const char* text) = 0;
  virtual std::string Tooltip() = 0;
  virtual void SetImage(HIMAGELIST list, int outEn, int inEn, int outDis, int inDis, int w, int h) = 0;
  virtual void SetFlyOff(int count, const FlyOffData* data, int timeOut, int init, int dir = 0) = 0;
  virtual int GetCurFlyOff() = 0;
  virtual void SetCurFlyOff(int index) = 0;
  virtual int FlyOffCount() = 0;
  virtual void Enable(BOOL on = 1) = 0;
  virtual void Disable() { Enable(0); }
  virtual BOOL IsEnabled() = 0;
  virtual CustButType Type() = 0;
  virtual HWND Window() = 0;
};

class ISpinnerControl {
 public:
  virtual ~ISpinnerControl() = default;
  virtual void SetLimits(int min, int max, BOOL limitCurrent = 1) = 0;
  virtual void SetValue(int value, int notify) = 0;
  virtual int GetIVal() = 0;
  virtual int MinLimit() = 0;
  virtual int MaxLimit() = 0;
  virtual void LinkToEdit(HWND edit, int type) = 0;
  virtual void Enable(BOOL on = 1) = 0;
  virtual void Disable() { Enable(0); }
  virtual BOOL IsEnabled() = 0;
  virtual HWND Window() = 0;
};
enum : int { EDITTYPE_INT = 1, EDITTYPE_POS_INT = 8 };
// Messages a spinner sends its dialog: wParam = (id, dragging), lParam = the
// spinner.
enum : UINT { CC_SPINNER_CHANGE = 1624, CC_SPINNER_BUTTONDOWN = 1625, CC_SPINNER_BUTTONUP = 1626 };

// Null when the window is not such a control.
ICustButton* GetICustButton(HWND control);
void ReleaseICustButton(ICustButton* button);
ISpinnerControl* GetISpinner(HWND control);
void ReleaseISpinner(ISpinnerControl* spinner);
int LiveControlsW32();

// The user: a click on a custom button (a check button flips), a choice
// of a fly-off, a spinner dragged to a value (change messages while
// dragging, button up at the end, as the host sends them).
void HxClickButton(HWND control);
void HxChooseFlyOff(HWND control, int index);
void HxSpinTo(HWND control, int value);
