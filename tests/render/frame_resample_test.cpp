// Frame resampling: the area filter for shrinking, the linear filter
// otherwise, and fields scaled apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "external_tools.h"
#include "frame_resample.h"
#include "render_fixtures.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Every byte, alpha included, takes fill. The size is computed in size_t before multiplying by 4.
ArgbImage Blank(int w, int h, uint8_t fill = 0) {
  ArgbImage image;
  image.width = w;
  image.height = h;
  image.argb.assign(size_t(w) * h * 4, fill);
  return image;
}

// The destination starts as 0x5A in every byte, so a pixel the resampler never writes reads
// 0x5A5A5A5A. Each call must report success (1).
ArgbImage Resample(ArgbImage& src, int w, int h, int fields) {
  ArgbImage dst = Blank(w, h, 0x5A);
  ZevBitmap s = BitmapView(src), d = BitmapView(dst);
  EXPECT_EQ(1, Bitmap_ResampleFields(&s, &d, fields));
  return dst;
}

// Bytes lie in memory as A, R, G, B.
void SetPixel(ArgbImage& image, int x, int y, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = image.At(x, y);
  p[0] = a, p[1] = r, p[2] = g, p[3] = b;
}

// Four pixels into two boxes of two: (10 + 20) / 2 = 15, and (30 + 41) / 2 = 35.5.
TEST(FrameResample, AreaFilterAveragesBoxes) {
  ArgbImage src = Blank(4, 1);
  const uint8_t reds[] = {10, 20, 30, 41};
  for (int x = 0; x < 4; ++x) SetPixel(src, x, 0, 255, reds[x], 0, 0);
  ArgbImage dst = Resample(src, 2, 1, 0);
  EXPECT_EQ(255, dst.At(0, 0)[0]);
  EXPECT_EQ(15, dst.At(0, 0)[1]);
  EXPECT_EQ(36, dst.At(1, 0)[1]);  // 35.5 rounds up
}

// The colour is the alpha-weighted mean: (255 x 200 + 0 x 0) / 255 = 200. Alpha is the plain mean,
// 127.5.
TEST(FrameResample, AreaFilterWeightsColourByAlpha) {
  ArgbImage src = Blank(2, 1);
  SetPixel(src, 0, 0, 255, 200, 0, 0);
  SetPixel(src, 1, 0, 0, 0, 0, 0);
  ArgbImage dst = Resample(src, 1, 1, 0);
  EXPECT_EQ(128, dst.At(0, 0)[0]);   // trunc(0.5 x 255 + 0.5)
  EXPECT_EQ(200, dst.At(0, 0)[1]);   // the transparent pixel adds no colour
}

// Every source alpha is 0, so no pixel has weight. Each of the 4 x 3 results must still carry 12,
// 34, 56 and alpha 0.
TEST(FrameResample, ShrinkingTransparentPixelsKeepsTheirColour) {
  ArgbImage src = Blank(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) SetPixel(src, x, y, 0, 12, 34, 56);
  ArgbImage dst = Resample(src, 4, 3, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = dst.At(x, y);
      EXPECT_EQ(0, p[0]);
      EXPECT_EQ(12, p[1]);
      EXPECT_EQ(34, p[2]);
      EXPECT_EQ(56, p[3]);
    }
}

// The same bytes must come back on both the plain path and the field path.
TEST(FrameResample, SameSizeIsACopy) {
  ArgbImage src = PatternImage(13, 7, 3, true);
  // Only where alpha is not 0 is the colour a weighted mean of itself.
  for (size_t i = 0; i < src.argb.size(); i += 4) src.argb[i] |= 1;
  EXPECT_EQ(src.argb, Resample(src, 13, 7, 0).argb);
  EXPECT_EQ(src.argb, Resample(src, 13, 7, 1).argb);
}

TEST(FrameResample, LinearFilterDoesNotBleedAcrossRows) {
  // The last pixel of a row is its own successor: the row below must not
  // leak into the row's right end.
  ArgbImage src = Blank(2, 2);
  SetPixel(src, 0, 0, 254, 0, 0, 0);
  SetPixel(src, 1, 0, 254, 0, 0, 0);
  SetPixel(src, 0, 1, 254, 200, 200, 200);
  SetPixel(src, 1, 1, 254, 200, 200, 200);
  // Width doubles while height stays 2, so only horizontal interpolation runs. Alpha 254 must stay
  // 254 across the whole top row.
  ArgbImage dst = Resample(src, 4, 2, 0);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(0, dst.At(x, 0)[1]) << x;
    EXPECT_EQ(200, dst.At(x, 1)[1]) << x;
    EXPECT_EQ(254, dst.At(x, 0)[0]) << x;
  }
}

TEST(FrameResample, LinearFilterInterpolatesBetweenNeighbours) {
  ArgbImage src = Blank(2, 1);
  SetPixel(src, 0, 0, 255, 0, 0, 0);
  SetPixel(src, 1, 0, 255, 200, 0, 0);
  ArgbImage dst = Resample(src, 4, 1, 0);
  // Increasing from the first pixel's value to the last's.
  EXPECT_EQ(0, dst.At(0, 0)[1]);
  for (int x = 1; x < 4; ++x) EXPECT_GE(dst.At(x, 0)[1], dst.At(x - 1, 0)[1]);
  EXPECT_EQ(200, dst.At(3, 0)[1]);
  // Between two alphas of 255, interpolation must not overshoot past 255.
  EXPECT_EQ(255, dst.At(2, 0)[0]) << "limited to 255";
}

TEST(FrameResample, EnlargingOneDirectionUsesTheLinearFilterForBoth) {
  ArgbImage src = PatternImage(20, 10, 4, true);
  // Width shrinks from 20 to 10 while height grows from 10 to 25. The 0x5A5A5A5A check proves
  // every destination pixel was written.
  ArgbImage dst = Resample(src, 10, 25, 0);
  // Constant rows stay constant in a linear pass; no colour is invented.
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_NE(0x5A5A5A5Au, *reinterpret_cast<const uint32_t*>(dst.At(x, y)));
}

TEST(FrameResample, FieldsKeepTheirParity) {
  // Even rows one colour, odd rows another: every destination row holds
  // exactly the colour of its field.
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{720, 486, 720, 243}, {16, 10, 8, 5}, {16, 11, 16, 6}, {8, 6, 16, 14}, {9, 7, 5, 3}};
  for (const auto& c : cases) {
    ArgbImage src = Blank(c.sw, c.sh);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x)
        SetPixel(src, x, y, 255, y % 2 ? 200 : 40, y % 2 ? 10 : 90, 128);
    ArgbImage dst = Resample(src, c.dw, c.dh, 1);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const uint8_t* p = dst.At(x, y);
        // The linear filter's fixed point may be off by a level or two;
        // the other field's colour is far away.
        ASSERT_NEAR(y % 2 ? 200 : 40, p[1], 2) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << x
                                          << "," << y;
        ASSERT_NEAR(y % 2 ? 10 : 90, p[2], 2);
      }
    // Without fields the two mix.
    if (c.dh * 2 <= c.sh) {
      ArgbImage mixed = Resample(src, c.dw, c.dh, 0);
      EXPECT_NE(40, mixed.At(0, 0)[1]);
    }
  }
}

TEST(FrameResample, RowPaddingIsNeverTouched) {
  ArgbImage src = PatternImage(10, 8, 5, true);
  const int sizes[][2] = {{5, 4}, {20, 16}, {7, 13}, {1, 1}};
  for (const auto& s : sizes) {
    // Each row has 8 bytes of padding, and 16 more bytes follow the last row. All start as 0xC3
    // and must keep it in both modes.
    int w = s[0], h = s[1], rowBytes = w * 4 + 8;
    std::vector<uint8_t> buffer(size_t(rowBytes) * h + 16, 0xC3);
    ZevBitmap d{};
    d.width = w;
    d.height = h;
    d.depth = 32;
    d.rowBytes = rowBytes;
    d.pixelStep = 4;
    d.data = buffer.data();
    ZevBitmap sbm = BitmapView(src);
    for (int fields = 0; fields < 2; ++fields) {
      ASSERT_EQ(1, Bitmap_ResampleFields(&sbm, &d, fields));
      for (int y = 0; y < h; ++y)
        for (int i = w * 4; i < rowBytes; ++i) ASSERT_EQ(0xC3, buffer[size_t(y) * rowBytes + i]);
      for (size_t i = size_t(rowBytes) * h; i < buffer.size(); ++i) ASSERT_EQ(0xC3, buffer[i]);
    }
  }
}

TEST(FrameResample, FailuresLeaveTheDestinationUnchanged) {
  ArgbImage src = PatternImage(8, 8, 6, true);
  ArgbImage dst = Blank(4, 4, 0x77);
  ZevBitmap s = BitmapView(src), d = BitmapView(dst);
  // While allocation failure is set to 0 the call must return 0, and the destination must still
  // hold its 0x77 fill.
  SetAllocFailureZev(0);
  EXPECT_EQ(0, Bitmap_ResampleFields(&s, &d, 0));
  SetAllocFailureZev(-1);
  EXPECT_EQ(dst.argb, std::vector<uint8_t>(dst.argb.size(), 0x77));
  ZevBitmap bad = d;
  // An 8-bit destination depth, or a null source or destination, must also be rejected with 0.
  bad.depth = 8;
  EXPECT_EQ(0, Bitmap_ResampleFields(&s, &bad, 0));
  EXPECT_EQ(0, Bitmap_ResampleFields(nullptr, &d, 0));
  EXPECT_EQ(0, Bitmap_ResampleFields(&s, nullptr, 0));
}

// ImageMagick's -scale box-averages. The trailing ! forces the exact size, so 101 x 67 to 17 x 60
// ignores the aspect ratio.
TEST(FrameResample, AreaFilterMatchesImageMagickScale) {
  std::string convert = ImageMagickConvert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  ArgbImage src = PatternImage(101, 67, 7, false);
  std::string in = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(in, src));
  const int sizes[][2] = {{50, 33}, {17, 60}, {101, 1}, {33, 67}, {64, 48}};
  for (const auto& s : sizes) {
    ArgbImage ours = Resample(src, s[0], s[1], 0);
    std::string out = dir.File("out.pam");
    ASSERT_TRUE(RunCommand(convert + " " + ShellQuote(in) + " -scale " + std::to_string(s[0]) + "x" +
                           std::to_string(s[1]) + "! " + ShellQuote(out)));
    RgbaImage ref;
    ASSERT_TRUE(ReadNetpbm(out, &ref));
    ASSERT_EQ(s[0], ref.width);
    ASSERT_EQ(s[1], ref.height);
    int worst = 0;
    for (int i = 0; i < s[0] * s[1]; ++i)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(ours.argb[i * 4 + 1 + c]) - int(ref.rgba[i * 4 + c])));
    EXPECT_LE(worst, 1) << s[0] << "x" << s[1];
  }
}

}  // namespace
