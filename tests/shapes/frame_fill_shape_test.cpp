// The frame fill: every pixel of the frame or of the selection's bounds,
// once, in bands that give the same bytes for any task count.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "brush_record.h"
#include "draw_mode.h"
#include "notify.h"
#include "frame_fill_shape.h"
#include "paint_state.h"
#include "selection_mask.h"
#include "shape_fixture.h"
#include "zev_mp.h"

namespace {

// Per-pixel plot counters, indexed y * g_width + x. They are atomic because bands may run on
// several processors at once. The pointer is set to a vector local to the test, so it is only
// valid while that test runs.
std::vector<std::atomic<int>>* g_counts;
// Counts plots whose coverage is not exactly 1.0. A frame fill is expected to plot every pixel at
// full coverage, so the test wants this to stay at 0.
std::atomic<int> g_badCoverage;
int g_width;

// Installed as PlotFunction in place of a painting kernel. It only records that (x, y) was
// plotted, so a missed pixel reads 0 and a doubled one reads 2 or more.
void CountingKernel(int x, int y, PlotColor* c) {
  (*g_counts)[size_t(y) * g_width + x].fetch_add(1);
  if (c->coverage != 1.0) g_badCoverage.fetch_add(1);
}

// Sets the processor count for one scope and puts it back to 0 on exit, even when an assertion
// leaves early. Later tests therefore never inherit a forced count.
struct ProcessorScope {
  explicit ProcessorScope(int n) { SetProcessorsZev(n); }
  ~ProcessorScope() { SetProcessorsZev(0); }
};

// Ensures an active selection mask exists, clears it, then sets the inclusive rectangle
// left..right by top..bottom to value. A right below left or a bottom above top sets nothing,
// which leaves the mask empty. An ASSERT failing here returns only from this helper, not from the
// test.
void SetMaskRect(ShapeDocument& d, int left, int top, int right, int bottom, uint8_t value) {
  ASSERT_TRUE(Mask_EnsureActive());
  ZevBitmap* m = SelectionMask_Bitmap(d.doc()->activeMask);
  ASSERT_TRUE(m);
  // Clearing first means an earlier rectangle never survives into the new mask.
  FillBitmapZev(m, 0);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) *ZevPixel(m, x, y) = value;
}

}  // namespace

TEST(FrameFill, BandsPlotEveryPixelOnceForAnyTaskCount) {
  // With 480 rows, the task counts 480 and 1000 cover one row per task and more tasks than rows.
  const int w = 23, h = 480;
  std::vector<std::atomic<int>> counts(size_t(w) * h);
  g_counts = &counts;
  g_width = w;
  ZevRectT<long> rect;
  rect.SetRB(0, 0, w - 1, h - 1);
  DrawModeKernel saved = PlotFunction;
  for (int processors : {1, 2, 3, 8}) {
    for (int tasks : {1, 2, 7, 48, 480, 1000}) {
      // Made inside the inner loop, so every pairing of processors and tasks sets its count afresh
      // and resets it after.
      ProcessorScope scope(processors);
      for (auto& c : counts) c = 0;
      g_badCoverage = 0;
      PlotFunction = CountingKernel;
      EXPECT_EQ(MPForkZev(FrameFillShape_BandWorker, &rect, tasks), 1);
      // Restored right after the fork, before any expectation can fail, so no later code plots
      // through the counting kernel.
      PlotFunction = saved;
      int wrong = 0;
      // Any counter other than 1 is an error: 0 means a pixel was skipped, 2 or more means bands
      // overlapped.
      for (auto& c : counts) wrong += c != 1;
      EXPECT_EQ(wrong, 0) << processors << " processors, " << tasks << " tasks";
      EXPECT_EQ(g_badCoverage.load(), 0);
    }
  }
  // A 480-row frame asks for at most 48 bands.
  DrawMode_Set(DRAW_PAINT);
  EXPECT_EQ(FrameFillShape_TaskCount(&rect), 48);
  // Kernels that read their neighbours run as one band.
  DrawMode_Set(DRAW_BLUR);
  EXPECT_EQ(FrameFillShape_TaskCount(&rect), 1);
  // Puts the default draw mode back for the tests that follow.
  DrawMode_Set(DRAW_PAINT);
}

TEST(FrameFill, PaintsTheWholeFrameWithTheShapesColour) {
  ShapeDocument d(37, 29);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->foreColor[0] = 1.0;
  s->foreColor[1] = 0.0;
  s->foreColor[2] = 0.0;
  s->drawMode = DRAW_PAINT;
  EXPECT_EQ(s->Render(0, 0), 1);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(d.Work(x, y), 0xFFFF0000u) << x << "," << y;
  // The position is the frame's centre: 37 / 2 = 18.5 and 29 / 2 = 14.5.
  EXPECT_DOUBLE_EQ(s->positionX, 18.5);
  EXPECT_DOUBLE_EQ(s->positionY, 14.5);
  EXPECT_DOUBLE_EQ(s->width, 37);
  EXPECT_DOUBLE_EQ(s->committedHeight, 29);  // still being made: the area is committed
  // The painting state is put back.
  EXPECT_EQ(g_Paint.drawMode, DRAW_PAINT);
  // The shape painted with green 0.0, so reading 1.0 here shows the shape's colour did not stay
  // installed.
  EXPECT_DOUBLE_EQ(g_Paint.foreColor[1], 1.0);
  // Inactive objects draw nothing.
  FillBitmapZev(d.work(), 0);
  // Clearing OBJ_ENABLED makes the object inactive. Render still returns 1 but paints nothing.
  s->owner->flags &= ~uint32_t(OBJ_ENABLED);
  EXPECT_EQ(s->Render(0, 0), 1);
  EXPECT_EQ(d.Work(3, 3), 0u);
}

TEST(FrameFill, UnderAMaskItFillsTheMasksBounds) {
  ShapeDocument d(40, 20);
  SetMaskRect(d, 10, 5, 19, 7, 255);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->foreColor[0] = s->foreColor[1] = s->foreColor[2] = 1.0;
  ASSERT_EQ(s->Render(0, 0), 1);
  // The mask covers x 10..19 and y 5..7 inclusive, so it is 10 by 3. Its centre is (10 + 20) / 2 =
  // 15 and (5 + 8) / 2 = 6.5, and its bounds start at (10, 5).
  EXPECT_DOUBLE_EQ(s->positionX, 15);
  EXPECT_DOUBLE_EQ(s->positionY, 6.5);
  EXPECT_DOUBLE_EQ(s->width, 10);
  EXPECT_DOUBLE_EQ(s->height, 3);
  EXPECT_DOUBLE_EQ(s->boundsX, 10);
  EXPECT_DOUBLE_EQ(s->boundsY, 5);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      bool inside = x >= 10 && x <= 19 && y >= 5 && y <= 7;
      EXPECT_EQ(d.Work(x, y), inside ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
  EXPECT_EQ(d.doc()->frameDirty.x, 10);
  EXPECT_EQ(d.doc()->frameDirty.width, 10);
  // A mask with nothing selected paints nothing.
  SetMaskRect(d, 0, 0, -1, -1, 0);
  FillBitmapZev(d.work(), 0);
  EXPECT_EQ(s->Render(0, 0), 1);
  EXPECT_EQ(d.Work(15, 6), 0u);
}

TEST(FrameFill, SameBytesForAnyTaskCount) {
  // DRAW_BLUR reads neighbours, so it runs as one band. The other modes are split, so matching
  // bytes show the split changes nothing.
  for (int mode : {DRAW_PAINT, DRAW_MULTIPLY, DRAW_BLUR, DRAW_DIFFERENCE}) {
    std::vector<uint32_t> first;
    for (int processors : {1, 3, 8}) {
      ProcessorScope scope(processors);
      ShapeDocument d(31, 67);
      for (int y = 0; y < 67; ++y)
        for (int x = 0; x < 31; ++x) d.SetPixel(x, y, 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 3) << 8 | 77);
      Shape* s = d.NewShape(SHAPE_FRAME_FILL);
      s->foreColor[0] = 0.2;
      s->foreColor[1] = 0.6;
      s->foreColor[2] = 0.9;
      s->opacity = 0.7;
      s->drawMode = mode;
      ASSERT_EQ(s->Render(0, 0), 1);
      std::vector<uint32_t> now;
      for (int y = 0; y < 67; ++y)
        for (int x = 0; x < 31; ++x) now.push_back(d.Work(x, y));
      // The first processor count supplies the bytes every later count must match.
      if (first.empty())
        first = now;
      else
        EXPECT_EQ(now, first) << "mode " << mode << ", " << processors << " processors";
    }
  }
}

TEST(FrameFill, UpdateCommitsTheMeasuredSize) {
  ShapeDocument d(8, 8);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->width = 5;
  s->height = 6;
  // Update copies the measured width and height into the committed fields and clears needsUpdate.
  s->Update();
  EXPECT_EQ(s->needsUpdate, 0);
  EXPECT_DOUBLE_EQ(s->committedWidth, 5);
  s->width = 9;
  s->Update();  // only while still being made
  EXPECT_DOUBLE_EQ(s->committedWidth, 5);
}

TEST(FrameFill, OverriddenAttributesStayAsAGroupInstalledThem) {
  ShapeDocument d(6, 4);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->foreColor[0] = 1.0;
  s->foreColor[1] = s->foreColor[2] = 0.0;
  s->drawMode = DRAW_PAINT;
  g_Paint.foreColor[0] = g_Paint.foreColor[2] = 0.0;
  g_Paint.foreColor[1] = 1.0;
  // With OVERRIDE_FORE_COLOR set, the colour already in g_Paint (green) is kept instead of the
  // shape's red.
  s->overrides = OVERRIDE_FORE_COLOR;
  ASSERT_EQ(s->Render(0, 0), 1);
  EXPECT_EQ(d.Work(2, 2), 0xFF00FF00u);
  // Without the override the shape's own colour paints.
  s->overrides = 0;
  ASSERT_EQ(s->Render(0, 0), 1);
  EXPECT_EQ(d.Work(2, 2), 0xFFFF0000u);
  EXPECT_DOUBLE_EQ(g_Paint.foreColor[1], 1.0);  // and the painting state is put back
}

TEST(FrameFill, TheSharedRenderFrameInstallsAndPutsBackTheBrushTip) {
  ShapeDocument d(6, 4);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->brush = Brush_New();
  s->brush->size = 9;
  s->brush->angle = 0.5;
  s->opacity = 0.25;
  s->editChannel = EDIT_GREEN;
  ShapeRenderFrame frame;
  // The frame records what the shape replaces, so that Shape_EndRender can restore it.
  ASSERT_EQ(Shape_InstallAttributes(s, &frame), 1);
  EXPECT_EQ(g_Paint.brushTip, s->brush);
  EXPECT_DOUBLE_EQ(g_Paint.opacity, 0.25);
  EXPECT_EQ(g_Paint.editChannel, EDIT_GREEN);
  EXPECT_EQ(Notify_SuspendCount(), 1);
  s->brush->size = 40;  // what fitting it to the shape might do
  Shape_EndRender(s, &frame);
  // The brush size is back to the 9 it had at install, so changes made during rendering are
  // undone.
  EXPECT_DOUBLE_EQ(s->brush->size, 9);
  EXPECT_EQ(g_Paint.brushTip, nullptr);
  EXPECT_DOUBLE_EQ(g_Paint.opacity, 1.0);
  EXPECT_EQ(g_Paint.editChannel, EDIT_RGBA);
  EXPECT_EQ(Notify_SuspendCount(), 0);
  // An inactive object installs nothing.
  s->owner->flags &= ~uint32_t(OBJ_ENABLED);
  // Returns 0 and leaves the suspend count at 0, so there is no Shape_EndRender to pair with it.
  EXPECT_EQ(Shape_InstallAttributes(s, &frame), 0);
  EXPECT_EQ(Notify_SuspendCount(), 0);
}
