// Colour reduction: the exact path, Fast, Slow and Medium, and the palettes.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "external_tools.h"
#include "gif_file.h"
#include "gif_reduce.h"
#include "test_files.h"

namespace {

// Pixels as alpha, red, green, blue.
struct Pixels {
  // Rows have no padding, so the pitch passed to the reducers is w x 4, such as 12 for the 3-wide
  // image below.
  int w, h;
  std::vector<uint8_t> argb;
  // Every byte starts at 255: pixels are opaque, and a pixel that is never set reads as white.
  Pixels(int width, int height) : w(width), h(height), argb(size_t(width) * height * 4, 255) {}
  // Writes red, green and blue only; the alpha byte keeps its 255.
  void Set(int x, int y, int r, int g, int b) {
    uint8_t* p = &argb[(size_t(y) * w + x) * 4];
    p[1] = uint8_t(r);
    p[2] = uint8_t(g);
    p[3] = uint8_t(b);
  }
  // Packs pixel i as 0xRRGGBB, the same form as ColorTableRGB::Rgb, so the two compare directly.
  uint32_t Rgb(size_t i) const {
    return uint32_t(argb[i * 4 + 1]) << 16 | uint32_t(argb[i * 4 + 2]) << 8 | argb[i * 4 + 3];
  }
};

// Three colours fit an 8-entry table, so every scheme gives the same answer. The colours come out
// in ascending packed order, 0x000009, 0x000500, 0xC80000, whatever order the pixels show them in,
// so the first pixel, red, gets index 2.
TEST(GifReduceTest, FewColoursTakeTheExactPath) {
  Pixels px(3, 2);
  px.Set(0, 0, 200, 0, 0);
  px.Set(1, 0, 0, 0, 9);
  px.Set(2, 0, 0, 5, 0);
  px.Set(0, 1, 0, 0, 9);
  px.Set(1, 1, 200, 0, 0);
  px.Set(2, 1, 0, 5, 0);
  for (int scheme : {0, 1, 2}) {
    ColorTableRGB table(8, 0, ColorTableRGB::kTriples);
    std::vector<uint8_t> idx;
    ASSERT_TRUE(GifReduce(scheme, px.argb.data(), 3, 2, 12, &table, false, &idx));
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 1, 0, 2, 1}), idx);
    EXPECT_EQ(0x000009u, table.Rgb(0));
    EXPECT_EQ(0x000500u, table.Rgb(1));
    EXPECT_EQ(0xC80000u, table.Rgb(2));
    // Entries past the colours found are zero.
    for (int i = 3; i < 8; ++i) EXPECT_EQ(0u, table.Rgb(i));
  }
}

TEST(GifReduceTest, FixedPaletteMapsToNearestColours) {
  Pixels px(3, 1);
  px.Set(0, 0, 250, 2, 3);
  px.Set(1, 0, 0, 0, 0);
  px.Set(2, 0, 190, 221, 190);
  ColorTableRGB table = GifWindowsPalette();
  std::vector<uint8_t> idx;
  // With the flag after the table set, the Windows palette is kept as given and each pixel takes
  // an entry from it: 250, 2, 3 lands on pure red and 190, 221, 190 on 0xC0DCC0.
  ASSERT_TRUE(GifReduce(GIF_REDUCE_SLOW, px.argb.data(), 3, 1, 12, &table, true, &idx));
  EXPECT_EQ(0xFF0000u, table.Rgb(idx[0]));
  EXPECT_EQ(0x000000u, table.Rgb(idx[1]));
  EXPECT_EQ(0xC0DCC0u, table.Rgb(idx[2]));
  EXPECT_EQ(GifWindowsPalette().Rgb(5), table.Rgb(5));  // the palette is left alone
}

TEST(GifReduceTest, FastIndicesAndPalette) {
  Pixels px(2, 1);
  px.Set(0, 0, 255, 255, 255);
  px.Set(1, 0, 200, 100, 50);
  ColorTableRGB table(256, 0, ColorTableRGB::kTriples);
  std::vector<uint8_t> idx;
  // Fast packs each index as three bits of red, three of green and two of blue: white gives 224 |
  // 28 | 3 = 255, and 200, 100, 50 gives 192 | 12 | 0 = 204.
  GifReduceFast(px.argb.data(), 2, 1, 8, &table, &idx);
  EXPECT_EQ(255, idx[0]);
  // The white pixel's error is 0, so nothing carries to the next one.
  EXPECT_EQ((200 & 0xE0) | ((100 >> 5) << 2) | (50 >> 6), idx[1]);
  EXPECT_EQ(204, idx[1]);
  std::set<int> reds;
  for (int i = 0; i < 256; ++i) reds.insert(table.Red(i));
  // Each red level is c x 255 / 7 rounded for the eight values of the red bits: c = 2 gives 72.9,
  // read as 73.
  EXPECT_EQ((std::set<int>{0, 36, 73, 109, 146, 182, 219, 255}), reds);
  EXPECT_EQ(0xFFFFFFu, table.Rgb(255));
  // Entry 2 has blue bits 2, and 2 x 255 / 3 = 170 = 0xAA.
  EXPECT_EQ(0x0000AAu, table.Rgb(2));
}

TEST(GifReduceTest, FastDiffusesErrorToNeighbours) {
  // A flat mid grey between palette levels dithers to a mix of two levels.
  Pixels px(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) px.Set(x, y, 128, 128, 128);
  ColorTableRGB table(256, 0, ColorTableRGB::kTriples);
  std::vector<uint8_t> idx;
  GifReduceFast(px.argb.data(), 16, 16, 64, &table, &idx);
  long sum = 0;
  std::set<int> used;
  for (uint8_t i : idx) {
    sum += table.Red(i);
    used.insert(table.Red(i));
  }
  // Mapping with no diffusion would put every pixel on 146, the nearer level, and the average
  // would then be 146, not near 128.
  EXPECT_EQ((std::set<int>{109, 146}), used);
  EXPECT_NEAR(128.0, double(sum) / 256, 3.0);
}

TEST(GifReduceTest, FastWithASmallTableDoesNotNameMissingEntries) {
  std::mt19937 rng(5);
  Pixels px(20, 20);
  for (int i = 0; i < 400; ++i) px.Set(i % 20, i / 20, int(rng() % 256), int(rng() % 256), int(rng() % 256));
  ColorTableRGB table(16, 0, ColorTableRGB::kTriples);
  std::vector<uint8_t> idx;
  ASSERT_TRUE(GifReduce(GIF_REDUCE_FAST, px.argb.data(), 20, 20, 80, &table, false, &idx));
  // The packed index of Fast can reach 255, as shown above; here every index must stay below the
  // table's 16 entries.
  for (uint8_t i : idx) EXPECT_LT(i, 16);
}

TEST(GifReduceTest, SlowHalvesPrecisionBeyond32768Colours) {
  Pixels px(200, 200);
  // Red runs through the low byte of i and green through its high byte, so the 40000 pixels are
  // all distinct, past the 32768 in the test name.
  for (int i = 0; i < 40000; ++i) px.Set(i % 200, i / 200, i & 0xFF, (i >> 8) & 0xFF, (i * 7) & 0xFF);
  ColorTableRGB table(256, 0, ColorTableRGB::kTriples);
  std::vector<uint8_t> idx;
  ASSERT_TRUE(GifReduce(GIF_REDUCE_SLOW, px.argb.data(), 200, 200, 800, &table, false, &idx));
  // Colours come back from 0..127 as c x 255 / 127.
  std::set<int> scaled;
  // Integer arithmetic: c = 1 gives 2, 64 gives 128 and 127 gives 255.
  for (int c = 0; c <= 127; ++c) scaled.insert(c * 255 / 127);
  for (int i = 0; i < 256; ++i) {
    EXPECT_TRUE(scaled.count(table.Red(i))) << i;
    EXPECT_TRUE(scaled.count(table.Blue(i))) << i;
  }
}

TEST(GifReduceTest, SlowSplitsByPixelCountAndMapsToNearest) {
  // Two clusters, the larger split first; every pixel lands on the nearest
  // of the found colours.
  Pixels px(30, 10);
  std::mt19937 rng(9);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x) {
      // The left 20 columns sit near 40 and the right 10 near 200, red and green jittered by 0 to
      // 19 and blue flat, so 200 pixels face 100.
      int base = x < 20 ? 40 : 200;
      px.Set(x, y, base + int(rng() % 20), base + int(rng() % 20), base);
    }
  ColorTableRGB table(4, 0, ColorTableRGB::kTriples);
  std::vector<uint8_t> idx;
  ASSERT_TRUE(GifReduce(GIF_REDUCE_SLOW, px.argb.data(), 30, 10, 120, &table, false, &idx));
  for (size_t i = 0; i < idx.size(); ++i) {
    uint32_t c = px.Rgb(i);
    auto dist = [&](int e) {
      int dr = int(c >> 16) - table.Red(e), dg = int((c >> 8) & 0xFF) - table.Green(e),
          db = int(c & 0xFF) - table.Blue(e);
      return dr * dr + dg * dg + db * db;
    };
    // ASSERT_LE allows ties: a pixel equally near two entries may take either one.
    for (int e = 0; e < 4; ++e) ASSERT_LE(dist(idx[i]), dist(e));
  }
  // The two clusters never share a colour.
  std::set<uint8_t> left, right;
  // A column below 20 belongs to the left cluster.
  for (size_t i = 0; i < idx.size(); ++i) (i % 30 < 20 ? left : right).insert(idx[i]);
  for (uint8_t i : left) EXPECT_EQ(0u, right.count(i));
}

TEST(GifReduceTest, MediumFirstSplitIsAlongGreenAtTheMiddle) {
  Pixels px(2, 1);
  px.Set(0, 0, 0, 0, 0);
  px.Set(1, 0, 255, 255, 255);
  ColorTableRGB table(2, 0, ColorTableRGB::kTriples);
  std::vector<uint8_t> idx;
  // Neither entry equals the pixel it serves: black reads back as 4, 2, 4 and white as 252, 254,
  // 252, yet each pixel keeps its own index.
  GifReduceMedium(px.argb.data(), 2, 1, 8, &table, false, &idx);
  EXPECT_EQ(0x040204u, table.Rgb(0));  // cells green 0..31: the centre of the black cell
  EXPECT_EQ(0xFCFEFCu, table.Rgb(1));
  EXPECT_EQ((std::vector<uint8_t>{0, 1}), idx);
}

// The counts are asserted first so that the indexed reads stay inside each table.
TEST(GifReduceTest, BuiltInPalettes) {
  const ColorTableRGB& def = GifDefaultPalette();
  ASSERT_EQ(16, def.Count());
  EXPECT_EQ(0xC8C8C8u, def.Rgb(7));
  EXPECT_EQ(0xFFFF64u, def.Rgb(14));

  const ColorTableRGB& ns = GifNetscapePalette();
  ASSERT_EQ(256, ns.Count());
  EXPECT_EQ(0x000033u, ns.Rgb(1));
  EXPECT_EQ(0xFFFFFFu, ns.Rgb(215));
  EXPECT_EQ(0u, ns.Rgb(216));
  EXPECT_EQ(0u, ns.Rgb(255));

  const ColorTableRGB& mac = GifMacPalette();
  ASSERT_EQ(256, mac.Count());
  EXPECT_EQ(0xFFFFFFu, mac.Rgb(0));
  EXPECT_EQ(0x000033u, mac.Rgb(214));
  EXPECT_EQ(0xEE0000u, mac.Rgb(215));
  EXPECT_EQ(0x111111u, mac.Rgb(254));
  EXPECT_EQ(0u, mac.Rgb(255));

  const ColorTableRGB& win = GifWindowsPalette();
  ASSERT_EQ(256, win.Count());
  EXPECT_EQ(0u, win.Rgb(0));
  EXPECT_EQ(0xA6CAF0u, win.Rgb(9));
  EXPECT_EQ(0x2A3FAAu, win.Rgb(10));
  EXPECT_EQ(0x2A3FFFu, win.Rgb(11));
  EXPECT_EQ(0x2A5F00u, win.Rgb(12));
  EXPECT_EQ(0x2A1FAAu, win.Rgb(242));
  EXPECT_EQ(0x2A1FFFu, win.Rgb(243));
  EXPECT_EQ(0x2A3F00u, win.Rgb(244));
  EXPECT_EQ(0x2A3F55u, win.Rgb(245));
  EXPECT_EQ(0xFFFBF0u, win.Rgb(246));
  EXPECT_EQ(0xFFFFFFu, win.Rgb(255));
  // Every Windows entry is gathered so duplicates show: 256 entries give 255 distinct values.
  std::set<uint32_t> distinct;
  for (int i = 0; i < 256; ++i) distinct.insert(win.Rgb(i));
  EXPECT_EQ(255u, distinct.size());  // grey 128 is listed twice among the system colours
}

TEST(GifReduceTest, RefusesMissingInput) {
  ColorTableRGB table(4, 0, ColorTableRGB::kTriples), empty;
  std::vector<uint8_t> idx;
  // One opaque pixel, alpha first; the failures come from the null pixel pointer and from the
  // default-built table with no entries, not from the pixel.
  uint8_t px[4] = {255, 1, 2, 3};
  EXPECT_FALSE(GifReduce(1, nullptr, 1, 1, 4, &table, false, &idx));
  EXPECT_FALSE(GifReduce(1, px, 1, 1, 4, &empty, false, &idx));
}

TEST(GifColorTableTest, PackedFormsAndBounds) {
  const uint8_t quads[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Read as kQuads, each entry takes four bytes and the fourth is its alpha, so 1..8 gives two
  // entries and entry 1 has alpha 8.
  ColorTableRGB q(quads, 2, ColorTableRGB::kQuads, 0);
  EXPECT_EQ(8, q.ByteCount());
  EXPECT_EQ(8, q.Alpha(1));
  // The same bytes read as triples use only six: entry 1 is 4, 5, 6, and every alpha is the 77
  // given.
  ColorTableRGB t(quads, 2, ColorTableRGB::kTriples, 77);
  EXPECT_EQ(6, t.ByteCount());
  EXPECT_EQ(0x040506u, t.Rgb(1));
  EXPECT_EQ(77, t.Alpha(1));
  // Reads past the last entry give 0, and SetRGB past it changes nothing.
  EXPECT_EQ(0, t.Red(2));
  t.SetRGB(5, 1, 1, 1);  // ignored
  uint8_t out[8] = {};
  // Writing as quads adds each entry's alpha, so two entries take 8 bytes and byte 7 is 77; an
  // empty table writes nothing.
  EXPECT_EQ(8, t.Write(out, ColorTableRGB::kQuads));
  EXPECT_EQ(77, out[7]);
  EXPECT_EQ(0, ColorTableRGB().Write(out));
}

// The Medium scheme is libjpeg's two-pass quantizer: djpeg -colors N gives
// the same palette and the same indices for the same decoded pixels.
TEST(GifReduceToolTest, MediumEqualsDjpeg) {
  // Skipped when either tool is missing from the shell's path.
  if (!RunCommand("command -v djpeg && command -v cjpeg")) GTEST_SKIP() << "djpeg is not installed";
  TempDir dir;
  RgbaImage src;
  src.width = 97;
  src.height = 61;
  src.rgba.resize(size_t(src.width) * src.height * 4);
  std::mt19937 rng(1);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      uint8_t* p = &src.rgba[(size_t(y) * src.width + x) * 4];
      // Red ramps across the 97 columns up to 255 at x = 96, green steps with the rows and adds 64
      // in every other 8-column band, and blue mixes x x y with noise of 0 to 39.
      p[0] = uint8_t(x * 255 / 96);
      p[1] = uint8_t((y * 4 + (x & 8) * 8) & 0xFF);
      p[2] = uint8_t((x * y + rng() % 40) & 0xFF);
      p[3] = 255;
    }
  std::string ppm = dir.File("in.ppm"), jpg = dir.File("in.jpg"), dec = dir.File("dec.ppm");
  // The image goes from PAM to PPM to a JPEG at quality 90 with no chroma subsampling and back to
  // PPM, so GifReduce sees the very pixels djpeg quantizes from that JPEG.
  ASSERT_TRUE(WritePam(dir.File("in.pam"), src, false));
  ASSERT_TRUE(RunCommand("pamtopnm " + ShellQuote(dir.File("in.pam")) + " > " + ShellQuote(ppm)));
  ASSERT_TRUE(RunCommand("cjpeg -sample 1x1 -quality 90 " + ShellQuote(ppm) + " > " + ShellQuote(jpg)));
  ASSERT_TRUE(RunCommand("djpeg -pnm " + ShellQuote(jpg) + " > " + ShellQuote(dec)));
  RgbaImage decoded;
  ASSERT_TRUE(ReadNetpbm(dec, &decoded));
  // RgbaImage keeps red first and Pixels keeps alpha first, so the channels are copied one by one.
  Pixels px(decoded.width, decoded.height);
  for (size_t i = 0; i < size_t(px.w) * px.h; ++i)
    px.Set(int(i % size_t(px.w)), int(i / size_t(px.w)), decoded.rgba[i * 4], decoded.rgba[i * 4 + 1],
           decoded.rgba[i * 4 + 2]);

  for (int colours : {256, 64, 16}) {
    std::string gif = dir.File("q.gif");
    // djpeg runs afresh for each count, and its GIF is read back with this program's own loader
    // and LZW reader.
    ASSERT_TRUE(RunCommand("djpeg -colors " + std::to_string(colours) + " -gif " + ShellQuote(jpg) + " > " +
                           ShellQuote(gif)));
    std::vector<uint8_t> bytes = ReadWholeFile(gif);
    GIF q;
    ASSERT_TRUE(q.LoadFromMemory(bytes.data(), bytes.size()));
    const auto* image = static_cast<const ImageExtension*>(q.Blocks().FindByNumber(1));
    ASSERT_NE(nullptr, image);
    // The palette is the image's local table when it has one, else the screen's global table.
    const ColorTableRGB& theirs = image->Descriptor().HasTable() ? image->Descriptor().table : q.Screen().table;
    LZWstream lzw;
    size_t count = size_t(px.w) * px.h;
    lzw.Start(theirs.Count(), count, image->CodeSize(), image->Data().Bytes().data(), image->Data().Bytes().size());
    std::vector<uint8_t> theirIdx(count);
    ASSERT_EQ(count, lzw.ReadIndices(theirIdx.data(), count));

    ColorTableRGB table(colours, 0, ColorTableRGB::kTriples);
    std::vector<uint8_t> idx;
    ASSERT_TRUE(GifReduce(GIF_REDUCE_MEDIUM, px.argb.data(), px.w, px.h, px.w * 4, &table, false, &idx));
    // The palettes must match entry by entry before the indices are compared.
    for (int i = 0; i < colours; ++i) ASSERT_EQ(theirs.Rgb(i), table.Rgb(i)) << colours << " colours, entry " << i;
    size_t differ = 0;
    for (size_t i = 0; i < count; ++i) differ += idx[i] != theirIdx[i];
    EXPECT_EQ(0u, differ) << colours << " colours";
  }
}

}  // namespace
