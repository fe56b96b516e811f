// Edge smoothing of stroke-buffer coverage.
#include <gtest/gtest.h>

#include <vector>

#include "selection_smooth.h"
#include "zevlib.h"

namespace {

constexpr uint8_t F = 255;

// Copies the row-major bytes of in (which must hold w*h values) into a fresh 8-bit bitmap, smooths
// only inside area, and reads the bitmap back in the same order, so expected vectors are written
// row by row.
std::vector<uint8_t> Smooth(int w, int h, const std::vector<uint8_t>& in, ZevRectT<long> area) {
  ZevBitmap* bm = AllocBitmapZev(w, h, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *ZevPixel(bm, x, y) = in[size_t(y) * w + x];
  Selection_SmoothBitmap(bm, &area);
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(*ZevPixel(bm, x, y));
  FreeBitmapZev(bm);
  return out;
}

}  // namespace

// Each case runs over the whole bitmap. For the step in row 1 (F, F, F, 0, 0, 0), the two zeros
// after the edge are expected to become 191 and 63, about three and one quarters of 255. For the
// longer run, 212, 127 and 42 are about five, three and one sixths.
TEST(SelectionSmooth, TableOfSmallCases) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {"a hole closed on four sides fills", 3, 3, {0, F, 0, F, 0, F, 0, F, 0}, {128, F, 128, F, F, F, 128, F, 128}},
      {"lone corners take half", 3, 3, {0, F, 0, F, 0, 0, 0, 0, 0}, {128, F, 0, F, 128, 0, 0, 0, 0}},
      {"a step ramps along the edge", 6, 2, {F, F, F, F, F, F, F, F, F, 0, 0, 0}, {F, F, F, F, F, F, F, F, F, 191, 63, 0}},
      {"a longer run ramps in thirds", 5, 2, {F, F, F, F, F, F, 0, 0, 0, 0}, {F, F, F, F, F, F, 212, 127, 42, 0}},
      {"full pixels and straight edges stay", 3, 2, {F, F, F, 0, 0, 0}, {F, F, F, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The rectangle reads as x, y, width, height, so this one spans every pixel.
    ZevRectT<long> all = {0, 0, c.w, c.h};
    EXPECT_EQ(Smooth(c.w, c.h, c.in, all), c.out) << c.what;
  }
}

// The input is the lone-corners case. A rectangle wholly outside the 3x3 bitmap leaves it
// unchanged. A huge one, once clipped, gives the same result as the full-bitmap case. A first-row
// rectangle changes only (0, 0): the centre stays 0 because row 1 is not visited.
TEST(SelectionSmooth, OnlyTheAreaIsVisitedAndItIsClippedToTheBitmap) {
  std::vector<uint8_t> in = {0, F, 0, F, 0, 0, 0, 0, 0};
  ZevRectT<long> none = {5, 5, 2, 2};
  EXPECT_EQ(Smooth(3, 3, in, none), in);
  ZevRectT<long> huge = {-100, -100, 1000, 1000};
  EXPECT_EQ(Smooth(3, 3, in, huge), (std::vector<uint8_t>{128, F, 0, F, 128, 0, 0, 0, 0}));
  ZevRectT<long> firstRow = {0, 0, 3, 1};
  EXPECT_EQ(Smooth(3, 3, in, firstRow), (std::vector<uint8_t>{128, F, 0, F, 0, 0, 0, 0, 0}));
}
