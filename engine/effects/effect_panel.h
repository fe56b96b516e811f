// The generic effect panel: one row of gadgets per parameter in pages of
// 13, a preview, the About, Reset, Dialog, Remove and Enabled buttons; its
// event handler, refresh and change listener; colour, point and value picks;
// and the numerical input dialog.
#pragma once
#include <cstdint>

#include "effect_adapter.h"
#include "notify.h"
#include "zevlib.h"

enum EffectPanelIds : int32_t {
  PANEL_ROW_FIRST = 30000,     // parameter rows (a row takes up to three ids)
  PANEL_PAGE_BUTTON = 29900,   // + page index
  PANEL_RESET = 29990,
  PANEL_ABOUT = 29991,
  PANEL_DIALOG = 29992,        // only with adapter flag 0x40000
  PANEL_REMOVE = 29993,
  PANEL_ENABLED = 29994,
  PANEL_ROWS_PER_PAGE = 13,
};

enum NumInputIds : int32_t {
  NUMINPUT_FIELD = 200,  // 200, 201, 202
  NUMINPUT_OK = 120,
  NUMINPUT_CANCEL = 121,
  NUMINPUT_RESET = 122,
  NUMINPUT_TAG_RESET = 0x18000,  // tag: offer "Reset"
};

// The range's display transform: shown = (value + offset) x scale1 x
// scale2; back: value = shown / scale2 / scale1 - offset, clamped to the
// range (NaN gives the range's lower end or 0).
double Display_FromValue(const ChannelRange* range, double value);
double Display_ToValue(const ChannelRange* range, double shown);

void EffectPanel_Build(EffectAdapter* adapter);
// The panel's handler (also the host table's PanelGadget): 1 handled.
int EffectPanel_Gadget(ZevPanelEvent* event);
void EffectPanel_Refresh(EffectAdapter* adapter);
void EffectPanel_OnChange(ChangeFlags flags, void* listener);
void EffectPanel_InstallHook();
// Closes the adapter's panel as its owner goes: the closing work is done at
// once and the panel no longer calls back into the adapter.
void EffectPanel_Close(EffectAdapter* adapter);
// Marks the panel as the adapter's (own panels opened by modules too).
void EffectPanel_Register(EffectAdapter* adapter, ZevPanel* panel);
// The page shown (0 first) and the number of pages of an open panel.
int32_t EffectPanel_Page(const EffectAdapter* adapter);
int32_t EffectPanel_PageCount(const EffectAdapter* adapter);

// Picks: one at a time. The interactive application finishes them with the
// picked colour (16-bit components), point or document pixel.
enum PickKind : int32_t { PICK_NONE = 0, PICK_COLOUR = 1, PICK_POINT = 2, PICK_VALUE = 3 };
int32_t EffectPick_Active(EffectAdapter** adapter, EffectParameter** parameter);
void EffectPick_End();
void EffectPick_Colour(uint16_t red, uint16_t green, uint16_t blue);
void EffectPick_Point(double x, double y);
void EffectPick_Value(int32_t x, int32_t y);
// The G-buffer value at a pixel: 4 object id (16-bit), 2 material id
// (8-bit), 1 Z (32-bit float, limited below at -2147483648.0); 0 outside the
// buffer or for any other channel.
double GBuffer_PickValue(const ZevGBufferArray* gbuffers, uint32_t channel, int32_t x, int32_t y);

// The numerical input dialog over up to three channels (null ones are
// skipped): 1 applied, 0 cancelled or nothing to edit. The tags are TagItems
// (tag 0x18000 offers Reset); NumInput_OpenTags takes them as pairs ended by 0.
int NumInput_Open(const char* title, Channel* c1, Channel* c2, Channel* c3, const TagItem* tags);
int NumInput_OpenTags(const char* title, Channel* c1, Channel* c2, Channel* c3, ...);

// The longest file name a FileName parameter's buffer takes, with its NUL.
enum : int32_t { EFFECT_FILE_NAME_MAX = 260 };
