/*
 * Builds and runs the parameter palette of an effect adapter, and the picks and numeric dialog it
 * opens. Build lays out one row per parameter, split into pages, plus command and page buttons,
 * then fills values through Refresh. Gadget events reach EffectPanel_Gadget through the registry
 * that maps panels to adapters. Parameter events convert shown units to channel values, run module
 * callbacks, re-render the preview and post changes. The single pick in g_pick is started from a
 * Pick button and finished by the EffectPick calls from the view. The notification listener
 * refreshes open panels unless muted.
 */
#include "effect_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "custom_gadgets.h"
#include "effect_operator.h"
#include "engine.h"
#include "fx_adapter.h"
#include "notify.h"
#include "object_node.h"
#include "ui_hooks.h"

namespace {

constexpr double kToRadians = 0.017453292519943295;
constexpr double kToDegrees = 57.29577951308232;
// Soft bounds whose magnitude reaches this, or that are NaN, count as unset.
constexpr double kNoBound = 1e29;
// An event counts as a drag when any of these qualifier bits is set and the press bit is not.
constexpr uint32_t kFinalBits = 0x38;
constexpr uint32_t kPanelNotices = 0x106006;

// While nonzero the panel listener ignores dispatches (muted).
int g_listenerMuted = 0;

// The one pick that may be active; kind PICK_NONE when none is.
struct Pick {
  int32_t kind = PICK_NONE;
  EffectAdapter* adapter = nullptr;
  EffectParameter* parameter = nullptr;
  ZevItem* gadget = nullptr;
};
Pick g_pick;

// The panels that belong to effects, so that an event of any other panel
// (the host table hands the handler to modules) is never taken for one.
std::vector<std::pair<ZevPanel*, EffectAdapter*>>& Panels() {
  static std::vector<std::pair<ZevPanel*, EffectAdapter*>> panels;
  return panels;
}

EffectAdapter* AdapterOfPanel(ZevPanel* panel) {
  for (auto& [p, a] : Panels())
    if (p == panel) return a;
  return nullptr;
}

// Walks backwards, so erasing an entry does not skip the next.
void ForgetPanel(ZevPanel* panel) {
  auto& all = Panels();
  for (size_t i = all.size(); i-- > 0;)
    if (all[i].first == panel) all.erase(all.begin() + long(i));
}

// Only FX adapters carry a module record; for other kinds parameter callbacks never run.
EffectRecord* RecordOf(EffectAdapter* a) {
  return a && a->kind == EFFECT_KIND_FX ? static_cast<FxAdapter*>(a)->record : nullptr;
}

bool HasTag(const EffectParameter* p, uint32_t tag) { return p->tags && FindTagItem(tag, p->tags); }

int32_t TagValue(const EffectParameter* p, uint32_t tag, int32_t fallback) {
  const TagItem* t = p->tags ? FindTagItem(tag, p->tags) : nullptr;
  return t ? int32_t(t->value) : fallback;
}

double Value(const EffectParameter* p) { return p->channel && p->channel->value ? *p->channel->value : 0.0; }

// NaN gives 0; others are rounded and held to int32, so 2.5 gives 3 and 3e10 gives 2147483647.
int32_t IntOf(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// The components of a colour or point parameter: the first and the ones
// after it in the parameter list.
int Components(EffectParameter* first, EffectParameter* out[3]) {
  out[0] = first;
  int n = 1;
  for (Node* node = first->node.succ; node && node->succ && n < 3; node = node->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(node);
    if (!(p->flags & PARAM_COMPONENT)) break;
    out[n++] = p;
  }
  return n;
}

// NaN is stored as 0, and any value is held within the channel's range; a channel without a value
// pointer is left alone.
void SetValue(EffectParameter* p, double v) {
  Channel* c = p->channel;
  if (!c || !c->value) return;
  if (!(v == v)) v = 0.0;
  if (c->range) v = std::clamp(v, c->range->minimum, c->range->maximum);
  *c->value = v;
}

// The callback gets the channel's value pointer, or the file-name buffer for a parameter without a
// channel. ran is set only if it was called.
void RunCallback(EffectAdapter* a, EffectParameter* p, bool* ran) {
  EffectRecord* r = RecordOf(a);
  if (!r || !p->callback) return;
  p->callback(r, p->channel ? static_cast<void*>(p->channel->value) : static_cast<void*>(p->fileName));
  *ran = true;
}

// The slider or field bounds of a number row, in shown units.
void ShownBounds(const EffectParameter* p, double* lo, double* hi) {
  const ChannelRange* r = p->channel ? p->channel->range : nullptr;
  double a = p->softMin, b = p->softMax;
  if (!(std::fabs(a) < kNoBound)) a = r ? r->minimum : 0.0;
  if (!(std::fabs(b) < kNoBound)) b = r ? r->maximum : 1.0;
  if (!(std::fabs(a) < kNoBound)) a = -1e6;
  if (!(std::fabs(b) < kNoBound)) b = 1e6;
  *lo = Display_FromValue(r, a);
  *hi = Display_FromValue(r, b);
  if (*lo > *hi) std::swap(*lo, *hi);
}

// Components are printed rounded, so 12.6 and 3.2 show "13,3". A point with one component shows 0
// as its second value.
void PointText(const EffectParameter* p, char* out, size_t size) {
  EffectParameter* c[3];
  const int n = Components(const_cast<EffectParameter*>(p), c);
  std::snprintf(out, size, "%.0f,%.0f", Value(c[0]), n > 1 ? Value(c[1]) : 0.0);
}

// The items of a Layer popup: "None" and the current document.
std::string LayerList() {
  std::string items = "None";
  if (Document* d = g_Engine.current) items += std::string(",") + Document_Name(d);
  return items;
}

// Copied with truncation to the buffer, then shortened by String_Ellipsize to 34.
void FileText(const EffectParameter* p, char* out, size_t size) {
  std::snprintf(out, size, "%s", p->fileName ? p->fileName : "");
  String_Ellipsize(out, 34);
}

// Page k is panel group k+1, matching the groups Build opens. Out-of-range pages and panel-less
// adapters are ignored.
void ShowPage(EffectAdapter* a, int32_t page) {
  if (!a->panel || page < 0 || page >= a->pageCount) return;
  for (int32_t k = 0; k < a->pageCount; ++k) SetGroupHiddenZev(a->panel, k + 1, k != page);
  a->panelPage = page;
  SetGadgetStateZev(a->panel, PANEL_PAGE_BUTTON + page, 1);
}

int PanelHandler(ZevPanel*, ZevPanelEvent* event, void*) { return EffectPanel_Gadget(event); }

// Pointers are nulled after freeing, so a later close or rebuild frees nothing twice.
void FreePreview(EffectAdapter* a) {
  FreeBitmapZev(a->previewSource);
  a->previewSource = nullptr;
  FreeBitmapZev(a->previewMask);
  a->previewMask = nullptr;
  for (auto& g : a->previewGBuffers) {
    FreeGBufferZev(g);
    g = nullptr;
  }
}

// What a closing panel leaves behind.
void PanelClosed(EffectAdapter* a, ZevPanel* panel) {
  if (g_pick.adapter == a) EffectPick_End();
  FreePreview(a);
  a->previewGadget = nullptr;
  GetPalettePositionZev(panel, &a->panelX, &a->panelY);
  a->panel = nullptr;
  ForgetPanel(panel);
}

// The channel is marked changed and posted before the pick ends, while p is still the picked
// parameter.
void FinishPick(EffectAdapter* a, EffectParameter* p) {
  EffectParameter_Changed(p->channel);
  EffectAdapter_PostChanged(a);
  EffectPick_End();
  if (a->panel) EffectPanel_Refresh(a);
  Notify_Dispatch();
}

// Pick on the parameter already being picked, with the same kind, cancels the pick; any other Pick
// ends the old one and starts the new.
void TogglePick(int32_t kind, EffectAdapter* a, EffectParameter* p, ZevItem* gadget) {
  const bool same = g_pick.kind == kind && g_pick.parameter == p;
  EffectPick_End();
  if (same) return;
  g_pick.kind = kind;
  g_pick.adapter = a;
  g_pick.parameter = p;
  g_pick.gadget = gadget;
}

// One parameter gadget's event; answers 0 when the adapter went away.
void ParameterEvent(EffectAdapter* a, EffectParameter* p, ZevPanelEvent* e) {
  // Final events are presses or events without drag bits. They take an undo snapshot first, except
  // for colour, point and Pick buttons, whose handling takes its own. Angles go from degrees to
  // radians (90 gives 1.5708), percentages are divided by 100 (50 gives 0.5), and numbers go
  // through Display_ToValue.
  const uint32_t mods = e->qualifiers;
  const bool final = (mods & ZEV_MODIFIER_PRESS) || !(mods & kFinalBits);
  const bool drag = !final;
  const bool pickButton = p->gadget2 && e->gadget == p->gadget2;
  const int32_t type = p->type;
  if (final && type != EPT_COLOR && type != EPT_POINT && !pickButton) EffectParameter_Undo(a, p->channel, 1);
  bool changed = true;
  switch (type) {
    case EPT_ANGLE: SetValue(p, e->number * kToRadians); break;
    case EPT_PERCENT:
    case EPT_SIGNED_PERCENT: SetValue(p, e->number * 0.01); break;
    case EPT_RANGED_NUMBER:
    case EPT_NUMBER:
      SetValue(p, p->channel ? Display_ToValue(p->channel->range, e->number) : e->number);
      break;
    case EPT_CHECK:
    case EPT_POPUP:
    case EPT_LAYER: SetValue(p, e->value); break;
    case EPT_COLOR: {
      if (pickButton) {
        TogglePick(PICK_COLOUR, a, p, p->gadget);
        changed = false;
        break;
      }
      if (!final) {
        changed = false;
        break;
      }
      // The colour requester: a cancel leaves the colour as it was.
      uint32_t rgb = 0;
      // Components are filled from the packed RGB, red from bits 16 to 23: 0xFF8000 gives 1.0,
      // 0.502 and 0.
      if (!AskColorZev(p->name, p->gadget ? ColorSwatch_RGB(p->gadget) : 0, &rgb)) {
        changed = false;
        break;
      }
      EffectParameter* c[3];
      const int n = Components(p, c);
      for (int i = 0; i < n; ++i) {
        EffectParameter_Undo(a, c[i]->channel, 1);
        SetValue(c[i], double(rgb >> (16 - 8 * i) & 0xFF) / 255.0);
      }
      break;
    }
    case EPT_POINT: {
      if (pickButton) {
        TogglePick(PICK_POINT, a, p, p->gadget);
        changed = false;
        break;
      }
      EffectParameter* c[3];
      const int n = Components(p, c);
      const TagItem reset[] = {{NUMINPUT_TAG_RESET, 1}, {TAG_DONE, 0}};
      // NumInput_Open answers 1 only when OK, Reset or a storing key wrote the values.
      changed = NumInput_Open(p->name, c[0]->channel, n > 1 ? c[1]->channel : nullptr, nullptr, reset) == 1;
      break;
    }
    case EPT_FILE_NAME: {
      const char* answer = AskFileNameZev(p->name, p->fileName);
      // The module's buffer takes EFFECT_FILE_NAME_MAX bytes with the NUL; a
      // longer answer changes nothing.
      changed = answer && p->fileName && std::strlen(answer) < size_t(EFFECT_FILE_NAME_MAX);
      // Copies the terminating NUL with the text, within the length just checked.
      if (changed) std::memcpy(p->fileName, answer, std::strlen(answer) + 1);
      break;
    }
    case EPT_PICK_NUMBER:
      if (pickButton) {
        TogglePick(PICK_VALUE, a, p, p->gadget);
        changed = false;
        break;
      }
      SetValue(p, e->number);
      break;
    default:
      // A button changes nothing itself; marking it changed runs its callback and the change
      // posts.
      changed = type == EPT_BUTTON;
      break;
  }
  if (!changed) {
    Notify_Dispatch();
    return;
  }
  bool ran = false;
  RunCallback(a, p, &ran);
  // Drags and final changes re-render the preview and mark the channels
  // changed (keyed at the effect's time); a final change also posts the edit.
  EffectPreview_Render(a, 1);
  EffectParameter* c[3];
  const int n = Components(p, c);
  for (int i = 0; i < n; ++i) EffectParameter_Changed(c[i]->channel);
  if (!p->channel && a->object) ObjectNode_SetDirty(a->object);
  if (!drag) EffectAdapter_PostChanged(a);
  if (type == EPT_FILE_NAME || type == EPT_COLOR || type == EPT_POINT) EffectPanel_Refresh(a);
  // When no callback ran, the panel listener ignores this dispatch.
  if (!ran) ++g_listenerMuted;
  Notify_Dispatch();
  if (!ran) --g_listenerMuted;
  // Custom controls are redrawn after any change, since their drawing may depend on other
  // parameters.
  if (a->panel)
    for (Node* n = a->parameters.head; n->succ; n = n->succ) {
      auto* q = reinterpret_cast<EffectParameter*>(n);
      if (q->type == EPT_CUSTOM_CONTROL && q->gadget) RedrawGadgetZev(q->gadget);
    }
}

// Matches either a parameter's row gadget or its Pick button.
EffectParameter* ParameterOf(EffectAdapter* a, ZevItem* gadget) {
  if (!gadget) return nullptr;
  for (Node* n = a->parameters.head; n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (p->gadget == gadget || (p->gadget2 && p->gadget2 == gadget)) return p;
  }
  return nullptr;
}

}  // namespace

// Shown value is (v + offset) × scale1 × scale2; offset 0 and scales 100 and 1 show 0.25 as 25.
// Without a range the value is unchanged.
double Display_FromValue(const ChannelRange* r, double v) {
  if (!r) return v;
  return (v + r->displayOffset) * r->displayScale1 * r->displayScale2;
}

// Reverses Display_FromValue, skipping zero scales, so 25 gives 0.25. A NaN result becomes the
// range minimum when finite, else 0. The result is always held to the range; without a range only
// NaN is replaced.
double Display_ToValue(const ChannelRange* r, double shown) {
  if (!r) return shown == shown ? shown : 0.0;
  double v = shown;
  if (r->displayScale2 != 0) v /= r->displayScale2;
  if (r->displayScale1 != 0) v /= r->displayScale1;
  v -= r->displayOffset;
  if (!(v == v)) v = std::isfinite(r->minimum) ? r->minimum : 0.0;
  return std::clamp(v, r->minimum, r->maximum);
}

// An existing panel is only shown again. Row ids go up by 3 from PANEL_ROW_FIRST, and row+1 holds
// a Pick button. A page ends after PANEL_ROWS_PER_PAGE rows, or before a PARAM_NEW_PAGE parameter
// unless the page is empty. The preview, command and page-button groups follow the pages.
void EffectPanel_Build(EffectAdapter* a) {
  if (!a) return;
  if (a->panel) {
    DisplayPaletteZev(a->panel);
    return;
  }
  const char* title = a->entry && a->entry->name ? a->entry->name : a->groupName ? a->groupName : "";
  ZevPanel* panel = InitPaletteZev(0, title, PanelHandler, a);
  if (!panel) return;
  SetPaletteNoticesZev(panel, 1);
  EffectPanel_Register(a, panel);
  const ZevSize standard = GetGadgetSizeZev(0, 3);
  int32_t id = PANEL_ROW_FIRST;
  int32_t rows = 0, pages = 1;
  EffectParameter* preview = nullptr;
  InitGroupZev(panel, nullptr);
  for (Node* n = a->parameters.head; n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    // Gadgets are cleared first, so parameters that get no row keep null gadgets and Refresh and
    // ParameterOf skip them.
    p->gadget = p->gadget2 = nullptr;
    if ((p->flags & PARAM_COMPONENT) || HasTag(p, PTAG_NO_ROW)) continue;
    if (p->type == EPT_PREVIEW) {
      preview = p;
      continue;
    }
    // Only group parameters of kind 2 get a label row; the default counts as 1.
    if (p->type == EPT_GROUP && TagValue(p, PTAG_GROUP_KIND, 1) != 2) continue;
    if (rows == PANEL_ROWS_PER_PAGE || ((p->flags & PARAM_NEW_PAGE) && rows > 0)) {
      EndGroupZev(panel);
      InitGroupZev(panel, nullptr);
      ++pages;
      rows = 0;
    }
    ++rows;
    const ChannelRange* range = p->channel ? p->channel->range : nullptr;
    const int32_t decimals = range ? range->decimals : 0;
    const int32_t row = id;
    id += 3;
    ZevItem* item = nullptr;
    bool pick = false;
    switch (p->type) {
      case EPT_ANGLE:
        item = AddNumberGadgetZev(panel, GADGET_SLIDER, row, p->name, -360, 360, decimals, "\xB0");
        break;
      case EPT_PERCENT:
      case EPT_SIGNED_PERCENT:
      case EPT_RANGED_NUMBER:
      case EPT_NUMBER: {
        double lo, hi;
        ShownBounds(p, &lo, &hi);
        const bool field = HasTag(p, PTAG_NUMBER_FIELD) || HasTag(p, PTAG_NUMBER_FIELD2);
        const bool percent = p->type == EPT_PERCENT || p->type == EPT_SIGNED_PERCENT;
        item = AddNumberGadgetZev(panel, field ? GADGET_NUMBER : GADGET_SLIDER, row, p->name, lo, hi,
                                  percent ? 0 : decimals, percent ? "%" : nullptr);
        break;
      }
      case EPT_GROUP:
        AddGadgetZev(panel, GADGET_LABEL, row, p->name, nullptr, 0, 0);
        break;
      case EPT_CHECK:
        AddGadgetZev(panel, GADGET_CHECKBOX, row, p->name, nullptr, 0, 1);
        break;
      case EPT_POPUP:
        AddGadgetZev(panel, GADGET_POPUP, row, p->name, range && range->items ? range->items : "", 1,
                     range ? IntOf(range->maximum) : 1);
        break;
      case EPT_LAYER:
        AddGadgetZev(panel, GADGET_POPUP, row, p->name, LayerList().c_str(), 0, 1);
        break;
      case EPT_COLOR:
        // The swatch is twice as wide as a standard gadget is high.
        item = AddCustomGadgetZev(panel, row, p->name, ColorSwatch_Gadget, standard.height * 2, standard.height, 0, 0, p);
        pick = true;
        break;
      case EPT_POINT:
        AddGadgetZev(panel, GADGET_TEXT, row, p->name, nullptr, 0, 0);
        pick = true;
        break;
      case EPT_BUTTON:
        AddGadgetZev(panel, GADGET_BUTTON, row, p->name, nullptr, 0, 0);
        break;
      case EPT_CUSTOM_CONTROL:
        item = AddCustomGadgetZev(panel, row, p->name, CustomControl_GadgetClass, p->customWidth > 0 ? p->customWidth : standard.width,
                                  p->customHeight > 0 ? p->customHeight : standard.height, 0, 0, p);
        break;
      case EPT_FILE_NAME:
        AddGadgetZev(panel, GADGET_BUTTON, row, p->name, nullptr, 0, 0);
        break;
      case EPT_PICK_NUMBER: {
        double lo = range ? range->minimum : -1e6, hi = range ? range->maximum : 1e6;
        item = AddNumberGadgetZev(panel, GADGET_NUMBER, row, p->name, std::max(lo, -1e9), std::min(hi, 1e9), 0, nullptr);
        pick = true;
        break;
      }
      default:
        break;
    }
    // Gadgets the adders do not answer are looked up by row id. The user pointer links every
    // gadget back to its parameter.
    p->gadget = item ? item : FindGadgetItemZev(panel, row);
    if (p->gadget) p->gadget->user = p;
    if (pick) {
      AddGadgetZev(panel, GADGET_BUTTON, row + 1, "Pick", nullptr, 0, 0);
      p->gadget2 = FindGadgetItemZev(panel, row + 1);
      if (p->gadget2) p->gadget2->user = p;
    }
  }
  EndGroupZev(panel);
  // Only the first page stays visible; pages 2 onwards are groups 3 and up.
  for (int32_t k = 1; k < pages; ++k) SetGroupHiddenZev(panel, k + 1, 1);
  a->pageCount = pages;
  a->panelPage = 0;
  if (preview) {
    InitGroupZev(panel, nullptr);
    // The preview takes the id after the last row's three.
    a->previewGadget = AddCustomGadgetZev(panel, id, nullptr, Preview_Gadget, 0, 0, 3, 0, a);
    preview->gadget = a->previewGadget;
    EndGroupZev(panel);
  }
  InitGroupZev(panel, nullptr);
  AddGadgetZev(panel, GADGET_BUTTON, PANEL_ABOUT, "About", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, PANEL_RESET, "Reset", nullptr, 0, 0);
  if (a->flags & ADAPTER_HAS_DIALOG) AddGadgetZev(panel, GADGET_BUTTON, PANEL_DIALOG, "Dialog", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, PANEL_REMOVE, "Remove", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_CHECKBOX, PANEL_ENABLED, "Enabled", nullptr, 0, 1);
  EndGroupZev(panel);
  if (pages > 1) {
    InitGroupZev(panel, nullptr);
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < pages; ++k) {
      char label[16];
      std::snprintf(label, sizeof label, "%d", k + 1);
      AddGadgetZev(panel, GADGET_CHOICE, PANEL_PAGE_BUTTON + k, label, nullptr, 0, 1);
      ids.push_back(PANEL_PAGE_BUTTON + k);
    }
    SetItemExclusionZev(panel, ids.data(), int(ids.size()));
    SetGadgetStateZev(panel, PANEL_PAGE_BUTTON, 1);
    EndGroupZev(panel);
  }
  EndPaletteZev(panel);
  // The panel is set before Refresh, which does nothing without one. The position restored here is
  // -1,-1 until a panel has closed once.
  a->panel = panel;
  EffectPanel_Refresh(a);
  SetPalettePositionZev(panel, a->panelX, a->panelY);
  DisplayPaletteZev(panel);
}

// Callbacks run before each value is read. Values are shown in the units ParameterEvent reads
// back. Colour components missing from a short colour count as 0, and 0.5 shows as 128.
void EffectPanel_Refresh(EffectAdapter* a) {
  if (!a || !a->panel) return;
  ZevPanel* panel = a->panel;
  for (Node* n = a->parameters.head; n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    ZevItem* g = p->gadget;
    if (!g || (p->flags & PARAM_COMPONENT) || p->type == EPT_PREVIEW) continue;
    bool ran = false;
    RunCallback(a, p, &ran);
    const double v = Value(p);
    switch (p->type) {
      case EPT_ANGLE: SetGadgetValueZev(panel, g->id, v * kToDegrees); break;
      case EPT_PERCENT:
      case EPT_SIGNED_PERCENT: SetGadgetValueZev(panel, g->id, v * 100.0); break;
      case EPT_RANGED_NUMBER:
      case EPT_NUMBER:
        SetGadgetValueZev(panel, g->id, p->channel ? Display_FromValue(p->channel->range, v) : v);
        break;
      case EPT_LAYER:
        // The document list may have changed since the panel was built.
        SetGadgetChoicesZev(panel, g->id, LayerList().c_str());
        SetGadgetStateZev(panel, g->id, IntOf(v));
        break;
      case EPT_CHECK:
      case EPT_POPUP: SetGadgetStateZev(panel, g->id, IntOf(v)); break;
      case EPT_COLOR: {
        EffectParameter* c[3];
        const int k = Components(p, c);
        uint32_t rgb = 0;
        for (int i = 0; i < 3; ++i) {
          const double x = i < k ? Value(c[i]) * 255.0 : 0.0;
          rgb = rgb << 8 | uint32_t(std::clamp(std::round(x == x ? x : 0.0), 0.0, 255.0));
        }
        ColorSwatch_SetRGB(g, rgb);
        break;
      }
      case EPT_POINT: {
        char text[96];
        PointText(p, text, sizeof text);
        SetGadgetTextZev(panel, g->id, text);
        break;
      }
      case EPT_CUSTOM_CONTROL: RedrawGadgetZev(g); break;
      case EPT_FILE_NAME: {
        char text[EFFECT_FILE_NAME_MAX + 8];
        FileText(p, text, sizeof text);
        SetGadgetTextZev(panel, g->id, text);
        break;
      }
      case EPT_PICK_NUMBER: SetGadgetValueZev(panel, g->id, std::round(v)); break;
      default: break;
    }
  }
  SetGadgetStateZev(panel, PANEL_ENABLED, (a->flags & ADAPTER_DISABLED) ? 0 : 1);
}

// Answers 0 for panels not in the registry and for unhandled kinds. Adapters with their own panel
// get the open, close and activation handling but no gadget handling. Page buttons switch pages,
// and items PANEL_RESET to PANEL_ENABLED map in id order onto kCommands.
int EffectPanel_Gadget(ZevPanelEvent* e) {
  if (!e || !e->panel) return 0;
  EffectAdapter* a = AdapterOfPanel(e->panel);
  if (!a) return 0;
  switch (e->kind) {
    case ZEV_EVENT_ACTIVATED:
      if (!(a->flags & ADAPTER_OWN_PANEL)) StopAlertZev(const_cast<char*>("Effect panel activated"));
      return 1;
    case ZEV_EVENT_OPENED:
      a->panel = e->panel;
      return 1;
    case ZEV_EVENT_CLOSED:
      PanelClosed(a, e->panel);
      return 1;
    case ZEV_EVENT_GADGET:
      break;
    default:
      return 0;
  }
  if (a->flags & ADAPTER_OWN_PANEL) return 0;
  const int32_t item = e->item;
  if (item >= PANEL_PAGE_BUTTON && item < PANEL_PAGE_BUTTON + a->pageCount) {
    ShowPage(a, item - PANEL_PAGE_BUTTON);
    Notify_Dispatch();
    return 1;
  }
  if (item >= PANEL_RESET && item <= PANEL_ENABLED) {
    static const uint32_t kCommands[] = {2, 1, 3, 4, 5};
    const bool removes = item == PANEL_REMOVE;
    EffectPanel_Command(a, kCommands[item - PANEL_RESET]);
    // Remove frees the adapter with its panel.
    Notify_Dispatch();
    if (!removes) EffectPanel_Refresh(a);
    return 1;
  }
  EffectParameter* p = ParameterOf(a, e->gadget);
  if (!p) return 0;
  ParameterEvent(a, p, e);
  return 1;
}

// Ignores flags outside kPanelNotices and any dispatch while muted. An undo-list change re-renders
// the previews of open panels. Panels are refreshed when their object is dirty or one of the
// 0x2006 flags is set.
void EffectPanel_OnChange(ChangeFlags flags, void*) {
  if (!(flags & kPanelNotices) || g_listenerMuted) return;
  if (flags & CHANGE_UNDO_LISTS) {
    ObjectNode* cursor = nullptr;
    for (EffectOperator* op = EffectOperator_Next(nullptr, &cursor); op; op = EffectOperator_Next(op, &cursor)) {
      EffectAdapter* a = op->adapter;
      if (a && a->panel && IsPaletteOpenZev(a->panel) && a->previewGadget) EffectPreview_Render(a, 1);
    }
  }
  ObjectNode* cursor = nullptr;
  for (EffectOperator* op = EffectOperator_Next(nullptr, &cursor); op; op = EffectOperator_Next(op, &cursor)) {
    EffectAdapter* a = op->adapter;
    if (!a || !a->panel) continue;
    if ((a->object && (a->object->flags & OBJ_DIRTY)) || (flags & 0x2006)) a->RefreshPanel(1);
  }
}

// The listener is added at priority -10.
void EffectPanel_InstallHook() {
  // Once per engine start: stopping the engine frees every listener.
  Notify_AddListener(EffectPanel_OnChange, nullptr, -10);
}

// The panel is forgotten before it closes, so a closed event it sends then finds no adapter and
// the clean-up does not run twice.
void EffectPanel_Close(EffectAdapter* a) {
  if (!a || !a->panel) return;
  ZevPanel* panel = a->panel;
  PanelClosed(a, panel);
  SetPaletteNoticesZev(panel, 0);
  ClosePaletteZev(panel);
}

// Nothing happens when the panel already maps to a; any other mapping of the panel is replaced.
void EffectPanel_Register(EffectAdapter* a, ZevPanel* panel) {
  if (!a || !panel || AdapterOfPanel(panel) == a) return;
  ForgetPanel(panel);
  Panels().push_back({panel, a});
}

// Both answer 0 when the adapter has no open panel.
int32_t EffectPanel_Page(const EffectAdapter* a) { return a && a->panel ? a->panelPage : 0; }
int32_t EffectPanel_PageCount(const EffectAdapter* a) { return a && a->panel ? a->pageCount : 0; }

// Picks.
int32_t EffectPick_Active(EffectAdapter** adapter, EffectParameter** parameter) {
  if (adapter) *adapter = g_pick.adapter;
  if (parameter) *parameter = g_pick.parameter;
  return g_pick.kind;
}

void EffectPick_End() { g_pick = Pick(); }

// 16-bit components map to 0..1, so 65535 gives 1.0. The swatch is updated only for a
// three-component colour. The preview renders before FinishPick clears the pick.
void EffectPick_Colour(uint16_t red, uint16_t green, uint16_t blue) {
  if (g_pick.kind != PICK_COLOUR) return;
  EffectAdapter* a = g_pick.adapter;
  EffectParameter* c[3];
  const int n = Components(g_pick.parameter, c);
  const uint16_t values[3] = {red, green, blue};
  for (int i = 0; i < n; ++i) SetValue(c[i], values[i] / 65535.0);
  if (g_pick.gadget && n == 3) ColorSwatch_SetColor(g_pick.gadget, Value(c[0]), Value(c[1]), Value(c[2]));
  EffectPreview_Render(a, 1);
  FinishPick(a, g_pick.parameter);
}

// The coordinates are stored as given, held only to the channel ranges.
void EffectPick_Point(double x, double y) {
  if (g_pick.kind != PICK_POINT) return;
  EffectParameter* c[3];
  const int n = Components(g_pick.parameter, c);
  SetValue(c[0], x);
  if (n > 1) SetValue(c[1], y);
  FinishPick(g_pick.adapter, g_pick.parameter);
}

// The G-buffer array is indexed Z 0, material 1, object 2. Points outside the buffer, unknown
// channels and elements too small to read give 0. Object ids are read as 16 bits, materials as one
// byte and depth as a float held below at -2147483648.
double GBuffer_PickValue(const ZevGBufferArray* gbuffers, uint32_t channel, int32_t x, int32_t y) {
  int bit = -1;
  if (channel == GB_OBJECT) bit = 2;
  if (channel == GB_MATERIAL) bit = 1;
  if (channel == GB_Z) bit = 0;
  const ZevGBuffer* g = gbuffers && bit >= 0 ? gbuffers->channel[bit] : nullptr;
  if (!g || !g->data || x < 0 || y < 0 || x >= g->width || y >= g->height) return 0.0;
  const uint8_t* at = g->data + ptrdiff_t(y) * g->rowBytes + ptrdiff_t(x) * g->elementSize;
  if (channel == GB_OBJECT && g->elementSize >= 2) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  if (channel == GB_MATERIAL && g->elementSize >= 1) return at[0];
  if (channel == GB_Z && g->elementSize >= 4) {
    float z;
    std::memcpy(&z, at, 4);
    return z < -2147483648.0f ? -2147483648.0 : double(z);
  }
  return 0.0;
}

// The channel comes from the parameter's PTAG_PICK_CHANNEL tag; without a current document the
// value is 0.
void EffectPick_Value(int32_t x, int32_t y) {
  if (g_pick.kind != PICK_VALUE) return;
  EffectParameter* p = g_pick.parameter;
  Document* d = g_Engine.current;
  const uint32_t channel = uint32_t(TagValue(p, PTAG_PICK_CHANNEL, 0));
  SetValue(p, d ? GBuffer_PickValue(&d->gbuffers, channel, x, y) : 0.0);
  FinishPick(g_pick.adapter, p);
}

// The numerical input dialog.
namespace {
// The dialog's channels in field order, how many there are, and 1 once values were stored or 0.
struct NumInput {
  Channel* channels[3];
  int count;
  int result;
};

// store converts every field back to channel units, marks the result and closes. Keys without the
// 0x6000 qualifiers in the first list store; keys in the second cancel.
int NumInputHandler(ZevPanel* panel, ZevPanelEvent* e, void* user) {
  auto* n = static_cast<NumInput*>(user);
  auto store = [&]() {
    for (int i = 0; i < n->count; ++i) {
      Channel* c = n->channels[i];
      if (c->value) *c->value = Display_ToValue(c->range, GetGadgetValueZev(panel, NUMINPUT_FIELD + i));
    }
    n->result = 1;
    ClosePaletteZev(panel);
  };
  if (e->kind == ZEV_EVENT_KEY) {
    const bool plain = !(e->qualifiers & 0x6000);
    if (plain && (e->key == 111 || e->key == 310 || e->key == 317)) store();
    if (e->key == 99 || e->key == 316) {
      n->result = 0;
      ClosePaletteZev(panel);
    }
    return 1;
  }
  if (e->kind != ZEV_EVENT_GADGET) return 0;
  if (e->item >= NUMINPUT_FIELD && e->item < NUMINPUT_FIELD + n->count) {
    // A final field event shows the value after a round trip, so with range 0..1 and scale 100, a
    // typed 150 becomes 100.
    const bool final = (e->qualifiers & ZEV_MODIFIER_PRESS) || !(e->qualifiers & kFinalBits);
    if (final) {
      Channel* c = n->channels[e->item - NUMINPUT_FIELD];
      SetGadgetValueZev(panel, e->item, Display_FromValue(c->range, Display_ToValue(c->range, e->number)));
    }
    return 1;
  }
  // Reset is honoured only when its button exists. It writes each channel's initial value into the
  // fields and then stores, so it also ends the dialog.
  if (e->item == NUMINPUT_RESET && FindGadgetItemZev(panel, NUMINPUT_RESET)) {
    for (int i = 0; i < n->count; ++i)
      SetGadgetValueZev(panel, NUMINPUT_FIELD + i, Display_FromValue(n->channels[i]->range, n->channels[i]->initialValue));
    store();
  } else if (e->item == NUMINPUT_OK) {
    store();
  } else if (e->item == NUMINPUT_CANCEL) {
    n->result = 0;
    ClosePaletteZev(panel);
  }
  return 1;
}
}  // namespace

// Channels that are null, have no value or are locked are left out. With none left it answers 0
// without a dialog. Fields without a range get ±1e30 bounds and 2 decimals. The answer is 1 only
// when values were stored.
int NumInput_Open(const char* title, Channel* c1, Channel* c2, Channel* c3, const TagItem* tags) {
  NumInput n{};
  for (Channel* c : {c1, c2, c3})
    if (c && c->value && !(c->flags & CHANNEL_LOCKED)) n.channels[n.count++] = c;
  if (!n.count) return 0;
  ZevPanel* panel = InitPaletteZev(0, title ? title : "Numerical Input", NumInputHandler, &n);
  if (!panel) return 0;
  for (int i = 0; i < n.count; ++i) {
    Channel* c = n.channels[i];
    const ChannelRange* r = c->range;
    double lo = r ? Display_FromValue(r, r->minimum) : -1e30, hi = r ? Display_FromValue(r, r->maximum) : 1e30;
    if (lo > hi) std::swap(lo, hi);
    AddNumberGadgetZev(panel, GADGET_NUMBER, NUMINPUT_FIELD + i, Channel_Name(c), lo, hi, r ? r->decimals : 2, nullptr);
    SetGadgetValueZev(panel, NUMINPUT_FIELD + i, Display_FromValue(r, *c->value));
  }
  AddGadgetZev(panel, GADGET_BUTTON, NUMINPUT_OK, "OK", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, NUMINPUT_CANCEL, "Cancel", nullptr, 0, 0);
  if (tags && FindTagItem(NUMINPUT_TAG_RESET, tags))
    AddGadgetZev(panel, GADGET_BUTTON, NUMINPUT_RESET, "Reset", nullptr, 0, 0);
  EndPaletteZev(panel);
  DoModalPaletteZev(panel);
  ClosePaletteZev(panel);
  return n.result;
}

// Reads tag/value pairs until a zero tag or 64 pairs, then ends the list with TAG_DONE for
// NumInput_Open.
int NumInput_OpenTags(const char* title, Channel* c1, Channel* c2, Channel* c3, ...) {
  std::vector<TagItem> tags;
  va_list ap;
  va_start(ap, c3);
  for (int i = 0; i < 64; ++i) {
    const uintptr_t tag = va_arg(ap, uintptr_t);
    if (!tag) break;
    tags.push_back({Tag(tag), va_arg(ap, uintptr_t)});
  }
  va_end(ap);
  tags.push_back({TAG_DONE, 0});
  return NumInput_Open(title, c1, c2, c3, tags.data());
}
