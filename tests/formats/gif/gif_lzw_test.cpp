// The LZW codec: hand-made code streams, round trips and netpbm's encoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "external_tools.h"
#include "gif_file.h"
#include "gif_lzw.h"
#include "test_files.h"
#include "zev_cursor.h"

namespace {

// Writes codes least significant bit first, growing the width as a decoder
// expects: after each code that adds a table entry.
struct CodeWriter {
  // Finished bytes, in stream order.
  std::vector<uint8_t> bytes;
  // Bits not yet flushed, with the oldest in the lowest bits. n counts them and is below 8 between
  // calls, so a code of up to 12 bits shifted by n fits in 32 bits.
  uint32_t acc = 0;
  int n = 0;
  // A code must be below 1 << width because it is ORed in unmasked. Example: clear 4, index 0 and
  // end 5 at 3 bits give acc = 4 | 0 << 3 | 5 << 6 = 0x144, so 0x44 is flushed and one bit, 0x01,
  // waits for Finish.
  void Put(uint32_t code, int width) {
    acc |= code << n;
    n += width;
    while (n >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // Pads the last partial byte with zero high bits and resets the bit state. bytes is kept, so the
  // returned copy holds everything written so far.
  std::vector<uint8_t> Finish() {
    if (n > 0) bytes.push_back(uint8_t(acc));
    n = 0;
    acc = 0;
    return bytes;
  }
};

// A 256-entry map of each byte value to itself, passed to LZW_Encode as its map argument.
std::vector<uint8_t> Identity() {
  std::vector<uint8_t> m(256);
  for (int i = 0; i < 256; ++i) m[i] = uint8_t(i);
  return m;
}

// LZW_Encode is given minCodeSize + 1, which for minimum code size 2 yields the 3-bit codes
// checked below. A chain passed in by the caller lets tests inspect its runs, and the result is
// the chain's data bytes.
std::vector<uint8_t> Encode(int minCodeSize, const std::vector<uint8_t>& indices, DataSubBlockChain* chain = nullptr) {
  DataSubBlockChain local;
  DataSubBlockChain* c = chain ? chain : &local;
  std::vector<uint8_t> map = Identity();
  EXPECT_TRUE(LZW_Encode(minCodeSize + 1, map.data(), indices.data(), indices.size(), c));
  return c->Bytes();
}

// Starts a stream with the colour count, a pixel limit of count and the minimum code size. It then
// reads count indices into a zeroed buffer, and writes failed and produced only when they are
// given.
std::vector<uint8_t> Decode(int colours, int minCodeSize, const std::vector<uint8_t>& data, size_t count,
                            bool* failed = nullptr, uint64_t* produced = nullptr) {
  LZWstream lzw;
  lzw.Start(colours, count, minCodeSize, data.data(), data.size());
  std::vector<uint8_t> out(count);
  lzw.ReadIndices(out.data(), count);
  if (failed) *failed = lzw.Failed();
  if (produced) *produced = lzw.Produced();
  return out;
}

// At minimum code size 2, clear, index 0 and end take 9 bits, which become the two bytes traced at
// CodeWriter::Put, in one run of 2.
TEST(GifLzwEncodeTest, SinglePixelIsClearIndexEnd) {
  DataSubBlockChain chain;
  std::vector<uint8_t> data = Encode(2, {0}, &chain);
  EXPECT_EQ((std::vector<uint8_t>{0x44, 0x01}), data);
  ASSERT_EQ(1u, chain.RunCount());
  EXPECT_EQ(2, chain.RunLength(0));
}

// Grows a seeded random list one index at a time, up to 1199 indices, so many output lengths are
// tried. Every run but the last must be 254 bytes, and the runs must sum to the data size.
TEST(GifLzwEncodeTest, RunsAre254BytesExceptTheLast) {
  std::mt19937 rng(7);
  bool saw300 = false;
  std::vector<uint8_t> indices;
  for (int count = 1; count < 1200; ++count) {
    indices.push_back(uint8_t(rng()));
    DataSubBlockChain chain;
    std::vector<uint8_t> data = Encode(8, indices, &chain);
    size_t total = 0;
    for (size_t i = 0; i < chain.RunCount(); ++i) {
      if (i + 1 < chain.RunCount()) {
        EXPECT_EQ(254, chain.RunLength(i));
      }
      total += size_t(chain.RunLength(i));
    }
    ASSERT_EQ(data.size(), total);
    // A 300-byte stream must split as 254 + 46. saw300 proves this seed reaches that length at
    // least once.
    if (total == 300) {
      saw300 = true;
      ASSERT_EQ(2u, chain.RunCount());
      EXPECT_EQ(46, chain.RunLength(1));
    }
  }
  EXPECT_TRUE(saw300);
}

TEST(GifLzwDecodeTest, MinimumCodeSizeTwoStartsWithThreeBitCodes) {
  // clear 4, end 5, first free 6: 1, 2, then code 6 = "1 2"; entry 7 makes
  // the table reach 8 and codes grow to 4 bits.
  CodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(2, 3);  // adds 6 = 1 2
  w.Put(6, 3);  // adds 7 = 2 1; next free 8: 4-bit codes
  // Code 7 decodes to 2 1, so the output is 1, 2, then 1 2, then 2 1.
  w.Put(7, 4);
  w.Put(5, 4);
  std::vector<uint8_t> data = w.Finish();
  // Starts true so the check proves Decode cleared it.
  bool failed = true;
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 1, 2, 2, 1}), Decode(4, 2, data, 6, &failed));
  EXPECT_FALSE(failed);
}

// Code 6 is the next free entry and is not yet defined. The decoder must build it from the
// previous string 3 plus that string's first index, giving 3 and then 3 3.
TEST(GifLzwDecodeTest, CodeNotYetInTableRepeatsFirstIndex) {
  CodeWriter w;
  w.Put(4, 3);
  w.Put(3, 3);
  w.Put(6, 3);  // KwKwK: 3 3
  w.Put(5, 3);
  EXPECT_EQ((std::vector<uint8_t>{3, 3, 3}), Decode(4, 2, w.Finish(), 3));
}

TEST(GifLzwDecodeTest, LiteralsAreCodesBelowClearEvenWithLargerTable) {
  // A 256-colour table with minimum code size 2: indices 0..3 are literals.
  std::vector<uint8_t> indices = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1};
  EXPECT_EQ(indices, Decode(256, 2, Encode(2, indices), indices.size()));
}

// For each minimum code size from 2 to 8, three patterns are checked: uniform random indices
// (20000), runs of 37 bumped by one about a third of the time (70000), and a ramp of period 613
// reduced modulo the colour count (70000).
TEST(GifLzwDecodeTest, RoundTripsAcrossTableResets) {
  std::mt19937 rng(11);
  for (int m = 2; m <= 8; ++m) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> indices(kind == 0 ? 20000 : 70000);
      int colours = 1 << m;
      for (size_t i = 0; i < indices.size(); ++i) {
        if (kind == 0) indices[i] = uint8_t(rng() % colours);
        else if (kind == 1) indices[i] = uint8_t((i / 37 + (rng() % 3 == 0)) % colours);
        else indices[i] = uint8_t((i % 613) % colours);
      }
      bool failed = true;
      uint64_t produced = 0;
      // Produced must equal the input length, not only match the decoded bytes.
      EXPECT_EQ(indices, Decode(colours, m, Encode(m, indices), indices.size(), &failed, &produced))
          << "m " << m << " kind " << kind;
      EXPECT_FALSE(failed);
      EXPECT_EQ(indices.size(), produced);
    }
  }
}

// Fills the table to 4096 entries with literals at minimum code size 8.
std::vector<uint8_t> FillTable(CodeWriter& w, std::vector<uint8_t>* expect) {
  // Starts with a 9-bit clear. next begins at the first code after clear 256 and end 257.
  w.Put(256, 9);
  int width = 9;
  uint32_t next = 258;
  bool first = true;
  while (next < 4096) {
    // Values step by 7 modulo 256, so expect starts 0, 7, 14 and adjacent literals always differ.
    uint8_t v = uint8_t(expect->size() * 7);
    w.Put(v, width);
    expect->push_back(v);
    // The first literal after a clear adds no entry, so next starts counting from the second
    // literal.
    if (first) {
      first = false;
      continue;
    }
    ++next;
    // Width grows as next reaches 512, 1024 and 2048. At 4096 it is already 12, and the loop ends
    // after 3839 literals.
    if (next == (1u << width) && width < 12) ++width;
  }
  return {};
}

TEST(GifLzwDecodeTest, FullTableThenClearDecodesOn) {
  CodeWriter w;
  std::vector<uint8_t> expect;
  FillTable(w, &expect);
  w.Put(256, 12);  // clear
  // After the clear, the decoder is back at 9-bit codes with 258 as the next free entry.
  w.Put(9, 9);
  w.Put(8, 9);
  w.Put(258, 9);  // 9 8
  w.Put(257, 9);
  expect.insert(expect.end(), {9, 8, 9, 8});
  bool failed = true;
  EXPECT_EQ(expect, Decode(256, 8, w.Finish(), expect.size(), &failed));
  EXPECT_FALSE(failed);
}

TEST(GifLzwDecodeTest, FullTableAcceptsDataCodesBeforeAClear) {
  // A deferred clear: codes go on at 12 bits without new entries.
  CodeWriter w;
  std::vector<uint8_t> expect;
  FillTable(w, &expect);
  // A literal at 12 bits while the table is full; it must decode without adding an entry.
  w.Put(42, 12);
  w.Put(258, 12);  // the first two-index string: expect[0], expect[1]
  w.Put(256, 12);
  // After this clear, the literal 5 and end code 257 are back at 9 bits.
  w.Put(5, 9);
  w.Put(257, 9);
  expect.push_back(42);
  expect.push_back(expect[0]);
  expect.push_back(expect[1]);
  expect.push_back(5);
  bool failed = true;
  EXPECT_EQ(expect, Decode(256, 8, w.Finish(), expect.size(), &failed));
  EXPECT_FALSE(failed);
}

TEST(GifLzwDecodeTest, HostileStreamsFailCleanly) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> codes;
  };
  // With minimum code size 2, clear is 4, end is 5 and the first free code is 6. The cases send 7
  // when only 6 could be next, 6 with no previous string after a clear, and 6 before any clear.
  const Case cases[] = {
      {"code beyond the next free one", {{4, 3}, {1, 3}, {7, 3}}},
      {"table code right after a clear", {{4, 3}, {6, 3}}},
      {"table code as the very first", {{6, 3}, {1, 3}}},
  };
  for (const Case& c : cases) {
    CodeWriter w;
    for (auto& code : c.codes) w.Put(code.first, code.second);
    // Starts false so the check proves the error was reported.
    bool failed = false;
    std::vector<uint8_t> out = Decode(4, 2, w.Finish(), 10, &failed);
    EXPECT_TRUE(failed) << c.name;
    // Everything after the error reads as index 0.
    EXPECT_EQ(0, out.back()) << c.name;
  }
}

TEST(GifLzwDecodeTest, ShortDataEndsWithoutRunningOn) {
  std::vector<uint8_t> indices(5000);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i * 31);
  std::vector<uint8_t> data = Encode(8, indices);
  // Keeping only the first third of the bytes makes the data run out partway through the image.
  data.resize(data.size() / 3);
  uint64_t produced = 0;
  // A huge limit must not make the decoder invent pixels from nothing.
  LZWstream lzw;
  lzw.Start(256, uint64_t(1) << 40, 8, data.data(), data.size());
  std::vector<uint8_t> out(8000);
  lzw.ReadIndices(out.data(), out.size());
  produced = lzw.Produced();
  // Some but not all of the 5000 indices are produced, the produced prefix must equal the input,
  // and the stream must end inactive.
  EXPECT_GT(produced, 0u);
  EXPECT_LT(produced, 5000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(produced), indices.begin()));
  EXPECT_FALSE(lzw.Active());
}

// 64 equal indices are encoded, but Decode is given a limit of 10, so Produced must stop at
// exactly 10.
TEST(GifLzwDecodeTest, PixelLimitCutsTheLastString) {
  std::vector<uint8_t> indices(64, 3);
  std::vector<uint8_t> data = Encode(2, indices);
  uint64_t produced = 0;
  std::vector<uint8_t> out = Decode(4, 2, data, 10, nullptr, &produced);
  EXPECT_EQ(10u, produced);
  EXPECT_EQ(std::vector<uint8_t>(10, 3), out);
}

// Each stream gets one bad argument: zero colours, a zero pixel limit, minimum code size 0, or
// null data. Each must stay inactive and read 0 from NextIndex.
TEST(GifLzwDecodeTest, StartRefusesMissingInput) {
  std::vector<uint8_t> data = {0x44, 0x01};
  LZWstream a, b, c, d;
  a.Start(0, 1, 2, data.data(), data.size());
  b.Start(4, 0, 2, data.data(), data.size());
  c.Start(4, 1, 0, data.data(), data.size());
  d.Start(4, 1, 2, nullptr, 0);
  for (LZWstream* s : {&a, &b, &c, &d}) {
    EXPECT_FALSE(s->Active());
    EXPECT_EQ(0, s->NextIndex());
  }
}

// netpbm's pamtogif encodes the same indices to the same code stream.
TEST(GifLzwToolTest, CodeStreamEqualsPamtogif) {
  // Skips rather than fails when the shell cannot find pamtogif.
  if (!RunCommand("command -v pamtogif")) GTEST_SKIP() << "pamtogif is not installed";
  TempDir dir;
  struct Image {
    int w, h, levels;
  };
  const Image images[] = {{1, 1, 1}, {17, 5, 2}, {40, 30, 4}, {64, 64, 16}, {300, 200, 200}, {256, 256, 256}};
  std::mt19937 rng(3);
  for (const Image& im : images) {
    RgbaImage src;
    src.width = im.w;
    src.height = im.h;
    src.rgba.resize(size_t(im.w) * im.h * 4);
    for (int i = 0; i < im.w * im.h; ++i) {
      // Every seventh pixel takes a random level. The rest follow (i / 3) % levels, giving runs of
      // three.
      int level = (i % 7 == 0) ? int(rng() % im.levels) : (i / 3) % im.levels;
      // Red is the level itself, so each level maps to a distinct opaque colour.
      src.rgba[size_t(i) * 4] = uint8_t(level);
      src.rgba[size_t(i) * 4 + 1] = uint8_t(level * 3);
      src.rgba[size_t(i) * 4 + 2] = uint8_t(255 - level);
      src.rgba[size_t(i) * 4 + 3] = 255;
    }
    std::string pam = dir.File("in.pam"), gif = dir.File("out.gif");
    ASSERT_TRUE(WritePam(pam, src, false));
    ASSERT_TRUE(RunCommand("pamtogif " + ShellQuote(pam) + " > " + ShellQuote(gif) + " 2>/dev/null"));
    std::vector<uint8_t> file = ReadWholeFile(gif);
    GIF parsed;
    ASSERT_TRUE(parsed.LoadFromMemory(file.data(), file.size()));
    ASSERT_EQ(1, parsed.FrameCount());
    const auto* image = static_cast<const ImageExtension*>(parsed.Blocks().FindByNumber(1));
    ASSERT_NE(nullptr, image);
    int m = image->CodeSize();
    size_t count = size_t(im.w) * im.h;
    // Indices are recovered at pamtogif's own minimum code size, and re-encoding them must
    // reproduce its data bytes exactly.
    std::vector<uint8_t> indices = Decode(256, m, image->Data().Bytes(), count);
    EXPECT_EQ(image->Data().Bytes(), Encode(m, indices)) << im.w << "x" << im.h << " m " << m;
  }
}

}  // namespace
