#include "packed_decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "external_tools.h"
#include "test_files.h"

namespace {

std::vector<uint8_t> Encode(double v) {
  uint8_t out[PACKED_DECIMAL_MAX_BYTES];
  size_t n = PackedDecimal_Encode(out, v);
  return std::vector<uint8_t>(out, out + n);
}

std::string Text(double v) {
  char out[2 * PACKED_DECIMAL_MAX_BYTES];
  PackedDecimal_Format(out, v);
  return out;
}

double Decode(const std::vector<uint8_t>& bytes) { return PackedDecimal_Decode(bytes.data(), bytes.size()); }

struct EncodeCase {
  double value;
  const char* text;
  std::vector<uint8_t> bytes;
};

TEST(PackedDecimal, EncodesTheTableOfValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const EncodeCase cases[] = {
      {0.0, "0", {0x0A}},
      {-0.0, "0", {0x0A}},
      {3.0, "3", {0x3A}},
      {-3.0, "-3", {0xD3, 0xAA}},
      {1000.0, "1000", {0x10, 0x00, 0xAA}},
      {1.5, "1.5", {0x1E, 0x5A}},
      {-0.5, "-0.5", {0xD0, 0xE5, 0xAA}},
      {0.25, "0.25", {0x0E, 0x25, 0xAA}},
      {0.123456789, "0.1234567", {0x0E, 0x12, 0x34, 0x56, 0x7A}},  // cut, not rounded
      {-0.123456789, "-0.1234567", {0xD0, 0xE1, 0x23, 0x45, 0x67, 0xAA}},
      // Around the seventh decimal: the nudge keeps values that are exact in
      // decimal but not in binary from losing their last digit.
      {0.1234567, "0.1234567", {0x0E, 0x12, 0x34, 0x56, 0x7A}},
      {0.0000001, "0.0000001", {0x0E, 0x00, 0x00, 0x00, 0x1A}},
      {0.00000005, "0", {0x0A}},
      {0.99999999, "1", {0x1A}},      // nudged to 1.00000000
      {0.99999998, "0.9999999", {0x0E, 0x99, 0x99, 0x99, 0x9A}},
      {-1e-9, "-0", {0xD0, 0xAA}},
      {2.5e-8, "0", {0x0A}},
      {12.0000001, "12.0000001", {0x12, 0xE0, 0x00, 0x00, 0x01, 0xAA}},
      // NaN and infinities would otherwise print "nan" / "inf" codes.
      {std::numeric_limits<double>::quiet_NaN(), "0", {0x0A}},
      {inf, "0", {0x0A}},
      {-inf, "0", {0x0A}},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Encode(c.value), c.bytes) << c.text;
    EXPECT_EQ(Text(c.value), c.text);
  }
}

TEST(PackedDecimal, ValuesTooLongForAReaderAreNotWritten) {
  // 1e95 has about 96 digits: 49 bytes with the end code; 1e110 needs more than 52.
  EXPECT_FALSE(Encode(1e95).empty());
  EXPECT_LE(Encode(1e95).size(), size_t(PACKED_DECIMAL_MAX_BYTES));
  EXPECT_EQ(Decode(Encode(1e95)), 1e95);
  EXPECT_TRUE(Encode(1e110).empty());
  EXPECT_TRUE(Encode(-1e300).empty());
  EXPECT_TRUE(Encode(std::numeric_limits<double>::max()).empty());
  // The ranges of the engine's channels stay well inside.
  EXPECT_EQ(Decode(Encode(-1e30)), -1e30);
}

TEST(PackedDecimal, DecodingStopsAtTheFirstEndCode) {
  EXPECT_EQ(Decode({0x1E, 0x5A, 0x33, 0x3A}), 1.5);
  EXPECT_EQ(Decode({0x3A}), 3.0);
  EXPECT_EQ(Decode({0xA1, 0x23}), 0.0);  // ends at once
  EXPECT_EQ(Decode({0x12, 0xAA}), 12.0);
  // Without an end code the bytes given are all that is read.
  EXPECT_EQ(Decode({0x12, 0x34}), 1234.0);
  EXPECT_EQ(PackedDecimal_Decode(nullptr, 0), 0.0);
}

TEST(PackedDecimal, CodesThatMakeNoNumberReadLikeScanf) {
  // Codes 0xB, 0xC and 0xF become ';', '<' and '?': the number ends there.
  EXPECT_EQ(Decode({0x12, 0xB3, 0xAA}), 12.0);
  EXPECT_EQ(Decode({0xC1, 0xAA}), 0.0);
  EXPECT_EQ(Decode({0xDD, 0x1A}), 0.0);       // "--1"
  EXPECT_EQ(Decode({0xE5, 0xAA}), 0.5);       // ".5"
  EXPECT_EQ(Decode({0xDE, 0x5A}), -0.5);      // "-.5"
  EXPECT_EQ(Decode({0x1E, 0x5E, 0x5A}), 1.5); // "1.5.5"
  EXPECT_EQ(Decode({0xEA}), 0.0);             // "."
  // A text longer than any writer makes gives 0 rather than a partial value.
  std::vector<uint8_t> longText(200, 0x11);
  longText.push_back(0x1A);
  EXPECT_EQ(Decode(longText), 0.0);
}

TEST(PackedDecimal, RoundTripsRandomValues) {
  std::mt19937_64 rng(20261214);
  // Values with at most seven decimals come back exactly.
  std::uniform_int_distribution<int64_t> sevenths(-10000000000000LL, 10000000000000LL);
  for (int i = 0; i < 20000; ++i) {
    int64_t n = sevenths(rng);
    double v = double(n) / 1e7;
    double back = Decode(Encode(v));
    ASSERT_EQ(back, v) << n;
  }
  // Any other value comes back cut to seven decimals (after the nudge), and
  // encoding what came back gives the same bytes again.
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  std::uniform_real_distribution<double> small(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    double v = i % 2 ? any(rng) : small(rng);
    std::vector<uint8_t> bytes = Encode(v);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes.back() & 0x0F, 0x0A);
    for (size_t k = 0; k + 1 < bytes.size(); ++k) ASSERT_NE(bytes[k] & 0x0F, 0x0A);
    double back = Decode(bytes);
    ASSERT_LE(std::fabs(back - v), 1.0000001e-7 + std::fabs(v) * 1e-15) << v;
    ASSERT_LE(std::fabs(back), std::fabs(v) + 1.1e-8) << v;  // towards zero
    ASSERT_EQ(Encode(back), bytes) << v;
  }
}

// Packs text (digits, '-', '.') into codes with the end code.
std::vector<uint8_t> Pack(const std::string& text) {
  std::vector<uint8_t> codes;
  for (char c : text) codes.push_back(c == '-' ? 0xD : c == '.' ? 0xE : uint8_t(c - '0'));
  codes.push_back(0xA);
  if (codes.size() % 2) codes.push_back(0xA);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < codes.size(); i += 2) bytes.push_back(uint8_t(codes[i] << 4 | codes[i + 1]));
  return bytes;
}

// Short plain numbers take a quicker way than from_chars: every bit of the
// result must still be what from_chars makes of the text.
TEST(PackedDecimal, ShortNumbersReadBitForBitLikeFromChars) {
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<int> digitCount(0, 17), digit(0, 9), coin(0, 3);
  for (int i = 0; i < 50000; ++i) {
    std::string text = coin(rng) == 0 ? "-" : "";
    const int n = digitCount(rng);
    const int pointAt = coin(rng) == 0 ? -1 : std::uniform_int_distribution<int>(0, n)(rng);
    for (int d = 0; d <= n; ++d) {
      if (d == pointAt) text += '.';
      if (d < n) text += char('0' + digit(rng));
    }
    double want = 0.0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), want, std::chars_format::fixed);
    if (r.ec != std::errc()) want = 0.0;
    const double got = Decode(Pack(text));
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "\"" << text << "\" read as " << got << ", not " << want;
  }
}

// glibc reads LOCPATH at every setlocale call, so a locale compiled into a
// temporary folder can be switched to from inside the test.
bool UseCommaLocale(const TempDir& dir) {
  if (setlocale(LC_ALL, "de_DE.UTF-8") || setlocale(LC_ALL, "de_DE.utf8")) return true;
  std::string out = dir.File("de_DE.UTF-8");
  if (!RunCommand("localedef -i de_DE -f UTF-8 " + ShellQuote(out) + " 2>/dev/null")) return false;
  setenv("LOCPATH", dir.path().c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(PackedDecimal, IgnoresTheProcessLocale) {
  TempDir dir;
  bool comma = UseCommaLocale(dir);
  if (!comma) {
    // No locale with a decimal comma can be made here: the check still runs
    // under whatever locale exists.
    setlocale(LC_ALL, "C.UTF-8");
  } else {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");  // the locale is really in force
  }
  EXPECT_EQ(Encode(1.5), (std::vector<uint8_t>{0x1E, 0x5A}));
  EXPECT_EQ(Encode(-0.123456789), (std::vector<uint8_t>{0xD0, 0xE1, 0x23, 0x45, 0x67, 0xAA}));
  EXPECT_EQ(Decode({0x1E, 0x5A}), 1.5);
  EXPECT_EQ(Decode({0xD0, 0xE1, 0x23, 0x45, 0x67, 0xAA}), -0.1234567);
  EXPECT_EQ(Text(1234.5), "1234.5");
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma could be made";
}

}  // namespace
