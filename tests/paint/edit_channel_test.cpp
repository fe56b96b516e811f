// Edit-channel accessor sets: selection, readers, and the writers' weights.
#include <gtest/gtest.h>

#include "edit_channel.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "selection_mask.h"

namespace {

// Channels 1 to 7 pick a set. Preserve-alpha turns RGBA into RGB and is ignored by every other
// channel, and channels 0, 8 and -3 fall back to RGBA.
TEST(EditChannel, SetSelection) {
  const struct {
    int channel, preserve;
    EditChannelSet set;
  } cases[] = {
      {1, 0, EDITSET_RGBA}, {1, 1, EDITSET_RGB},   {2, 0, EDITSET_RGB},   {2, 1, EDITSET_RGB},
      {3, 0, EDITSET_RED},  {4, 1, EDITSET_GREEN}, {5, 0, EDITSET_BLUE},  {6, 0, EDITSET_ALPHA},
      {7, 1, EDITSET_MATTE}, {0, 0, EDITSET_RGBA}, {8, 1, EDITSET_RGBA}, {-3, 0, EDITSET_RGBA},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set, EditChannel_SetFor(c.channel, c.preserve)) << c.channel;
}

TEST(EditChannel, ViewSettingMapping) {
  const int expected[9] = {1, 1, 6, 2, 3, 4, 5, 6, 7};
  // Settings 0 and 1 give channel 1, setting 2 gives 6, and settings 3 to 8 give channels 2 to 7.
  for (int s = 0; s <= 8; ++s) EXPECT_EQ(expected[s], EditChannel_FromViewSetting(s, 4)) << s;
  // Setting 2 and setting 7 both select the Alpha set.
  EXPECT_EQ(EditChannel_SetFor(EditChannel_FromViewSetting(2, 1), 0),
            EditChannel_SetFor(EditChannel_FromViewSetting(7, 1), 0));
  // A setting outside 0 to 8 returns the second argument unchanged.
  EXPECT_EQ(4, EditChannel_FromViewSetting(9, 4));
  EXPECT_EQ(3, EditChannel_FromViewSetting(-1, 3));
}

TEST(EditChannel, ListenerFollowsOnlyChannelBits) {
  PaintDocument pd(2, 2);
  ResetPaintState(1);
  g_Paint.editChannel = EDIT_ALPHA;
  // Selection and time bits do not rebuild, so the set stays at RGBA from the reset even though
  // the channel is now alpha.
  EditChannel_OnChange(CHANGE_SELECTION | CHANGE_TIME, nullptr);
  EXPECT_EQ(EDITSET_RGBA, EditChannel_CurrentSet());
  EditChannel_OnChange(CHANGE_DRAW_MODE, nullptr);
  EXPECT_EQ(EDITSET_ALPHA, EditChannel_CurrentSet());
  g_Paint.editChannel = EDIT_MATTE;
  // Document-closed rebuilds just as draw-mode does.
  EditChannel_OnChange(CHANGE_DOCUMENT_CLOSED, nullptr);
  EXPECT_EQ(EDITSET_MATTE, EditChannel_CurrentSet());
}

// The 16-bit reads are each byte times 257, so 0xff gives 65535. The alpha set shows alpha as grey
// at full alpha. The matte set shows inverted alpha, 255 - 64 = 191.
TEST(EditChannel, ReadersPerSet) {
  PaintDocument pd(2, 1);
  pd.SetPixel(0, 0, 0x40ff8010);  // A 0x40, R 0xff, G 0x80, B 0x10
  const struct {
    int channel;
    double r, g, b, a;
    uint16_t r16, g16, b16, a16;
  } cases[] = {
      {1, 1.0, 128 / 255.0, 16 / 255.0, 64 / 255.0, 65535, 128 * 257, 16 * 257, 64 * 257},
      {2, 1.0, 128 / 255.0, 16 / 255.0, 1.0, 65535, 128 * 257, 16 * 257, 65535},
      {3, 1.0, 0, 0, 1.0, 65535, 0, 0, 65535},
      {4, 0, 128 / 255.0, 0, 1.0, 0, 128 * 257, 0, 65535},
      {5, 0, 0, 16 / 255.0, 1.0, 0, 0, 16 * 257, 65535},
      {6, 64 / 255.0, 64 / 255.0, 64 / 255.0, 1.0, 64 * 257, 64 * 257, 64 * 257, 65535},
      {7, 1.0 - 64 / 255.0, 1.0 - 64 / 255.0, 1.0 - 64 / 255.0, 1.0, 191 * 257, 191 * 257, 191 * 257, 65535},
  };
  for (const auto& c : cases) {
    ResetPaintState(1, 1, c.channel);
    double r, g, b, a;
    ReadPixel(pd.before(), 0, 0, &r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(c.r, r) << c.channel;
    EXPECT_DOUBLE_EQ(c.g, g) << c.channel;
    EXPECT_DOUBLE_EQ(c.b, b) << c.channel;
    EXPECT_DOUBLE_EQ(c.a, a) << c.channel;
    uint16_t v[4];
    ReadPixel16(pd.before(), 0, 0, v);
    EXPECT_EQ(c.r16, v[0]) << c.channel;
    EXPECT_EQ(c.g16, v[1]) << c.channel;
    EXPECT_EQ(c.b16, v[2]) << c.channel;
    EXPECT_EQ(c.a16, v[3]) << c.channel;
    // Outside the bitmap: zeros, no read.
    ReadPixel(pd.before(), 2, 0, &r, &g, &b, &a);
    EXPECT_EQ(0.0, r + g + b + a);
  }
}

// Each writer on one pixel: before bytes, colour, coverage, expected work
// bytes (A R G B). Worked from the writer formulas.
TEST(EditChannel, WritersTable) {
  enum Writer { W, WA, WC };
  const struct {
    int channel, preserve;
    Writer writer;
    uint32_t before;
    double r, g, b, a, coverage;
    uint32_t expected;
  } cases[] = {
      // RGBA over: opaque before, half weight: (255 * 0.5 + 0) = 127.5 -> 128.
      {1, 0, W, 0xff000000, 1.0, 0.0, 0.2, 0, 0.5, 0xff80001a},
      // Over a transparent pixel: the colour itself, alpha = weight.
      {1, 0, W, 0x00ffffff, 0.2, 0.4, 0.6, 0, 0.5, 0x80336699},
      // Half-transparent before (a = 0x80/255): a1 = a/2, alpha' = 0.5 + a1.
      {1, 0, W, 0x80ff0000, 0.0, 0.0, 1.0, 0, 0.5, 0xc05500aa},
      // With alpha: colour weights as over, alpha = w A + a (1 - w).
      {1, 0, WA, 0xff000000, 1.0, 1.0, 1.0, 0.0, 0.5, 0x80808080},
      {1, 0, WA, 0x00000000, 1.0, 0.0, 0.0, 1.0, 1.0, 0xffff0000},
      // Colour: alpha kept; transparent pixels untouched.
      {1, 0, WC, 0x80000000, 1.0, 1.0, 1.0, 0, 1.0, 0x80ffffff},
      {1, 0, WC, 0x00123456, 1.0, 1.0, 1.0, 0, 1.0, 0x00123456},
      // RGB mix: alpha of the work pixel stays.
      {2, 0, W, 0x20000000, 1.0, 0.5, 0.0, 0, 0.5, 0x20804000},
      {1, 1, WA, 0x20000000, 1.0, 1.0, 1.0, 0.0, 1.0, 0x20ffffff},
      // One component.
      {3, 0, W, 0x11223344, 1.0, 1.0, 1.0, 0, 1.0, 0x11ff3344},
      {4, 0, WC, 0x11223344, 0.0, 0.0, 0.0, 0, 1.0, 0x11220044},
      {5, 0, WA, 0x11223344, 0.0, 0.0, 1.0, 0, 0.5, 0x112233a2},
      // Alpha from grey, and from inverted grey (matte).
      {6, 0, W, 0x00aabbcc, 1.0, 1.0, 1.0, 0, 1.0, 0xffaabbcc},
      {6, 0, W, 0xff000000, 0.0, 0.0, 0.0, 0, 0.5, 0x80000000},
      {7, 0, W, 0xffaabbcc, 1.0, 1.0, 1.0, 0, 1.0, 0x00aabbcc},
      {7, 0, WC, 0x00000000, 0.0, 0.0, 0.0, 0, 1.0, 0xff000000},
  };
  // A fresh 1 by 1 document per case keeps the cases from affecting each other.
  for (const auto& c : cases) {
    PaintDocument pd(1, 1);
    pd.SetPixel(0, 0, c.before);
    ResetPaintState(1, 1, c.channel, c.preserve);
    if (c.writer == W) WritePixel(0, 0, c.r, c.g, c.b, c.coverage);
    if (c.writer == WA) WritePixelWithAlpha(0, 0, c.r, c.g, c.b, c.a, c.coverage);
    if (c.writer == WC) WritePixelColor(0, 0, c.r, c.g, c.b, c.coverage);
    EXPECT_EQ(c.expected, pd.Work(0, 0)) << std::hex << "channel " << c.channel << " writer " << c.writer
                                         << " before " << c.before;
  }
}

// Preserve-alpha on RGBA selects the RGB set. All three writers must leave the alpha byte, the
// first of each four, as it was.
TEST(EditChannel, PreserveAlphaNeverChangesAlpha) {
  PaintDocument pd(8, 8);
  pd.FillPattern(3, true);
  ResetPaintState(1, 1, EDIT_RGBA, 1);
  std::vector<uint8_t> beforeBytes = pd.WorkBytes();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Coverage runs from 0 at (0,0) to 1 at (7,7), so zero and partial weights are covered too.
      WritePixel(x, y, 0.9, 0.1, 0.5, (x + y) / 14.0);
      WritePixelWithAlpha(x, y, 0.2, 0.3, 0.4, x / 7.0, 1.0);
      WritePixelColor(x, y, 1, 1, 1, 0.7);
    }
  std::vector<uint8_t> after = pd.WorkBytes();
  for (size_t i = 0; i < after.size(); i += 4) EXPECT_EQ(beforeBytes[i], after[i]) << i / 4;
}

TEST(EditChannel, MaskZeroOrOpacityZeroWritesNothing) {
  for (int channel = 1; channel <= 7; ++channel) {
    PaintDocument pd(4, 1);
    pd.FillPattern(9, true);
    ResetPaintState(1, 1, channel);
    ASSERT_NE(nullptr, Mask_New());
    *ZevPixel(pd.doc()->activeMask->bitmap, 1, 0) = 255;
    std::vector<uint8_t> start = pd.WorkBytes();
    WritePixel(0, 0, 0.5, 0.5, 0.5, 1.0);  // mask value 0
    g_Paint.opacity = 0.0;
    WritePixel(1, 0, 0.5, 0.5, 0.5, 1.0);  // opacity 0
    WritePixelWithAlpha(1, 0, 0.5, 0.5, 0.5, 0.5, 1.0);
    WritePixelColor(1, 0, 0.5, 0.5, 0.5, 1.0);
    EXPECT_EQ(start, pd.WorkBytes()) << channel;
    // Outside the frame: ignored.
    g_Paint.opacity = 1.0;
    // x = -1 and x = 4 fall just outside the 4-pixel row.
    WritePixel(-1, 0, 1, 1, 1, 1);
    WritePixel(4, 0, 1, 1, 1, 1);
    EXPECT_EQ(start, pd.WorkBytes()) << channel;
  }
}

TEST(EditChannel, MaskValueScalesTheWeight) {
  PaintDocument pd(1, 1);
  pd.SetPixel(0, 0, 0xff000000);
  ResetPaintState(1);
  ASSERT_NE(nullptr, Mask_New());
  *ZevPixel(pd.doc()->activeMask->bitmap, 0, 0) = 51;  // 0.2
  WritePixel(0, 0, 1.0, 1.0, 1.0, 1.0);
  EXPECT_EQ(0xff333333u, pd.Work(0, 0));
}

}  // namespace
