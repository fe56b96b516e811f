#include "zev_panel.h"

#include <cstdarg>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace {
struct Gadget {
  int32_t kind;
  int32_t item;
  std::string label;
  std::string choices;
  int32_t minimum, maximum;
  int32_t state;
  int32_t group;
};
}  // namespace

struct ZevPanel {
  int32_t id;
  std::string title;
  ZevPanelHandler handler;
  void* user;
  std::vector<Gadget> gadgets;
  std::vector<std::vector<int32_t>> exclusions;
  std::vector<std::vector<int32_t>> dependencies;
  int32_t group = 0;
  bool shown = false;
  bool closing = false;
  int dispatching = 0;
};

namespace {
std::vector<ZevPanel*>& OpenPanels() {
  static std::vector<ZevPanel*> panels;
  return panels;
}

Gadget* FindGadget(ZevPanel* panel, int32_t item) {
  for (Gadget& g : panel->gadgets)
    if (g.item == item) return &g;
  return nullptr;
}

void Destroy(ZevPanel* panel) {
  auto& open = OpenPanels();
  for (size_t i = 0; i < open.size(); ++i)
    if (open[i] == panel) open.erase(open.begin() + long(i));
  delete panel;
}
}  // namespace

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

int InitGroupZev(ZevPanel* panel, const char* title) {
  if (!panel) return 0;
  ++panel->group;
  panel->gadgets.push_back(Gadget{0, 0, title ? title : "", "", 0, 0, 0, panel->group});
  return 1;
}

int AddGadgetZev(ZevPanel* panel, int32_t kind, int32_t item, const char* label, const char* choices, int32_t minimum,
                 int32_t maximum) {
  if (!panel) return 0;
  panel->gadgets.push_back(
      Gadget{kind, item, label ? label : "", choices ? choices : "", minimum, maximum, 0, panel->group});
  return 1;
}

int AddTextZev(ZevPanel* panel, int32_t item, const char* text) {
  return AddGadgetZev(panel, GADGET_TEXT, item, text, nullptr, 0, 0);
}

int EndGroupZev(ZevPanel* panel) { return panel ? 1 : 0; }
int EndPaletteZev(ZevPanel* panel) { return panel ? 1 : 0; }

int SetItemExclusionZev(ZevPanel* panel, const int32_t* items, int count) {
  if (!panel || !items || count < 1) return 0;
  panel->exclusions.emplace_back(items, items + count);
  return 1;
}

int AddGadgetDependencyZev(ZevPanel* panel, int32_t controller, int32_t condition, int32_t value, ...) {
  if (!panel) return 0;
  std::vector<int32_t> dep{controller, condition, value};
  va_list args;
  va_start(args, value);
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
  g->state = value;
  return 1;
}

int GetGadgetStateZev(const ZevPanel* panel, int32_t item) {
  if (!panel) return 0;
  for (const Gadget& g : panel->gadgets)
    if (g.item == item) return g.state;
  return 0;
}

int DisplayPaletteZev(ZevPanel* panel) {
  if (!panel) return 0;
  panel->shown = true;
  return 1;
}

void ClosePaletteZev(ZevPanel* panel) {
  if (!panel) return;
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
  if (event->kind == ZEV_EVENT_GADGET) {
    if (Gadget* g = FindGadget(panel, event->item)) g->state = event->value;
    for (const auto& set : panel->exclusions)
      for (int32_t item : set)
        if (item == event->item && event->value)
          for (int32_t other : set)
            if (Gadget* g = FindGadget(panel, other)) g->state = other == item ? event->value : 0;
  }
  int result = 0;
  if (panel->handler) {
    ++panel->dispatching;
    result = panel->handler(panel, event, panel->user);
    --panel->dispatching;
  }
  if (panel->closing && !panel->dispatching) Destroy(panel);
  return result;
}

namespace {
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
    if (event.kind == ZEV_EVENT_CLOSE) break;
    SendPaletteEventZev(panel, &event);
    bool button = event.kind == ZEV_EVENT_GADGET;
    if (button && event.item == ZEV_ITEM_OK) {
      result = ZEV_ITEM_OK;
      break;
    }
    if (button && event.item == ZEV_ITEM_CANCEL) break;
    if (panel->closing) {
      result = button ? event.item : 0;
      break;
    }
  }
  --panel->dispatching;
  panel->closing = false;
  return result;
}

int PaletteGadgetCountZev(const ZevPanel* panel) { return panel ? int(panel->gadgets.size()) : 0; }

const char* PaletteGadgetZev(const ZevPanel* panel, int index, int32_t* kind, int32_t* item) {
  if (!panel || index < 0 || size_t(index) >= panel->gadgets.size()) return nullptr;
  const Gadget& g = panel->gadgets[size_t(index)];
  if (kind) *kind = g.kind;
  if (item) *item = g.item;
  return g.label.c_str();
}

const char* PaletteTitleZev(const ZevPanel* panel) { return panel ? panel->title.c_str() : nullptr; }
