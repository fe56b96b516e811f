// The tools' one reader of numbers, sizes and times: a value is taken
// whole or not at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "arguments.h"

// Leading zeros are read as decimal ("007" is 7), a minus sign passes only where the range goes
// below zero ("-0" included), and a plus sign never passes. "4294967297" is 2^32 + 1, which would
// become 1 (inside 1..16384) if cut to 32 bits; it must be refused as out of range instead.
TEST(ArgumentReader, WholeNumbersAreDigitsWithinTheRange) {
  struct Case {
    const char* text;
    int64_t least, most;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", 0, 10, true, 0},          {"10", 0, 10, true, 10},       {"11", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},        {"+1", 0, 10, false, 0},       {"-5", -10, 10, true, -5},
      {"+5", -10, 10, false, 0},      {"", 0, 10, false, 0},         {"-", -10, 10, false, 0},
      {"+0", 0, 10, false, 0},        {"-0", -10, 10, true, 0},      {"+-5", -10, 10, false, 0},
      {" 1", 0, 10, false, 0},        {"1 ", 0, 10, false, 0},       {"0x1", 0, 100, false, 0},
      {"1.0", 0, 10, false, 0},       {"1e1", 0, 100, false, 0},     {"007", 0, 10, true, 7},
      {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", 0, INT64_MAX, false, 0},
      {"4294967297", 1, 16384, false, 0},
  };
  for (const Case& c : cases) {
    // The -42 sentinel shows that a refused text leaves the output untouched, and that an accepted
    // one writes exactly the parsed value.
    int64_t v = -42;
    EXPECT_EQ(c.ok, ParseWholeNumber(c.text, c.least, c.most, &v)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.value : -42, v) << '"' << c.text << '"';
  }
  // The int overload checks against the caller's bounds: "2147483648" is one past INT32_MAX and is
  // refused, while INT32_MIN itself fits.
  int small = 3;
  EXPECT_FALSE(ParseWholeNumber("2147483648", INT32_MIN, INT32_MAX, &small));
  EXPECT_TRUE(ParseWholeNumber("-2147483648", INT32_MIN, INT32_MAX, &small));
  EXPECT_EQ(INT32_MIN, small);
  // A null text is refused like an empty one, not dereferenced.
  EXPECT_FALSE(ParseWholeNumber(nullptr, 0, 1, &small));
}

// Each side must be from 1 to the limit (32768 here), joined by a single 'x' or 'X', with no sign,
// space or trailing newline. "0x10x10" shows that a leading "0x" is not read as hex, and the huge
// pair shows that overflow is refused rather than wrapped.
TEST(ArgumentReader, SizesAreTwoWholeNumbersWithinTheLimit) {
  struct Case {
    const char* text;
    bool ok;
    int width, height;
  } cases[] = {
      {"10x10", true, 10, 10},      {"32X18", true, 32, 18},   {"32768x1", true, 32768, 1}, {"32769x1", false, 0, 0},
      {" 10x10", false, 0, 0},      {"10x 10", false, 0, 0},   {"10 x10", false, 0, 0},     {"+10x+10", false, 0, 0},
      {"-10x10", false, 0, 0},      {"0x5", false, 0, 0},      {"10x", false, 0, 0},        {"x10", false, 0, 0},
      {"10x10x10", false, 0, 0},    {"0x10x10", false, 0, 0},  {"10", false, 0, 0},         {"", false, 0, 0},
      {"4294967297x4294967298", false, 0, 0},                  {"10x10\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The -1 sentinels show that a refused size writes neither width nor height, not even the half
    // that parsed.
    int w = -1, h = -1;
    EXPECT_EQ(c.ok, ParseSizeArgument(c.text, 32768, &w, &h)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.width : -1, w) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.height : -1, h) << '"' << c.text << '"';
  }
}

// A dot may lead or trail, and the exponent may carry either sign. A leading plus, hex, inf, nan
// and values that overflow to infinity (1e999) are all refused.
TEST(ArgumentReader, DecimalNumbersAreFiniteAndDecimal) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0", true, 0},      {"1.5", true, 1.5},  {".5", true, 0.5},   {"2.", true, 2},     {"-0.25", true, -0.25},
      {"1e-1", true, 0.1}, {"1E2", true, 100},  {"0x10", false, 0},  {" 1", false, 0},    {"1 ", false, 0},
      {"inf", false, 0},   {"nan", false, 0},   {"1e999", false, 0}, {"-1e999", false, 0}, {"", false, 0},
      {".", false, 0},     {"1e", false, 0},    {"e1", false, 0},    {"1,5", false, 0},   {"--1", false, 0},
      {"1e+2", true, 100}, {"+1", false, 0},    {"+.5", false, 0},   {"-", false, 0},     {"+-1", false, 0},
  };
  for (const Case& c : cases) {
    double v = -42;
    EXPECT_EQ(c.ok, ParseDecimalNumber(c.text, DecimalSign::kMinusAllowed, &v)) << '"' << c.text << '"';
    // EXPECT_DOUBLE_EQ allows a few units of rounding, so "1e-1" matches the literal 0.1.
    EXPECT_DOUBLE_EQ(c.ok ? c.value : -42, v) << '"' << c.text << '"';
  }
}

// Where a negative value means nothing, a number takes no sign at all; the
// exponent keeps its own.
TEST(ArgumentReader, DecimalNumbersTakeAMinusOnlyWhereAllowed) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"30", true, 30},    {"0.5", true, 0.5},  {"1e-1", true, 0.1},  {"2E+1", true, 20}, {"-30", false, 0},
      {"-0", false, 0},    {"+30", false, 0},   {"+0.5", false, 0},   {"-.5", false, 0},  {" 30", false, 0},
  };
  // With kNone the sign itself is refused, so "-0" fails even though its value is zero; "1e-1" and
  // "2E+1" still pass.
  for (const Case& c : cases) {
    double v = -42;
    EXPECT_EQ(c.ok, ParseDecimalNumber(c.text, DecimalSign::kNone, &v)) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(c.ok ? c.value : -42, v) << '"' << c.text << '"';
  }
}

// A word is option-like only when a dash is followed by at least one character, digits included. A
// lone "-", a path such as "./-x", an empty word and null are not.
TEST(ArgumentReader, OptionLikeWordsStartWithADashAndMore) {
  EXPECT_TRUE(IsOptionLike("-x"));
  EXPECT_TRUE(IsOptionLike("--help"));
  EXPECT_TRUE(IsOptionLike("-1"));
  EXPECT_FALSE(IsOptionLike("-"));
  EXPECT_FALSE(IsOptionLike("out.tga"));
  EXPECT_FALSE(IsOptionLike("./-x"));
  EXPECT_FALSE(IsOptionLike(""));
  EXPECT_FALSE(IsOptionLike(nullptr));
}
