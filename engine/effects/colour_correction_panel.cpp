// The own panels of the Color Shift and Levels effects: built on the
// engine's panel layer with the gadget classes the record's gadget table
// hands the module, refreshed from the active colour or channel, and driven
// by their events.
#include <algorithm>
#include <cmath>

#include "colour_correction.h"
#include "custom_gadgets.h"
#include "zevlib.h"

namespace {

// Convert between the block's radians and the degrees the hue field and wheel show.
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;

// Where the block keeps the panel (the other gadget slots stay unused: the
// gadgets are found by id).
ZevPanel*& PanelOf(ColorCorrectionBlock* b) { return reinterpret_cast<ZevPanel*&>(b->gadgets[0]); }

ColorCorrectionBlock* BlockOf(EffectRecord* record) {
  return record ? static_cast<ColorCorrectionBlock*>(record->privateBlock) : nullptr;
}

bool IsShift(const EffectRecord* record) { return record->entryIndex == COLOR_SHIFT_ENTRY; }

// Colour buttons: id, active-colour bit, block index.
struct ColourButton {
  int32_t id;
  int32_t bit;
  int32_t index;
  const char* label;
};
// Panel order is R, Y, G, C, B, M; the bits are the block's activeColour values, not this order.
const ColourButton kColourButtons[] = {{101, 1, SHIFT_MASTER, "Master"}, {103, 2, SHIFT_RED, "R"},
                                       {108, 0x40, SHIFT_YELLOW, "Y"},   {104, 8, SHIFT_GREEN, "G"},
                                       {106, 4, SHIFT_CYAN, "C"},        {105, 0x20, SHIFT_BLUE, "B"},
                                       {107, 0x10, SHIFT_MAGENTA, "M"}};
// Swatches: id and the hue (degrees) of their pure colour.
const int32_t kSwatches[6][2] = {{110, 0}, {115, 60}, {111, 120}, {113, 180}, {112, 240}, {114, 300}};

enum : int32_t {
  ID_WHEEL = 120,
  ID_HUE = 121,
  ID_SATURATION = 122,
  ID_LIGHTNESS = 123,
  ID_PREVIEW = 116,
  ID_HISTOGRAM = 300,
  ID_CHANNEL = 301,  // 301 to 305
  ID_INPUT = 306,
  ID_GRADIENT = 307,
  ID_OUTPUT = 308,
  ID_FIELD = 309,    // 309 to 313: Black In, Gamma, White In, Black Out, White Out
  ID_ABOUT = 400,
  ID_RESET = 401,
  ID_REMOVE = 402,
  ID_ENABLED = 403,
};

// A value matching no button falls back to Master.
int ActiveIndex(const ColorCorrectionBlock* b) {
  for (const ColourButton& c : kColourButtons)
    if (c.bit == b->activeColour) return c.index;
  return SHIFT_MASTER;
}

// activeChannel 1..5 becomes a 0..4 row of levels and histogram; out-of-range values clamp, 0 to
// RGB and 9 to Alpha.
int ActiveChannel(const ColorCorrectionBlock* b) { return std::clamp(b->activeChannel, 1, 5) - 1; }

// Events arrive with the record given to InitPaletteZev as user data.
int PanelHook(ZevPanel*, ZevPanelEvent* event, void* record) {
  return ColorCorrection_PanelEvent(static_cast<EffectRecord*>(record), event);
}

void AddButtons(ZevPanel* panel) {
  AddGadgetZev(panel, GADGET_BUTTON, ID_ABOUT, "About", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, ID_RESET, "Reset", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, ID_REMOVE, "Remove", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_CHECKBOX, ID_ENABLED, "Enabled", nullptr, 0, 1);
  // Enabled starts checked.
  SetGadgetStateZev(panel, ID_ENABLED, 1);
}

// The wheel, three fields with the ranges ShiftChange clamps to, seven mutually exclusive colour
// choices, six swatches and the preview.
void BuildShift(EffectRecord* record, ZevPanel* panel) {
  const GadgetClassTable* g = record->gadgets;
  AddCustomGadgetZev(panel, ID_WHEEL, nullptr, g->HueWheel, 120, 120, 0, 0, nullptr);
  AddNumberGadgetZev(panel, GADGET_NUMBER, ID_HUE, "Hue", -360, 360, 0, "\xB0");
  AddNumberGadgetZev(panel, GADGET_NUMBER, ID_SATURATION, "Saturation", -100, 100, 0, "%");
  AddNumberGadgetZev(panel, GADGET_NUMBER, ID_LIGHTNESS, "Lightness", -100, 100, 0, "%");
  int32_t ids[7];
  int n = 0;
  for (const ColourButton& c : kColourButtons) {
    AddGadgetZev(panel, GADGET_CHOICE, c.id, c.label, nullptr, 0, 1);
    ids[n++] = c.id;
  }
  SetItemExclusionZev(panel, ids, n);
  for (const auto& s : kSwatches) AddCustomGadgetZev(panel, s[0], nullptr, g->ColorSwatch, 20, 20, 0, 0, nullptr);
  AddCustomGadgetZev(panel, ID_PREVIEW, nullptr, g->Preview, 0, 0, 2, 0, nullptr);
}

// Five exclusive channel choices, a histogram 256 wide plus margins, input and output markers
// around the gradient bar, and five fields, 0..255 except Gamma at 0..10 with two decimals.
void BuildLevels(EffectRecord* record, ZevPanel* panel) {
  const GadgetClassTable* g = record->gadgets;
  static const char* const kChannels[5] = {"RGB", "Red", "Green", "Blue", "Alpha"};
  int32_t ids[5];
  for (int k = 0; k < 5; ++k) {
    AddGadgetZev(panel, GADGET_CHOICE, ID_CHANNEL + k, kChannels[k], nullptr, 0, 1);
    ids[k] = ID_CHANNEL + k;
  }
  SetItemExclusionZev(panel, ids, 5);
  AddCustomGadgetZev(panel, ID_HISTOGRAM, nullptr, g->Histogram, 4 + HISTOGRAM_MARGIN + 256, 2 + 80, 0, 0, nullptr);
  ZevItem* input = AddCustomGadgetZev(panel, ID_INPUT, nullptr, g->LevelMarkers, 8 + 256, 16, 0, 0, nullptr);
  LevelMarkers_SetFlags(input, LEVELS_RELATIVE);
  AddCustomGadgetZev(panel, ID_GRADIENT, nullptr, g->GradientBar, 2 + 256, 12, 0, 0, nullptr);
  ZevItem* output = AddCustomGadgetZev(panel, ID_OUTPUT, nullptr, g->LevelMarkers, 8 + 256, 16, 0, 0, nullptr);
  LevelMarkers_SetFlags(output, LEVELS_TWO);
  static const char* const kFields[5] = {"Black In", "Gamma", "White In", "Black Out", "White Out"};
  for (int v = 0; v < LEVEL_VALUES; ++v)
    AddNumberGadgetZev(panel, GADGET_NUMBER, ID_FIELD + v, kFields[v], 0, v == LEVEL_GAMMA ? 10 : 255,
                       v == LEVEL_GAMMA ? 2 : 0, nullptr);
}

// Rebuilds the tables so each swatch shows its pure hue as shifted now, then shows the active
// colour's hue in degrees, saturation and lightness in percent, and the wheel turned by the
// negated hue, which ShiftChange negates back.
void RefreshShift(ColorCorrectionBlock* b, ZevPanel* panel) {
  if (b->newHue && b->saturationShift && b->darkening && b->lightening)
    ColorShift_BuildTables(b->shift, b->newHue, b->saturationShift, b->darkening, b->lightening);
  for (const auto& s : kSwatches) ColorSwatch_SetRGB(FindGadgetItemZev(panel, s[0]), ColorShift_SwatchColor(b->newHue, s[1]));
  for (const ColourButton& c : kColourButtons) SetGadgetStateZev(panel, c.id, c.bit == b->activeColour ? 1 : 0);
  const double* v = b->shift[ActiveIndex(b)];
  SetGadgetValueZev(panel, ID_HUE, v[0] * kDegrees);
  SetGadgetValueZev(panel, ID_SATURATION, v[1] * 100.0);
  SetGadgetValueZev(panel, ID_LIGHTNESS, v[2] * 100.0);
  ZevItem* wheel = FindGadgetItemZev(panel, ID_WHEEL);
  const double rotation = -v[0];
  GadgetMessageZev(wheel, 117, const_cast<double*>(&rotation));
  RedrawGadgetZev(wheel);
}

// Shows the active channel: gamma as an exponent in the field and as display gamma on the input
// markers, output markers with a fixed middle of 0.5, other fields on 0..255, and that channel's
// gradient and histogram.
void RefreshLevels(ColorCorrectionBlock* b, ZevPanel* panel) {
  const int k = ActiveChannel(b);
  const double* v = b->levels[k];
  for (int c = 0; c < 5; ++c) SetGadgetStateZev(panel, ID_CHANNEL + c, c == k ? 1 : 0);
  const double exponent = Levels_GammaExponent(v[LEVEL_GAMMA]);
  LevelMarkers_Set(FindGadgetItemZev(panel, ID_INPUT), v[LEVEL_BLACK_IN], Levels_GammaDisplay(exponent), v[LEVEL_WHITE_IN]);
  LevelMarkers_Set(FindGadgetItemZev(panel, ID_OUTPUT), v[LEVEL_BLACK_OUT], 0.5, v[LEVEL_WHITE_OUT]);
  for (int f = 0; f < LEVEL_VALUES; ++f) SetGadgetValueZev(panel, ID_FIELD + f, f == LEVEL_GAMMA ? exponent : v[f] * 255.0);
  // White for RGB and Alpha.
  static const uint32_t kEnds[5] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  ZevItem* bar = FindGadgetItemZev(panel, ID_GRADIENT);
  GradientBar_SetColors(bar, 0, kEnds[k]);
  ZevItem* histogram = FindGadgetItemZev(panel, ID_HISTOGRAM);
  GadgetMessageZev(histogram, 117, b->histogram[k]);
  for (ZevItem* item : {FindGadgetItemZev(panel, ID_INPUT), FindGadgetItemZev(panel, ID_OUTPUT), bar, histogram})
    RedrawGadgetZev(item);
}

// The values an event changes (at most three), and their new values.
struct Change {
  double* values[3];
  double next[3];
  int count = 0;
  void Add(double* value, double v) {
    values[count] = value;
    next[count] = v;
    ++count;
  }
};

Change ShiftChange(ColorCorrectionBlock* b, ZevPanelEvent* e) {
  Change c;
  double* v = b->shift[ActiveIndex(b)];
  switch (e->item) {
    case ID_WHEEL: c.Add(&v[0], -HueWheel_Rotation(e->gadget)); break;
    case ID_HUE: c.Add(&v[0], std::round(std::clamp(e->number == e->number ? e->number : 0.0, -360.0, 360.0)) * kRadians); break;
    case ID_SATURATION: c.Add(&v[1], std::clamp(e->number == e->number ? e->number : 0.0, -100.0, 100.0) * 0.01); break;
    case ID_LIGHTNESS: c.Add(&v[2], std::clamp(e->number == e->number ? e->number : 0.0, -100.0, 100.0) * 0.01); break;
    default: break;
  }
  return c;
}

// NaN gives lo.
double Clamp(double v, double lo, double hi) { return v == v ? std::clamp(v, lo, hi) : lo; }

// Marker drags also write the matching fields, since only Color Shift refreshes after an edit.
Change LevelsChange(ColorCorrectionBlock* b, ZevPanel* panel, ZevPanelEvent* e) {
  Change c;
  double* v = b->levels[ActiveChannel(b)];
  if (e->item == ID_INPUT) {
    double black, gamma, white;
    LevelMarkers_Get(e->gadget, &black, &gamma, &white);
    c.Add(&v[LEVEL_BLACK_IN], black);
    // The input markers give gamma directly, held to 0.01..1; black and white are taken as
    // reported.
    c.Add(&v[LEVEL_GAMMA], Clamp(gamma, 0.01, 1.0));
    c.Add(&v[LEVEL_WHITE_IN], white);
    SetGadgetValueZev(panel, ID_FIELD + LEVEL_BLACK_IN, black * 255.0);
    SetGadgetValueZev(panel, ID_FIELD + LEVEL_GAMMA, Levels_GammaExponent(Clamp(gamma, 0.01, 1.0)));
    SetGadgetValueZev(panel, ID_FIELD + LEVEL_WHITE_IN, white * 255.0);
  } else if (e->item == ID_OUTPUT) {
    double black, middle, white;
    LevelMarkers_Get(e->gadget, &black, &middle, &white);
    c.Add(&v[LEVEL_BLACK_OUT], black);
    c.Add(&v[LEVEL_WHITE_OUT], white);
    SetGadgetValueZev(panel, ID_FIELD + LEVEL_BLACK_OUT, black * 255.0);
    SetGadgetValueZev(panel, ID_FIELD + LEVEL_WHITE_OUT, white * 255.0);
  } else if (e->item == ID_FIELD + LEVEL_GAMMA) {
    c.Add(&v[LEVEL_GAMMA], Clamp(Levels_GammaDisplay(e->number), 0.01, 1.0));
  } else if (e->item >= ID_FIELD && e->item < ID_FIELD + LEVEL_VALUES) {
    // Other fields are 0..255, stored as fractions: 128 becomes about 0.502.
    c.Add(&v[e->item - ID_FIELD], Clamp(e->number / 255.0, 0.0, 1.0));
  }
  return c;
}

}  // namespace

// Needs the block, gadget table and ui table. The panel is stored in the block before it is built,
// then opened and filled by the refresh.
int ColorCorrection_BuildPanel(EffectRecord* record) {
  ColorCorrectionBlock* b = BlockOf(record);
  if (!b || !record->gadgets || !record->ui) return 0;
  ZevPanel* panel = InitPaletteZev(0, IsShift(record) ? "Color Shift" : "Levels", PanelHook, record);
  if (!panel) return 0;
  PanelOf(b) = panel;
  if (IsShift(record))
    BuildShift(record, panel);
  else
    BuildLevels(record, panel);
  AddButtons(panel);
  EndPaletteZev(panel);
  if (record->ui->OpenPanel) record->ui->OpenPanel(record, uintptr_t(0));
  if (IsShift(record) && record->ui->FindItem) record->ui->FindItem(record, ID_PREVIEW);
  ColorCorrection_RefreshPanel(record);
  return 1;
}

void ColorCorrection_RefreshPanel(EffectRecord* record) {
  ColorCorrectionBlock* b = BlockOf(record);
  ZevPanel* panel = b ? PanelOf(b) : nullptr;
  // Nothing is drawn while the panel is closed or missing.
  if (!panel || !IsPaletteOpenZev(panel)) return;
  if (IsShift(record))
    RefreshShift(b, panel);
  else
    RefreshLevels(b, panel);
}

void ColorCorrection_RedrawHistogram(EffectRecord* record) {
  ColorCorrectionBlock* b = BlockOf(record);
  ZevPanel* panel = b ? PanelOf(b) : nullptr;
  if (panel && IsPaletteOpenZev(panel)) RedrawGadgetZev(FindGadgetItemZev(panel, ID_HISTOGRAM));
}

// Each event ends with the host's panel handler, if any. Close forgets the panel so refreshes
// stop; non-gadget events go straight on.
int ColorCorrection_PanelEvent(EffectRecord* record, ZevPanelEvent* e) {
  ColorCorrectionBlock* b = BlockOf(record);
  EffectHostTable* h = record ? record->host : nullptr;
  if (!b || !h || !e) return 0;
  auto forward = [&]() { return h->PanelGadget ? h->PanelGadget(e) : 0; };
  if (e->kind == ZEV_EVENT_CLOSED) {
    PanelOf(b) = nullptr;
    return forward();
  }
  ZevPanel* panel = PanelOf(b);
  if (e->kind != ZEV_EVENT_GADGET || !panel) return forward();
  const int32_t item = e->item;
  // About, Reset, Remove and Enabled become host commands through kCommands.
  if (item >= ID_ABOUT && item <= ID_ENABLED) {
    static const int32_t kCommands[4] = {1, 2, 4, 5};
    // Remove frees the effect, this module's block and panel with it.
    if (h->PanelCommand) h->PanelCommand(record, kCommands[item - ID_ABOUT]);
    // Returns before the refresh, which would read the block.
    if (item == ID_REMOVE) return 1;
    ColorCorrection_RefreshPanel(record);
    return forward();
  }
  const bool shift = IsShift(record);
  bool selected = false;
  // A colour or channel choice sets which values the panel shows and edits, then refreshes and
  // forwards.
  if (shift) {
    for (const ColourButton& c : kColourButtons)
      if (item == c.id) {
        b->activeColour = c.bit;
        selected = true;
      }
  } else if (item >= ID_CHANNEL && item < ID_CHANNEL + 5) {
    b->activeChannel = item - ID_CHANNEL + 1;
    selected = true;
  }
  if (selected) {
    ColorCorrection_RefreshPanel(record);
    return forward();
  }
  Change c = shift ? ShiftChange(b, e) : LevelsChange(b, panel, e);
  // All values are written together; while dragging the host is told the parameters changed,
  // otherwise the preview renders and each value is marked changed.
  if (c.count) {
    const uint32_t mods = e->qualifiers;
    const bool live = (mods & ZEV_MODIFIER_DRAG) != 0;
    const bool begins = (mods & ZEV_MODIFIER_PRESS) || !(mods & 0x38);
    // One step records the object, every value of the edit with it.
    if (begins && h->UndoParameter) h->UndoParameter(record, c.values[0], 1);
    for (int i = 0; i < c.count; ++i) *c.values[i] = c.next[i];
    if (live) {
      if (h->ParametersChanged) h->ParametersChanged(record);
    } else {
      if (record->ui->RenderPreview) record->ui->RenderPreview(record);
      if (h->MarkParameterChanged)
        for (int i = 0; i < c.count; ++i) h->MarkParameterChanged(record, c.values[i]);
    }
    // Swatches and wheel follow the new values; Levels fields were already set in LevelsChange.
    if (shift) RefreshShift(b, panel);
  }
  return forward();
}
