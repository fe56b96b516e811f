// Panel events as tests send them: a gadget's change and a pointer's press,
// drag or release on a custom gadget.
#pragma once
#include <cstdint>

#include "zev_panel.h"

inline ZevPanelEvent GadgetEvent(int32_t item, double number = 0, uint32_t modifiers = 0, int32_t value = 0) {
  ZevPanelEvent e{};
  e.kind = ZEV_EVENT_GADGET;
  e.item = item;
  e.number = number;
  e.value = value;
  e.qualifiers = modifiers;
  return e;
}

inline ZevPanelEvent PointerEvent(int32_t item, int32_t kind, int x, int y, int dx = 0, int dy = 0,
                                  uint32_t modifiers = 0) {
  ZevPanelEvent e{};
  e.kind = kind;
  e.item = item;
  e.x = x;
  e.y = y;
  e.dx = dx;
  e.dy = dy;
  e.qualifiers = modifiers;
  return e;
}
