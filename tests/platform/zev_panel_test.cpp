#include <gtest/gtest.h>

#include "zev_panel.h"

namespace {

struct Seen {
  int events = 0;
  int lastItem = 0;
};

int Handler(ZevPanel* panel, ZevPanelEvent* event, void* user) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->events;
  seen->lastItem = event->item;
  if (event->kind == ZEV_EVENT_GADGET && event->item == 3) ClosePaletteZev(panel);  // closes inside its handler
  return 1;
}

TEST(PanelTest, RecordsGadgetsAppliesExclusionAndClosesFromItsHandler) {
  Seen seen;
  ZevPanel* panel = InitPaletteZev(7, "Test Options", Handler, &seen);
  ASSERT_NE(nullptr, panel);
  InitGroupZev(panel, "Compression");
  AddGadgetZev(panel, GADGET_CHOICE, 1, "None", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_CHOICE, 2, "RLE", nullptr, 0, 0);
  const int32_t set[] = {1, 2};
  SetItemExclusionZev(panel, set, 2);
  EndGroupZev(panel);
  AddGadgetZev(panel, GADGET_BUTTON, 3, "Close", nullptr, 0, 0);
  AddGadgetDependencyZev(panel, 1, 1024, 0, 1040, 2, 0);
  EndPaletteZev(panel);
  SetGadgetStateZev(panel, 1, 1);
  EXPECT_EQ(nullptr, FindPaletteZev("Test Options"));  // not shown yet
  ASSERT_EQ(1, DisplayPaletteZev(panel));
  EXPECT_EQ(panel, FindPaletteZev("Test Options"));
  EXPECT_STREQ("Test Options", PaletteTitleZev(panel));
  int32_t kind = 0, item = 0;
  EXPECT_STREQ("RLE", PaletteGadgetZev(panel, 2, &kind, &item));
  EXPECT_EQ(GADGET_CHOICE, kind);
  EXPECT_EQ(2, item);

  ZevPanelEvent choose{ZEV_EVENT_GADGET, 2, 1, 0, 0, 0};
  EXPECT_EQ(1, SendPaletteEventZev(panel, &choose));
  EXPECT_EQ(0, GetGadgetStateZev(panel, 1));
  EXPECT_EQ(1, GetGadgetStateZev(panel, 2));
  ZevPanelEvent close{ZEV_EVENT_GADGET, 3, 1, 0, 0, 0};
  SendPaletteEventZev(panel, &close);
  EXPECT_EQ(2, seen.events);
  EXPECT_EQ(0, IsPaletteOpenZev(panel));
  EXPECT_EQ(nullptr, FindPaletteZev("Test Options"));
}

TEST(PanelTest, CloseAllFreesEveryPanel) {
  ZevPanel* a = InitPaletteZev(1, "A", nullptr, nullptr);
  ZevPanel* b = InitPaletteZev(2, "B", nullptr, nullptr);
  DisplayPaletteZev(a);
  DisplayPaletteZev(b);
  CloseAllPalettesZev();
  EXPECT_EQ(0, IsPaletteOpenZev(a));
  EXPECT_EQ(0, IsPaletteOpenZev(b));
}

}  // namespace
