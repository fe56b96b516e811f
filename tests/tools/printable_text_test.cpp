#include "printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(PrintableText, EscapesEveryControlAndLeavesTextAlone) {
  const Case cases[] = {
      {"Gaussian Blur", "Gaussian Blur"},
      {"/tmp/a b/c.vqp", "/tmp/a b/c.vqp"},
      {"\x1b[2J\x1b[31mred", "\\e[2J\\e[31mred"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x07\x7f", "\\x07\\x7f"},
      {"Gau\xc3\x9f Fl\xc3\xa4" "che \xe2\x80\x94 \xf0\x9f\x8e\xa8", "Gau\xc3\x9f Fl\xc3\xa4" "che \xe2\x80\x94 \xf0\x9f\x8e\xa8"},
      // C1 controls: CSI as one raw byte, and as UTF-8 (U+009B).
      {"\x9b" "2J", "\\x9b2J"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      // Bytes that are not UTF-8: overlong, surrogate, cut short, beyond U+10FFFF.
      {"\xc0\x8a", "\\xc0\\x8a"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xe2\x80", "\\xe2\\x80"},
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.out;
  EXPECT_EQ(PrintableText(static_cast<const char*>(nullptr)), "(null)");
}

TEST(PrintableText, NothingItPrintsIsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    const std::string out = PrintableText(std::string(1, char(b)));
    for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << b;
  }
}

}  // namespace
