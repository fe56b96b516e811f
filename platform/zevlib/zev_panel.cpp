/*
 * Serves headless panels from a process-wide list of open panels in creation order, each owning
 * its gadgets as individually allocated items. Handlers are reached through Deliver or directly,
 * and each such call raises the panel's dispatching count. While that count is nonzero,
 * ClosePaletteZev only marks the panel as closing, and the outermost caller frees it with Destroy
 * once the handler returns. File names, colours and modal events are served from FIFO queues that
 * tests fill beforehand.
 */
#include "zev_panel.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {
// hasText tells a text set to "" apart from none at all; without it GetGadgetTextZev falls back to
// the label.
struct Gadget {
  ZevItem item;
  std::string label;
  std::string choices;
  std::string text;
  bool hasText = false;
};
}  // namespace

struct ZevPanel {
  int32_t id;
  std::string title;
  ZevPanelHandler handler;
  void* user;
  std::vector<std::unique_ptr<Gadget>> gadgets;
  std::vector<std::vector<int32_t>> exclusions;
  std::vector<std::vector<int32_t>> dependencies;
  // Indexed by group number; entry 0 is group 0 ("none"), so the first InitGroupZev call gets 1.
  std::vector<bool> hiddenGroups{false};
  int32_t group = 0;
  bool shown = false;
  bool closing = false;
  bool notices = false;
  bool freed = false;
  // Depth of handler and class calls now running on this panel; it can nest.
  int dispatching = 0;
  // -1 means no position has been set.
  int32_t x = -1, y = -1;
};

namespace {
// Newest panel at the back; the lookups walk from the back so the newest one wins.
std::vector<ZevPanel*>& OpenPanels() {
  static std::vector<ZevPanel*> panels;
  return panels;
}

// Linear search; with duplicate ids, the first gadget added wins.
Gadget* FindGadget(const ZevPanel* panel, int32_t item) {
  for (const auto& g : panel->gadgets)
    if (g->item.id == item) return g.get();
  return nullptr;
}

// With no handler the event is dropped and 0 is answered; the count makes closes made inside the
// handler only mark the panel.
int Deliver(ZevPanel* panel, ZevPanelEvent* event) {
  if (!panel->handler) return 0;
  event->panel = panel;
  ++panel->dispatching;
  int result = panel->handler(panel, event, panel->user);
  --panel->dispatching;
  return result;
}

// The freed flag stops a second Destroy started from a handler reacting to the closed notice. The
// notice goes first, while gadgets still exist, then each custom class gets 102 and 103, then the
// panel leaves the open list and is deleted.
void Destroy(ZevPanel* panel) {
  if (panel->freed) return;
  panel->freed = true;
  if (panel->notices) {
    ZevPanelEvent closed{};
    closed.kind = ZEV_EVENT_CLOSED;
    Deliver(panel, &closed);
  }
  for (auto& g : panel->gadgets)
    if (g->item.handler) {
      g->item.handler(&g->item, 102, nullptr);
      g->item.handler(&g->item, 103, nullptr);
    }
  auto& open = OpenPanels();
  for (size_t i = 0; i < open.size(); ++i)
    if (open[i] == panel) open.erase(open.begin() + long(i));
  delete panel;
}

// The item is zeroed, then stamped with the panel's current group, the one opened by the latest
// InitGroupZev.
Gadget* NewGadget(ZevPanel* panel, int32_t kind, int32_t item, const char* label) {
  auto* g = new (std::nothrow) Gadget;
  if (!g) return nullptr;
  std::memset(&g->item, 0, sizeof g->item);
  g->item.kind = kind;
  g->item.id = item;
  g->item.panel = panel;
  g->item.group = panel->group;
  g->label = label ? label : "";
  // Preset 3 gives the default 160 x 20.
  ZevSize size = GetGadgetSizeZev(0, 3);
  g->item.width = size.width;
  g->item.height = size.height;
  panel->gadgets.emplace_back(g);
  return g;
}

std::deque<std::string>& FileNames() {
  static std::deque<std::string> names;
  return names;
}

std::deque<uint32_t>& Colors() {
  static std::deque<uint32_t> colors;
  return colors;
}
}  // namespace

// The kind is ignored.
ZevSize GetGadgetSizeZev(int32_t, int32_t preset) {
  switch (preset) {
    case 1: return {80, 14};
    case 2: return {120, 16};
    default: return {160, 20};
  }
}

uint32_t GetPenZev(int32_t pen) {
  static const uint32_t kPens[ZEV_PEN_COUNT] = {0xC0C0C0, 0xFFFFFF, 0x808080, 0x000000,
                                                0x000080, 0xA0A0A0, 0x000000, 0x909090};
  // Pens out of range answer 0.
  return pen >= 0 && pen < ZEV_PEN_COUNT ? kPens[pen] : 0;
}

// The answer lives in a static string, so the returned pointer holds until the next call; title
// and initial are ignored.
const char* AskFileNameZev(const char*, const char*) {
  static std::string answer;
  auto& names = FileNames();
  if (names.empty()) return nullptr;
  answer = names.front();
  names.pop_front();
  return answer.c_str();
}

// A null answer is queued as "", which is later answered as an empty name, not a cancel.
void QueueFileNameZev(const char* answer) { FileNames().push_back(answer ? answer : ""); }
void ClearFileNamesZev() { FileNames().clear(); }

int AskColorZev(const char*, uint32_t, uint32_t* rgb) {
  auto& colors = Colors();
  if (colors.empty() || !rgb) return 0;
  *rgb = colors.front() & 0xFFFFFFu;
  colors.pop_front();
  return 1;
}

void QueueColorZev(uint32_t rgb) { Colors().push_back(rgb & 0xFFFFFFu); }
void ClearColorsZev() { Colors().clear(); }

// The panel counts as open as soon as it is made, before any DisplayPaletteZev.
ZevPanel* InitPaletteZev(int32_t panelId, const char* title, ZevPanelHandler handler, void* user) {
  ZevPanel* panel = new (std::nothrow) ZevPanel;
  if (!panel) return nullptr;
  panel->id = panelId;
  panel->title = title ? title : "";
  panel->handler = handler;
  panel->user = user;
  OpenPanels().push_back(panel);
  return panel;
}

// The group title is recorded as a gadget of kind 0 with item 0, and later gadgets join this group
// until the next call.
int InitGroupZev(ZevPanel* panel, const char* title) {
  if (!panel) return 0;
  panel->group = int32_t(panel->hiddenGroups.size());
  panel->hiddenGroups.push_back(false);
  if (!NewGadget(panel, 0, 0, title)) return 0;
  return panel->group;
}

int SetGroupHiddenZev(ZevPanel* panel, int32_t group, int hidden) {
  // Group 0 and unknown numbers are refused.
  if (!panel || group < 1 || size_t(group) >= panel->hiddenGroups.size()) return 0;
  panel->hiddenGroups[size_t(group)] = hidden != 0;
  return 1;
}

int IsGadgetHiddenZev(const ZevPanel* panel, int32_t item) {
  const Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  return g && panel->hiddenGroups[size_t(g->item.group)] ? 1 : 0;
}

int AddGadgetZev(ZevPanel* panel, int32_t kind, int32_t item, const char* label, const char* choices, int32_t minimum,
                 int32_t maximum) {
  if (!panel) return 0;
  Gadget* g = NewGadget(panel, kind, item, label);
  if (!g) return 0;
  g->choices = choices ? choices : "";
  g->item.minimum = minimum;
  g->item.maximum = maximum;
  return 1;
}

ZevItem* AddNumberGadgetZev(ZevPanel* panel, int32_t kind, int32_t item, const char* label, double minimum,
                            double maximum, int32_t decimals, const char* unit) {
  if (!panel) return nullptr;
  Gadget* g = NewGadget(panel, kind, item, label);
  if (!g) return nullptr;
  g->item.minimum = minimum;
  g->item.maximum = maximum;
  // Decimals are clamped to 0..10; snprintf cuts the unit to 7 characters plus its terminator.
  g->item.decimals = decimals < 0 ? 0 : decimals > 10 ? 10 : decimals;
  std::snprintf(g->item.unit, sizeof g->item.unit, "%s", unit ? unit : "");
  return &g->item;
}

// The class gets 100 to create its state, then 114 with the preset as an integer in the pointer
// argument when preset is nonzero, then 101. Given sizes replace the default, with negative ones
// taken as 0.
ZevItem* AddCustomGadgetZev(ZevPanel* panel, int32_t item, const char* label, ZevGadgetClass handler, int32_t width,
                            int32_t height, int32_t preset, int32_t rows, void* user) {
  if (!panel || !handler) return nullptr;
  Gadget* g = NewGadget(panel, GADGET_CUSTOM, item, label);
  if (!g) return nullptr;
  ZevItem* it = &g->item;
  it->handler = handler;
  it->user = user;
  it->rows = rows;
  it->width = width < 0 ? 0 : width;
  it->height = height < 0 ? 0 : height;
  if (!handler(it, 100, nullptr)) {
    // Popping the unique_ptr deletes the gadget the class refused.
    panel->gadgets.pop_back();
    return nullptr;
  }
  if (preset) handler(it, 114, reinterpret_cast<void*>(intptr_t(preset)));
  handler(it, 101, nullptr);
  // The item does not move when the vector grows, so the pointer stays valid until the panel is
  // freed.
  return it;
}

ZevItem* FindGadgetItemZev(const ZevPanel* panel, int32_t item) {
  Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  return g ? &g->item : nullptr;
}

int SetGadgetValueZev(ZevPanel* panel, int32_t item, double value) {
  Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  if (!g) return 0;
  g->item.number = value;
  // The exact number is kept, and value gets it rounded half away from zero (2.5 becomes 3, -2.5
  // becomes -3). Non-finite values and magnitudes of 2e9 or more give 0, keeping the cast within
  // int32_t.
  g->item.value = std::isfinite(value) && std::fabs(value) < 2e9 ? int32_t(std::lround(value)) : 0;
  return 1;
}

double GetGadgetValueZev(const ZevPanel* panel, int32_t item) {
  const Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  return g ? g->item.number : 0.0;
}

int SetGadgetChoicesZev(ZevPanel* panel, int32_t item, const char* choices) {
  Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  if (!g) return 0;
  g->choices = choices ? choices : "";
  // Items are the commas plus one; for example, "a,b,c" with minimum 1 makes the maximum 3, and ""
  // makes it equal the minimum.
  int32_t count = g->choices.empty() ? 0 : 1;
  for (char c : g->choices) count += c == ',';
  g->item.maximum = g->item.minimum + (count > 0 ? count - 1 : 0);
  return 1;
}

const char* GetGadgetChoicesZev(const ZevPanel* panel, int32_t item) {
  const Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  return g ? g->choices.c_str() : "";
}

int SetGadgetTextZev(ZevPanel* panel, int32_t item, const char* text) {
  Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  if (!g) return 0;
  g->text = text ? text : "";
  g->hasText = true;
  return 1;
}

const char* GetGadgetTextZev(const ZevPanel* panel, int32_t item) {
  const Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  if (!g) return nullptr;
  // Null for an unknown item.
  return g->hasText ? g->text.c_str() : g->label.c_str();
}

void ItemEnabledZev(ZevItem* item, int on) {
  if (!item) return;
  if (on)
    item->flags &= ~int32_t(ZEV_ITEM_DISABLED);
  else
    item->flags |= ZEV_ITEM_DISABLED;
  // Only custom gadgets are redrawn, since RedrawGadgetZev needs a class.
  RedrawGadgetZev(item);
}

int GadgetMessageZev(ZevItem* item, int32_t message, void* argument) {
  return item && item->handler ? item->handler(item, message, argument) : 0;
}

void RedrawGadgetZev(ZevItem* item) {
  if (!item || !item->handler) return;
  // A disabled gadget gets only 106; an enabled one gets 104, then 105.
  if (item->flags & ZEV_ITEM_DISABLED) {
    item->handler(item, 106, nullptr);
    return;
  }
  item->handler(item, 104, nullptr);
  item->handler(item, 105, nullptr);
}

int ReportGadgetZev(ZevItem* item, uint32_t modifiers) {
  // Nothing is reported for a panel that is closing or already freed.
  if (!item || !item->panel || !IsPaletteOpenZev(item->panel)) return 0;
  ZevPanelEvent event{};
  event.kind = ZEV_EVENT_GADGET;
  event.item = item->id;
  event.value = item->value;
  event.number = item->number;
  event.qualifiers = modifiers;
  event.gadget = item;
  return Deliver(item->panel, &event);
}

void SetPaletteNoticesZev(ZevPanel* panel, int on) {
  if (panel) panel->notices = on != 0;
}

void SetPalettePositionZev(ZevPanel* panel, int32_t x, int32_t y) {
  if (!panel) return;
  panel->x = x;
  panel->y = y;
}

void GetPalettePositionZev(const ZevPanel* panel, int32_t* x, int32_t* y) {
  if (x) *x = panel ? panel->x : -1;
  if (y) *y = panel ? panel->y : -1;
}

void* PaletteUserZev(const ZevPanel* panel) { return panel ? panel->user : nullptr; }

// Panels marked closing are skipped.
ZevPanel* CurrentPaletteZev() {
  auto& open = OpenPanels();
  for (size_t i = open.size(); i-- > 0;)
    if (!open[i]->closing) return open[i];
  return nullptr;
}

void GetPaletteHandlerZev(const ZevPanel* panel, ZevPanelHandler* handler, void** user) {
  if (handler) *handler = panel ? panel->handler : nullptr;
  if (user) *user = panel ? panel->user : nullptr;
}

void SetPaletteHandlerZev(ZevPanel* panel, ZevPanelHandler handler, void* user) {
  if (!panel) return;
  panel->handler = handler;
  panel->user = user;
}

int AddTextZev(ZevPanel* panel, int32_t item, const char* text) {
  return AddGadgetZev(panel, GADGET_TEXT, item, text, nullptr, 0, 0);
}

// Nothing to finish headlessly; both just answer whether a panel was given.
int EndGroupZev(ZevPanel* panel) { return panel ? 1 : 0; }
int EndPaletteZev(ZevPanel* panel) { return panel ? 1 : 0; }

int SetItemExclusionZev(ZevPanel* panel, const int32_t* items, int count) {
  if (!panel || !items || count < 1) return 0;
  // The ids are copied, so the caller's array need not outlive the call.
  panel->exclusions.emplace_back(items, items + count);
  return 1;
}

int AddGadgetDependencyZev(ZevPanel* panel, int32_t controller, int32_t condition, int32_t value, ...) {
  if (!panel) return 0;
  std::vector<int32_t> dep{controller, condition, value};
  va_list args;
  va_start(args, value);
  // Reads (action, item) pairs until an action of 0, taking at most 64 pairs; for example, (7, 1,
  // 2, 3, 10, 0) stores 7, 1, 2, 3, 10.
  for (int pairs = 0; pairs < 64; ++pairs) {
    int32_t action = va_arg(args, int32_t);
    if (action == 0) break;
    dep.push_back(action);
    dep.push_back(va_arg(args, int32_t));
  }
  va_end(args);
  panel->dependencies.push_back(std::move(dep));
  return 1;
}

int SetGadgetStateZev(ZevPanel* panel, int32_t item, int32_t value) {
  if (!panel) return 0;
  Gadget* g = FindGadget(panel, item);
  if (!g) return 0;
  // The integer state is mirrored into number, so GetGadgetValueZev sees it too.
  g->item.value = value;
  g->item.number = value;
  return 1;
}

int GetGadgetStateZev(const ZevPanel* panel, int32_t item) {
  const Gadget* g = panel ? FindGadget(panel, item) : nullptr;
  return g ? g->item.value : 0;
}

int DisplayPaletteZev(ZevPanel* panel) {
  if (!panel) return 0;
  const bool was = panel->shown;
  panel->shown = true;
  // The opened notice comes only on the first display. A handler that closed the panel during it
  // has it freed here when no outer dispatch is running, which leaves the caller's pointer
  // dangling.
  if (!was && panel->notices) {
    ZevPanelEvent opened{};
    opened.kind = ZEV_EVENT_OPENED;
    Deliver(panel, &opened);
    if (panel->closing && !panel->dispatching) Destroy(panel);
  }
  return 1;
}

void ClosePaletteZev(ZevPanel* panel) {
  if (!panel) return;
  // Inside a handler the panel is only marked; the outermost dispatcher frees it afterwards.
  if (panel->dispatching) {
    panel->closing = true;
    return;
  }
  Destroy(panel);
}

void CloseAllPalettesZev() {
  auto& open = OpenPanels();
  while (!open.empty()) Destroy(open.back());
}

ZevPanel* FindPaletteZev(const char* title) {
  auto& open = OpenPanels();
  for (size_t i = open.size(); i-- > 0;)
    if (open[i]->shown && !open[i]->closing && title && open[i]->title == title) return open[i];
  return nullptr;
}

int IsPaletteOpenZev(const ZevPanel* panel) {
  for (ZevPanel* p : OpenPanels())
    if (p == panel) return !p->closing;
  return 0;
}

int SendPaletteEventZev(ZevPanel* panel, ZevPanelEvent* event) {
  if (!panel || !event || !IsPaletteOpenZev(panel)) return 0;
  event->panel = panel;
  Gadget* target = FindGadget(panel, event->item);
  event->gadget = target ? &target->item : nullptr;
  int result = 0;
  const bool pointer = event->kind == ZEV_EVENT_PRESS || event->kind == ZEV_EVENT_DRAG ||
                       event->kind == ZEV_EVENT_RELEASE || event->kind == ZEV_EVENT_ENTER ||
                       event->kind == ZEV_EVENT_LEAVE;
  if (pointer || (event->kind == ZEV_EVENT_KEY && target && target->item.handler)) {
    // Pointer and key events of custom gadgets go to their class.
    if (!target || !target->item.handler) return 0;
    // Release and any other pointer kind fall to 107. Key events reach a class only when the
    // target has one; otherwise they go to the panel handler below.
    const int32_t message = event->kind == ZEV_EVENT_PRESS   ? 108
                            : event->kind == ZEV_EVENT_DRAG  ? 109
                            : event->kind == ZEV_EVENT_KEY   ? 112
                            : event->kind == ZEV_EVENT_ENTER ? 110
                            : event->kind == ZEV_EVENT_LEAVE ? 111
                                                             : 107;
    // The key code travels as an integer inside the pointer argument.
    void* argument = message == 112 ? reinterpret_cast<void*>(intptr_t(event->key)) : static_cast<void*>(event);
    ++panel->dispatching;
    result = target->item.handler(&target->item, message, argument);
    --panel->dispatching;
  } else {
    if (event->kind == ZEV_EVENT_GADGET && target) {
      const int32_t kind = target->item.kind;
      if (kind == GADGET_NUMBER || kind == GADGET_SLIDER) {
        target->item.number = event->number;
        target->item.value = event->value;
      } else if (kind != GADGET_CUSTOM) {
        target->item.value = event->value;
        target->item.number = event->value;
      }
      // A nonzero choice sets every member of each set holding the item. With set {4, 5, 6} and
      // item 5 given value 1, items 4 and 6 become 0 and 5 becomes 1; a value of 0 changes
      // nothing.
      for (const auto& set : panel->exclusions)
        for (int32_t item : set)
          if (item == event->item && event->value)
            for (int32_t other : set)
              if (Gadget* g = FindGadget(panel, other)) g->item.value = other == item ? event->value : 0;
    }
    result = Deliver(panel, event);
  }
  // The handler's result is saved before a deferred close frees the panel.
  if (panel->closing && !panel->dispatching) Destroy(panel);
  return result;
}

namespace {
// One queue for every dialog; events left after a dialog ends wait for the next one.
std::deque<ZevPanelEvent>& ModalQueue() {
  static std::deque<ZevPanelEvent> queue;
  return queue;
}
}  // namespace

void QueueModalEventZev(const ZevPanelEvent* event) {
  if (event) ModalQueue().push_back(*event);
}

void ClearModalEventsZev() { ModalQueue().clear(); }

int DoModalPaletteZev(ZevPanel* panel) {
  if (!panel || !IsPaletteOpenZev(panel)) return 0;
  panel->shown = true;
  // Closing is deferred while the dialog runs: its owner reads the result.
  ++panel->dispatching;
  int result = 0;
  auto& queue = ModalQueue();
  while (!queue.empty()) {
    ZevPanelEvent event = queue.front();
    queue.pop_front();
    // A close event ends the dialog with 0 without reaching the handler.
    if (event.kind == ZEV_EVENT_CLOSE) break;
    SendPaletteEventZev(panel, &event);
    bool button = event.kind == ZEV_EVENT_GADGET;
    if (button && event.item == ZEV_ITEM_OK) {
      result = ZEV_ITEM_OK;
      break;
    }
    if (button && event.item == ZEV_ITEM_CANCEL) break;
    if (panel->closing) {
      // The item is answered only when the closing event was a gadget event.
      result = button ? event.item : 0;
      break;
    }
  }
  --panel->dispatching;
  // Clearing the mark keeps the panel open after the dialog, so closes made inside it never free
  // it.
  panel->closing = false;
  return result;
}

int PaletteGadgetCountZev(const ZevPanel* panel) { return panel ? int(panel->gadgets.size()) : 0; }

// Index order is creation order and includes the kind-0 gadgets of group titles.
const char* PaletteGadgetZev(const ZevPanel* panel, int index, int32_t* kind, int32_t* item) {
  if (!panel || index < 0 || size_t(index) >= panel->gadgets.size()) return nullptr;
  const Gadget& g = *panel->gadgets[size_t(index)];
  if (kind) *kind = g.item.kind;
  if (item) *item = g.item.id;
  return g.label.c_str();
}

const char* PaletteTitleZev(const ZevPanel* panel) { return panel ? panel->title.c_str() : nullptr; }
