#include "utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "zev_memory.h"

namespace {

TEST(StringDup, CopiesIntoTheEngineHeap) {
  EXPECT_EQ(String_Dup(nullptr), nullptr);
  long before = LiveBlocksZev();
  char* copy = String_Dup("Draw Mode");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Draw Mode");
  EXPECT_EQ(LiveBlocksZev(), before + 1);
  FreeMemoryZev(copy);
  SetAllocFailureZev(0);
  EXPECT_EQ(String_Dup("x"), nullptr);
  SetAllocFailureZev(-1);
}

TEST(StringCountItems, CountsCommaAndBarSeparatedItems) {
  struct Case {
    const char* text;
    int items;
  } cases[] = {{nullptr, 0}, {"", 1}, {"a", 1}, {"a,b|c", 3}, {",,", 3}, {"Normal,Add,Subtract|x", 4}};
  for (const Case& c : cases) EXPECT_EQ(String_CountItems(c.text), c.items) << (c.text ? c.text : "null");
}

TEST(PStringToC, MovesTheCharactersForwardAndEndsThem) {
  char buffer[8] = {5, 'h', 'e', 'l', 'l', 'o', 'X', 'X'};
  PString_ToC(buffer);
  EXPECT_STREQ(buffer, "hello");
  char empty[2] = {0, 'Z'};
  PString_ToC(empty);
  EXPECT_STREQ(empty, "");
  // The longest Pascal string fills all 256 bytes.
  std::string longText(255, 'q');
  char full[256];
  full[0] = char(255);
  std::memcpy(full + 1, longText.data(), 255);
  PString_ToC(full);
  EXPECT_EQ(std::string(full), longText);
}

// The text is placed in a heap block of exactly its size so that ASan sees
// any write before or after it.
std::string Ellipsize(const std::string& text, int n) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  String_Ellipsize(block.get(), n);
  return block.get();
}

TEST(StringEllipsize, PutsThreeDotsInTheMiddle) {
  struct Case {
    const char* text;
    int n;
    const char* expected;
  } cases[] = {
      {"abcdefghijklmnop", 10, "abc...mnop"},
      {"abcdefghijklmnop", 16, "abcdefghijklmnop"},  // not longer than n
      {"abcdefghijklmnop", 20, "abcdefghijklmnop"},
      {"abcdefghijklmnopq", 10, "abc...mnopq"},       // n + 1 characters
      {"abcdefghijklmnop", 4, "...p"},
      // Below 4 the dots would start before the text: treated as 4.
      {"abcdefghijklmnop", 3, "...p"},
      {"abcdefghijklmnop", 0, "...p"},
      {"abcdefghijklmnop", -5, "...p"},
      {"abcde", 1, "...de"},
      {"abcd", 2, "abcd"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Ellipsize(c.text, c.n), c.expected) << c.text << " n=" << c.n;
  String_Ellipsize(nullptr, 3);
}

TEST(StringEllipsize, FileNamesShortenTo34Characters) {
  std::string name = "/projects/velmora/footage/a_rather_long_file_name_for_the_shot_042.tga";
  std::string shortened = Ellipsize(name, 34);
  EXPECT_LE(shortened.size(), 35u);
  EXPECT_GE(shortened.size(), 34u);
  EXPECT_NE(shortened.find("..."), std::string::npos);
  EXPECT_EQ(shortened.substr(shortened.size() - 4), ".tga");
  EXPECT_EQ(shortened.substr(0, 4), "/pro");
}

TEST(AngleFromVector, QuadrantsWithTheYAxisPointingDown) {
  const double a45 = std::atan(1.0);
  struct Case {
    double dx, dy, aspect, expected;
  } cases[] = {
      {1, -1, 1.0, a45},              // up and to the right
      {1, 1, 1.0, 6.283185 - a45},    // down and to the right
      {-1, 1, 1.0, 3.14159 + a45},    // down and to the left
      {-1, -1, 1.0, 3.14159 - a45},   // up and to the left
      {-1, 0, 1.0, 3.14159},          // dy = 0 on the left counts as below
      {1, 0, 1.0, 0.0},
      {0, -3, 1.0, 1.5708},
      {0, 3, 1.0, 4.71239},
      {0, 0, 1.0, 4.71239},
      {1, -2, 2.0, a45},              // the aspect widens dx
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Angle_FromVectorAspect(c.dx, c.dy, c.aspect), c.expected, 1e-12) << c.dx << "," << c.dy;
  EXPECT_NEAR(Angle_FromVectorAspect(1, -1, 1.0), 0.785, 1e-3);
  // Without a current document the aspect is 1.0.
  EXPECT_EQ(Angle_FromVector(1, 1), Angle_FromVectorAspect(1, 1, 1.0));
  EXPECT_EQ(Angle_FromVector(0, -2), 1.5708);
}

TEST(MemoryFreeIfSet, IgnoresNull) {
  long before = LiveBlocksZev();
  Memory_FreeIfSet(nullptr);
  Memory_FreeIfSet(AllocMemoryZev(10, 0));
  EXPECT_EQ(LiveBlocksZev(), before);
}

struct Probe : EngineAllocated {
  virtual ~Probe() = default;
  int a;
  double b[4];
};

TEST(EngineAllocated, ObjectsLiveZeroFilledInTheEngineHeap) {
  long before = LiveBlocksZev();
  Probe* p = new Probe;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LiveBlocksZev(), before + 1);
  EXPECT_EQ(p->a, 0);
  EXPECT_EQ(p->b[3], 0.0);
  delete p;
  EXPECT_EQ(LiveBlocksZev(), before);
  SetAllocFailureZev(0);
  Probe* none = new Probe;  // a failed allocation yields null, no throw
  SetAllocFailureZev(-1);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
