// The draw-mode table and the plot pipeline: mode and colour-source
// changes, their change notices, and the banded layer composite.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "draw_kernels.h"
#include "draw_mode.h"
#include "edit_channel.h"
#include "engine.h"
#include "notify.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "selection_mask.h"

namespace {

// Holds every change flag delivered to Record. Tests zero it right before the call they check, so
// an equality check sees only the notices raised by that call.
ChangeFlags g_Seen;
// ORs instead of assigning, so several notices that arrive between two checks all show up.
void Record(ChangeFlags flags, void*) { g_Seen |= flags; }

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPaintState(DRAW_PAINT);
    listener_ = Notify_AddListener(Record, nullptr, 0);
    // Cleared after ResetPaintState and the listener registration, so only notices raised by the
    // test body count.
    g_Seen = 0;
  }
  void TearDown() override {
    Notify_FreeListeners();
    SetProcessorsZev(0);
    // Unregisters the samplers for colour sources 2 to 5, so a sampler one test installs cannot
    // leak into the next test's pipeline.
    for (int s = 2; s <= 5; ++s) DrawMode_SetColorSourcePlot(s, nullptr);
  }
  Listener* listener_ = nullptr;
};

// Mode 0 has no kernel bound and catalog id 0. Modes 1 to 38 carry consecutive catalog ids, so
// mode 1 gives 7000 and mode 38 gives 7037. Modes 39 to 42 carry id 0, and three of them use the
// mask kernels.
TEST_F(PipelineTest, TableEntries) {
  EXPECT_EQ(nullptr, DrawKernels_Bound(0, EDITSET_RGBA));
  EXPECT_EQ(0u, DrawModeTable[0].catalogId);
  for (int m = 1; m <= 38; ++m) EXPECT_EQ(uint32_t(6999 + m), DrawModeTable[m].catalogId) << m;
  for (int m = 39; m <= 42; ++m) EXPECT_EQ(0u, DrawModeTable[m].catalogId) << m;
  const struct {
    int mode;
    uint32_t flags;
  } flags[] = {{1, 0x2}, {2, 0}, {6, 0xa}, {11, 0x2}, {20, 0x8}, {27, 0x8}, {34, 0xa},
               {36, 0x5}, {37, 0x5}, {38, 0xa}, {39, 0x10}, {41, 0x10}, {42, 0x12}};
  // Spot-checks flag words by value only; the listed modes are compared exactly, the others are
  // not checked.
  for (const auto& f : flags) EXPECT_EQ(f.flags, DrawModeTable[f.mode].flags) << f.mode;
  EXPECT_EQ(MaskPixel_Add, DrawModeTable[39].kernel);
  EXPECT_EQ(MaskPixel_Subtract, DrawModeTable[40].kernel);
  EXPECT_EQ(MaskPixel_Intersect, DrawModeTable[41].kernel);
  EXPECT_EQ(DrawMode_Behind, DrawModeTable[38].kernel);
}

// DrawMode_Set copies the table's flag word into g_Paint (smear gives 0x5) and raises
// CHANGE_DRAW_MODE alone. A colour-source change raises CHANGE_PIPELINE alone.
TEST_F(PipelineTest, SetModeCopiesFlagsAndNotifies) {
  DrawMode_Set(DRAW_SMEAR);
  EXPECT_EQ(DRAW_SMEAR, g_Paint.drawMode);
  EXPECT_EQ(0x5u, g_Paint.drawModeFlags);
  EXPECT_EQ(CHANGE_DRAW_MODE, g_Seen);
  g_Seen = 0;
  ColorSource_Set(COLOR_SOLID);
  EXPECT_EQ(CHANGE_PIPELINE, g_Seen);
}

// A mode outside 0 to 42 leaves the mode and the bound PlotFunction as they were. It raises no
// notice, and Notify_Pending shows nothing is queued for later either.
TEST_F(PipelineTest, ModeOutsideTheTableChangesNothing) {
  DrawMode_Set(DRAW_MULTIPLY);
  g_Seen = 0;
  DrawModeKernel plot = PlotFunction;
  for (int bad : {-1, 43, 1000}) {
    DrawMode_Set(bad);
    EXPECT_EQ(DRAW_MULTIPLY, g_Paint.drawMode);
    EXPECT_EQ(plot, PlotFunction);
  }
  EXPECT_EQ(0u, g_Seen);
  EXPECT_EQ(0u, Notify_Pending());
}

// Mode 0, unknown sources and sources with no registered sampler still bind a non-null
// PlotFunction, so callers may call it unchecked, but it writes nothing.
TEST_F(PipelineTest, ModeZeroAndUnknownSourcesPaintNothing) {
  PaintDocument pd(2, 2);
  pd.FillPattern(1, true);
  std::vector<uint8_t> start = pd.WorkBytes();
  PlotColor c = {1, 1, 1, 1, 1};
  DrawMode_Set(DRAW_NONE);
  ASSERT_NE(nullptr, PlotFunction);
  PlotFunction(0, 0, &c);
  DrawMode_Set(DRAW_PAINT);
  for (int source : {0, 7, -2, int(COLOR_GRADIENT), int(COLOR_CLONE)}) {  // unknown, or no sampler registered
    ColorSource_Set(source);
    ASSERT_NE(nullptr, PlotFunction);
    PlotFunction(1, 1, &c);
  }
  DrawMode_Set(DRAW_SHADOW_MASK);  // the shadow kernel is not registered
  ColorSource_Set(COLOR_SOLID);
  PlotFunction(1, 0, &c);
  // One comparison covers all three groups of plots above.
  EXPECT_EQ(start, pd.WorkBytes());
  ColorSource_Set(COLOR_NO_OVERRIDE);  // paints like Solid
  DrawMode_Set(DRAW_PAINT);
  PlotFunction(0, 0, &c);
  // Colour 1,1,1 at full coverage and strength over this pixel gives opaque white, 0xffffffff in A
  // R G B.
  EXPECT_EQ(0xffffffffu, pd.Work(0, 0));
}

// Atomic because the banded composite can call one sampler from several workers.
std::atomic<int> g_SamplerCalls{0};  // samplers run on several band workers at once
// Swaps the colour for pure blue but keeps coverage and strength, then forwards to PlotKernel, the
// mode kernel the sampler sits in front of.
void TestSampler(int x, int y, PlotColor* c) {
  ++g_SamplerCalls;
  PlotColor mine = {0.0, 0.0, 1.0, c->coverage, c->strength};
  PlotKernel(x, y, &mine);
}

// With a sampler bound, PlotFunction goes through the sampler to the kernel, so red input lands as
// blue 0xff0000ff. Mask modes bind the mask kernel as both PlotFunction and PlotKernel, skipping
// the source.
TEST_F(PipelineTest, SamplersCallTheKernelAndMaskModesIgnoreTheSource) {
  PaintDocument pd(2, 1);
  DrawMode_SetColorSourcePlot(COLOR_GRADIENT, TestSampler);
  ColorSource_Set(COLOR_GRADIENT);
  g_SamplerCalls = 0;
  PlotColor c = {1, 0, 0, 1, 1};
  PlotFunction(0, 0, &c);
  EXPECT_EQ(1, g_SamplerCalls.load());
  EXPECT_EQ(0xff0000ffu, pd.Work(0, 0));
  DrawMode_Set(DRAW_SELECT_ADD);
  EXPECT_EQ(MaskPixel_Add, PlotFunction);
  EXPECT_EQ(MaskPixel_Add, PlotKernel);
}

// The accessor set is rebuilt from g_Paint.editChannel and preserveAlpha whenever the mode or
// source is set. RGBA with preserve alpha maps to the RGB set.
TEST_F(PipelineTest, EditChannelFollowsTheRebuild) {
  g_Paint.editChannel = EDIT_GREEN;
  DrawMode_Set(DRAW_PAINT);
  EXPECT_EQ(EDITSET_GREEN, EditChannel_CurrentSet());
  EXPECT_EQ(DrawKernels_Bound(DRAW_PAINT, EDITSET_GREEN), PlotFunction);
  g_Paint.editChannel = EDIT_RGBA;
  g_Paint.preserveAlpha = 1;
  ColorSource_Set(COLOR_SOLID);
  EXPECT_EQ(EDITSET_RGB, EditChannel_CurrentSet());
}

// A layer with every alpha, composited into a frame of every alpha.
struct CompositeFixture {
  // Fixed pattern and fixed seed 5 make every fixture of one size identical, which the
  // byte-for-byte comparisons rely on.
  explicit CompositeFixture(int w, int h) : pd(w, h) {
    pd.FillPattern(21, true);
    layer = AllocBitmapZev(w, h, 32);
    uint32_t state = 5;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = NextRandom(&state);
        // Every fifth column gets a zero alpha byte but keeps its colour bytes.
        if (x % 5 == 0) v &= 0x00ffffff;  // some fully transparent layer pixels
        PutPixelValue(layer, x, y, v);
      }
  }
  ~CompositeFixture() { FreeBitmapZev(layer); }
  PaintDocument pd;
  ZevBitmap* layer;
};

// Builds the reference either by plotting each layer pixel with non-zero alpha through
// PlotFunction in row order, or by the banded composite with the given worker count. p[0] is alpha
// and becomes coverage; p[1] to p[3] are red, green and blue.
std::vector<uint8_t> CompositeWith(int mode, int channel, int processors, bool perPixel) {
  CompositeFixture f(37, 53);
  ResetPaintState(mode, COLOR_SOLID, channel);
  g_Paint.strength = 0.8;
  SetProcessorsZev(processors);
  if (perPixel) {
    for (int y = 0; y < f.layer->height; ++y)
      for (int x = 0; x < f.layer->width; ++x) {
        const uint8_t* p = ZevPixel(f.layer, x, y);
        // Zero-alpha pixels are skipped here, so the banded path must produce no change for them
        // to match.
        if (!p[0]) continue;
        PlotColor c = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, p[0] / 255.0, g_Paint.strength};
        PlotFunction(x, y, &c);
      }
  } else {
    EXPECT_EQ(1, DrawMode_CompositeLayer(f.layer));
  }
  // Restored to 0 before returning, so later code in the test runs without the worker count set
  // here.
  SetProcessorsZev(0);
  return f.pd.WorkBytes();
}

// 37 by 53 splits into uneven bands for most counts. Each mode and channel must give the per-pixel
// reference bytes for every count.
TEST_F(PipelineTest, CompositeIsTheSameForEveryTaskCount) {
  const int modes[] = {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN, DRAW_SHARPEN, DRAW_BLUR, DRAW_DODGE_MIDTONES,
                       DRAW_ERASE, DRAW_BEHIND, DRAW_OVERLAY};
  for (int mode : modes) {
    for (int channel : {EDIT_RGBA, EDIT_MATTE}) {
      std::vector<uint8_t> reference = CompositeWith(mode, channel, 1, true);
      for (int n : {1, 2, 3, 4, 7})
        EXPECT_EQ(reference, CompositeWith(mode, channel, n, false)) << "mode " << mode << " tasks " << n;
    }
  }
}

// Rows of nothing but zero bytes are skipped and the rows between the first
// and the last that hold anything are reported, whatever the task count; a
// row of transparent pixels with colour bytes counts as holding something.
TEST_F(PipelineTest, CompositeReportsTheRowsThatHoldAnything) {
  CompositeFixture f(23, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 23; ++x) PutPixelValue(f.layer, x, y, 0);
  PutPixelValue(f.layer, 22, 7, 0x00000001);  // transparent, a colour byte set
  PutPixelValue(f.layer, 3, 12, 0xFF102030);
  PutPixelValue(f.layer, 0, 31, 0x80405060);
  ResetPaintState(DRAW_PAINT);
  const std::vector<uint8_t> before = f.pd.WorkBytes();
  std::vector<uint8_t> one;
  for (int n : {1, 2, 3, 7, 8}) {
    SetProcessorsZev(n);
    std::vector<uint8_t> work = before;
    // Puts the saved starting bytes back row by row, so each worker count composites onto the same
    // frame.
    for (int y = 0; y < 40; ++y) std::memcpy(ZevPixel(f.pd.work(), 0, y), &work[size_t(y) * 23 * 4], 23 * 4);
    int top = -1, bottom = -1;
    EXPECT_EQ(1, DrawMode_CompositeLayer(f.layer, &top, &bottom));
    // Row 7 is first because its one pixel has a colour byte set, even though its alpha is 0. The
    // last non-zero row is 31, and bottom is reported as 32, one past it.
    EXPECT_EQ(top, 7) << n;
    EXPECT_EQ(bottom, 32) << n;
    if (one.empty()) one = f.pd.WorkBytes();
    EXPECT_EQ(f.pd.WorkBytes(), one) << n;
  }
  SetProcessorsZev(0);
  EXPECT_NE(one, before);
  // An opaque layer pixel in paint mode replaces the work pixel exactly.
  EXPECT_EQ(f.pd.Work(3, 12), 0xFF102030u);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 23; ++x) PutPixelValue(f.layer, x, y, 0);
  int top = -1, bottom = -1;
  EXPECT_EQ(1, DrawMode_CompositeLayer(f.layer, &top, &bottom));
  // A layer of all zero bytes reports the empty range 0 to 0.
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 0);
}

// The composite that also clears gives the plain composite's bytes and
// rows, for every task count and for the modes that run as one band, and
// leaves the layer and the bitmap cleared with it all zero bytes.
TEST_F(PipelineTest, CompositeAndClearGivesTheSameBytesAndLeavesBothTransparent) {
  // A fixture's document is the current one while it lives: one at a time.
  auto composite = [](int mode, bool clear, int* top, int* bottom) {
    CompositeFixture f(29, 41);
    for (int x = 0; x < 29; ++x)
      for (int y : {0, 1, 2, 17, 40}) PutPixelValue(f.layer, x, y, 0);
    ZevBitmap* other = AllocBitmapZev(29, 41, 32);
    // Filled with non-zero bytes so that the clearing pass visibly zeroes it.
    FillBitmapZev(other, 0x12345678);
    ResetPaintState(mode);
    EXPECT_EQ(1, clear ? DrawMode_CompositeAndClearLayer(f.layer, other, top, bottom)
                       : DrawMode_CompositeLayer(f.layer, top, bottom));
    for (const ZevBitmap* bm : {static_cast<const ZevBitmap*>(f.layer), static_cast<const ZevBitmap*>(other)})
      for (int y = 0; y < 41 && clear; ++y)
        EXPECT_TRUE(PixelSpans_AllBytes(ZevPixel(bm, 0, y), 29 * 4, 0)) << mode << " row " << y;
    FreeBitmapZev(other);
    return f.pd.WorkBytes();
  };
  // Blur and smear are among the modes that run as one band; paint and multiply run banded.
  for (int mode : {int(DRAW_PAINT), int(DRAW_MULTIPLY), int(DRAW_BLUR), int(DRAW_SMEAR)})
    for (int n : {1, 2, 3, 7, 8}) {
      SetProcessorsZev(n);
      int top = -1, bottom = -1, clearedTop = -1, clearedBottom = -1;
      const std::vector<uint8_t> plain = composite(mode, false, &top, &bottom);
      EXPECT_EQ(plain, composite(mode, true, &clearedTop, &clearedBottom)) << mode << " " << n;
      EXPECT_EQ(3, clearedTop);
      EXPECT_EQ(40, clearedBottom);
      EXPECT_EQ(top, clearedTop);
      EXPECT_EQ(bottom, clearedBottom);
    }
}

TEST_F(PipelineTest, CompositeThroughASamplerAndTheMaskModes) {
  DrawMode_SetColorSourcePlot(COLOR_CLONE, TestSampler);
  CompositeFixture f(9, 7);
  ResetPaintState(DRAW_PAINT, COLOR_CLONE);
  g_SamplerCalls = 0;
  EXPECT_EQ(1, DrawMode_CompositeLayer(f.layer));
  int opaque = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) opaque += ZevPixel(f.layer, x, y)[0] != 0;
  // The sampler runs exactly once per layer pixel with non-zero alpha.
  EXPECT_EQ(opaque, g_SamplerCalls.load());

  ASSERT_NE(nullptr, Mask_New());
  ResetPaintState(DRAW_SELECT_ADD);
  EXPECT_EQ(1, DrawMode_CompositeLayer(f.layer));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const uint8_t a = ZevPixel(f.layer, x, y)[0];
      // Select-add writes the layer alpha into the mask; 255 is checked as 255 and other values by
      // truncating a / 255.0 * 255.0.
      EXPECT_EQ(a == 255 ? 255 : int(a / 255.0 * 255.0), *ZevPixel(f.pd.doc()->activeMask->bitmap, x, y));
    }
}

int g_FieldFlagSeen;
void FieldProbe(int, int, PlotColor*) {
  Document* doc = g_Engine.current;
  // Records whether the document's field-rendering flag is visible from inside a plot during the
  // composite.
  if (doc->flags & DOC_RENDERING_FIELDS) g_FieldFlagSeen = 1;
}

TEST_F(PipelineTest, CompositeRunsWithFieldRenderingOffAndRestoresIt) {
  CompositeFixture f(5, 6);
  DrawMode_SetColorSourcePlot(COLOR_RUB_THROUGH, FieldProbe);
  ResetPaintState(DRAW_PAINT, COLOR_RUB_THROUGH);
  f.pd.doc()->flags |= DOC_RENDERING_FIELDS;
  g_FieldFlagSeen = 0;
  DrawMode_CompositeLayer(f.layer);
  // The flag is cleared while the composite runs and set again afterwards.
  EXPECT_EQ(0, g_FieldFlagSeen);
  EXPECT_TRUE(f.pd.doc()->flags & DOC_RENDERING_FIELDS);
  // And every row is painted, both fields: the same bytes as without fields.
  CompositeFixture plain(5, 6);
  ResetPaintState(DRAW_PAINT);
  DrawMode_CompositeLayer(plain.layer);
  CompositeFixture fields(5, 6);
  ResetPaintState(DRAW_PAINT);
  fields.pd.doc()->flags |= DOC_RENDERING_FIELDS;
  // With fields on and field 1 selected, the composite still paints both fields: its bytes equal
  // those of the run without fields.
  CurrentField = 1;
  DrawMode_CompositeLayer(fields.layer);
  CurrentField = 0;
  EXPECT_EQ(plain.pd.WorkBytes(), fields.pd.WorkBytes());
  // A fresh fixture differs from the composited one, so the equality above is not two untouched
  // frames.
  EXPECT_NE(plain.pd.WorkBytes(), CompositeFixture(5, 6).pd.WorkBytes());
}

TEST_F(PipelineTest, OnlyNeighbourFreeModesRunBanded) {
  for (int m = 0; m < DRAW_MODE_COUNT; ++m) {
    g_Paint.drawMode = m;
    // Only blur, smear and smear-in read neighbouring pixels, so each of these runs as a single
    // band.
    bool banded = !(m == DRAW_BLUR || m == DRAW_SMEAR || m == DRAW_SMEAR_IN);
    EXPECT_EQ(banded, DrawMode_RunsBanded() != 0) << m;
  }
}

// With no current document, plotting in every mode from 1 to 41 and compositing must return
// without writing. The mask reads as 255 everywhere.
TEST_F(PipelineTest, NoCurrentDocumentPaintsNothing) {
  g_Engine.current = nullptr;
  PlotColor c = {1, 1, 1, 1, 1};
  for (int m = 1; m <= 41; ++m) {
    DrawMode_Set(m);
    PlotFunction(0, 0, &c);
  }
  EXPECT_EQ(255, Mask_Value(3, 3));
  ZevBitmap* layer = AllocBitmapZev(3, 3, 32);
  FillBitmapZev(layer, 0xffffffff);
  DrawMode_Set(DRAW_PAINT);
  DrawMode_CompositeLayer(layer);
  FreeBitmapZev(layer);
}

}  // namespace
