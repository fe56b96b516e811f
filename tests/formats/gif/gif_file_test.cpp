// The in-memory GIF: parsing, the frame timeline, composition and disposal.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "gif_file.h"
#include "gif_test_util.h"
#include "test_files.h"
#include "test_random.h"
#include "zev_bitmap.h"
#include "zev_cursor.h"
#include "zev_memory.h"

namespace {

// Twelve bytes at three per entry make a four-entry table, so index 1 is red, 2 green and 3 blue;
// the expected pixels below put alpha in the top byte, so opaque index 1 reads 0xFFFF0000.
const std::vector<uint8_t> kFour = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // black, red, green, blue

// Packs the pixel's four bytes in memory order with byte 0 highest; the expectations treat byte 0
// as alpha and bytes 1 to 3 as red, green and blue.
uint32_t Argb(const ZevBitmap* bm, int x, int y) {
  const uint8_t* p = ZevPixel(bm, x, y);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Parses the bytes and, only for a valid GIF, allocates a 32-bit bitmap the size of its logical
// screen; the load check is a non-fatal expectation, so on failure bm stays null and the later
// checks fail instead.
struct Loaded {
  GIF gif;
  ZevBitmap* bm = nullptr;
  explicit Loaded(const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(gif.LoadFromMemory(bytes.data(), bytes.size()));
    if (gif.Valid()) bm = AllocBitmapZev(gif.Screen().width, gif.Screen().height, 32);
  }
  ~Loaded() { FreeBitmapZev(bm); }
  // Composes frame n, counted from 1, over the whole screen into bm; the tests treat a zero result
  // as failure.
  uint64_t Frame(int n) { return gif.GetFrameByID(n, nullptr, bm); }
};

// Gives a w by h frame with every pixel set to one table index and the given delay, leaving the
// other fields at their TestGifFrame defaults; the pixel count is computed in size_t.
TestGifFrame Solid(int w, int h, uint8_t index, int delay = 0) {
  TestGifFrame f;
  f.width = w;
  f.height = h;
  f.indices.assign(size_t(w) * h, index);
  f.delay = delay;
  return f;
}

// Delays of 10, 20 and 30 share a divisor of 10, so the total of 60 splits into 6 slots and each
// frame owns delay/10 of them: frame 1 has slot 0, frame 2 slots 1 and 2, and frame 3 slots 3 to
// 5.
TEST(GifFileTest, DelaysGiveTimeSlots) {
  TestGif g;
  g.width = g.height = 2;
  g.globalTable = kFour;
  g.frames = {Solid(2, 2, 1, 10), Solid(2, 2, 2, 20), Solid(2, 2, 3, 30)};
  Loaded l(g.Bytes());
  EXPECT_EQ(3, l.gif.FrameCount());
  EXPECT_EQ(10, l.gif.DelayGcd());
  EXPECT_EQ(60u, l.gif.TotalDelay());
  EXPECT_EQ(6, l.gif.TimeSlots());
  // The colours are indexed by table index with alpha in the top byte, and expect maps each slot
  // to the index of the frame that owns it.
  const uint32_t colour[4] = {0, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  const int expect[6] = {1, 2, 2, 3, 3, 3};
  for (int slot = 0; slot < 6; ++slot) {
    ASSERT_NE(0u, l.gif.GetFrame(slot, nullptr, l.bm)) << slot;
    EXPECT_EQ(colour[expect[slot]], Argb(l.bm, 1, 1)) << slot;
  }
  // Slot 6 is one past the last slot, so GetFrame returns 0.
  EXPECT_EQ(0u, l.gif.GetFrame(6, nullptr, l.bm));
}

// A zero delay makes the divisor 0, and then each frame gets one slot whatever its delay, so
// delays of 10 and 0 give 2 slots.
TEST(GifFileTest, ZeroDelayGivesOneSlotPerFrame) {
  TestGif g;
  g.globalTable = kFour;
  g.frames = {Solid(1, 1, 1, 10), Solid(1, 1, 2, 0)};
  Loaded l(g.Bytes());
  EXPECT_EQ(0, l.gif.DelayGcd());
  EXPECT_EQ(2, l.gif.TimeSlots());
  // A frame without a control block has no delay, yet on its own it still counts as one slot with
  // a total delay of 1.
  TestGif single;
  single.globalTable = kFour;
  single.frames = {Solid(1, 1, 1)};
  single.frames[0].control = false;
  Loaded s(single.Bytes());
  EXPECT_EQ(1, s.gif.TimeSlots());
  EXPECT_EQ(1u, s.gif.TotalDelay());
}

// Unlike the usual gcd, a zero on either side gives 0 rather than the other value; 65535 is
// 3*5*17*257, which has no factor of 7, hence 1.
TEST(GifFileTest, GcdRule) {
  EXPECT_EQ(0, GifGcd(0, 5));
  EXPECT_EQ(0, GifGcd(5, 0));
  EXPECT_EQ(5, GifGcd(10, 15));
  EXPECT_EQ(1, GifGcd(7, 65535));
  EXPECT_EQ(12, GifGcd(12, 12));
}

// Row y holds index y and table entry i is (16i, i, 255-i), so each row's colour names its row;
// the check at x = 2 passes only if every stored row lands on its own screen row, e.g. row 3 reads
// 0xFF3003FC.
TEST(GifFileTest, InterlacedRowsLandInPlace) {
  TestGif g;
  g.width = 3;
  g.height = 10;
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  g.globalTable = table;
  TestGifFrame f = Solid(3, 10, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 3; ++x) f.indices[size_t(y) * 3 + size_t(x)] = uint8_t(y);
  f.interlaced = true;
  g.frames = {f};
  // The storage order for 10 rows is every eighth row from 0, every eighth from 4, every fourth
  // from 2, then the odd rows.
  EXPECT_EQ((std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}), TestInterlacedRows(10));
  Loaded l(g.Bytes());
  ASSERT_NE(0u, l.Frame(1));
  for (int y = 0; y < 10; ++y) EXPECT_EQ(0xFF000000u | uint32_t(y * 16) << 16 | uint32_t(y) << 8 | uint32_t(255 - y),
                                         Argb(l.bm, 2, y));
}

// Pixel (0,0) uses the transparent index 3, and on the first frame it shows background entry 2,
// green, with alpha 0; BackgroundColour reports that colour as plain RGB without alpha.
TEST(GifFileTest, TransparentIndexShowsBackgroundWithZeroAlphaOnFrameOne) {
  TestGif g;
  g.width = g.height = 2;
  g.globalTable = kFour;
  g.background = 2;
  TestGifFrame f = Solid(2, 2, 1);
  f.indices[0] = 3;
  f.transparent = 3;
  g.frames = {f};
  Loaded l(g.Bytes());
  ASSERT_NE(0u, l.Frame(1));
  EXPECT_EQ(0x0000FF00u, Argb(l.bm, 0, 0));
  EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 1, 0));
  EXPECT_EQ(0x00FF00u, l.gif.BackgroundColour());
}

// Two frames: a 4x4 red base, then a 2x2 blue patch at (1,1) with the
// given disposal, then a 1x1 green dot at (0,0).
std::vector<uint8_t> DisposalFile(int disposal) {
  // Every frame has delay 5, and background index 0 is black, which disposal 2 restores with alpha
  // 0.
  TestGif g;
  g.width = g.height = 4;
  g.globalTable = kFour;
  g.background = 0;
  TestGifFrame base = Solid(4, 4, 1, 5);
  TestGifFrame patch = Solid(2, 2, 3, 5);
  patch.left = patch.top = 1;
  // The patch's disposal takes effect after frame 2 and before the dot of frame 3 is drawn.
  patch.disposal = disposal;
  TestGifFrame dot = Solid(1, 1, 2, 5);
  g.frames = {base, patch, dot};
  return g.Bytes();
}

// Disposals 0 and 1 leave the blue patch, 2 clears it to the transparent black background, and 3
// restores the red base beneath it.
TEST(GifFileTest, DisposalsInOrderAndAtRandom) {
  struct Case {
    int disposal;
    uint32_t at11;  // pixel (1,1) in frame 3
  };
  const Case cases[] = {{0, 0xFF0000FFu}, {1, 0xFF0000FFu}, {2, 0x00000000u}, {3, 0xFFFF0000u}};
  for (const Case& c : cases) {
    for (bool inOrder : {true, false}) {
      Loaded l(DisposalFile(c.disposal));
      // Whatever the caller's bitmap held must not show through.
      FillBitmapZev(l.bm, 0x12345678u);
      // One path composes frames 1 and 2 before frame 3, while the other asks for frame 3 first;
      // both must give the same pixel, so a frame asked for cold still reflects the patch's
      // disposal.
      if (inOrder) {
        l.Frame(1);
        l.Frame(2);
        EXPECT_EQ(0xFF0000FFu, Argb(l.bm, 1, 1));
      }
      ASSERT_NE(0u, l.Frame(3));
      EXPECT_EQ(c.at11, Argb(l.bm, 1, 1)) << "disposal " << c.disposal << (inOrder ? " in order" : " at random");
      EXPECT_EQ(0xFF00FF00u, Argb(l.bm, 0, 0));
      // Outside the patch the base stays, whatever the disposal.
      EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 3, 3));
      // Going back recomposes from the start.
      ASSERT_NE(0u, l.Frame(1));
      // Frame 1 after frame 3 shows the red base at (1,1) again, with no trace of the patch.
      EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 1, 1));
    }
  }
}

// Delays 7 and 14 give a divisor of 7 and 1 + 2 = 3 slots; DelayGcd of 7 shows frame a kept the
// delay from its control block despite the extensions after it, and slot 2 belongs to frame b,
// which is green.
TEST(GifFileTest, ControlBlockBeforeOtherExtensionsStillAppliesAndKeepsFrames) {
  TestGif g;
  g.width = g.height = 2;
  g.globalTable = kFour;
  TestGifFrame a = Solid(2, 2, 1, 7);
  // A comment, a looping block and an unknown extension between the
  // control block and the image.
  a.before.push_back({0x21, 0xFE, 3, 'a', 'b', 'c', 0});
  a.before.push_back({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
  // Each added block is the introducer and label, then length-prefixed sub-blocks (here 2 bytes,
  // then 1), then a zero terminator.
  a.before.push_back({0x21, 0x99, 2, 1, 2, 1, 9, 0});
  TestGifFrame b = Solid(2, 2, 2, 14);
  g.frames = {a, b};
  Loaded l(g.Bytes());
  EXPECT_EQ(2, l.gif.FrameCount());
  EXPECT_EQ(7, l.gif.DelayGcd());
  EXPECT_EQ(3, l.gif.TimeSlots());
  ASSERT_NE(0u, l.gif.GetFrame(2, nullptr, l.bm));
  EXPECT_EQ(0xFF00FF00u, Argb(l.bm, 0, 0));
}

TEST(GifFileTest, PlainTextFrameIsOpaqueBlack) {
  TestGif g;
  g.width = g.height = 3;
  g.globalTable = kFour;
  g.frames = {Solid(3, 3, 1)};
  std::vector<uint8_t> bytes = g.Bytes();
  // Dropping the final trailer lets the plain-text block follow the image, and the appended bytes
  // end with a new trailer.
  bytes.pop_back();  // trailer
  const uint8_t text[] = {0x21, 0x01, 0x0C, 0, 0, 0, 0, 3, 0, 3, 0, 1, 1, 1, 0, 2, 'h', 'i', 0, 0x3B};
  bytes.insert(bytes.end(), text, text + sizeof text);
  Loaded l(bytes);
  ASSERT_EQ(2, l.gif.FrameCount());
  // The plain-text block counts as frame 2, and its pixel is expected to be opaque black.
  ASSERT_NE(0u, l.Frame(2));
  EXPECT_EQ(0xFF000000u, Argb(l.bm, 2, 2));
}

TEST(GifFileTest, IndicesBeyondTheTableAreNotFoldedOntoColours) {
  // A 4-entry table with 3-bit codes: index 5 is the transparent one and
  // index 6 names no colour; neither may paint entry 1 or 2.
  TestGif g;
  g.width = 3;
  g.height = 1;
  g.globalTable = kFour;
  // Frame a paints the row blue, so any pixel that frame b leaves undrawn stays blue.
  TestGifFrame a = Solid(3, 1, 3);
  TestGifFrame b = Solid(3, 1, 1);
  b.indices = {5, 6, 1};
  b.minCodeSize = 3;
  b.transparent = 5;
  g.frames = {a, b};
  Loaded l(g.Bytes());
  ASSERT_NE(0u, l.Frame(2));
  EXPECT_EQ(0xFF0000FFu, Argb(l.bm, 0, 0));
  EXPECT_EQ(0xFF0000FFu, Argb(l.bm, 1, 0));
  // Only index 1 paints, in red; index 5, being transparent, and index 6, beyond the table, both
  // leave frame a's blue in place.
  EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 2, 0));
}

// Disposal values 0 to 7 include ones the format leaves undefined; a zero-width frame and one
// placed at x = 5, off the 2-wide screen, must still count as frames and change nothing, so after
// the 1x1 blue frame 4 the rest is still frame 1's red.
TEST(GifFileTest, EmptyFramesWithEveryDisposalCompose) {
  for (int disposal = 0; disposal < 8; ++disposal) {
    TestGif g;
    g.width = g.height = 2;
    g.globalTable = kFour;
    TestGifFrame empty = Solid(0, 2, 1);
    empty.disposal = disposal;
    TestGifFrame outside = Solid(2, 2, 2);
    outside.left = 5;
    outside.disposal = disposal;
    g.frames = {Solid(2, 2, 1), empty, outside, Solid(1, 1, 3)};
    Loaded l(g.Bytes());
    ASSERT_EQ(4, l.gif.FrameCount());
    for (int f = 1; f <= 4; ++f) l.Frame(f);
    EXPECT_EQ(0xFF0000FFu, Argb(l.bm, 0, 0)) << disposal;
    EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 1, 1)) << disposal;
  }
}

TEST(GifFileTest, RawFrameCopiesItsPixels) {
  TestGif g;
  g.width = 2;
  g.height = 2;
  g.globalTable = kFour;
  g.frames = {Solid(2, 2, 1)};
  std::vector<uint8_t> bytes = g.Bytes();
  // Dropping the trailer lets the raw block follow frame 1, and the appended bytes end with a new
  // trailer.
  bytes.pop_back();
  // Three pixels' worth: the fourth keeps what frame 1 left.
  const uint8_t raw[] = {0x66, 0, 0, 0, 12, 255, 1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0x3B};
  bytes.insert(bytes.end(), raw, raw + sizeof raw);
  Loaded l(bytes);
  ASSERT_EQ(2, l.gif.FrameCount());
  ASSERT_NE(0u, l.Frame(2));
  // The raw pixel bytes are copied in memory order with alpha first, and the partial alpha of 128
  // is kept as given.
  EXPECT_EQ(0xFF010203u, Argb(l.bm, 0, 0));
  EXPECT_EQ(0xFF040506u, Argb(l.bm, 1, 0));
  EXPECT_EQ(0x80070809u, Argb(l.bm, 0, 1));
  EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 1, 1));
  // A length beyond the file ends the list before it.
  bytes[bytes.size() - 15] = 0xFF;
  // bytes.size() - 15 is the fourth of the 18 appended bytes and lies inside the raw block's
  // length, so the file still loads but only frame 1 is listed.
  GIF cut;
  ASSERT_TRUE(cut.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(1, cut.FrameCount());
}

// With no global or local table, index 9, which needs 4-bit codes, is looked up in the reader's
// default palette.
TEST(GifFileTest, ImageWithoutTablesUsesTheDefaultPalette) {
  TestGif g;
  g.frames = {Solid(1, 1, 9)};
  g.frames[0].minCodeSize = 4;
  Loaded l(g.Bytes());
  ASSERT_NE(0u, l.Frame(1));
  EXPECT_EQ(0xFF6464FFu, Argb(l.bm, 0, 0));
}

// A 4x4 frame at (1,1) on a 3x3 screen keeps only its top-left 2x2: frame column 0 lands on screen
// x = 1 and frame pixel (1,1) on screen (2,2), while (0,0), outside the image, stays transparent
// black.
TEST(GifFileTest, ImagesReachingPastTheScreenAreClipped) {
  TestGif g;
  g.width = g.height = 3;
  g.globalTable = kFour;
  TestGifFrame f = Solid(4, 4, 3);
  f.left = f.top = 1;
  for (int y = 0; y < 4; ++y) f.indices[size_t(y) * 4] = 1;  // first column red
  g.frames = {f};
  Loaded l(g.Bytes());
  ASSERT_NE(0u, l.Frame(1));
  EXPECT_EQ(0x00000000u, Argb(l.bm, 0, 0));
  EXPECT_EQ(0xFFFF0000u, Argb(l.bm, 1, 2));
  EXPECT_EQ(0xFF0000FFu, Argb(l.bm, 2, 2));
}

// At 4 bytes a pixel, 8000 x 8000 is 256,000,000 bytes; composing a 16x16 area must raise the peak
// resident size by less than 64 * 1024 KiB, since ru_maxrss counts KiB on Linux.
TEST(GifFileTest, ASmallFrameOnAHugeScreenCostsItsOwnSize) {
  TestGif g;
  g.width = g.height = 8000;  // 256 MB as one canvas
  g.globalTable = kFour;
  g.background = 1;  // red: the canvas would have to be filled
  TestGifFrame f = Solid(2, 2, 3);
  f.left = 10;
  f.top = 20;
  // A comment makes the file large enough for the reader to accept the screen.
  std::vector<uint8_t> comment = {0x21, 0xFE};
  // Each of the 80 sub-blocks is a length byte plus 255 bytes, which adds 20,480 bytes.
  for (int i = 0; i < 80; ++i) {
    comment.push_back(255);
    comment.insert(comment.end(), 255, 'x');
  }
  comment.push_back(0);
  f.before = {comment};
  g.frames = {f};
  std::vector<uint8_t> bytes = g.Bytes();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  GIF gif;
  ASSERT_TRUE(gif.LoadFromMemory(bytes.data(), bytes.size()));
  ZevBitmap* bm = AllocBitmapZev(16, 16, 32);
  // The area starts at (4,14), so the 2x2 frame at (10,20) lands on bitmap pixels (6,6) to (7,7).
  ZevRect area{4, 14, 16, 16};
  ASSERT_NE(0u, gif.GetFrameByID(1, &area, bm));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
  EXPECT_EQ(0xFF0000FFu, Argb(bm, 6, 6));
  EXPECT_EQ(0xFF0000FFu, Argb(bm, 7, 7));
  // The rest of the screen is the background colour the canvas starts from.
  EXPECT_EQ(0x00FF0000u, Argb(bm, 0, 0));
  EXPECT_EQ(0x00FF0000u, Argb(bm, 8, 6));
  EXPECT_EQ(0x00FF0000u, Argb(bm, 15, 15));
  FreeBitmapZev(bm);
}

// A still image read whole is drawn straight into the bitmap, without a
// canvas; read in parts it is composed on one. Both give the same bytes,
// whatever the bitmap held before.
TEST(GifFileTest, AStillDrawnStraightEqualsItsComposition) {
  // A fixed seed makes all 40 rounds repeat exactly.
  TestLcg r{53};
  for (int round = 0; round < 40; ++round) {
    TestGif g;
    g.width = 3 + int(r.Next() % 30);
    g.height = 3 + int(r.Next() % 30);
    // The shift is 2 << k with k in 0..2.
    const int colours = 2 << (r.Next() % 3);  // 2, 4 or 8 entries
    for (int i = 0; i < colours * 3; ++i) g.globalTable.push_back(uint8_t(r.Next()));
    g.background = int(r.Next() % uint32_t(colours));
    TestGifFrame f;
    const bool whole = r.Next() % 3 == 0;
    // Unless the frame is whole, its corner is drawn from -2 to size - 3 and clamped at 0, and its
    // size may run up to 4 past the screen, so many images are clipped.
    f.left = whole ? 0 : int(r.Next() % uint32_t(g.width)) - 2;
    f.top = whole ? 0 : int(r.Next() % uint32_t(g.height)) - 2;
    if (f.left < 0) f.left = 0;
    if (f.top < 0) f.top = 0;
    f.width = whole ? g.width : 1 + int(r.Next() % uint32_t(g.width + 4));
    f.height = whole ? g.height : 1 + int(r.Next() % uint32_t(g.height + 4));
    // With wider codes, indices up to twice the table, reaching past it.
    const bool beyond = r.Next() % 2 == 0;
    f.minCodeSize = beyond ? 4 : 0;
    // With beyond set, indices run from 0 to 2*colours - 2 (0 to 14 for 8 entries), which 4-bit
    // codes hold; otherwise they stay within the table.
    const uint32_t indices = uint32_t(beyond ? colours * 2 - 1 : colours);
    for (int i = 0; i < f.width * f.height; ++i) f.indices.push_back(uint8_t(r.Next() % indices));
    f.interlaced = r.Next() % 2 == 0;
    f.transparent = r.Next() % 3 == 0 ? int(r.Next() % uint32_t(colours)) : -1;
    g.frames = {f};
    const std::vector<uint8_t> bytes = g.Bytes();
    const int w = g.width, h = g.height;

    GIF straight;
    ASSERT_TRUE(straight.LoadFromMemory(bytes.data(), bytes.size()));
    ZevBitmap* a = AllocBitmapZev(w, h, 32);
    // The two bitmaps start filled with different patterns, so any pixel the reader leaves
    // unwritten shows up as a mismatch.
    FillBitmapZev(a, 0x5A5A5A5Au);
    ASSERT_NE(0u, straight.GetFrameByID(1, nullptr, a)) << round;

    GIF composed;
    ASSERT_TRUE(composed.LoadFromMemory(bytes.data(), bytes.size()));
    ZevBitmap* b = AllocBitmapZev(w, h, 32);
    ZevBitmap* part = AllocBitmapZev(w, h, 32);
    // Three areas tile the screen, top-left, top-right and the full-width bottom; each is composed
    // into part at its origin and then copied to its own place in b.
    const int splitX = w / 2, splitY = h / 3;
    for (ZevRect area : {ZevRect{0, 0, splitX, splitY}, ZevRect{splitX, 0, w - splitX, splitY},
                         ZevRect{0, splitY, w, h - splitY}}) {
      FillBitmapZev(part, 0xA5A5A5A5u);
      ASSERT_NE(0u, composed.GetFrameByID(1, &area, part)) << round;
      ZevRect from{0, 0, area.width, area.height};
      CopyBitmapZev(part, &from, b, area.x, area.y);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(Argb(b, x, y), Argb(a, x, y)) << round << " at " << x << "," << y;
    FreeBitmapZev(a);
    FreeBitmapZev(b);
    FreeBitmapZev(part);
  }
}

TEST(GifFileTest, RefusesWhatIsNotAGif) {
  // Each must fail to load: empty input, a "GIF88a" signature, a screen or global table cut short,
  // a zero width, and a 65535 by 65535 screen with nothing behind it.
  std::vector<std::vector<uint8_t>> cases = {
      {},
      {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0},
      {'G', 'I', 'F', '8', '9', 'a', 1, 0},                        // screen cut short
      {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 1},  // table cut short
      {'G', 'I', 'F', '8', '9', 'a', 0, 0, 1, 0, 0, 0, 0},        // no screen
      {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x3B},  // screen no data could fill
  };
  for (const auto& bytes : cases) {
    GIF gif;
    EXPECT_FALSE(gif.LoadFromMemory(bytes.data(), bytes.size()));
  }
}

// Every prefix, from empty to whole, either fails to load or loads and then goes through composing
// every frame and every slot; the results are ignored.
TEST(GifFileTest, EveryPrefixOfAFileLoadsOrFailsCleanly) {
  TestGif g;
  g.width = 6;
  g.height = 5;
  g.globalTable = kFour;
  g.loop = true;
  TestGifFrame a = Solid(6, 5, 1, 4);
  for (size_t i = 0; i < a.indices.size(); ++i) a.indices[i] = uint8_t(i % 4);
  TestGifFrame b = Solid(3, 2, 2, 4);
  b.interlaced = true;
  b.localTable = kFour;
  g.frames = {a, b};
  std::vector<uint8_t> bytes = g.Bytes();
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    GIF gif;
    if (!gif.LoadFromMemory(cut.data(), cut.size())) continue;
    ZevBitmap* bm = AllocBitmapZev(6, 5, 32);
    for (int f = 1; f <= gif.FrameCount(); ++f) gif.GetFrameByID(f, nullptr, bm);
    // s runs up to TimeSlots() inclusive, so the last call asks for the slot past the end.
    for (int s = 0; s <= gif.TimeSlots(); ++s) gif.GetFrame(s, nullptr, bm);
    FreeBitmapZev(bm);
  }
}

// Table entry i is the grey (i,i,i), so a pixel's red byte equals its index; half the file is cut
// away, and the first row must still come out whole.
TEST(GifFileTest, TruncatedImageKeepsTheRowsItHas) {
  TestGif g;
  g.width = 64;
  g.height = 64;
  std::vector<uint8_t> table;
  for (int i = 0; i < 256; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  g.globalTable = table;
  TestGifFrame f = Solid(64, 64, 0);
  for (size_t i = 0; i < f.indices.size(); ++i) f.indices[i] = uint8_t((i * 97) >> 3);
  g.frames = {f};
  std::vector<uint8_t> bytes = g.Bytes();
  bytes.resize(bytes.size() / 2);
  Loaded l(bytes);
  ASSERT_EQ(1, l.gif.FrameCount());
  ASSERT_NE(0u, l.Frame(1));
  for (int x = 0; x < 64; ++x) EXPECT_EQ(f.indices[size_t(x)], ZevPixel(l.bm, x, 0)[1]);
}

// The packed fields follow the GIF layout: bit 7 flags a table and the low three bits N give
// 2^(N+1) entries; three entries round up to 4 with N = 1, adding 12 bytes to the 7-byte screen,
// and 129 entries give N = 7, hence 0x87.
TEST(GifFileTest, ScreenAndDescriptorConstruction) {
  ColorTableRGB three(3, 9, ColorTableRGB::kTriples);
  LogicalScreen s;
  s.Build(5, 6, 0xFF, 1, 0, &three);
  EXPECT_EQ(0x80 | 0x78 | 1, s.flags);
  EXPECT_EQ(7u + 12u, s.Size());
  ColorTableRGB two(2, 9, ColorTableRGB::kTriples);
  ImageDescriptor d;
  d.Build(1, 2, 3, 4, 0x40, &two);
  // The 0x40 passed in survives as the interlace bit, with 0x80 added for the local table; two
  // entries give N = 0 and 6 bytes.
  EXPECT_EQ(0xC0, d.flags);
  EXPECT_EQ(10u + 6u, d.Size());
  ColorTableRGB many(129, 9, ColorTableRGB::kTriples);
  d.Build(0, 0, 1, 1, 0, &many);
  EXPECT_EQ(0x87, d.flags);
  LogicalScreen none;
  none.Build(1, 1, 0, 0, 0, nullptr);
  EXPECT_EQ(0, none.flags);
  // An aspect of 0 means square pixels, and 49 gives (49 + 15) / 64 = 1.0 under the GIF rule.
  EXPECT_DOUBLE_EQ(1.0, none.PixelAspect());
  none.aspect = 49;
  EXPECT_DOUBLE_EQ(1.0, none.PixelAspect());
}

// Builds a GIF from its parts rather than from bytes, serialises it and reads it back: the delay
// of 25 plus the 5 added to the last frame gives 30, which is the lone frame's divisor.
TEST(GifFileTest, SerialisedModelParsesBack) {
  Header h;
  h.Build("89a");
  LogicalScreen s;
  s.Build(2, 1, 0, 0, 0, nullptr);
  Data blocks;
  GraphicControlExtension c;
  c.Build(0x04, 25, 0);
  ImageDescriptor d;
  ColorTableRGB table(4, 0, ColorTableRGB::kTriples);
  // Only entry 1 is set, to (10, 20, 30), which reads back as 0xFF0A141E; pixel 1 uses index 0 and
  // is expected to be opaque black.
  table.SetRGB(1, 10, 20, 30);
  d.Build(0, 0, 2, 1, 0, &table);
  DataSubBlockChain data;
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
  const uint8_t idx[2] = {1, 0};
  ASSERT_TRUE(LZW_Encode(3, map, idx, 2, &data));
  blocks.Append(std::unique_ptr<Extension>(new ImageExtension(c, d, 2, data, 1)));
  GIF gif(h, s, std::move(blocks));
  ASSERT_TRUE(gif.Valid());
  gif.Blocks().AddDelayToLast(5);
  std::vector<uint8_t> bytes = gif.Serialise();
  Loaded l(bytes);
  EXPECT_EQ(30, l.gif.DelayGcd());
  ASSERT_NE(0u, l.Frame(1));
  EXPECT_EQ(0xFF0A141Eu, Argb(l.bm, 0, 0));
  EXPECT_EQ(0xFF000000u, Argb(l.bm, 1, 0));
}

}  // namespace
