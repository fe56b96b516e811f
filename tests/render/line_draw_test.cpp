// One-pixel lines and segment clipping.
#include <gtest/gtest.h>

#include <vector>

#include "line_draw.h"
#include "zevlib.h"

namespace {

// A bitmap of any depth over a vector, every byte 0xEE.
struct TestBitmap {
  // Bytes per pixel: 2 for depth 16, 1 for 8, 3 for 24, and 4 for anything else, including the
  // depth-15 bitmap below.
  std::vector<uint8_t> bytes;
  ZevBitmap bm{};
  TestBitmap(int w, int h, int depth) {
    int step = depth == 16 ? 2 : depth == 8 ? 1 : depth == 24 ? 3 : 4;
    bm.width = w;
    bm.height = h;
    bm.depth = depth;
    bm.pixelStep = step;
    // Three spare bytes end every row, so a 10-wide 32-bit bitmap has 43-byte rows, not 40.
    bm.rowBytes = w * step + 3;
    bytes.assign(size_t(bm.rowBytes) * h, 0xEE);
    bm.data = bytes.data();
  }
  // A pixel counts as drawn when its first byte is no longer 0xEE; every colour checked this way
  // has a low byte other than 0xEE.
  bool Set(int x, int y) const { return ZevPixel(&bm, x, y)[0] != 0xEE; }
  int Count() const {
    int n = 0;
    for (int y = 0; y < bm.height; ++y)
      for (int x = 0; x < bm.width; ++x) n += Set(x, y);
    return n;
  }
};

TEST(LineDraw, BothEndsAreDrawnInEitherDirection) {
  // The expected count is the longer of |dx| and |dy| plus one: 9,0 to 0,3 gives 10, and 3,3 to
  // 3,3 gives one pixel.
  const struct {
    int x0, y0, x1, y1, pixels;
  } cases[] = {{5, 5, 1, 5, 5}, {1, 5, 5, 5, 5}, {2, 0, 2, 9, 10}, {0, 0, 9, 9, 10},
               {9, 0, 0, 3, 10}, {3, 3, 3, 3, 1}, {0, 9, 4, 0, 10}};
  for (const auto& c : cases) {
    TestBitmap t(10, 10, 32);
    Bitmap_DrawLine(&t.bm, c.x0, c.y0, c.x1, c.y1, 0x000000);
    EXPECT_EQ(c.pixels, t.Count()) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
    EXPECT_TRUE(t.Set(c.x0, c.y0));
    EXPECT_TRUE(t.Set(c.x1, c.y1));
  }
}

TEST(LineDraw, BresenhamSteps) {
  TestBitmap t(8, 4, 8);
  Bitmap_DrawLine(&t.bm, 0, 0, 7, 3, 0x12);
  // Error term 2|dy| - |dx| = -1 at the start: the minor coordinate moves
  // on the steps where the term is not negative.
  const int ys[] = {0, 0, 1, 1, 2, 2, 3, 3};
  // The term rises by 2|dy| = 6 each column and falls by 2|dx| = 14 when y moves, so it runs -1,
  // 5, -3, 3, -5, 1, -7 and y steps up at x = 2, 4 and 6.
  for (int x = 0; x < 8; ++x) EXPECT_TRUE(t.Set(x, ys[x])) << x;
  EXPECT_EQ(8, t.Count());
}

TEST(LineDraw, PixelStoresByDepth) {
  TestBitmap b8(4, 1, 8), b16(4, 1, 16), b24(4, 1, 24), b32(4, 1, 32), b15(4, 1, 15);
  Bitmap_DrawLine(&b8.bm, 0, 0, 0, 0, 0x00AABBCC);
  EXPECT_EQ(0xCC, b8.bytes[0]);
  Bitmap_DrawLine(&b16.bm, 0, 0, 0, 0, 0x00FF0000);
  // 31 << 10 = 0x7C00: red's top five bits sit in bits 10 to 14, with the bytes read
  // little-endian.
  EXPECT_EQ(0x7C00, b16.bytes[0] | b16.bytes[1] << 8);
  Bitmap_DrawLine(&b16.bm, 1, 0, 1, 0, 0x0008FF10);
  // Each channel keeps its top five bits: 0x08 gives 1, 0xFF gives 31 and 0x10 gives 2.
  EXPECT_EQ((1 << 10) | (31 << 5) | 2, b16.bytes[2] | b16.bytes[3] << 8);
  Bitmap_DrawLine(&b24.bm, 0, 0, 0, 0, 0x00112233);
  EXPECT_EQ(0x33, b24.bytes[0]);
  EXPECT_EQ(0x22, b24.bytes[1]);
  EXPECT_EQ(0x11, b24.bytes[2]);
  // Byte 3 belongs to the next three-byte pixel, so a 24-bit store writes exactly three bytes.
  EXPECT_EQ(0xEE, b24.bytes[3]);
  Bitmap_DrawLine(&b32.bm, 0, 0, 0, 0, 0x00112233);
  EXPECT_EQ(0x33, b32.bytes[0]);
  EXPECT_EQ(0x22, b32.bytes[1]);
  EXPECT_EQ(0x11, b32.bytes[2]);
  EXPECT_EQ(0xEE, b32.bytes[3]) << "the fourth byte is left alone";
  Bitmap_DrawLine(&b15.bm, 0, 0, 3, 0, 0);
  EXPECT_EQ(0, b15.Count()) << "other depths draw nothing";
}

TEST(LineDraw, EndPointsOutsideDrawNothing) {
  TestBitmap t(5, 5, 32);
  // Each line has one end off the 5 x 5 bitmap, at x -1, x 5 or y 1000000, and is refused whole
  // rather than clipped.
  Bitmap_DrawLine(&t.bm, -1, 0, 3, 3, 0);
  Bitmap_DrawLine(&t.bm, 0, 0, 5, 3, 0);
  Bitmap_DrawLine(&t.bm, 0, 0, 3, 1000000, 0);
  EXPECT_EQ(0, t.Count());
  Bitmap_DrawLine(nullptr, 0, 0, 1, 1, 0);
}

TEST(SegmentClip, Cases) {
  const struct {
    int x0, y0, x1, y1;
    int result;
    int cx0, cy0, cx1, cy1;
  } cases[] = {
      {-10, 2, -3, 8, 0, 0, 0, 0, 0},        // wholly left
      {2, -10, 8, -1, 0, 0, 0, 0, 0},        // wholly above
      {12, 2, 20, 5, 0, 0, 0, 0, 0},         // wholly right
      {2, 3, 7, 8, 1, 2, 3, 7, 8},           // inside
      {-5, -5, 20, 20, 1, 0, 0, 9, 9},       // through two corners
      {-4, 5, 14, 5, 1, 0, 5, 9, 5},         // across
      {5, 12, 5, -3, 1, 5, 0, 5, 9},         // vertical, comes back sorted by y
      {-2, 4, 4, -2, 1, 0, 2, 2, 0},         // cut at both borders near a corner
  };
  for (const auto& c : cases) {
    // Segment_Clip writes the clipped ends back through the pointers, and its limits 9, 9 are
    // inclusive, as the case ending at 9,9 shows.
    int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
    ASSERT_EQ(c.result, Segment_Clip(&x0, &y0, &x1, &y1, 9, 9)) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    if (!c.result) continue;
    EXPECT_EQ(c.cx0, x0);
    EXPECT_EQ(c.cy0, y0);
    EXPECT_EQ(c.cx1, x1);
    EXPECT_EQ(c.cy1, y1);
  }
}

TEST(SegmentClip, ClippedSegmentsDrawSafely) {
  TestBitmap t(16, 12, 32);
  for (int i = 0; i < 200; ++i) {
    // x0 lies within -20..39, y0 within -20..29, x1 within -25..44 and y1 within -15..28, around a
    // 16 x 12 bitmap whose last pixel is 15,11.
    int x0 = (i * 37) % 60 - 20, y0 = (i * 53) % 50 - 20, x1 = (i * 71) % 70 - 25, y1 = (i * 29) % 44 - 15;
    if (Segment_Clip(&x0, &y0, &x1, &y1, 15, 11)) {
      ASSERT_TRUE(x0 >= 0 && x0 <= 15 && x1 >= 0 && x1 <= 15 && y0 >= 0 && y0 <= 11 && y1 >= 0 && y1 <= 11);
      Bitmap_DrawLine(&t.bm, x0, y0, x1, y1, 0);
    }
  }
}

}  // namespace
