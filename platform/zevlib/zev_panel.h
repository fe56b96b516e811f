// Panels (palettes) of gadgets, served headlessly.
//
// There is no display here: a panel is built and recorded, DisplayPaletteZev
// marks it shown and returns at once, and it stays open until its handler or
// its owner closes it (or CleanUpWindowsZev closes every panel). Tests and
// tools drive a shown panel by sending it events, which reach its handler
// exactly as a user's clicks and keys would. Choosing an item of a mutually
// exclusive set sets it and clears the others before the handler runs.
//
// Choices of this platform, where the panel protocol leaves them open:
// - Every gadget is a ZevItem the panel owns; number fields and sliders keep
//   a real value with its range, decimals and unit; a gadget event for one
//   sets the value from the event's number (the handler clamps).
// - Groups can be hidden (the pages of a panel): InitGroupZev answers the
//   group's number, SetGroupHiddenZev hides or shows it.
// - A custom gadget is an item with a class handler (message, argument):
//   100 create when added, 114 size request (argument: the size preset),
//   101 when it got its size; pointer events sent to it become 108 press,
//   109 drag and 107 release with the event as argument, 110 and 111 when
//   the pointer moves onto or off it, a key event 112
//   with the character; 102 and 103 when its panel closes. A class reports
//   a press, drag or release with ReportGadgetZev, which hands the panel's
//   handler a gadget event with the modifier bits 8, 16 or 32.
// - Standard gadget size (GetGadgetSizeZev, kind 0): preset 1 80 x 14, 2
//   120 x 16, 3 (and any other) 160 x 20.
// - The standard pens are fixed RGB colours (GetPenZev).
// - AskFileNameZev answers the names queued with QueueFileNameZev, in order,
//   and cancels (null) when the queue is empty.
// - The colour requester AskColorZev likewise answers the colours queued
//   with QueueColorZev (0xRRGGBB), in order, and cancels (0, the colour
//   left as it was) when the queue is empty.
// - A panel that asks for notices (SetPaletteNoticesZev) gets an opened
//   event when displayed and a closed event just before it is freed.
#pragma once
#include "zev_layout.h"

enum ZevGadgetKind : int32_t {
  GADGET_BUTTON = 1,
  GADGET_CHECKBOX = 2,
  GADGET_CHOICE = 3,   // one of a mutually exclusive set
  GADGET_POPUP = 4,    // choices separated by commas
  GADGET_NUMBER = 5,   // with minimum and maximum
  GADGET_TEXT = 6,
  GADGET_CUSTOM = 7,
  GADGET_SLIDER = 8,   // a number with a slider, real-valued
  GADGET_LABEL = 9,
};

enum ZevEventKind : int32_t {
  ZEV_EVENT_KEY = 2,
  ZEV_EVENT_GADGET = 5,
  ZEV_EVENT_CLOSE = 6,      // the user asks to close the panel
  ZEV_EVENT_OPENED = 7,     // notice: the panel was displayed
  ZEV_EVENT_CLOSED = 8,     // notice: the panel is being freed
  ZEV_EVENT_ACTIVATED = 9,  // the panel became the active window
  ZEV_EVENT_PRESS = 10,     // pointer events for a custom gadget (item)
  ZEV_EVENT_DRAG = 11,
  ZEV_EVENT_RELEASE = 12,
  ZEV_EVENT_ENTER = 13,     // the pointer moved onto a custom gadget (110)
  ZEV_EVENT_LEAVE = 14,     // and off it (111)
};

// Modifier bits of gadget events that custom gadgets report.
enum : uint32_t {
  ZEV_MODIFIER_PRESS = 8,
  ZEV_MODIFIER_DRAG = 16,
  ZEV_MODIFIER_RELEASE = 32,
};

enum : uint32_t {
  ZEV_QUALIFIER_CONTROL = 0x2000,
  ZEV_QUALIFIER_ALT = 0x4000,
};

struct ZevPanelEvent {
  int32_t kind;         // ZevEventKind
  int32_t item;         // gadget events: the item
  int32_t value;        // gadget events: the new value
  int32_t key;          // key events: the key code
  uint32_t qualifiers;  // modifier bits (keys, gadget and pointer events)
  int32_t done;         // set by a handler that consumed the event
  int32_t x, y;         // pointer events: position in the gadget
  int32_t dx, dy;       // drag events: movement since the last event
  double number;        // gadget events of number fields and sliders
  struct ZevPanel* panel;  // set on delivery
  struct ZevItem* gadget;  // set on delivery of gadget and pointer events
};

struct ZevPanel;
typedef int (*ZevPanelHandler)(ZevPanel* panel, ZevPanelEvent* event, void* user);
// A custom gadget class (see above); item is the gadget.
typedef int (*ZevGadgetClass)(void* item, int32_t message, void* argument);

enum : uint32_t {
  ZEV_ITEM_DISABLED = 1,
  ZEV_ITEM_REPORT_RELEASE = 2,  // a colour swatch reports its release
};

// One gadget. The first three fields are what custom gadget classes rely on.
struct ZevItem {
  int32_t width, height;
  void* state;            // custom gadgets: the class state
  int32_t kind;           // ZevGadgetKind
  int32_t id;             // the item number
  ZevPanel* panel;
  ZevGadgetClass handler; // custom gadgets
  void* user;             // the owner's pointer
  int32_t value;          // integer state
  int32_t flags;          // ZEV_ITEM_*
  double number;          // number fields and sliders
  double minimum, maximum;
  int32_t decimals;
  int32_t group;          // 0: none
  int32_t rows;           // custom gadgets: tag 769, the text lines shown
  ZevItem* buddy;         // a spinner's number field
  char unit[8];
};

struct ZevSize {
  int32_t width, height;
};
ZevSize GetGadgetSizeZev(int32_t kind, int32_t preset);

enum ZevPen : int32_t {
  ZEV_PEN_BACKGROUND,
  ZEV_PEN_SHINE,
  ZEV_PEN_SHADOW,
  ZEV_PEN_TEXT,
  ZEV_PEN_FILL,
  ZEV_PEN_DISABLED,
  ZEV_PEN_MARKER,
  ZEV_PEN_GRID,
  ZEV_PEN_COUNT,
};
uint32_t GetPenZev(int32_t pen);  // 0x00RRGGBB

// File requester: the next queued answer, else null (cancelled). The text
// stays valid until the next call.
const char* AskFileNameZev(const char* title, const char* initial);
void QueueFileNameZev(const char* answer);
void ClearFileNamesZev();

// Colour requester: answers 1 with the next queued colour (0xRRGGBB) in
// *rgb, else 0 (cancelled, *rgb untouched). initial is the colour offered.
int AskColorZev(const char* title, uint32_t initial, uint32_t* rgb);
void QueueColorZev(uint32_t rgb);
void ClearColorsZev();

ZevPanel* InitPaletteZev(int32_t panelId, const char* title, ZevPanelHandler handler, void* user);
// Answers the group's number (1, 2, ...), 0 on failure.
int InitGroupZev(ZevPanel* panel, const char* title);
int SetGroupHiddenZev(ZevPanel* panel, int32_t group, int hidden);
int IsGadgetHiddenZev(const ZevPanel* panel, int32_t item);  // in a hidden group
// choices: the pop-up's items separated by commas (else null); minimum and
// maximum bound a number field.
int AddGadgetZev(ZevPanel* panel, int32_t kind, int32_t item, const char* label, const char* choices, int32_t minimum,
                 int32_t maximum);
int AddTextZev(ZevPanel* panel, int32_t item, const char* text);
// A real-valued number field or slider (kind GADGET_NUMBER or GADGET_SLIDER).
ZevItem* AddNumberGadgetZev(ZevPanel* panel, int32_t kind, int32_t item, const char* label, double minimum,
                            double maximum, int32_t decimals, const char* unit);
// A custom gadget of the class, at width x height (a size preset is asked
// of the class first when preset is not 0); null when the class cannot
// create its state.
ZevItem* AddCustomGadgetZev(ZevPanel* panel, int32_t item, const char* label, ZevGadgetClass handler, int32_t width,
                            int32_t height, int32_t preset, int32_t rows, void* user);
ZevItem* FindGadgetItemZev(const ZevPanel* panel, int32_t item);
int SetGadgetValueZev(ZevPanel* panel, int32_t item, double value);
double GetGadgetValueZev(const ZevPanel* panel, int32_t item);
// A pop-up's items (separated by commas), replaced or read ("" for other
// gadgets). Setting them makes the maximum the last item's number (counted
// from the minimum).
int SetGadgetChoicesZev(ZevPanel* panel, int32_t item, const char* choices);
const char* GetGadgetChoicesZev(const ZevPanel* panel, int32_t item);
int SetGadgetTextZev(ZevPanel* panel, int32_t item, const char* text);
const char* GetGadgetTextZev(const ZevPanel* panel, int32_t item);  // the label when no text was set
// Enables or disables the gadget (a custom gadget is redrawn).
void ItemEnabledZev(ZevItem* item, int on);
// Sends a message to a custom gadget's class; 0 without one.
int GadgetMessageZev(ZevItem* item, int32_t message, void* argument);
// Redraw of a custom gadget (messages 104 and 105, or 106 when disabled).
void RedrawGadgetZev(ZevItem* item);
// A custom gadget reports a change with modifier bits to its panel.
int ReportGadgetZev(ZevItem* item, uint32_t modifiers);
void SetPaletteNoticesZev(ZevPanel* panel, int on);
void SetPalettePositionZev(ZevPanel* panel, int32_t x, int32_t y);
void GetPalettePositionZev(const ZevPanel* panel, int32_t* x, int32_t* y);
void* PaletteUserZev(const ZevPanel* panel);
// The current palette: the newest one made that is still open (null none).
ZevPanel* CurrentPaletteZev();
// A panel's event hook (handler and its user pointer), read and replaced.
void GetPaletteHandlerZev(const ZevPanel* panel, ZevPanelHandler* handler, void** user);
void SetPaletteHandlerZev(ZevPanel* panel, ZevPanelHandler handler, void* user);
int EndGroupZev(ZevPanel* panel);
int EndPaletteZev(ZevPanel* panel);
// Makes the count items mutually exclusive.
int SetItemExclusionZev(ZevPanel* panel, const int32_t* items, int count);
// controller, condition, value, then (action, item) pairs ended by 0; kept
// with the panel, not interpreted.
int AddGadgetDependencyZev(ZevPanel* panel, int32_t controller, int32_t condition, int32_t value, ...);
int SetGadgetStateZev(ZevPanel* panel, int32_t item, int32_t value);
int GetGadgetStateZev(const ZevPanel* panel, int32_t item);  // 0 for an unknown item
int DisplayPaletteZev(ZevPanel* panel);

// Modal dialogs. The standard buttons' items:
enum : int32_t {
  ZEV_ITEM_OK = 1,
  ZEV_ITEM_CANCEL = 2,
};
// Shows the panel as a modal dialog and delivers the events queued with
// QueueModalEventZev to it, in order, as SendPaletteEventZev does. The
// dialog ends at a gadget event of the OK or Cancel button, at a close
// event, when the handler closes the panel, or when the queue runs out
// (with no user there, that is Cancel). Answers ZEV_ITEM_OK for OK, the
// item of the event during which the handler closed the panel, or 0 for
// Cancel. The panel stays open, its gadget states readable, until its
// owner closes it.
int DoModalPaletteZev(ZevPanel* panel);
// Queues an event for the next modal dialogs (tests and tools).
void QueueModalEventZev(const ZevPanelEvent* event);
void ClearModalEventsZev();
// Closes the panel; inside its own handler the panel is freed when the
// handler returns.
void ClosePaletteZev(ZevPanel* panel);
void CloseAllPalettesZev();

// Driving and inspecting panels (tools and tests).
ZevPanel* FindPaletteZev(const char* title);  // the newest shown panel of that title
int IsPaletteOpenZev(const ZevPanel* panel);
// Delivers the event to the panel's handler; answers the handler's result.
int SendPaletteEventZev(ZevPanel* panel, ZevPanelEvent* event);
int PaletteGadgetCountZev(const ZevPanel* panel);
// The i-th gadget's kind, item and label (null when out of range).
const char* PaletteGadgetZev(const ZevPanel* panel, int index, int32_t* kind, int32_t* item);
const char* PaletteTitleZev(const ZevPanel* panel);
