// The separable blend modes against ImageMagick's compositor: opaque
// pixels, full coverage, strength 1. ImageMagick takes the first image as
// the destination (our before-image) and the second as the source (the
// brush colour).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "draw_mode.h"
#include "external_tools.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "test_files.h"

namespace {

// Images are 64 x 64, so the 256-level ramps written by Opaque fill exactly the first four rows
// (256 / 64 = 4).
const int kSize = 64;

// Each pixel takes one NextRandom draw seeded with seed: its low three bytes become red, green and
// blue. Alpha is always 255, so no result depends on transparency.
RgbaImage Opaque(uint32_t seed) {
  RgbaImage img;
  img.width = img.height = kSize;
  img.rgba.resize(size_t(kSize) * kSize * 4);
  uint32_t state = seed;
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    uint32_t v = NextRandom(&state);
    img.rgba[i] = uint8_t(v);
    img.rgba[i + 1] = uint8_t(v >> 8);
    img.rgba[i + 2] = uint8_t(v >> 16);
    img.rgba[i + 3] = 255;
  }
  // Every level of every channel appears somewhere in the first rows.
  for (int i = 0; i < 256; ++i) {
    // Pixel i gets red i and green 255 - i, so pixel 10 is red 10 and green 245; blue keeps its
    // random value.
    img.rgba[size_t(i) * 4] = uint8_t(i);
    img.rgba[size_t(i) * 4 + 1] = uint8_t(255 - i);
  }
  return img;
}

TEST(BlendReference, SeparableModesAgreeWithImageMagick) {
  const std::string convert = ImageMagickConvert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  RgbaImage dst = Opaque(17), src = Opaque(91);
  ASSERT_TRUE(WritePam(dir.File("dst.pam"), dst, false));
  ASSERT_TRUE(WritePam(dir.File("src.pam"), src, false));
  // Each case pairs one of our draw modes with the name ImageMagick gives the same operator after
  // -compose.
  const struct {
    int mode;
    const char* compose;
    bool onlyBrightDestination;  // our soft light uses sqrt for every level; ImageMagick only above 0.25
  } cases[] = {
      {DRAW_PAINT, "Src", false},          {DRAW_ADDITIVE, "Plus", false},
      {DRAW_SUBTRACTIVE, "Minus_Src", false}, {DRAW_MULTIPLY, "Multiply", false},
      {DRAW_SCREEN, "Screen", false},      {DRAW_LIGHTEN, "Lighten", false},
      {DRAW_DARKEN, "Darken", false},      {DRAW_DIFFERENCE, "Difference", false},
      {DRAW_OVERLAY, "Overlay", false},    {DRAW_HARD_LIGHT, "HardLight", false},
      {DRAW_SOFT_LIGHT, "SoftLight", true},
  };
  for (const auto& c : cases) {
    std::string out = dir.File(std::string(c.compose) + ".pam");
    // One converter run per mode writes the reference as a PAM named after the operator in the
    // temporary directory.
    ASSERT_TRUE(RunCommand(convert + " " + ShellQuote(dir.File("dst.pam")) + " " + ShellQuote(dir.File("src.pam")) +
                           " -compose " + c.compose + " -composite " + ShellQuote(out)))
        << c.compose;
    RgbaImage expected;
    ASSERT_TRUE(ReadNetpbm(out, &expected)) << c.compose;
    ASSERT_EQ(kSize, expected.width);

    // Each case gets a fresh document loaded with the destination as 0xAARRGGBB words, so no mode
    // blends over another's result. For example, red 0x12, green 0x34, blue 0x56 packs to
    // 0xff123456.
    PaintDocument pd(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const uint8_t* p = &dst.rgba[(size_t(y) * kSize + x) * 4];
        pd.SetPixel(x, y, 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      }
    // The mode is selected before any PlotFunction call; each source pixel is then plotted once at
    // its own position.
    ResetPaintState(c.mode);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const uint8_t* s = &src.rgba[(size_t(y) * kSize + x) * 4];
        PlotColor col = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, 1.0, 1.0};
        PlotFunction(x, y, &col);
      }
    int compared = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const size_t i = (size_t(y) * kSize + x) * 4;
        const uint32_t ours = pd.Work(x, y);
        for (int ch = 0; ch < 3; ++ch) {
          // Soft light skips destination levels up to 64. 64 / 255 is about 0.251, which covers
          // the range below 0.25 where the two formulas differ.
          if (c.onlyBrightDestination && dst.rgba[i + ch] <= 64) continue;
          // Channel 0 reads bits 16..23 (red), 1 reads bits 8..15 and 2 reads bits 0..7, matching
          // the packing above. One level of rounding difference is allowed.
          const int mine = int(ours >> (16 - 8 * ch) & 255);
          ASSERT_LE(std::abs(mine - int(expected.rgba[i + ch])), 1)
              << c.compose << " at " << x << "," << y << " channel " << ch << " dst " << int(dst.rgba[i + ch])
              << " src " << int(src.rgba[i + ch]);
          ++compared;
        }
        EXPECT_EQ(255u, ours >> 24) << c.compose;
      }
    // More than 8192 of the 12288 colour channels must be checked, so the soft-light skip cannot
    // quietly empty the comparison.
    EXPECT_GT(compared, kSize * kSize * 2) << c.compose;
  }
}

}  // namespace
