/*
 * Drives the panel layer without a screen: each test builds a palette, shows it with
 * DisplayPaletteZev, feeds it ZevPanelEvent values through SendPaletteEventZev, then checks the
 * state the panel keeps and the callbacks it makes. Handler and Recorder write what they receive
 * into the Seen and Messages structs passed as user data. A palette is found by title only while
 * it is displayed, and closing it, even from inside its own handler, takes it out of that lookup.
 * The last tests cover the queue that answers file-name requests, and the standard sizes and pens.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zev_panel.h"

namespace {

struct Seen {
  int events = 0;
  int lastItem = 0;
};

// Counts every event and answers 1; a gadget event for item 3 closes the panel from inside the
// dispatch, which is how the first test closes it.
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
  // Items 1 and 2 now exclude each other, so turning one on turns the other off.
  SetItemExclusionZev(panel, set, 2);
  EndGroupZev(panel);
  AddGadgetZev(panel, GADGET_BUTTON, 3, "Close", nullptr, 0, 0);
  AddGadgetDependencyZev(panel, 1, 1024, 0, 1040, 2, 0);
  EndPaletteZev(panel);
  // Item 1 starts on, so choosing item 2 has something to clear.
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
  // Both the choice and the close reached the handler before the panel closed itself.
  EXPECT_EQ(2, seen.events);
  EXPECT_EQ(0, IsPaletteOpenZev(panel));
  EXPECT_EQ(nullptr, FindPaletteZev("Test Options"));
}

TEST(PanelTest, CloseAllFreesEveryPanel) {
  // No handler and no user data: palettes can be shown and closed without either.
  ZevPanel* a = InitPaletteZev(1, "A", nullptr, nullptr);
  ZevPanel* b = InitPaletteZev(2, "B", nullptr, nullptr);
  DisplayPaletteZev(a);
  DisplayPaletteZev(b);
  CloseAllPalettesZev();
  EXPECT_EQ(0, IsPaletteOpenZev(a));
  EXPECT_EQ(0, IsPaletteOpenZev(b));
}

TEST(PanelTest, NumbersKeepRealValuesAndGroupsHide) {
  Seen seen;
  ZevPanel* panel = InitPaletteZev(1, "Numbers", Handler, &seen);
  // The number InitGroupZev returns is what SetGroupHiddenZev takes later; the next group gets the
  // next number.
  const int first = InitGroupZev(panel, nullptr);
  ZevItem* slider = AddNumberGadgetZev(panel, GADGET_SLIDER, 10, "Radius", -2.5, 40, 2, "px");
  EndGroupZev(panel);
  const int second = InitGroupZev(panel, nullptr);
  AddGadgetZev(panel, GADGET_CHECKBOX, 11, "On", nullptr, 0, 1);
  EndGroupZev(panel);
  ASSERT_TRUE(slider);
  EXPECT_EQ(first + 1, second);
  EXPECT_EQ(-2.5, slider->minimum);
  EXPECT_EQ(2, slider->decimals);
  EXPECT_STREQ("px", slider->unit);
  EXPECT_EQ(slider, FindGadgetItemZev(panel, 10));
  DisplayPaletteZev(panel);
  ZevPanelEvent e{};
  e.kind = ZEV_EVENT_GADGET;
  e.item = 10;
  e.number = 12.75;
  // Sending fills e.panel and e.gadget with the panel and the matching item, and stores e.number
  // as the slider's value.
  SendPaletteEventZev(panel, &e);
  EXPECT_EQ(12.75, GetGadgetValueZev(panel, 10));
  EXPECT_EQ(panel, e.panel);
  EXPECT_EQ(slider, e.gadget);
  SetGadgetValueZev(panel, 10, 3.5);
  EXPECT_EQ(3.5, slider->number);
  EXPECT_EQ(0, IsGadgetHiddenZev(panel, 11));
  // Hiding the second group hides only its checkbox, item 11; the slider in the first group stays
  // shown.
  SetGroupHiddenZev(panel, second, 1);
  EXPECT_EQ(1, IsGadgetHiddenZev(panel, 11));
  EXPECT_EQ(0, IsGadgetHiddenZev(panel, 10));
  SetGadgetTextZev(panel, 11, "text");
  EXPECT_STREQ("text", GetGadgetTextZev(panel, 11));
  EXPECT_STREQ("Radius", GetGadgetTextZev(panel, 10));  // the label when no text was set
  SetPalettePositionZev(panel, 40, 60);
  int32_t x = 0, y = 0;
  GetPalettePositionZev(panel, &x, &y);
  EXPECT_EQ(40, x);
  EXPECT_EQ(60, y);
  CloseAllPalettesZev();
}

struct Messages {
  std::vector<int32_t> seen;
};

// Records each message number in the Messages struct reached through the item's user pointer; on
// 108 it reports a change, which the panel passes to its handler as an event.
int Recorder(void* item, int32_t message, void* argument) {
  auto* it = static_cast<ZevItem*>(item);
  static_cast<Messages*>(it->user)->seen.push_back(message);
  if (message == 114) it->height = 33;
  if (message == 108) ReportGadgetZev(it, ZEV_MODIFIER_PRESS);
  return 1;
}

// Answers 0 to message 100, so AddCustomGadgetZev gives null and the item is never added.
int Refuse(void*, int32_t message, void*) { return message == 100 ? 0 : 1; }

TEST(PanelTest, CustomGadgetsGetTheirMessagesAndReportChanges) {
  Seen seen;
  Messages messages;
  ZevPanel* panel = InitPaletteZev(1, "Custom", Handler, &seen);
  // With notices on, opening and closing the palette each reach the handler as an event.
  SetPaletteNoticesZev(panel, 1);
  ZevItem* it = AddCustomGadgetZev(panel, 5, "c", Recorder, 50, 10, 2, 0, &messages);
  ASSERT_TRUE(it);
  EXPECT_EQ(nullptr, AddCustomGadgetZev(panel, 6, "d", Refuse, 5, 5, 0, 0, nullptr));
  EXPECT_EQ(nullptr, FindGadgetItemZev(panel, 6));
  // The height Recorder set while the gadget was being added is the one the item keeps.
  EXPECT_EQ(33, it->height);
  EXPECT_EQ((std::vector<int32_t>{100, 114, 101}), messages.seen);
  DisplayPaletteZev(panel);
  EXPECT_EQ(1, seen.events);  // the opened notice
  ZevPanelEvent press{};
  press.kind = ZEV_EVENT_PRESS;
  press.item = 5;
  SendPaletteEventZev(panel, &press);
  EXPECT_EQ(2, seen.events);  // the reported change
  EXPECT_EQ(5, seen.lastItem);
  ZevPanelEvent key{};
  key.kind = ZEV_EVENT_KEY;
  key.item = 5;
  key.key = 'k';
  SendPaletteEventZev(panel, &key);
  ZevPanelEvent enter{};
  enter.kind = ZEV_EVENT_ENTER;
  enter.item = 5;
  SendPaletteEventZev(panel, &enter);
  enter.kind = ZEV_EVENT_LEAVE;
  SendPaletteEventZev(panel, &enter);
  it->flags |= ZEV_ITEM_DISABLED;
  RedrawGadgetZev(it);
  ClosePaletteZev(panel);
  EXPECT_EQ(3, seen.events);  // the closed notice
  EXPECT_EQ((std::vector<int32_t>{100, 114, 101, 108, 112, 110, 111, 106, 102, 103}), messages.seen);
}

TEST(PanelTest, FileNamesComeFromTheQueueElseCancel) {
  // Queued names answer AskFileNameZev first in, first out; an empty queue answers null, as a
  // cancel would, and ClearFileNamesZev drops any name still waiting.
  QueueFileNameZev("a.png");
  QueueFileNameZev("b.png");
  EXPECT_STREQ("a.png", AskFileNameZev("Open", nullptr));
  EXPECT_STREQ("b.png", AskFileNameZev("Open", nullptr));
  EXPECT_EQ(nullptr, AskFileNameZev("Open", nullptr));
  QueueFileNameZev("c.png");
  ClearFileNamesZev();
  EXPECT_EQ(nullptr, AskFileNameZev("Open", nullptr));
}

TEST(PanelTest, StandardSizesAndPens) {
  EXPECT_EQ(20, GetGadgetSizeZev(0, 3).height);
  EXPECT_EQ(14, GetGadgetSizeZev(0, 1).height);
  EXPECT_EQ(0xFFFFFFu, GetPenZev(ZEV_PEN_SHINE));
  // A pen number out of range answers 0.
  EXPECT_EQ(0u, GetPenZev(-1));
}

}  // namespace
