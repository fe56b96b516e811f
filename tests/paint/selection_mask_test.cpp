// Selection masks: the list, activation, values, bounds, the mask draw
// modes, and the packed rows of the render cache's mask state.
#include <gtest/gtest.h>

#include <vector>

#include "draw_mode.h"
#include "engine.h"
#include "paint_fixture.h"
#include "selection_mask.h"

namespace {

// Sizes the buffer with Mask_PackedRowSize and then requires Mask_PackRow to write exactly that
// many bytes, so the two functions must agree on every row.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out(size_t(Mask_PackedRowSize(row.data(), long(row.size()))));
  EXPECT_EQ(long(out.size()), Mask_PackRow(row.data(), long(row.size()), out.data()));
  return out;
}

// The row starts as 0xEE so any byte the unpacker fails to write shows up as a mismatch; the
// return value must equal the packed length, meaning every packed byte was used.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& packed, size_t n) {
  std::vector<uint8_t> row(n, 0xEE);
  EXPECT_EQ(long(packed.size()), Mask_UnpackRow(packed.data(), long(packed.size()), row.data(), long(n)));
  return row;
}

// Each record is a big-endian signed 16-bit count: a negative count -n is a run of n copies of the
// one byte after it (0xff 0xf6 is -10), and a non-negative count n is followed by n literal bytes.
TEST(MaskPacking, RecordsFromTheRules) {
  const struct {
    std::vector<uint8_t> row;
    std::vector<uint8_t> packed;
  } cases[] = {
      {std::vector<uint8_t>(10, 7), {0xff, 0xf6, 7}},             // one run of 10
      {std::vector<uint8_t>(4, 7), {0, 4, 7, 7, 7, 7}},           // too short for a run
      {std::vector<uint8_t>(5, 9), {0xff, 0xfb, 9}},              // five: a run
      {{1, 2, 3}, {0, 3, 1, 2, 3}},                                // literal only
      {{1, 2, 5, 5, 5, 5, 5, 3}, {0, 2, 1, 2, 0xff, 0xfb, 5, 0, 1, 3}},
      // Four equal bytes with only four left are literal: the run needs five.
      {{1, 5, 5, 5, 5}, {0, 5, 1, 5, 5, 5, 5}},
      {{5, 5, 5, 5, 5, 1}, {0xff, 0xfb, 5, 0, 1, 1}},
  };
  // Each case is checked both ways: packing must give exactly these bytes, and unpacking them must
  // give the row back.
  for (const auto& c : cases) {
    EXPECT_EQ(c.packed, Pack(c.row));
    EXPECT_EQ(c.row, Unpack(c.packed, c.row.size()));
  }
}

TEST(MaskPacking, LongRowsSplitIntoRecordsThatFit) {
  std::vector<uint8_t> same(70000, 3);
  std::vector<uint8_t> packed = Pack(same);
  // 70000 = 32767 + 32767 + 4466, and each run record is 2 count bytes plus 1 data byte, so three
  // runs take 9 bytes.
  EXPECT_EQ(9u, packed.size());  // runs of 32767, 32767 and 4466
  EXPECT_EQ(same, Unpack(packed, same.size()));

  std::vector<uint8_t> noisy(70001);
  uint32_t state = 9;
  // About a third of the bytes are zero and the rest odd, so equal neighbours are rare and most of
  // the row packs as literals.
  for (auto& b : noisy) b = uint8_t(NextRandom(&state) | 1) * (NextRandom(&state) % 3 ? 1 : 0);
  for (size_t i = 0; i < noisy.size(); ++i)
    if (i % 997 == 0) noisy[i] = noisy[i + 1 < noisy.size() ? i + 1 : i];
  // Bytes cycle 0..255 with no repeats, so the whole row is literal and has to be split into
  // several literal records.
  std::vector<uint8_t> literal(40000);
  for (size_t i = 0; i < literal.size(); ++i) literal[i] = uint8_t(i);
  for (const auto& row : {noisy, literal}) {
    std::vector<uint8_t> p = Pack(row);
    EXPECT_EQ(row, Unpack(p, row.size()));
    // Every count fits in a signed 16-bit field.
    size_t at = 0, produced = 0;
    // Walks the records by hand: a run uses one data byte, a literal uses c bytes, and the walk
    // stops once the row length has been produced.
    while (produced < row.size()) {
      int16_t c = int16_t(uint16_t(p[at] << 8 | p[at + 1]));
      at += 2;
      if (c < 0) {
        produced += size_t(-c);
        at += 1;
      } else {
        ASSERT_LE(c, 32767);
        produced += size_t(c);
        at += size_t(c);
      }
    }
    // The records must end exactly at the end of the buffer, with no trailing bytes.
    EXPECT_EQ(p.size(), at);
  }
}

TEST(MaskPacking, DamagedDataFailsCleanly) {
  uint8_t row[8];
  const std::vector<std::vector<uint8_t>> bad = {
      {},                     // nothing
      {0},                    // half a count
      {0xff, 0xf0},           // run without its byte
      {0xff, 0xf0, 1},        // run of 16 into a row of 8
      {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9},  // literal longer than the row
      {0, 4, 1, 2},           // literal cut short
  };
  // Each damaged input must give -1 instead of writing past the 8-byte row or reading past the
  // input.
  for (const auto& b : bad) EXPECT_EQ(-1, Mask_UnpackRow(b.data(), long(b.size()), row, 8));
}

TEST(SelectionMask, ValueBoundsAndList) {
  PaintDocument pd(6, 4);
  // With no active mask every pixel counts as fully selected.
  EXPECT_EQ(255, Mask_Value(2, 2));  // no active mask
  ZevRectT<long> r;
  EXPECT_EQ(0, Mask_Bounds(&r));
  EXPECT_EQ(0, r.width);

  // A new mask is sized to the document, starts at zero and becomes the active one.
  SelectionMask* a = Mask_New();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, pd.doc()->activeMask);
  EXPECT_EQ(6, a->width);
  EXPECT_EQ(4, a->height);
  EXPECT_EQ(0, Mask_Value(2, 2));
  // Outside the bitmap the value is 0, not 255, once a mask is active.
  EXPECT_EQ(0, Mask_Value(6, 0));  // just outside
  EXPECT_EQ(0, Mask_Value(-1, 0));
  EXPECT_EQ(1, Mask_Bounds(&r));
  // An all-zero mask still reports success, but with an empty rectangle.
  EXPECT_TRUE(r.Empty());
  *ZevPixel(a->bitmap, 1, 2) = 9;
  *ZevPixel(a->bitmap, 4, 1) = 200;
  EXPECT_EQ(200, Mask_Value(4, 1));
  EXPECT_EQ(1, Mask_Bounds(&r));
  EXPECT_EQ(1, r.x);
  EXPECT_EQ(1, r.y);
  // The nonzero pixels at (1,2) and (4,1) give x 1..4 and y 1..2, so width 4 and height 2; a small
  // value such as 9 counts.
  EXPECT_EQ(4, r.width);
  EXPECT_EQ(2, r.height);

  // Adding a second mask moves the active flag to it and clears it on the first.
  SelectionMask* b = Mask_New();
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(&b->node, pd.doc()->masks.head);  // new masks go first
  EXPECT_EQ(0u, a->flags & MASK_ACTIVE);
  EXPECT_EQ(MASK_ACTIVE, b->flags & MASK_ACTIVE);
  Mask_Activate(a);
  EXPECT_EQ(a, pd.doc()->activeMask);
  EXPECT_EQ(0u, b->flags & MASK_ACTIVE);

  Mask_Free(a);  // the active one: no mask is active afterwards
  EXPECT_EQ(nullptr, pd.doc()->activeMask);
  EXPECT_EQ(1, List_Entries(&pd.doc()->masks));
  EXPECT_EQ(255, Mask_Value(0, 0));
  Mask_FreeAll(pd.doc());
  EXPECT_TRUE(List_Empty(&pd.doc()->masks));
}

// Activating a mask that is not in the list drops the current active mask but neither flags nor
// installs the stray one.
TEST(SelectionMask, ActivatingAMaskOutsideTheListLeavesItAlone) {
  PaintDocument pd(3, 3);
  SelectionMask* a = Mask_New();
  SelectionMask stray = {};
  Mask_Activate(&stray);
  EXPECT_EQ(nullptr, pd.doc()->activeMask);
  EXPECT_EQ(0u, stray.flags);
  EXPECT_EQ(0u, a->flags & MASK_ACTIVE);
}

TEST(SelectionMask, EnsureActiveZeroesAnInactiveMask) {
  PaintDocument pd(3, 3);
  // On an empty list Mask_EnsureActive creates a mask and also the backup bitmap.
  EXPECT_EQ(1, Mask_EnsureActive());  // empty list: a new mask
  SelectionMask* a = pd.doc()->activeMask;
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, pd.doc()->maskBackup);
  FillBitmapZev(a->bitmap, 77);
  Mask_ClearAll();
  EXPECT_EQ(nullptr, pd.doc()->activeMask);
  FillBitmapZev(a->bitmap, 77);
  // Reactivating an existing inactive mask clears its old contents to 0 and marks the backup
  // invalid.
  EXPECT_EQ(1, Mask_EnsureActive());
  EXPECT_EQ(a, pd.doc()->activeMask);
  EXPECT_EQ(MASK_ACTIVE, a->flags & MASK_ACTIVE);
  EXPECT_EQ(0, *ZevPixel(a->bitmap, 2, 2));
  EXPECT_EQ(0, pd.doc()->maskBackupValid);
}

TEST(SelectionMask, NewFailsCleanlyWithoutMemory) {
  PaintDocument pd(3, 3);
  long live = LiveBlocksZev();
  // Fails the first and then the second allocation; each time nothing may leak and no mask may
  // become active.
  for (int failAt = 0; failAt < 2; ++failAt) {
    SetAllocFailureZev(failAt);
    EXPECT_EQ(nullptr, Mask_New());
    SetAllocFailureZev(-1);
    EXPECT_EQ(live, LiveBlocksZev());
    EXPECT_EQ(nullptr, pd.doc()->activeMask);
  }
  // With no current document Mask_New gives null, yet Mask_EnsureActive still reports 1; the
  // document is put back afterwards.
  g_Engine.current = nullptr;
  EXPECT_EQ(nullptr, Mask_New());
  EXPECT_EQ(1, Mask_EnsureActive());
  g_Engine.current = pd.doc();
}

TEST(SelectionMask, DrawModes) {
  PaintDocument pd(4, 1);
  ASSERT_NE(nullptr, Mask_New());
  uint8_t* m = ZevPixel(pd.doc()->activeMask->bitmap, 0, 0);
  const struct {
    int mode;
    uint8_t before;
    double coverage;
    uint8_t after;
  } cases[] = {
      {DRAW_SELECT_ADD, 0, 1.0, 255},      {DRAW_SELECT_ADD, 100, 1.0, 255},  {DRAW_SELECT_ADD, 100, 0.5, 177},
      {DRAW_SELECT_ADD, 0, 0.5, 127},      {DRAW_SELECT_SUBTRACT, 255, 1.0, 0}, {DRAW_SELECT_SUBTRACT, 37, 1.0, 0},
      {DRAW_SELECT_SUBTRACT, 200, 0.5, 100}, {DRAW_SELECT_INTERSECT, 200, 0.5, 100},
      {DRAW_SELECT_INTERSECT, 200, 1.0, 200},
  };
  for (const auto& c : cases) {
    *m = c.before;
    ResetPaintState(c.mode);
    PlotColor col = {0, 0, 0, c.coverage, 0};
    PlotFunction(0, 0, &col);
    EXPECT_EQ(c.after, *m) << c.mode << " " << int(c.before) << " " << c.coverage;
  }
  // Outside the mask: nothing, and no crash.
  PlotColor col = {0, 0, 0, 1, 0};
  // Plots just past the right edge and above the top must be ignored.
  PlotFunction(4, 0, &col);
  PlotFunction(0, -1, &col);
}

TEST(SelectionMask, IntersectStrokeKeepsOnlyTheStrokedPart) {
  PaintDocument pd(5, 3);
  ASSERT_NE(nullptr, Mask_New());
  ZevBitmap* mask = pd.doc()->activeMask->bitmap;
  FillBitmapZev(mask, 200);
  FillBitmapZev(pd.doc()->strokeBuffer, 0);
  pd.doc()->strokeCleared = 1;
  ResetPaintState(DRAW_SELECT_INTERSECT);
  PlotColor full = {0, 0, 0, 1.0, 0}, half = {0, 0, 0, 0.5, 0};
  PlotFunction(1, 1, &full);
  PlotFunction(2, 1, &half);
  // Plotting marks the stroke buffer as no longer cleared.
  EXPECT_EQ(0, pd.doc()->strokeCleared);
  Mask_IntersectStroke();
  EXPECT_EQ(1, pd.doc()->strokeCleared);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Only stroked pixels keep mask x coverage (200 and 100); every unstroked pixel drops to 0,
      // and the stroke buffer is cleared again.
      int expected = (y == 1 && x == 1) ? 200 : (y == 1 && x == 2) ? 100 : 0;
      EXPECT_EQ(expected, *ZevPixel(mask, x, y)) << x << "," << y;
      EXPECT_EQ(0, *ZevPixel(pd.doc()->strokeBuffer, x, y));
    }
  // The cleared pixels span the whole frame.
  EXPECT_EQ(0, pd.doc()->maskDirty.x);
  EXPECT_EQ(5, pd.doc()->maskDirty.width);
  EXPECT_EQ(3, pd.doc()->maskDirty.height);
}

TEST(SelectionMask, SaveAndRestoreRect) {
  PaintDocument pd(40, 6);
  ASSERT_EQ(1, Mask_EnsureActive());
  SelectionMask* active = pd.doc()->activeMask;
  ZevBitmap* backup = pd.doc()->maskBackup;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) *ZevPixel(backup, x, y) = uint8_t(x < 20 ? 255 : (x * 7 + y) & 0xff);
  pd.doc()->maskBackupValid = 1;

  MaskState state = {};
  // The rectangle starts left of the frame and is wider than it, so it clips to x 0, width 40,
  // rows 1..4.
  ZevRect rect = {-5, 1, 100, 4};  // clipped to the document
  ASSERT_EQ(1, Mask_SaveRect(&state, &rect));
  EXPECT_EQ(MASK_STATE_PRESENT, state.flags);
  EXPECT_EQ(0, state.rect.x);
  EXPECT_EQ(40, state.rect.width);
  EXPECT_EQ(active, state.mask);
  ASSERT_NE(nullptr, state.packed);

  FillBitmapZev(active->bitmap, 0);
  Mask_RestoreRect(&state);
  // Only rows 1..4 come back from the backup; rows 0 and 5 keep the zeros written just before.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x)
      EXPECT_EQ(y >= 1 && y < 5 ? *ZevPixel(backup, x, y) : 0, *ZevPixel(active->bitmap, x, y)) << x << "," << y;

  // An empty rectangle changes nothing.
  ZevRect outside = {50, 0, 3, 3};
  uint8_t* before = state.packed;
  // A rectangle wholly outside the document still returns 1 and keeps the earlier packed buffer.
  EXPECT_EQ(1, Mask_SaveRect(&state, &outside));
  EXPECT_EQ(before, state.packed);

  // Without a valid backup no data is kept, and restoring clears the selection.
  pd.doc()->maskBackupValid = 0;
  ASSERT_EQ(1, Mask_SaveRect(&state, &rect));
  EXPECT_EQ(nullptr, state.packed);
  Mask_RestoreRect(&state);
  EXPECT_EQ(nullptr, pd.doc()->activeMask);

  // Allocation failure of the packed buffer.
  pd.doc()->maskBackupValid = 1;
  // Failing the first allocation makes the save return 0; the state is then freed to release what
  // it still holds.
  SetAllocFailureZev(0);
  EXPECT_EQ(0, Mask_SaveRect(&state, &rect));
  SetAllocFailureZev(-1);
  MaskState_Free(&state);
}

TEST(SelectionMask, RestoreAfterTheMasksWereFreed) {
  PaintDocument pd(8, 2);
  ASSERT_EQ(1, Mask_EnsureActive());
  FillBitmapZev(pd.doc()->maskBackup, 90);
  pd.doc()->maskBackupValid = 1;
  MaskState state = {};
  ZevRect rect = {0, 0, 8, 2};
  ASSERT_EQ(1, Mask_SaveRect(&state, &rect));
  // The state still points at a freed mask, so the restore cannot rely on that pointer; it must
  // still leave an active mask holding the saved value 90.
  Mask_FreeAll(pd.doc());  // a new frame frees every mask; the state remembers a freed one
  Mask_RestoreRect(&state);
  ASSERT_NE(nullptr, pd.doc()->activeMask);
  EXPECT_EQ(90, Mask_Value(7, 1));
  MaskState_Free(&state);
}

}  // namespace
