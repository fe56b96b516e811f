/*
 * Checks the rectangle, bitmap and G-buffer helpers through worked cases. Rectangle tests cover
 * inclusive right and bottom edges, intersection, union and saturation at the ends of the int32
 * and long ranges. Bitmap tests cover allocation limits, fills, clipped copies and scaling. They
 * also repeat large fills and copies under several processor counts and check every pixel.
 * G-buffer tests check element sizes, nearest-pixel scaling and freeing a whole array. Argb packs
 * a pixel's four bytes first-byte-highest, so expected colours read in memory order.
 */
#include <gtest/gtest.h>

#include "zev_bitmap.h"
#include "zev_gbuffer.h"
#include "zev_mp.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

uint32_t Argb(const ZevBitmap* bm, int x, int y) {
  const uint8_t* p = ZevPixel(bm, x, y);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(RectTest, SetRBIsInclusiveIntersectAndUnion) {
  ZevRect r;
  // The right and bottom edges are inclusive, so (2,3) to (2,3) is one pixel, and the next
  // rectangle spans 10 by 5.
  r.SetRB(2, 3, 2, 3);
  EXPECT_EQ(1, r.width);
  EXPECT_EQ(1, r.height);
  r.SetRB(0, 0, 9, 4);
  ZevRect other{5, 2, 10, 10};
  ZevRect i = r;
  // The other rectangle spans x 5..14 and y 2..11, so the overlap is x 5..9 and y 2..4: 5 by 3.
  EXPECT_EQ(1, i.Intersect(other));
  EXPECT_EQ((ZevRect{5, 2, 5, 3}.x), i.x);
  EXPECT_EQ(5, i.width);
  EXPECT_EQ(3, i.height);
  ZevRect apart{20, 20, 2, 2};
  ZevRect j = r;
  EXPECT_EQ(0, j.Intersect(apart));
  // A zero-size rectangle adds nothing, so the first union takes apart as it is. The second union
  // spans 0..21, which is 22 wide and 22 high.
  ZevRect u{0, 0, 0, 0};
  u.Union(apart);
  EXPECT_EQ(20, u.x);
  u.Union(ZevRect{0, 0, 1, 1});
  EXPECT_EQ(0, u.x);
  EXPECT_EQ(22, u.width);
  EXPECT_EQ(22, u.height);
}

// Rectangles from files reach the ends of the integer range; an edge beyond
// it saturates (the build traps on signed overflow).
TEST(RectTest, EdgesBeyondTheIntegerRangeSaturate) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct Case {
    ZevRect a, b;
    int intersects;
    ZevRect intersection, united;
  } cases[] = {
      {{kMax, 0, 1, 1}, {0, 0, 64, 64}, 0, {kMax, 0, 0, 1}, {0, 0, kMax, 64}},
      {{kMax, kMax, kMax, kMax}, {kMax - 4, kMax - 2, 8, 8}, 0, {kMax, kMax, 0, 0}, {kMax - 4, kMax - 2, 4, 2}},
      {{kMin, kMin, kMax, kMax}, {-10, -10, 20, 20}, 1, {-10, -10, 9, 9}, {kMin, kMin, kMax, kMax}},
      {{kMin, 0, kMax, 4}, {0, 0, kMax, 4}, 0, {0, 0, 0, 4}, {kMin, 0, kMax, 4}},
      {{kMax - 8, 0, 16, 4}, {kMax - 4, 2, 4, 4}, 1, {kMax - 4, 2, 4, 2}, {kMax - 8, 0, 8, 6}},
  };
  // In the third case, a covers kMin up to -2, so its overlap with -10..9 is 9 wide.
  for (const Case& c : cases) {
    ZevRect i = c.a;
    EXPECT_EQ(c.intersects, i.Intersect(c.b)) << c.a.x << "," << c.a.y;
    EXPECT_EQ(c.intersection.x, i.x);
    EXPECT_EQ(c.intersection.y, i.y);
    EXPECT_EQ(c.intersection.width, i.width);
    EXPECT_EQ(c.intersection.height, i.height);
    ZevRect u = c.a;
    u.Union(c.b);
    EXPECT_EQ(c.united.x, u.x);
    EXPECT_EQ(c.united.y, u.y);
    EXPECT_EQ(c.united.width, u.width);
    EXPECT_EQ(c.united.height, u.height);
  }
  // Right and Bottom give the last covered coordinate, so a one-pixel rectangle at either end of
  // the range stays in range.
  ZevRect r{kMax, kMin, 1, 1};
  EXPECT_EQ(kMax, r.Right());
  EXPECT_EQ(kMin, r.Bottom());
  // From kMin to kMax inclusive is 2^32 wide, which saturates to kMax.
  r.SetRB(kMin, kMin, kMax, kMax);
  EXPECT_EQ(kMax, r.width);
  EXPECT_EQ(kMax, r.height);
  ZevRectT<long> wide{LONG_MAX - 1, 0, 5, 5};
  // The second rectangle ends at LONG_MAX - 1, so exactly one column overlaps.
  EXPECT_EQ(1, wide.Intersect(ZevRectT<long>{0, 0, LONG_MAX, 5}));
  EXPECT_EQ(1, wide.width);
}

TEST(BitmapTest, AllocationLimits) {
  struct Case {
    int w, h, depth;
    bool ok;
  } cases[] = {{1, 1, 32, true}, {3, 2, 8, true}, {5, 5, 24, true}, {0, 5, 32, false}, {5, -1, 32, false},
               {4, 4, 16, false}, {65536, 65536, 32, false}};
  // Zero or negative sizes, depth 16 and a 65536-square 32-bit bitmap must fail. Each success must
  // keep rows 4-byte aligned and wide enough for a row of pixels.
  for (const Case& c : cases) {
    ZevBitmap* bm = AllocBitmapZev(c.w, c.h, c.depth);
    EXPECT_EQ(c.ok, bm != nullptr) << c.w << "x" << c.h << "x" << c.depth;
    if (bm) {
      EXPECT_GE(bm->rowBytes, bm->width * bm->pixelStep);
      EXPECT_EQ(0, bm->rowBytes % 4);
    }
    FreeBitmapZev(bm);
  }
}

TEST(BitmapTest, FillCopyClipsAndScale) {
  ZevBitmap* a = AllocBitmapZev(4, 3, 32);
  ZevBitmap* b = AllocBitmapZev(5, 5, 32);
  FillBitmapZev(a, 0x11223344);
  FillBitmapZev(b, 0);
  EXPECT_EQ(0x11223344u, Argb(a, 3, 2));
  ZevRect r{1, 1, 3, 2};
  ASSERT_EQ(1, CopyBitmapZev(a, &r, b, 3, 4));  // only (3..4, 4) lands inside
  int inside = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) inside += Argb(b, x, y) == 0x11223344u;
  EXPECT_EQ(2, inside);
  EXPECT_EQ(0x11223344u, Argb(b, 4, 4));
  ASSERT_EQ(1, CopyBitmapZev(a, nullptr, b, -2, -1));  // negative position clips too
  EXPECT_EQ(0x11223344u, Argb(b, 0, 0));
  EXPECT_EQ(0x11223344u, Argb(b, 1, 1));
  // a spans x -2..1 in b, so column 2 keeps its zero.
  EXPECT_EQ(0u, Argb(b, 2, 0));
  ZevBitmap* m = AllocBitmapZev(2, 2, 8);
  // A 32-bit source cannot be copied into an 8-bit target.
  EXPECT_EQ(0, CopyBitmapZev(a, nullptr, m, 0, 0));
  // An 8-bit fill keeps only the colour's low byte.
  FillBitmapZev(m, 0xFFFFFF7F);
  EXPECT_EQ(0x7F, *ZevPixel(m, 1, 1));

  ZevBitmap* small = AllocBitmapZev(2, 1, 32);
  uint8_t* p = ZevPixel(small, 1, 0);
  p[0] = p[1] = 9;
  ZevBitmap* big = AllocBitmapZev(4, 2, 32);
  // Each source pixel becomes a 2 by 2 block. The unwritten left pixel is expected to read 0 and
  // the right one 9, 9, 0, 0.
  ASSERT_EQ(1, ScaleBitmapZev(small, big));
  EXPECT_EQ(0u, Argb(big, 1, 1));
  EXPECT_EQ(0x09090000u, Argb(big, 2, 0));
  EXPECT_EQ(0x09090000u, Argb(big, 3, 1));
  for (ZevBitmap* bm : {a, b, m, small, big}) FreeBitmapZev(bm);
}

// Fills and copies large enough to run as bands give every pixel the same
// bytes for any processor count: colours with four equal bytes and with
// different ones, 8-bit bitmaps, rows with padding, copies of a part.
TEST(BitmapTest, BandedFillsAndCopiesMatchForEveryProcessorCount) {
  // Each count gets fresh bitmaps, so nothing carries over from the run before.
  for (int processors : {1, 2, 3, 7, 8}) {
    SetProcessorsZev(processors);
    ZevBitmap* a = AllocBitmapZev(701, 613, 32);  // over a megabyte
    ZevBitmap* b = AllocBitmapZev(701, 613, 32);
    ZevBitmap* m = AllocBitmapZev(1503, 901, 8);  // rows padded to 1504 bytes
    ASSERT_TRUE(a && b && m);
    for (uint32_t colour : {0x00000000u, 0x7F7F7F7Fu, 0x12345678u}) {
      FillBitmapZev(a, colour);
      int wrong = 0;
      for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) wrong += Argb(a, x, y) != colour;
      EXPECT_EQ(0, wrong) << std::hex << colour << std::dec << ", " << processors << " processors";
    }
    FillBitmapZev(m, 0xA5);
    int wrongMask = 0;
    for (int y = 0; y < m->height; ++y)
      for (int x = 0; x < m->width; ++x) wrongMask += *ZevPixel(m, x, y) != 0xA5;
    EXPECT_EQ(0, wrongMask);
    EXPECT_EQ(0, ZevPixel(m, 0, 0)[m->rowBytes - 1]) << "the row padding stays";
    // A pattern copied whole, then a part of it to an offset.
    for (int y = 0; y < a->height; ++y)
      for (int x = 0; x < a->width; ++x) {
        uint8_t* p = ZevPixel(a, x, y);
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = uint8_t(x * 7 + y);
        // The fourth byte records the processor count, so data left from another run cannot pass
        // the comparison.
        p[3] = uint8_t(processors);
      }
    FillBitmapZev(b, 0);
    ASSERT_EQ(1, CopyBitmapZev(a, nullptr, b, 0, 0));
    EXPECT_EQ(0, std::memcmp(a->data, b->data, size_t(a->byteSize)));
    FillBitmapZev(b, 0);
    ZevRect part{10, 20, 600, 500};
    ASSERT_EQ(1, CopyBitmapZev(a, &part, b, 50, 3));
    int wrongCopy = 0;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) {
        // The 600 by 500 part lands at x 50..649 and y 3..502 and reads from (x - 40, y + 17); for
        // example, b(50, 3) comes from a(10, 20).
        const bool inside = x >= 50 && x < 650 && y >= 3 && y < 503;
        const uint32_t want = inside ? Argb(a, x - 40, y + 17) : 0u;
        wrongCopy += Argb(b, x, y) != want;
      }
    EXPECT_EQ(0, wrongCopy) << processors << " processors";
    FreeBitmapZev(a);
    FreeBitmapZev(b);
    FreeBitmapZev(m);
  }
  // This keeps later tests from running with the last count of 8.
  SetProcessorsZev(0);
}

TEST(GBufferTest, FormatsAndScaling) {
  struct Case {
    int32_t format, size;
  } cases[] = {{GBF_BYTE, 1}, {GBF_SHORT, 2}, {GBF_LONG, 4}, {GBF_FLOAT, 4}, {GBF_RGB, 3}, {GBF_UV, 8}};
  // G-buffer rows have no padding: rowBytes is the width times the element size.
  for (const Case& c : cases) {
    ZevGBuffer* gb = AllocGBufferZev(3, 2, c.format);
    ASSERT_NE(nullptr, gb);
    EXPECT_EQ(c.size, gb->elementSize);
    EXPECT_EQ(3 * c.size, gb->rowBytes);
    FreeGBufferZev(gb);
  }
  // Format 6 and a zero width are both refused.
  EXPECT_EQ(nullptr, AllocGBufferZev(3, 2, 6));
  EXPECT_EQ(nullptr, AllocGBufferZev(0, 2, GBF_BYTE));

  ZevGBuffer* src = AllocGBufferZev(2, 2, GBF_SHORT);
  for (int i = 0; i < 4; ++i) reinterpret_cast<uint16_t*>(src->data)[i] = uint16_t(100 + i);
  ZevGBuffer* dst = AllocGBufferZev(4, 4, GBF_SHORT);
  // Scaling is nearest-pixel, so target column 3 comes from source column 1: 101 in the top row
  // and 103 in the bottom row.
  ASSERT_EQ(1, ScaleGBufferZev(src, dst));
  auto at = [&](int x, int y) { return reinterpret_cast<uint16_t*>(dst->data + y * dst->rowBytes)[x]; };
  EXPECT_EQ(100, at(0, 0));
  EXPECT_EQ(101, at(3, 0));
  EXPECT_EQ(103, at(3, 3));
  ZevGBuffer* wrong = AllocGBufferZev(4, 4, GBF_BYTE);
  // The source and target formats must match.
  EXPECT_EQ(0, ScaleGBufferZev(src, wrong));
  ZevGBufferArray array{};
  array.channel[2] = src;
  array.channel[7] = dst;
  // Freeing the array frees src and dst and nulls every slot; wrong is outside the array and is
  // freed on its own.
  FreeGBufferArrayZev(&array);
  for (ZevGBuffer* gb : array.channel) EXPECT_EQ(nullptr, gb);
  FreeGBufferZev(wrong);
}

}  // namespace
