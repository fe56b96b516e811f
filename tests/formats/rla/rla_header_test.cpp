// The RLA header: refusals, the size, the G-buffer letter list and the
// aspect-ratio text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rla_header.h"
#include "rla_test_files.h"
#include "zev_gbuffer.h"
#include "zev_strings.h"

namespace {

// Parses and checks the header of a built file.
int Check(const RlaTestImage& im, RlaImageInfo* info) {
  std::vector<uint8_t> bytes = BuildRla(im);
  RlaHeader h;
  if (!RLA_ParseHeader(bytes.data(), bytes.size(), &h)) return -1;
  return RLA_CheckHeader(h, info);
}

RlaTestImage Blank(int width, int height) { return MakeRlaTestImage(width, height, 0, ""); }

// The table fixes the accepted header variants: storage types 0 and 1 and matte types 0 and 1
// pass, and the channel text must begin with "rgb" in any letter case ("RGBA" and "RgB" pass).
// "bgr", a two-letter "rg" and an empty text are refused.
TEST(RlaHeaderTest, AcceptsAndRefuses) {
  struct Case {
    const char* what;
    int16_t storage, matteType;
    const char* channel;
    int accepted;
  } cases[] = {
      {"plain", 0, 0, "rgb", 1},
      {"storage 1", 1, 0, "rgb", 1},
      {"storage 2", 2, 0, "rgb", 0},
      {"storage -1", -1, 0, "rgb", 0},
      {"matte type 1", 0, 1, "rgb", 1},
      {"matte type 2", 0, 2, "rgb", 0},
      {"RGBA", 0, 0, "RGBA", 1},
      {"RgB", 0, 0, "RgB", 1},
      {"bgr", 0, 0, "bgr", 0},
      {"rg", 0, 0, "rg", 0},
      {"empty", 0, 0, "", 0},
  };
  // Each case starts from a fresh 4 x 3 file, so only the field under test differs from a header
  // that passes. Check answers -1 when the bytes do not parse, so a refusal (0) cannot be confused
  // with a parse failure.
  for (const Case& c : cases) {
    RlaTestImage im = Blank(4, 3);
    im.storageType = c.storage;
    im.matteType = c.matteType;
    im.channel = c.channel;
    RlaImageInfo info;
    EXPECT_EQ(c.accepted, Check(im, &info)) << c.what;
  }
}

TEST(RlaHeaderTest, RefusalSaysWhyInTheLog) {
  struct Case {
    int16_t storage;
    const char* channel;
    const char* why;
  } cases[] = {{2, "rgb", "RLA: storage type 2 is not read"}, {0, "bgr", "RLA: channel text does not begin with rgb"}};
  for (const Case& c : cases) {
    RlaTestImage im = Blank(2, 2);
    im.storageType = c.storage;
    im.channel = c.channel;
    RlaImageInfo info;
    // Asserting 0 first makes sure the header was refused by RLA_CheckHeader rather than failing
    // to parse, before the log line is looked at.
    ASSERT_EQ(0, Check(im, &info));
    char line[200];
    // The most recent log line is compared whole, so the exact wording of each refusal is part of
    // what this test fixes.
    LastLogLineZev(line, sizeof line);
    EXPECT_STREQ(c.why, line);
  }
}

TEST(RlaHeaderTest, MatteChannelCountIsBounded) {
  // Only counts above 255 are refused: -1 and 0 pass as well as 1 and 255, while 256 and 32767 are
  // refused.
  for (int count : {-1, 0, 1, 255, 256, 32767}) {
    RlaTestImage im = Blank(2, 2);
    im.matteCount = count;
    RlaImageInfo info;
    // Only the count is looked at here: the planes need not be there.
    EXPECT_EQ(count <= 255 ? 1 : 0, Check(im, &info)) << count;
  }
}

TEST(RlaHeaderTest, ActiveTopBelowBottomGivesTheSameHeight) {
  RlaTestImage up = Blank(5, 7), down = Blank(5, 7);
  // With the top edge below the bottom one, the height still comes out as 7, so the edge order
  // does not change the size.
  down.activeTopBelow = true;
  RlaImageInfo a, b;
  ASSERT_EQ(1, Check(up, &a));
  ASSERT_EQ(1, Check(down, &b));
  EXPECT_EQ(7, a.height);
  EXPECT_EQ(7, b.height);
  EXPECT_EQ(5, b.width);
}

TEST(RlaHeaderTest, SizeMustBePositiveAndBounded) {
  struct Case {
    int16_t left, right, bottom, top;
    int accepted;
  } cases[] = {
      {0, 0, 0, 0, 1},                  // 1 x 1
      {10, 9, 0, 0, 0},                 // width 0
      {10, 2, 0, 0, 0},                 // negative width
      {-32768, 32767, 0, 0, 0},         // width 65536
      {0, 32767, 0, 0, 1},              // width 32768
      {-1, 32767, 0, 0, 0},             // width 32769
      {0, 0, 0, 32767, 1},              // height 32768
      {0, 0, -32768, 32767, 0},         // height 65536
      {0, 0, 32767, -32768, 0},         // the same, upside down
  };
  for (const Case& c : cases) {
    RlaHeader h;
    // The header is parsed once from a valid 1 x 1 file and only the four active-window edges are
    // overwritten, so RLA_CheckHeader judges nothing but the size.
    std::vector<uint8_t> bytes = BuildRla(Blank(1, 1));
    ASSERT_EQ(1, RLA_ParseHeader(bytes.data(), bytes.size(), &h));
    h.activeLeft = c.left;
    h.activeRight = c.right;
    h.activeBottom = c.bottom;
    h.activeTop = c.top;
    RlaImageInfo info;
    EXPECT_EQ(c.accepted, RLA_CheckHeader(h, &info)) << c.left << " " << c.right << " " << c.bottom << " " << c.top;
  }
}

TEST(RlaHeaderTest, ShortHeaderIsRefused) {
  std::vector<uint8_t> bytes = BuildRla(Blank(2, 2));
  RlaHeader h;
  // Exactly 740 header bytes are needed: one byte short is refused.
  EXPECT_EQ(0, RLA_ParseHeader(bytes.data(), 739, &h));
  EXPECT_EQ(1, RLA_ParseHeader(bytes.data(), 740, &h));
}

TEST(RlaHeaderTest, LetterListGivesGBufferChannels) {
  struct Case {
    const char* program;
    uint32_t channels;
    bool list;
    const char* letters;
  } cases[] = {
      {"Renderer (ZEO)", GB_Z | GB_MATERIAL | GB_OBJECT, true, "ZEO"},
      {"Renderer", 0, false, ""},
      {"Renderer ()", 0, true, ""},
      {"R (ZEOUNRCB)", 0xFF, true, "ZEOUNRCB"},
      {"R (zeo)", 0, true, "zeo"},              // lower case names nothing
      {"R (Z-x?C", GB_Z | GB_COVERAGE, true, "Z-x?C"},  // no ')': to the end of the text
      {"R (C) (Z)", GB_COVERAGE, true, "C"},    // only the first list
      {"R ((Z))", GB_Z, true, "(Z"},
  };
  for (const Case& c : cases) {
    RlaTestImage im = Blank(2, 2);
    im.program = c.program;
    RlaImageInfo info;
    ASSERT_EQ(1, Check(im, &info)) << c.program;
    EXPECT_EQ(c.channels, info.gbufferChannels) << c.program;
    EXPECT_EQ(c.list, info.hasLetterList) << c.program;
    EXPECT_STREQ(c.letters, info.letters) << c.program;
  }
}

TEST(RlaHeaderTest, ProgramTextFillingItsFieldIsReadWithinIt) {
  RlaHeader h;
  std::vector<uint8_t> bytes = BuildRla(Blank(2, 2));
  ASSERT_EQ(1, RLA_ParseHeader(bytes.data(), bytes.size(), &h));
  // One '(' followed by 'Z' to the end of the field gives 63 letters. The list stops at the
  // field's end even with no NUL, and the 'E's after it add no GB_MATERIAL bit.
  std::memset(h.program, 'Z', sizeof h.program);
  h.program[0] = '(';
  std::memset(h.machine, 'E', sizeof h.machine);  // must not be read as part of the list
  RlaImageInfo info;
  ASSERT_EQ(1, RLA_CheckHeader(h, &info));
  EXPECT_EQ(uint32_t(GB_Z), info.gbufferChannels);
  EXPECT_EQ(63u, std::strlen(info.letters));
}

TEST(RlaHeaderTest, PixelAspectFromAspectRatioText) {
  struct Case {
    const char* text;
    int width, height;
    double aspect;
  } cases[] = {
      {"1.33333", 640, 480, 1.33333 * 480 / 640},
      {"2", 100, 50, 1.0},
      {"", 640, 480, 1.0},
      {"abc", 640, 480, 1.0},
      {"-1.5", 640, 480, 1.0},
      {"0", 640, 480, 1.0},
      {"nan", 640, 480, 1.0},
      {"inf", 640, 480, 1.0},
      {"12345678", 10, 10, 12345678.0},  // eight digits without a NUL
  };
  for (const Case& c : cases) {
    RlaTestImage im = Blank(1, 1);
    RlaHeader h;
    std::vector<uint8_t> bytes = BuildRla(im);
    ASSERT_EQ(1, RLA_ParseHeader(bytes.data(), bytes.size(), &h));
    // Width and height follow from the right and top edges of the built 1 x 1 window. The channel
    // text is reset to "rgb" so that the header always passes and only the aspect is judged.
    h.activeRight = int16_t(c.width - 1);
    h.activeTop = int16_t(c.height - 1);
    std::memset(h.aspectRatio, 0, 8);
    std::memcpy(h.aspectRatio, c.text, std::strlen(c.text));
    std::memset(h.channel, 0, sizeof h.channel);
    std::memcpy(h.channel, "rgb", 3);
    RlaImageInfo info;
    ASSERT_EQ(1, RLA_CheckHeader(h, &info)) << c.text;
    EXPECT_DOUBLE_EQ(c.aspect, info.pixelAspect) << c.text;
  }
}

TEST(RlaHeaderTest, AspectRatioTextIsBounded) {
  struct Case {
    double ratio;
    const char* text;
  } cases[] = {
      {640.0 / 480.0, "1.33333"}, {1.0, "1.00000"},    {0.5, "0.50000"},   {12.3456789, "12.3457"},
      {123456.7, "123457"},       {9999999.0, "9999999"}, {-2.0, "1.00000"}, {0.0, "1.00000"},
  };
  for (const Case& c : cases) {
    char field[8];
    RLA_FormatAspectRatio(c.ratio, field);
    // strnlen bounds each read at 8 bytes, because a full field may carry no NUL.
    EXPECT_EQ(std::string(c.text), std::string(field, strnlen(field, 8))) << c.ratio;
  }
  char field[8];
  RLA_FormatAspectRatio(1e300, field);  // cannot fit: cut, never overrun
  EXPECT_EQ(7u, strnlen(field, 8));
}

TEST(RlaHeaderTest, WrittenHeaderHoldsTheFieldsAtTheirOffsets) {
  struct tm when = {};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  when.tm_min = 5;
  RlaHeader h;
  // The true argument shows up as one matte channel at offset 22, and the false calls further down
  // give zero. The be16 helper reads each field as a signed big-endian 16-bit value.
  RLA_MakeHeader(&h, 640, 480, true, 1.0, "shot.rla", when);
  uint8_t b[kRlaHeaderSize];
  RLA_FormatHeader(h, b);
  auto be16 = [&](int o) { return int(int16_t(uint16_t(b[o] << 8 | b[o + 1]))); };
  auto text = [&](int o, int n) { return std::string(reinterpret_cast<const char*>(b + o), strnlen(reinterpret_cast<const char*>(b + o), size_t(n))); };
  EXPECT_EQ(0, be16(0));
  EXPECT_EQ(639, be16(2));
  EXPECT_EQ(479, be16(6));
  EXPECT_EQ(639, be16(10));
  EXPECT_EQ(479, be16(14));
  EXPECT_EQ(1, be16(16));
  EXPECT_EQ(0, be16(18));
  EXPECT_EQ(3, be16(20));
  EXPECT_EQ(1, be16(22));
  EXPECT_EQ(0, be16(24));
  EXPECT_EQ(-2, be16(26));
  EXPECT_EQ("       1.000000", text(28, 16));
  EXPECT_EQ(" 0.6700  0.0800", text(44, 24));
  EXPECT_EQ(" 0.2100  0.7100", text(68, 24));
  EXPECT_EQ(" 0.1400  0.3300", text(92, 24));
  EXPECT_EQ(" 0.3100  0.3160", text(116, 24));
  EXPECT_EQ("shot.rla", text(144, 128));
  EXPECT_EQ("Tessaly", text(400, 64));
  // struct tm months count from zero, so tm_mon 2 is written as MAR. The day and hour are
  // space-padded to two places.
  EXPECT_EQ("MAR  7  9:05 2026", text(528, 20));
  // With square pixels the ratio text is width over height: 640 / 480 gives "1.33333".
  EXPECT_EQ("1.33333", text(572, 8));
  EXPECT_EQ("rgb", text(580, 32));
  EXPECT_EQ("0", text(614, 12));
  EXPECT_EQ(8, be16(658));
  EXPECT_EQ(0, be16(660));
  EXPECT_EQ(8, be16(662));
  EXPECT_EQ(8, be16(666));
  for (int o = 700; o < 740; ++o) EXPECT_EQ(0, b[o]) << o;

  RlaHeader back;
  ASSERT_EQ(1, RLA_ParseHeader(b, sizeof b, &back));
  // Parsing the formatted bytes must give back a struct that is byte-for-byte equal to the one
  // that was formatted.
  EXPECT_EQ(0, std::memcmp(&h, &back, sizeof h));
  RlaImageInfo info;
  ASSERT_EQ(1, RLA_CheckHeader(back, &info));
  EXPECT_EQ(640, info.width);
  EXPECT_EQ(480, info.height);
  EXPECT_NEAR(1.0, info.pixelAspect, 1e-5);
}

TEST(RlaHeaderTest, UnusablePixelAspectWritesSquarePixels) {
  // A pixel aspect that is zero, negative, NaN or infinite is written as square pixels, so 640 x
  // 480 still gets "1.33333".
  for (double aspect : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    RlaHeader h;
    RLA_MakeHeader(&h, 640, 480, false, aspect, "a.rla", tm{});
    EXPECT_EQ("1.33333", std::string(h.aspectRatio, strnlen(h.aspectRatio, 8))) << aspect;
  }
  RlaHeader h;
  // The ratio is the pixel aspect times width over height: 0.9 * 720 / 486 = 1.33333.
  RLA_MakeHeader(&h, 720, 486, false, 0.9, "a.rla", tm{});
  EXPECT_EQ("1.33333", std::string(h.aspectRatio, strnlen(h.aspectRatio, 8)));
}

TEST(RlaHeaderTest, LongFileNameIsCutToItsField) {
  std::string name(300, 'n');
  RlaHeader h;
  RLA_MakeHeader(&h, 2, 2, false, 1.0, name.c_str(), tm{});
  // A 300-character name is cut to 127 characters, one short of the field.
  EXPECT_EQ(127u, strnlen(h.name, sizeof h.name));
  EXPECT_EQ(0, h.matteChannels);
}

}  // namespace
