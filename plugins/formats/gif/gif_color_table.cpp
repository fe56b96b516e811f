/*
 * Holds a colour table as four byte planes (red, green, blue, alpha) of equal length, filled by
 * one of three constructors and then read per entry or packed back into bytes by Write. A table
 * becomes valid only when a constructor accepts its input; rejected input leaves the default
 * empty, invalid table. Four fixed palettes are built from byte tables or generating loops, mostly
 * through PaletteBuilder. Each is handed out as a function-local static that is built on its first
 * call and then shared read-only.
 */
#include "gif_color_table.h"

#include <cstring>

// Quads take four bytes per entry, the fourth being alpha; triples take three and give every entry
// the alpha argument. data must hold n times 3 or 4 bytes: n=2 triples reads six bytes and sets
// byteCount_ to 6. A null pointer, n<=0 or any other format code returns at once, leaving the
// table empty and invalid.
ColorTableRGB::ColorTableRGB(const uint8_t* data, int n, int format, uint8_t alpha) {
  if (!data || n <= 0 || (format != kQuads && format != kTriples)) return;
  n_ = n;
  format_ = format;
  red_.resize(size_t(n));
  green_.resize(size_t(n));
  blue_.resize(size_t(n));
  alpha_.resize(size_t(n));
  int step = format == kQuads ? 4 : 3;
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = data + size_t(i) * size_t(step);
    red_[size_t(i)] = p[0];
    green_[size_t(i)] = p[1];
    blue_[size_t(i)] = p[2];
    alpha_[size_t(i)] = format == kQuads ? p[3] : alpha;
  }
  byteCount_ = n * step;
  valid_ = true;
}

// An unknown format code is not rejected here but stored as triples. All four planes get value,
// alpha included, so value 0 gives a table of fully transparent black.
ColorTableRGB::ColorTableRGB(int n, uint8_t value, int format) {
  if (n <= 0) return;
  n_ = n;
  format_ = format == kQuads ? kQuads : kTriples;
  red_.assign(size_t(n), value);
  green_.assign(size_t(n), value);
  blue_.assign(size_t(n), value);
  alpha_.assign(size_t(n), value);
  byteCount_ = n * (format_ == kQuads ? 4 : 3);
  valid_ = true;
}

// Each plane pointer must reach n bytes. format_ keeps its default of triples and every entry
// shares the one alpha.
ColorTableRGB::ColorTableRGB(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int n, uint8_t alpha) {
  if (!red || !green || !blue || n <= 0) return;
  n_ = n;
  red_.assign(red, red + n);
  green_.assign(green, green + n);
  blue_.assign(blue, blue + n);
  alpha_.assign(size_t(n), alpha);
  byteCount_ = n * 3;
  valid_ = true;
}

// Indices outside 0..n-1 are ignored, so the planes never grow after construction; SetAlpha
// follows the same rule.
void ColorTableRGB::SetRGB(int i, uint8_t r, uint8_t g, uint8_t b) {
  if (!Inside(i)) return;
  red_[size_t(i)] = r;
  green_[size_t(i)] = g;
  blue_[size_t(i)] = b;
}

void ColorTableRGB::SetAlpha(int i, uint8_t a) {
  if (Inside(i)) alpha_[size_t(i)] = a;
}

// out needs room for n entries of 3 or 4 bytes. Format 0 means the table's own format, and any
// code other than quads writes triples. The result matches ByteCount only when the formats agree:
// 16 triples written as quads return 64 while ByteCount stays 48.
int ColorTableRGB::Write(uint8_t* out, int format) const {
  if (!valid_ || n_ == 0) return 0;
  if (format == 0) format = format_;
  int step = format == kQuads ? 4 : 3;
  for (int i = 0; i < n_; ++i) {
    *out++ = red_[size_t(i)];
    *out++ = green_[size_t(i)];
    *out++ = blue_[size_t(i)];
    if (step == 4) *out++ = alpha_[size_t(i)];
  }
  return n_ * step;
}

namespace {

// Collects triples in order. Table turns them into an opaque triples table of size/3 entries.
struct PaletteBuilder {
  std::vector<uint8_t> bytes;
  void Add(int r, int g, int b) {
    bytes.push_back(uint8_t(r));
    bytes.push_back(uint8_t(g));
    bytes.push_back(uint8_t(b));
  }
  ColorTableRGB Table() const {
    return ColorTableRGB(bytes.data(), int(bytes.size() / 3), ColorTableRGB::kTriples, 255);
  }
};

ColorTableRGB BuildDefault() {
  static const uint8_t k[16][3] = {{0, 0, 0},       {0, 0, 128},     {0, 128, 0},     {0, 128, 128},
                                   {128, 0, 0},     {128, 0, 128},   {128, 128, 0},   {200, 200, 200},
                                   {100, 100, 100}, {100, 100, 255}, {100, 255, 100}, {100, 255, 255},
                                   {255, 100, 100}, {255, 100, 255}, {255, 255, 100}, {255, 255, 255}};
  // The 16x3 array is read row by row as 16 packed triples.
  return ColorTableRGB(&k[0][0], 16, ColorTableRGB::kTriples, 255);
}

ColorTableRGB BuildNetscape() {
  PaletteBuilder p;
  // Six levels per channel in steps of 51 (0 to 255), with blue varying fastest, give 216 entries.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) p.Add(r * 51, g * 51, b * 51);
  // Forty black entries pad the table from 216 to 256.
  for (int i = 0; i < 40; ++i) p.Add(0, 0, 0);
  return p.Table();
}

ColorTableRGB BuildMac() {
  PaletteBuilder p;
  // The same six-level grid runs from 255 downward; skipping step (5,5,5), which would be black,
  // leaves 215 entries.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        if (r != 5 || g != 5 || b != 5) p.Add(255 - r * 51, 255 - g * 51, 255 - b * 51);
  static const int ramp[10] = {238, 221, 187, 170, 136, 119, 85, 68, 34, 17};
  // Four ten-step ramps (red, green, blue, grey) add 40 entries, and the final black brings the
  // total to 256.
  for (int v : ramp) p.Add(v, 0, 0);
  for (int v : ramp) p.Add(0, v, 0);
  for (int v : ramp) p.Add(0, 0, v);
  for (int v : ramp) p.Add(v, v, v);
  p.Add(0, 0, 0);
  return p.Table();
}

ColorTableRGB BuildWindows() {
  static const int reds[7] = {0, 42, 85, 127, 170, 212, 255};
  static const int greens[9] = {0, 31, 63, 95, 127, 159, 191, 223, 255};
  static const int blues[4] = {0, 85, 170, 255};
  // The grid in order, red slowest; the eight corners (already among the
  // system colours) and the eight darkest blue-greens next to black are
  // left out, which leaves the 236 middle entries.
  std::vector<int> grid;
  // Entries hold level indexes rather than levels: red index in bits 16 and up, green in bits
  // 8-15, blue in the low bits. For example (42, 63, 170) is stored as 1<<16 | 2<<8 | 2.
  for (int r = 0; r < 7; ++r)
    for (int g = 0; g < 9; ++g)
      for (int b = 0; b < 4; ++b) {
        bool corner = (reds[r] == 0 || reds[r] == 255) && (greens[g] == 0 || greens[g] == 255) &&
                      (blues[b] == 0 || blues[b] == 255);
        // Counting by green row with red 0: green 0 contributes blues 1 and 2, green 1 all four,
        // green 2 blues 0 and 1, which is 8. Together with the 8 corners that takes 252 down to
        // 236.
        bool nearBlack = r == 0 && g <= 2 && !(g == 0 && (b == 0 || b == 3)) && !(g == 2 && b >= 2);
        if (corner || nearBlack) continue;
        grid.push_back(r << 16 | g << 8 | b);
      }
  // The run starts at (42, 63, 170) and wraps round to (42, 63, 85).
  size_t start = 0;
  // The last match wins, and there is exactly one. That entry has red index 1, so it is neither a
  // corner nor near black and is always kept.
  for (size_t i = 0; i < grid.size(); ++i)
    if (grid[i] == (1 << 16 | 2 << 8 | 2)) start = i;
  PaletteBuilder p;
  static const int first[10][3] = {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                   {0, 0, 128},   {128, 0, 128},   {0, 128, 128},   {128, 128, 128},
                                   {192, 220, 192}, {166, 202, 240}};
  static const int last[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                  {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                  {0, 255, 255},   {255, 255, 255}};
  for (auto& c : first) p.Add(c[0], c[1], c[2]);
  for (size_t i = 0; i < grid.size(); ++i) {
    // The modulo wraps the run, so the entries that came before start follow the last grid entry.
    int v = grid[(start + i) % grid.size()];
    p.Add(reds[v >> 16], greens[(v >> 8) & 0xFF], blues[v & 0xFF]);
  }
  for (auto& c : last) p.Add(c[0], c[1], c[2]);
  // 10 + 236 + 10 entries give 256.
  return p.Table();
}

}  // namespace

// A local static is built on first use, with initialisation that C++11 makes thread-safe. The
// reference stays valid for the rest of the program.
const ColorTableRGB& GifDefaultPalette() {
  static const ColorTableRGB t = BuildDefault();
  return t;
}
const ColorTableRGB& GifNetscapePalette() {
  static const ColorTableRGB t = BuildNetscape();
  return t;
}
const ColorTableRGB& GifWindowsPalette() {
  static const ColorTableRGB t = BuildWindows();
  return t;
}
const ColorTableRGB& GifMacPalette() {
  static const ColorTableRGB t = BuildMac();
  return t;
}
