// Starting inputs for the font-outline fuzzer: a small TrueType font made
// here (glyph "A" a triangle, "B" a square with a quadratic curve side), and
// the same font cut short.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "seed_file.h"

namespace {

void U16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void U32(std::vector<uint8_t>& out, uint32_t v) {
  U16(out, v >> 16);
  U16(out, v & 0xFFFF);
}

// A simple glyph of one contour: points (x, y, on the curve).
std::vector<uint8_t> Glyph(const std::vector<std::pair<std::pair<int, int>, bool>>& points) {
  // Builds a simple glyph: the header, one end-point index, no instructions, one flag byte per
  // point (1 marks on-curve), then x and then y as 16-bit deltas from the previous point. The
  // deltas are all 16-bit because no short or repeat flags are set.
  std::vector<uint8_t> g;
  // The bounds start at zero, so the box always contains the origin.
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  for (const auto& [p, on] : points) {
    xMin = std::min(xMin, p.first), xMax = std::max(xMax, p.first);
    yMin = std::min(yMin, p.second), yMax = std::max(yMax, p.second);
  }
  U16(g, 1);
  for (int v : {xMin, yMin, xMax, yMax}) U16(g, uint32_t(v) & 0xFFFF);
  U16(g, uint32_t(points.size() - 1));
  U16(g, 0);  // no instructions
  for (const auto& point : points) g.push_back(point.second ? 1 : 0);
  int last = 0;
  for (const auto& point : points) U16(g, uint32_t(point.first.first - last) & 0xFFFF), last = point.first.first;
  last = 0;
  for (const auto& point : points) U16(g, uint32_t(point.first.second - last) & 0xFFFF), last = point.first.second;
  // The glyph is padded to even length because loca holds halved offsets. Glyph A comes to 29
  // bytes (14 of header and end point, 3 flags, 6 of x, 6 of y) and is padded to 30; B comes to 39
  // and is padded to 40.
  if (g.size() & 1) g.push_back(0);
  return g;
}

std::vector<uint8_t> Font() {
  const std::vector<uint8_t> a = Glyph({{{0, 0}, true}, {{500, 0}, true}, {{250, 700}, true}});
  const std::vector<uint8_t> b =
      Glyph({{{0, 0}, true}, {{500, 0}, true}, {{700, 350}, false}, {{500, 700}, true}, {{0, 700}, true}});
  std::vector<std::pair<const char*, std::vector<uint8_t>>> tables;

  std::vector<uint8_t> cmap;
  // One encoding record (platform 3, encoding 1) points at offset 12, right after it. In the
  // subtable, the idDelta (1 - 0x41) mod 65536 maps 'A' (0x41) to glyph 1 and 'B' to glyph 2. The
  // closing 0xFFFF segment's delta of 1 wraps it to glyph 0. The length 32 is the sixteen 2-byte
  // fields.
  U16(cmap, 0), U16(cmap, 1), U16(cmap, 3), U16(cmap, 1), U32(cmap, 12);
  // Format 4: 'A'..'B' to glyphs 1..2, and the closing segment.
  for (uint32_t v : {4u, 32u, 0u, 4u, 4u, 1u, 0u, 0x42u, 0xFFFFu, 0u, 0x41u, 0xFFFFu, (1u - 0x41u) & 0xFFFF, 1u, 0u, 0u})
    U16(cmap, v);
  tables.push_back({"cmap", cmap});

  // Glyph 0 is left empty, so glyf is just A followed by B.
  std::vector<uint8_t> glyf = a;
  glyf.insert(glyf.end(), b.begin(), b.end());
  tables.push_back({"glyf", glyf});

  std::vector<uint8_t> head;
  U32(head, 0x00010000), U32(head, 0x00010000), U32(head, 0), U32(head, 0x5F0F3CF5);
  U16(head, 0), U16(head, 1000);
  for (int i = 0; i < 4; ++i) U32(head, 0);  // created, modified
  // The bounds run 0..700. The next-to-last zero selects the short loca format, which the halved
  // offsets below require.
  for (uint32_t v : {0u, 0u, 700u, 700u, 0u, 8u, 2u, 0u, 0u}) U16(head, v);
  tables.push_back({"head", head});

  std::vector<uint8_t> hhea;
  U32(hhea, 0x00010000);
  // The last field, 3, is the number of metrics in hmtx, one per glyph.
  for (uint32_t v : {800u, 0xFF38u, 0u, 800u, 0u, 0u, 700u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 3u}) U16(hhea, v);
  tables.push_back({"hhea", hhea});

  std::vector<uint8_t> hmtx;
  for (int i = 0; i < 3; ++i) U16(hmtx, 800), U16(hmtx, 0);
  tables.push_back({"hmtx", hmtx});

  std::vector<uint8_t> loca;
  // These are the offsets of glyphs 0, 1 and 2 and of the end: 0, 0, 15 and 35 after halving.
  for (size_t at : {size_t(0), size_t(0), a.size(), a.size() + b.size()}) U16(loca, uint32_t(at / 2));
  tables.push_back({"loca", loca});

  std::vector<uint8_t> maxp;
  U32(maxp, 0x00010000);
  // Three glyphs, with at most 5 points and 1 contour in any glyph.
  for (uint32_t v : {3u, 5u, 1u, 0u, 0u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) U16(maxp, v);
  tables.push_back({"maxp", maxp});

  std::vector<uint8_t> name;
  const std::string family = "Velmora Fuzz", style = "Regular";
  // Two 12-byte name records follow a 6-byte header, so the strings start at 30. The family (name
  // 1) is at 0, and the style (name 2) follows its 24 bytes.
  U16(name, 0), U16(name, 2), U16(name, 6 + 2 * 12);
  U16(name, 3), U16(name, 1), U16(name, 0x409), U16(name, 1), U16(name, uint32_t(2 * family.size())), U16(name, 0);
  U16(name, 3), U16(name, 1), U16(name, 0x409), U16(name, 2), U16(name, uint32_t(2 * style.size())),
      U16(name, uint32_t(2 * family.size()));
  // Each ASCII character is written as a 16-bit unit, giving the UTF-16BE text that platform 3
  // records hold.
  for (char c : family + style) U16(name, uint8_t(c));
  tables.push_back({"name", name});

  std::vector<uint8_t> post;
  // Version 3 carries no glyph names, so the table is just its 32-byte header.
  U32(post, 0x00030000);
  for (int i = 0; i < 7; ++i) U32(post, 0);
  tables.push_back({"post", post});

  std::vector<uint8_t> font;
  U32(font, 0x00010000);
  // With 9 tables, the search fields are 128 (16 times 8, the largest power of two up to 9), 3,
  // and 9 * 16 - 128 = 16. These constants hold only for 8 to 15 tables.
  U16(font, uint32_t(tables.size())), U16(font, 128), U16(font, 3), U16(font, uint32_t(tables.size() * 16 - 128));
  // Table data starts after the 12-byte header and 16 bytes per directory entry, at 156 here. Each
  // later offset is rounded up to 4, matching the padding the second loop writes.
  size_t at = 12 + 16 * tables.size();
  // The tags were pushed in ascending order, as the sorted table directory requires.
  for (const auto& [tag, bytes] : tables) {
    font.insert(font.end(), tag, tag + 4);
    U32(font, 0);  // checksums are not checked by readers
    U32(font, uint32_t(at));
    U32(font, uint32_t(bytes.size()));
    at += (bytes.size() + 3) & ~size_t(3);
  }
  for (const auto& table : tables) {
    font.insert(font.end(), table.second.begin(), table.second.end());
    while (font.size() & 3) font.push_back(0);
  }
  return font;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: font_outline_seeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<uint8_t> font = Font();
  Write(folder, "two-glyphs.ttf", font);
  // The cut copy keeps the first three quarters, so the offsets of the last tables point past its
  // end.
  Write(folder, "cut.ttf", std::vector<uint8_t>(font.begin(), font.begin() + long(font.size() * 3 / 4)));
  return 0;
}
