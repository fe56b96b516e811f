// The operator kinds on a small current document: dialogs driven by queued
// events, records, time and copies.
#include <gtest/gtest.h>

#include <vector>

#include "channel.h"
#include "expand_contract_operator.h"
#include "feather_selection_operator.h"
#include "fill_selection_operator.h"
#include "gbuffer_select_operator.h"
#include "operator.h"
#include "shape_fixture.h"
#include "zev_panel.h"

namespace {

// Queues one gadget event, an item and its value, for the modal dialog an operator opens; the
// number dialogs below take their value from item 10.
void Queue(int32_t item, int32_t value) {
  ZevPanelEvent e = {ZEV_EVENT_GADGET, item, value, 0, 0, 0};
  QueueModalEventZev(&e);
}

TEST(OperatorDialogs, NumberDialogsSetTheValueOrCancel) {
  ShapeDocument d(16, 16);
  struct Case {
    int32_t kind;
    std::vector<std::pair<int32_t, int32_t>> events;
    bool cancelled;
    double value;
  } cases[] = {
      {OPERATOR_FEATHER_SELECTION, {{10, 7}, {ZEV_ITEM_OK, 1}}, false, 7.0},
      {OPERATOR_FEATHER_SELECTION, {{10, 9}, {ZEV_ITEM_CANCEL, 1}}, true, 7.0},  // the last confirmed value
      {OPERATOR_FEATHER_SELECTION, {}, true, 7.0},                               // no user: Cancel
      {OPERATOR_EXPAND_SELECTION, {{10, 300}, {ZEV_ITEM_OK, 1}}, false, 300.0},
      {OPERATOR_CONTRACT_SELECTION, {{10, 4}, {ZEV_ITEM_OK, 1}}, false, 4.0},
  };
  // All cases share one document and run in order, so the remembered feather value carries from
  // case to case: the 9 entered in the second case is cancelled and not kept.
  for (const Case& c : cases) {
    // Clearing drops events an earlier dialog left unread; with an empty queue the dialog cancels,
    // as the third case expects.
    ClearModalEventsZev();
    for (auto& e : c.events) Queue(e.first, e.second);
    ObjectNode* node = d.NewObject();
    Operator* op = Operator_New(c.kind, node, 0);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(node->op, op);
    EXPECT_EQ(op->cancelled, c.cancelled ? 1 : 0);
    // The cast holds for the feather, expand and contract kinds, which these cases all read as a
    // ValueOperator.
    auto* v = static_cast<ValueOperator*>(op);
    if (!c.cancelled) {
      EXPECT_EQ(v->value, c.value);
      // Confirming keys the channel as well as setting value, so a first key must exist and carry
      // the entered number.
      ASSERT_NE(Key_First(&v->channel), nullptr);
      // Keyed at the operator's frame; evaluation keeps the channel's range.
      EXPECT_EQ(Key_First(&v->channel)->value, c.value);
    }
  }
  // A new feather starts from the value last confirmed.
  ClearModalEventsZev();
  // Nothing is queued, yet 7 is expected: the last confirmed feather, not the cancelled 9.
  Operator* next = Operator_New(OPERATOR_FEATHER_SELECTION, d.NewObject(), 1);
  EXPECT_EQ(static_cast<ValueOperator*>(next)->value, 7.0);
}

TEST(OperatorDialogs, GBufferDialogSetsFlagsAndPicks) {
  ShapeDocument d(16, 16);
  ClearModalEventsZev();
  Queue(10, 42);      // Object ID
  Queue(12, 2);       // Subtract
  Queue(13, 1);       // Anti-Alias
  Queue(14, 0);       // no coverage
  Queue(ZEV_ITEM_OK, 1);
  // Item 12 at 2 gives Subtract, item 13 adds Anti-Alias and item 14 at 0 clears Use Coverage, so
  // the flags hold exactly the two set bits.
  auto* op = static_cast<GBufferSelectOperator*>(Operator_New(OPERATOR_GBUFFER_SELECT, d.NewObject(), 0));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->cancelled, 0);
  EXPECT_EQ(op->value, 42.0);
  EXPECT_EQ(op->selectFlags, GBSEL_SUBTRACT | GBSEL_ANTI_ALIAS);
  // Editing again: Pick leaves the point to the application.
  Queue(11, 1);
  // Only Pick is queued and Edit still returns 1; the id becomes -1 and pickRequested is set in
  // place of an id.
  EXPECT_EQ(op->Edit(), 1);
  EXPECT_EQ(op->value, -1.0);
  EXPECT_EQ(op->pickRequested, 1);
  // The next new one starts from the id last confirmed.
  ClearModalEventsZev();
  // The id carries over from the confirmed 42 but the flags do not: a new operator starts with Use
  // Coverage alone.
  auto* next = static_cast<GBufferSelectOperator*>(Operator_New(OPERATOR_GBUFFER_SELECT, d.NewObject(), 1));
  EXPECT_EQ(next->value, 42.0);
  EXPECT_EQ(next->selectFlags, GBSEL_USE_COVERAGE);
  // Cancel on an existing operator changes nothing.
  Queue(10, 7);
  Queue(ZEV_ITEM_CANCEL, 1);
  // Edit returns 0 on Cancel and the 7 entered before it is dropped.
  EXPECT_EQ(next->Edit(), 0);
  EXPECT_EQ(next->value, 42.0);
}

TEST(OperatorRecords, WriteThenReadIsByteExact) {
  ShapeDocument d(16, 16);
  // The scope sets the project version that records are written and read as; 2.11 records carry
  // the G-buffer flags.
  ProjectVersionScope version(2, 11);
  auto* fill = static_cast<FillSelectionOperator*>(Operator_New(OPERATOR_FILL_SELECTION, d.NewObject(), 1));
  fill->color[0] = 0.25;
  fill->color[1] = 0.5;
  fill->color[2] = 0.125;
  auto* gb = static_cast<GBufferSelectOperator*>(Operator_New(OPERATOR_GBUFFER_SELECT, d.NewObject(), 1));
  gb->selectFlags = GBSEL_INTERSECT | GBSEL_ANTI_ALIAS;
  // Each kind is saved, loaded into a fresh operator of the same kind and saved again; equal bytes
  // show that Load reads every field Save wrote.
  for (Operator* op : std::vector<Operator*>{fill, gb}) {
    RecordFile out;
    ASSERT_EQ(op->Save(out.file()), 1);
    std::vector<uint8_t> bytes = out.Bytes();
    RecordFile in(bytes);
    Operator* copy = Operator_New(op->kind, d.NewObject(), 1);
    ASSERT_EQ(copy->Load(in.file()), 1);
    RecordFile again;
    ASSERT_EQ(copy->Save(again.file()), 1);
    EXPECT_EQ(again.Bytes(), bytes);
  }
  {
    // Files of 2.10 hold no flags: nothing is read and Use Coverage stays.
    ProjectVersionScope older(2, 10);
    // An empty file succeeds only because a 2.10 G-buffer record reads nothing.
    RecordFile empty(std::vector<uint8_t>{});
    auto* old = static_cast<GBufferSelectOperator*>(Operator_New(OPERATOR_GBUFFER_SELECT, d.NewObject(), 1));
    EXPECT_EQ(old->Load(empty.file()), 1);
    EXPECT_EQ(old->selectFlags, GBSEL_USE_COVERAGE);
  }
  // A short record fails.
  RecordFile cut(std::vector<uint8_t>{0x12, 0x34});
  // Two bytes cannot hold the fill's color, so Load returns 0.
  EXPECT_EQ(Operator_New(OPERATOR_FILL_SELECTION, d.NewObject(), 1)->Load(cut.file()), 0);
  // Kinds without data write nothing.
  for (int32_t kind : {OPERATOR_EMPTY, OPERATOR_INVERT_SELECTION, OPERATOR_SELECT_ALL, OPERATOR_SELECT_NONE,
                       OPERATOR_FEATHER_SELECTION, OPERATOR_EXPAND_SELECTION, OPERATOR_CONTRACT_SELECTION}) {
    RecordFile out;
    // Save returns 1 for these kinds even though nothing is written.
    EXPECT_EQ(Operator_New(kind, d.NewObject(), 1)->Save(out.file()), 1);
    EXPECT_TRUE(out.Bytes().empty()) << kind;
  }
}

TEST(OperatorTime, SetTimeEvaluatesTheOwnersChannelsAndCopiesTakeKeys) {
  ShapeDocument d(16, 16);
  auto* op = static_cast<ValueOperator*>(Operator_New(OPERATOR_EXPAND_SELECTION, d.NewObject(), 1));
  double v = 10.0;
  // Keys 10 at time 20 on the operator's own channel.
  Channel_SetKeyTags(&op->channel, 20, SETKEY_VALUE, &v, 0);
  Operator_SetTime(op, 20.0);
  EXPECT_EQ(op->time, 20.0);
  EXPECT_EQ(op->value, 10.0);
  Operator_SetTime(op, 0.0);
  // At time 0 the value is whatever the channel evaluates to there, not necessarily the key's 10,
  // so the check compares with Channel_ValueAt rather than a constant.
  EXPECT_EQ(op->value, Channel_ValueAt(&op->channel, 0.0));

  auto* copy = static_cast<ValueOperator*>(Operator_New(OPERATOR_EXPAND_SELECTION, d.NewObject(), 1));
  // Copying with 1 brings the keys along: the copy, never keyed itself, reads 10 at time 20.
  ASSERT_EQ(copy->CopyFrom(op, 1), 1);
  Operator_SetTime(copy, 20.0);
  EXPECT_EQ(copy->value, 10.0);
}

TEST(OperatorKinds, SelectionKindsMarkTheirNodeAndTheEmptyOneDoesNot) {
  ShapeDocument d(16, 16);
  for (int32_t kind = 0; kind < OPERATOR_KIND_COUNT; ++kind) {
    if (kind == OPERATOR_EFFECT) continue;
    ObjectNode* node = d.NewObject(OBJ_ENABLED);
    Operator* op = Operator_New(kind, node, 1);
    ASSERT_NE(op, nullptr) << kind;
    EXPECT_EQ(op->kind, kind);
    EXPECT_EQ(node->op, op);
    // Every kind but the empty one must set OBJ_SELECTION on the node it is created for.
    EXPECT_EQ((node->flags & OBJ_SELECTION) != 0, kind != OPERATOR_EMPTY) << kind;
  }
}

}  // namespace
