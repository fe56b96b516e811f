// The font service checked against FreeType's own decomposition of the same
// glyphs, opened independently from the file fc-match names.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zev_font.h"
#include "zev_memory.h"

namespace {

struct Pt {
  double x, y;
};

// One segment: its start, its end and its point at t = 0.5.
struct Segment {
  // Moves store the new pen point as start, end and mid alike. Lines and curves start at the pen
  // left by the segment before, so two sequences only match if their pens agree as well.
  int kind;  // 1 move, 2 line, 3 curve
  Pt start, end, mid;
};

// Linear interpolation: t = 0.5 gives the midpoint, so Lerp({0,0}, {2,4}, 0.5) is {1,2}. Every
// curve midpoint below is built from nested calls of it.
Pt Lerp(Pt a, Pt b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Asks fontconfig which file fc-match picks for the family, with the format printing the path
// alone. The output is read in one call of at most 4095 bytes. A failed popen gives an empty
// string, which the caller treats as no font file.
std::string FcMatchFile(const char* family) {
  std::string cmd = std::string("fc-match -f '%{file}' '") + family + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[4096] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  return std::string(buf, n);
}

// FreeType's segments in pixels with y flipped, the pen at the origin.
struct FtCollector {
  std::vector<Segment> segments;
  Pt last{0, 0};
  // FreeType outline coordinates are 26.6 fixed point, hence the division by 64; y is negated so
  // it grows downward. Example: {640, 128} becomes {10.0, -2.0}.
  static Pt P(const FT_Vector* v) { return {v->x / 64.0, -v->y / 64.0}; }
  // Every callback returns 0, which tells FT_Outline_Decompose to go on; u is the FtCollector
  // passed in as the user pointer.
  static int Move(const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    c->last = P(to);
    c->segments.push_back({1, c->last, c->last, c->last});
    return 0;
  }
  static int Line(const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    Pt e = P(to);
    c->segments.push_back({2, c->last, e, Lerp(c->last, e, 0.5)});
    c->last = e;
    return 0;
  }
  // A quadratic arc evaluated at t = 0.5 by de Casteljau, equal to (start + 2q + end) / 4: start
  // {0,0}, q {2,2} and end {4,0} give {2,1}. It is stored as kind 3 like a cubic, so the
  // comparison checks the curve's points, not its degree.
  static int Conic(const FT_Vector* q, const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    Pt cq = P(q), e = P(to);
    Pt mid = Lerp(Lerp(c->last, cq, 0.5), Lerp(cq, e, 0.5), 0.5);
    c->segments.push_back({3, c->last, e, mid});
    c->last = e;
    return 0;
  }
  // The cubic at t = 0.5, that is (start + 3c1 + 3c2 + end) / 8: {0,0}, {0,8}, {8,8} and {8,0}
  // give ab {2,6}, bc {6,6} and mid {4,6}.
  static int Cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    Pt a = P(c1), b = P(c2), e = P(to);
    Pt ab = Lerp(Lerp(c->last, a, 0.5), Lerp(a, b, 0.5), 0.5);
    Pt bc = Lerp(Lerp(a, b, 0.5), Lerp(b, e, 0.5), 0.5);
    c->segments.push_back({3, c->last, e, Lerp(ab, bc, 0.5)});
    c->last = e;
    return 0;
  }
};

// Opens its own library and face on each call, so nothing is shared with the service, and frees
// both before returning the collected segments. A code the font lacks gets glyph index 0, the
// font's missing-glyph outline.
std::vector<Segment> FreeTypeSegments(const std::string& file, uint32_t code, int size) {
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
  // Char size is given in 26.6 points, and width 0 means the same as the height. At 72 dpi one
  // point is one pixel, so the em is size pixels.
  FT_Set_Char_Size(face, 0, size * 64, 72, 72);
  // Without hinting or bitmaps, the glyph slot holds the scaled outline itself, untouched by grid
  // fitting.
  FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  FtCollector c;
  FT_Outline_Funcs f{};
  f.move_to = FtCollector::Move;
  f.line_to = FtCollector::Line;
  f.conic_to = FtCollector::Conic;
  f.cubic_to = FtCollector::Cubic;
  // f was value-initialised, so shift and delta are 0 and the points reach the callbacks
  // unchanged, in contour order.
  FT_Outline_Decompose(&face->glyph->outline, &f, &c);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return c.segments;
}

// Reads the service's command stream back into segments, the curves
// evaluated from their Hermite tangents.
std::vector<Segment> ServiceSegments(const unsigned char* outline) {
  // Each record starts with a 4-byte command, and its doubles start 8 bytes in. Moves and lines
  // carry one point (24 bytes); curves carry an end point and two tangents (56 bytes).
  std::vector<Segment> out;
  Pt last{0, 0};
  // The walk stops only at FONT_OUTLINE_END, so every block read here must end with one.
  for (size_t off = 0;;) {
    int32_t cmd;
    std::memcpy(&cmd, outline + off, 4);
    const double* v = reinterpret_cast<const double*>(outline + off + 8);
    if (cmd == FONT_OUTLINE_END) break;
    if (cmd == FONT_OUTLINE_MOVE) {
      last = {v[0], v[1]};
      out.push_back({1, last, last, last});
      off += 24;
    } else if (cmd == FONT_OUTLINE_LINE) {
      Pt e{v[0], v[1]};
      out.push_back({2, last, e, Lerp(last, e, 0.5)});
      last = e;
      off += 24;
    } else {
      Pt e{v[0], v[1]};
      // Hermite tangents become Bézier control points a third of their length from each end. Pen
      // {0,0} with start tangent {6,3} gives c1 {2,1}; the end tangent is subtracted from the end
      // point the same way.
      Pt c1{last.x + v[2] / 3.0, last.y + v[3] / 3.0};
      Pt c2{e.x - v[4] / 3.0, e.y - v[5] / 3.0};
      Pt ab = Lerp(Lerp(last, c1, 0.5), Lerp(c1, c2, 0.5), 0.5);
      Pt bc = Lerp(Lerp(c1, c2, 0.5), Lerp(c2, e, 0.5), 0.5);
      out.push_back({3, last, e, Lerp(ab, bc, 0.5)});
      last = e;
      off += 56;
    }
  }
  return out;
}

class FontService : public ::testing::Test {
 protected:
  // Fills the list with the fonts the service finds. If the list stays empty, SetUp fails and the
  // test body does not run.
  void SetUp() override {
    NewList(&fonts);
    ASSERT_GT(GetAvailableFontsZev(&fonts), 0);
  }
  void TearDown() override { FreeFontListZev(&fonts); }
  List fonts;
};

TEST_F(FontService, OutlinesAgreeWithFreeTypesDecomposition) {
  // The reference file comes from fontconfig, not from the service, so each side reads the glyphs
  // on its own.
  std::string file = FcMatchFile("DejaVu Sans");
  ASSERT_FALSE(file.empty());
  // Asked in lower case, the family must still be found.
  ZevFont* font = FindFontZev(&fonts, "dejavu sans");
  ASSERT_NE(font, nullptr);
  // The codes are Windows-1252, and 0x80 maps to U+20AC, so FreeType is given the converted code
  // point below.
  const uint8_t codes[] = {'g', 'O', '&', 0xE9, 0x80};
  for (int size : {12, 64}) {
    // At 72 by 72 dpi, size is pixels per em for both sides. CloseFontZev ends each size before
    // the next opening.
    ASSERT_EQ(OpenFontZev(font, 0, size, 72, 72), 1);
    EXPECT_EQ(font->size, size);
    for (uint8_t code : codes) {
      SCOPED_TRACE(testing::Message() << "code " << int(code) << " size " << size);
      auto* outline = static_cast<unsigned char*>(GetFontOutlineZev(code, font, 0.0, 0.0));
      ASSERT_NE(outline, nullptr);
      std::vector<Segment> ours = ServiceSegments(outline);
      std::vector<Segment> ref = FreeTypeSegments(file, Cp1252ToUnicodeZev(code), size);
      // Freed as soon as it is decoded, before the assertions below can end the test early.
      FreeMemoryZev(outline);
      ASSERT_EQ(ours.size(), ref.size());
      // Requiring more than three segments keeps two empty or nearly empty outlines from passing
      // as equal.
      ASSERT_GT(ours.size(), 3u);
      // Both sides must give contours and segments in the same order, within 1e-9 pixels.
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].kind, ref[i].kind);
        EXPECT_NEAR(ours[i].start.x, ref[i].start.x, 1e-9);
        EXPECT_NEAR(ours[i].start.y, ref[i].start.y, 1e-9);
        EXPECT_NEAR(ours[i].end.x, ref[i].end.x, 1e-9);
        EXPECT_NEAR(ours[i].end.y, ref[i].end.y, 1e-9);
        EXPECT_NEAR(ours[i].mid.x, ref[i].mid.x, 1e-9);
        EXPECT_NEAR(ours[i].mid.y, ref[i].mid.y, 1e-9);
      }
    }
    CloseFontZev(font);
  }
}

TEST_F(FontService, PenOffsetAndResolutionScaleTheOutline) {
  ZevFont* font = FindFontZev(&fonts, "DejaVu Sans");
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(OpenFontZev(font, 0, 40, 72, 72), 1);
  auto* base = static_cast<unsigned char*>(GetFontOutlineZev('H', font, 0.0, 0.0));
  auto* moved = static_cast<unsigned char*>(GetFontOutlineZev('H', font, 10.0, 20.0));
  // Reopened without closing. base and moved are decoded only after this, so blocks from an
  // earlier opening must stay readable.
  ASSERT_EQ(OpenFontZev(font, 0, 40, 80, 72), 1);
  EXPECT_EQ(font->xRes, 80);
  auto* wide = static_cast<unsigned char*>(GetFontOutlineZev('H', font, 0.0, 0.0));
  std::vector<Segment> a = ServiceSegments(base), b = ServiceSegments(moved), w = ServiceSegments(wide);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), w.size());
  // The extremes start at the pen origin. With y growing downward, the top of the H is its most
  // negative y.
  double minY = 0, maxX = 0, maxWX = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_DOUBLE_EQ(b[i].end.x, a[i].end.x + 10.0);
    EXPECT_DOUBLE_EQ(b[i].end.y, a[i].end.y + 20.0);
    EXPECT_NEAR(w[i].end.y, a[i].end.y, 1.0 / 64);
    minY = std::min(minY, a[i].end.y);
    maxX = std::max(maxX, a[i].end.x);
    maxWX = std::max(maxWX, w[i].end.x);
  }
  EXPECT_LT(minY, -20.0);  // y down: the letter stands above the baseline
  // Example: a right edge at 27 px at 72 dpi should lie at 30 px at 80 dpi, with 2/64 px allowed
  // either way.
  EXPECT_NEAR(maxWX, maxX * 80.0 / 72.0, 2.0 / 64);
  FreeMemoryZev(base);
  FreeMemoryZev(moved);
  FreeMemoryZev(wide);
}

// The bytes of an outline block, up to and with its end command.
std::vector<uint8_t> OutlineBytes(void* block) {
  // Walks the same record layout as ServiceSegments and copies the block up to and with the 8
  // bytes of its end record. It then frees the block, so every outline passed in is consumed.
  const auto* p = static_cast<const uint8_t*>(block);
  size_t off = 0;
  for (;;) {
    int32_t command;
    std::memcpy(&command, p + off, 4);
    off += command == FONT_OUTLINE_CURVE ? 56 : command == FONT_OUTLINE_END ? 8 : 24;
    if (command == FONT_OUTLINE_END) break;
  }
  std::vector<uint8_t> bytes(p, p + off);
  FreeMemoryZev(block);
  return bytes;
}

// Outlines a record made before come back the same, each a block of its
// own, and change with the opened size.
TEST_F(FontService, RepeatedOutlinesAreTheSameBytes) {
  ZevFont* font = FindFontZev(&fonts, "DejaVu Sans");
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(OpenFontZev(font, 0, 12, 72, 72), 1);
  void* first = GetFontOutlineZev('g', font, 0.0, 0.0);
  void* again = GetFontOutlineZev('g', font, 0.0, 0.0);
  ASSERT_TRUE(first && again);
  // Each call hands out a block of its own, even for an identical request.
  EXPECT_NE(first, again);
  const std::vector<uint8_t> small = OutlineBytes(first);
  EXPECT_EQ(OutlineBytes(again), small);
  ASSERT_EQ(OpenFontZev(font, 0, 64, 72, 72), 1);
  const std::vector<uint8_t> large = OutlineBytes(GetFontOutlineZev('g', font, 0.0, 0.0));
  // Same glyph and same commands give the same length; only the scaled numbers differ.
  EXPECT_EQ(large.size(), small.size());
  EXPECT_NE(large, small);
  ASSERT_EQ(OpenFontZev(font, 0, 12, 72, 72), 1);
  // Reopening at 12 must reproduce the first bytes exactly, so nothing from the size-64 opening
  // may carry over.
  EXPECT_EQ(OutlineBytes(GetFontOutlineZev('g', font, 0.0, 0.0)), small);
  CloseFontZev(font);
}

TEST_F(FontService, SpaceIsAnEmptyOutlineAndMissingGlyphsAreNull) {
  ZevFont* font = FindFontZev(&fonts, "DejaVu Sans");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(GetFontOutlineZev('A', font, 0, 0), nullptr);  // not open yet
  ASSERT_EQ(OpenFontZev(font, 0, 24, 72, 72), 1);
  auto* space = static_cast<int32_t*>(GetFontOutlineZev(' ', font, 0, 0));
  ASSERT_NE(space, nullptr);
  // A space has no contours, so its block holds only the end command.
  EXPECT_EQ(space[0], FONT_OUTLINE_END);
  FreeMemoryZev(space);
  // 0x81 maps to code point 0, and that code is refused rather than outlined.
  EXPECT_EQ(GetFontOutlineZev(0x81, font, 0, 0), nullptr);  // unassigned in Windows-1252
  EXPECT_EQ(OpenFontZev(font, 0, 0, 72, 72), 0);
}

TEST_F(FontService, StylesOpenTheMatchingFace) {
  ZevFont* font = FindFontZev(&fonts, "DejaVu Sans");
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(OpenFontZev(font, 0, 30, 72, 72), 1);
  // The regular outline is taken before the bold opening and decoded after it.
  void* regular = GetFontOutlineZev('l', font, 0, 0);
  ASSERT_EQ(OpenFontZev(font, FONT_STYLE_BOLD, 30, 72, 72), 1);
  EXPECT_EQ(font->style, FONT_STYLE_BOLD);
  void* bold = GetFontOutlineZev('l', font, 0, 0);
  ASSERT_NE(regular, nullptr);
  ASSERT_NE(bold, nullptr);
  std::vector<Segment> r = ServiceSegments(static_cast<unsigned char*>(regular));
  std::vector<Segment> b = ServiceSegments(static_cast<unsigned char*>(bold));
  double rw = 0, bw = 0;
  // The right-most end point shows how far each l reaches. At 30 px the bold one must reach more
  // than a pixel further.
  for (auto& s : r) rw = std::max(rw, s.end.x);
  for (auto& s : b) bw = std::max(bw, s.end.x);
  EXPECT_GT(bw, rw + 1.0);  // the bold stem is wider
  FreeMemoryZev(regular);
  FreeMemoryZev(bold);
}

TEST_F(FontService, AliasesAreOnlyMetricCompatibleFamilies) {
  struct Case {
    const char* name;
    const char* family;  // null: no alias
  } cases[] = {
      {"Arial", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
      {"NoSuchFont", nullptr},
      {"Comic Sans MS", nullptr},
      {"sans-serif", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the three names with a metric-compatible Liberation family get an entry, named as
    // asked. A generic name, a family with no such twin and an unknown name all give null.
    ZevFont* alias = AddFontAliasZev(&fonts, c.name);
    if (!c.family) {
      EXPECT_EQ(alias, nullptr);
      continue;
    }
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias->node.name, c.name);
    EXPECT_STREQ(alias->family, c.family);
    // The alias joins the list, so a later lookup by the asked name returns it, and it opens like
    // any font.
    EXPECT_EQ(FindFontZev(&fonts, c.name), alias);
    EXPECT_EQ(OpenFontZev(alias, 0, 20, 72, 72), 1);
  }
  // A listed name is not aliased again.
  EXPECT_EQ(AddFontAliasZev(&fonts, "Arial"), nullptr);
}

TEST(FontServiceList, FreeingTheListLeavesNoBlocks) {
  // Builds its own list so the count covers everything from listing to opening. Freeing the list
  // with the font still open must give back every block made since.
  long before = LiveBlocksZev();
  List fonts;
  NewList(&fonts);
  ASSERT_GT(GetAvailableFontsZev(&fonts), 0);
  ZevFont* font = FindFontZev(&fonts, "DejaVu Sans");
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(OpenFontZev(font, 0, 12, 72, 72), 1);
  FreeFontListZev(&fonts);
  EXPECT_EQ(LiveBlocksZev(), before);
}

TEST(FontServiceCodes, Windows1252MapsToUnicode) {
  const struct {
    uint8_t code;
    uint32_t unicode;
  } cases[] = {{'A', 'A'}, {0x80, 0x20AC}, {0x81, 0}, {0x8A, 0x0160}, {0x99, 0x2122},
               {0x9F, 0x0178}, {0xA0, 0xA0}, {0xE9, 0xE9}, {0xFF, 0xFF}};
  // Codes 0x80 to 0x9F differ from Latin-1, and the unassigned 0x81 maps to 0. The codes checked
  // from 0xA0 up map to themselves. The code is printed as a number on failure.
  for (auto& c : cases) EXPECT_EQ(Cp1252ToUnicodeZev(c.code), c.unicode) << int(c.code);
}

}  // namespace
