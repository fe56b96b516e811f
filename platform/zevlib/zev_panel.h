// Panels (palettes) of gadgets, served headlessly.
//
// There is no display here: a panel is built and recorded, DisplayPaletteZev
// marks it shown and returns at once, and it stays open until its handler or
// its owner closes it (or CleanUpWindowsZev closes every panel). Tests and
// tools drive a shown panel by sending it events, which reach its handler
// exactly as a user's clicks and keys would. Choosing an item of a mutually
// exclusive set sets it and clears the others before the handler runs.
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
};

enum ZevEventKind : int32_t {
  ZEV_EVENT_KEY = 2,
  ZEV_EVENT_GADGET = 5,
  ZEV_EVENT_CLOSE = 6,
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
  uint32_t qualifiers;  // key events: modifier bits
  int32_t done;         // set by a handler that consumed the event
};

struct ZevPanel;
typedef int (*ZevPanelHandler)(ZevPanel* panel, ZevPanelEvent* event, void* user);

ZevPanel* InitPaletteZev(int32_t panelId, const char* title, ZevPanelHandler handler, void* user);
int InitGroupZev(ZevPanel* panel, const char* title);
// choices: the pop-up's items separated by commas (else null); minimum and
// maximum bound a number field.
int AddGadgetZev(ZevPanel* panel, int32_t kind, int32_t item, const char* label, const char* choices, int32_t minimum,
                 int32_t maximum);
int AddTextZev(ZevPanel* panel, int32_t item, const char* text);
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
