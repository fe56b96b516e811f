// Minimax against OpenCV's morphology, Mosaic against numpy cell means and
// Compound Blur against numpy summed areas with channel values from
// colorsys, plus the cases that need no reference.
#include <algorithm>
#include <cmath>

#include "filter_test_support.h"

namespace {

using namespace filter_test;

// Shared by the whole suite: loaded once in SetUpTestSuite, unloaded in TearDownTestSuite, and
// looked up by module name in each test.
Modules gModules;

class SeparableFamily : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // A load failure stops the suite setup and reports the loader's error text.
    ASSERT_TRUE(gModules.Load({"drimble", "minimax", "mosaic"}, &error)) << error;
  }
  static void TearDownTestSuite() { gModules.Unload(); }
  // Remembers how many blocks are live, so TearDown can require each test to free everything it
  // allocated.
  void SetUp() override { blocks = LiveBlocksZev(); }
  void TearDown() override {
    // Resets the processor setting and clears the host's layer before the leak check, so a layer
    // set by one test is not seen by the next.
    SetProcessorsZev(0);
    TestHost_SetLayer(nullptr);
    EXPECT_EQ(LiveBlocksZev(), blocks);
  }
  long blocks = 0;
};

// Methods 1 to 4 are paired with erode, dilate, open and close; the cases include a zero radius in
// one direction, and 40 by 30 on an 83 by 61 picture.
TEST_F(SeparableFamily, MinimaxEqualsOpenCvMorphology) {
  Image src = TestPicture(83, 61, 21);
  struct Case {
    int method;
    const char* op;
    int rh, rv;
  } cases[] = {
      {1, "erode", 3, 2}, {2, "dilate", 3, 2}, {3, "open", 4, 4},  {4, "close", 2, 5},
      {1, "erode", 0, 6}, {2, "dilate", 9, 0}, {3, "open", 1, 0}, {4, "close", 40, 30},
  };
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (const Case& c : cases) {
    // Half-widths are fractions of the area; these land exactly on them.
    FrameRun run{"minimax", 0, {{"Horizontal Radius", c.rh / 83.0}, {"Vertical Radius", c.rv / 61.0}, {"Method", c.method}}};
    ours.push_back(RunFrame(gModules("minimax"), src, run));
    jobs.push_back({&src, c.op, std::to_string(c.rh) + " " + std::to_string(c.rv)});
  }
  std::vector<Image> refs;
  // Skipped rather than failed when the Python tools are missing.
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  // Requires exact byte equality and names the first differing pixel on failure.
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << cases[i].op << " " << cases[i].rh << "x" << cases[i].rv << ": "
                                      << FirstDifference(ours[i], refs[i]);
}

TEST_F(SeparableFamily, MinimaxRadiiAreFractionsOfTheArea) {
  // 0.5 on a 100-pixel-wide area is a half-width of 50: the minimum of an
  // increasing row at x is the value at max(0, x - 50).
  Image src(100, 3);
  // Green rises by one per column and ten per row, from 5 up to 124, so no byte overflows.
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 3; ++y) src.at(x, y)[1] = uint8_t(x + 10 * y + 5);
  Image out = RunFrame(gModules("minimax"), src, FrameRun{"minimax", 0, {{"Horizontal Radius", 0.5}, {"Method", 1}}});
  // At x 70, y 1 the window starts at column 20, so the minimum is 20 + 10 + 5 = 35; below x 50
  // the window clamps to column 0.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 100; ++x) EXPECT_EQ(out.at(x, y)[1], std::max(0, x - 50) + 10 * y + 5) << x;
  // Radii of zero copy the picture.
  Image pic = TestPicture(30, 20, 4);
  // Method 3 with no radius parameters set relies on their defaults being zero.
  EXPECT_EQ(RunFrame(gModules("minimax"), pic, FrameRun{"minimax", 0, {{"Method", 3}}}).px, pic.px);
}

TEST_F(SeparableFamily, MosaicEqualsIntegerCellMeans) {
  Image src = TestPicture(67, 45, 8);
  // Cell, aspect and the two scales go to the module; cx and cy are the cell width and height in
  // pixels that the reference uses for the same settings.
  struct Case {
    double cell, aspect, xs, ys;
    int cx, cy;
  } cases[] = {{5, 1, 1, 1, 5, 5}, {8, 2, 1, 1, 4, 8}, {3, 1, 2, 0.5, 6, 2}, {64, 1, 1, 1, 64, 45}, {1, 1, 1, 1, 1, 1}};
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (const Case& c : cases) {
    FrameRun run{"mosaic", 0, {{"Cell Size", c.cell}}};
    run.aspect = c.aspect;
    run.xScale = c.xs;
    run.yScale = c.ys;
    ours.push_back(RunFrame(gModules("mosaic"), src, run));
    jobs.push_back({&src, "mosaic", std::to_string(c.cx) + " " + std::to_string(c.cy)});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << "cell " << cases[i].cell << ": " << FirstDifference(ours[i], refs[i]);
}

TEST_F(SeparableFamily, MosaicCellOneLeavesOpaquePicturesAlone) {
  Image src = TestPicture(20, 9, 3, true);
  // A cell of one pixel must leave every byte as it was.
  EXPECT_EQ(RunFrame(gModules("mosaic"), src, FrameRun{"mosaic", 0, {{"Cell Size", 1}}}).px, src.px);
}

// Allocates a 32-bit bitmap with every pixel set to the same four bytes; the caller frees it with
// FreeBitmapZev.
ZevBitmap* FlatLayer(int w, int h, const uint8_t* argb) {
  ZevBitmap* bm = AllocBitmapZev(w, h, 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(ZevPixel(bm, x, y), argb, 4);
  return bm;
}

TEST_F(SeparableFamily, CompoundBoxWithAFlatLayerEqualsSummedAreas) {
  Image src = TestPicture(47, 33, 13);
  // Layer colours and channels whose value times the radius stays clear of
  // a rounding boundary.
  struct Case {
    // Layer pixel bytes in alpha, red, green, blue order, the same order as the pictures.
    uint8_t layer[4];
    int channel;
    double radius, aspect;
  } cases[] = {
      {{255, 200, 90, 30}, 1, 10, 1},   {{255, 200, 90, 30}, 2, 10, 1}, {{200, 40, 160, 90}, 3, 7, 1.5},
      {{255, 10, 20, 250}, 4, 9, 1},    {{128, 0, 0, 0}, 5, 12, 1},     {{255, 30, 200, 100}, 6, 11, 1},
      {{255, 200, 50, 60}, 6, 13, 1},   {{230, 90, 90, 250}, 6, 9, 1},  {{255, 120, 60, 30}, 7, 8, 1},
      {{255, 120, 60, 30}, 8, 8, 2},    {{255, 77, 77, 77}, 7, 20, 1},  {{255, 77, 77, 77}, 6, 20, 1},
      {{180, 10, 10, 10}, 9, 6, 1},
  };
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (const Case& c : cases) {
    ZevBitmap* layer = FlatLayer(47, 33, c.layer);
    // The layer is installed only for this one run, then cleared and freed, so each case sees its
    // own flat colour.
    TestHost_SetLayer(layer);
    FrameRun run{"drimble", 0, {{"Layer", 1}, {"Radius", c.radius}, {"Channel", c.channel}, {"Blur Type", 1}}};
    run.aspect = c.aspect;
    ours.push_back(RunFrame(gModules("drimble"), src, run));
    TestHost_SetLayer(nullptr);
    FreeBitmapZev(layer);
    char numbers[128];
    // Radii are written with %.17g so the reference gets the exact doubles; the first is the
    // radius divided by the aspect, 7 / 1.5 for the third case.
    snprintf(numbers, sizeof numbers, "%d %d %d %d %d %.17g %.17g", c.layer[0], c.layer[1], c.layer[2], c.layer[3],
             c.channel, c.radius / c.aspect, c.radius);
    jobs.push_back({&src, "compound", numbers});
  }
  // Every layer bitmap the host handed to the module must have been given back by this point.
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << "case " << i << ": " << FirstDifference(ours[i], refs[i]);
}

TEST_F(SeparableFamily, CompoundWithoutLayerOrRadiusCopies) {
  Image src = TestPicture(30, 21, 2);
  // No layer at all, layer 0 ("none"), and radius 0 with a layer.
  EXPECT_EQ(RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 5}}}).px, src.px);
  Image layerImage = TestPicture(30, 21, 9, true);
  ZevBitmap* layer = ToBitmap(layerImage);
  TestHost_SetLayer(layer);
  EXPECT_EQ(RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 0}, {"Radius", 5}}}).px, src.px);
  // Radius 0 must copy the picture under both blur types.
  for (double type : {1.0, 2.0})
    EXPECT_EQ(RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 0}, {"Blur Type", type}}})
                  .px,
              src.px);
  // A layer pixel whose channel value is 0 leaves its pixel as it is: a
  // black layer under Luminance.
  uint8_t black[4] = {255, 0, 0, 0};
  ZevBitmap* flat = FlatLayer(30, 21, black);
  TestHost_SetLayer(flat);
  for (double type : {1.0, 2.0}) {
    Image out = RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 9}, {"Blur Type", type}}});
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 30; ++x) {
        const uint8_t* s = src.at(x, y);
        const uint8_t* o = out.at(x, y);
        ASSERT_EQ(o[0], s[0]);
        // Pixels with alpha 0 have only their alpha checked; every other pixel must keep all four
        // bytes.
        if (s[0] != 0) {
          ASSERT_EQ(std::memcmp(o, s, 4), 0) << x << "," << y;
        }
      }
  }
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(flat);
  FreeBitmapZev(layer);
}

TEST_F(SeparableFamily, CompoundGaussianIsTheWeightedMeanOfItsFootprint) {
  // A flat opaque layer under Alpha: every pixel has the same kernel, of
  // sigma radius; one pixel worked by hand from the kernel's taps.
  Image src = TestPicture(25, 19, 31);
  uint8_t white[4] = {255, 255, 255, 255};
  ZevBitmap* layer = FlatLayer(25, 19, white);
  TestHost_SetLayer(layer);
  const double sigma = 1.7;
  Image out = RunFrame(gModules("drimble"), src,
                       FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", sigma}, {"Channel", 5}, {"Blur Type", 2}}});
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
  const int r = 4;  // CeilIndex(2 x 1.7)
  std::vector<double> taps(2 * r + 1);
  double sum = 0;
  // Gaussian taps exp(-i² / (2σ²)) for i from -4 to 4, summed here and then scaled below so they
  // add up to 1.
  for (int i = -r; i <= r; ++i) sum += taps[i + r] = std::exp(-double(i * i) / (2 * sigma * sigma));
  for (double& t : taps) t /= sum;
  for (auto [px, py] : {std::pair{12, 9}, std::pair{1, 2}, std::pair{24, 18}}) {
    double sw = 0, swa = 0, swc[3] = {0, 0, 0};
    for (int y = py - r; y <= py + r; ++y)
      for (int x = px - r; x <= px + r; ++x) {
        // Taps beyond the picture are dropped and sw renormalises the rest, so the corner pixel
        // (24, 18) averages only the part of its footprint inside the picture.
        if (x < 0 || y < 0 || x >= 25 || y >= 19) continue;
        double w = taps[y - py + r] * taps[x - px + r];
        const uint8_t* p = src.at(x, y);
        sw += w;
        swa += w * p[0];
        // Colours are weighted by alpha as well, so the expected colour is the alpha-weighted mean
        // while alpha itself is the plain weighted mean.
        for (int c = 0; c < 3; ++c) swc[c] += w * p[0] * p[c + 1];
      }
    EXPECT_EQ(out.at(px, py)[0], int(swa / sw + 0.5)) << px << "," << py;
    // Where every alpha in the footprint is 0 the colour is expected to be 0; otherwise values
    // round half up.
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(out.at(px, py)[c + 1], swa == 0 ? 0 : int(swc[c] / swa + 0.5)) << px << "," << py << " " << c;
  }
}

TEST_F(SeparableFamily, CompoundGreyLayerHasNoHueOrSaturation) {
  // A grey layer: Hue and Saturation are 0, so the picture is unblurred.
  Image src = TestPicture(20, 14, 1, true);
  uint8_t grey[4] = {255, 140, 140, 140};
  ZevBitmap* layer = FlatLayer(20, 14, grey);
  TestHost_SetLayer(layer);
  // Radius 30 exceeds both sides of the 20 by 14 picture, so any blur at all would show in the
  // comparison.
  for (double channel : {6.0, 7.0})
    EXPECT_EQ(RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 30}, {"Channel", channel}}})
                  .px,
              src.px);
  // Value is not 0: it blurs.
  EXPECT_NE(RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 30}, {"Channel", 8}}}).px,
            src.px);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
}

// Blur type 3 must fail to render, and the layer bitmap must still be returned afterwards.
TEST_F(SeparableFamily, CompoundUnknownBlurTypeFails) {
  Image src = TestPicture(10, 10, 1);
  Image layerImage = TestPicture(10, 10, 2, true);
  ZevBitmap* layer = ToBitmap(layerImage);
  TestHost_SetLayer(layer);
  EffectInstance::Report report;
  RunFrame(gModules("drimble"), src, FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 3}, {"Blur Type", 3}}}, &report);
  EXPECT_GT(report.failedRenders, 0);
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
}

}  // namespace

namespace {

using namespace filter_test;

// A Gaussian radius of 2e5 on a 24 by 16 picture, far past both sides.
TEST_F(SeparableFamily, CompoundGaussianFarWiderThanTheAreaIsTheAreaMean) {
  // A kernel reaching far past the area weighs every pixel of it alike; it
  // costs no more than one as wide as the area.
  Image src = TestPicture(24, 16, 5);
  uint8_t white[4] = {255, 255, 255, 255};
  ZevBitmap* layer = FlatLayer(24, 16, white);
  TestHost_SetLayer(layer);
  Image out = RunFrame(gModules("drimble"), src,
                       FrameRun{"drimble", 0, {{"Layer", 1}, {"Radius", 2e5}, {"Channel", 5}, {"Blur Type", 2}}});
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
  double sa = 0, sc[3] = {0, 0, 0};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const uint8_t* p = src.at(x, y);
      sa += p[0];
      // Colour sums are weighted by alpha, matching the alpha-weighted colour average the other
      // Gaussian test works by hand.
      for (int c = 0; c < 3; ++c) sc[c] += double(p[0]) * p[c + 1];
    }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      // Every pixel should be the area's mean alpha and its alpha-weighted mean colour, within one
      // unit for rounding.
      EXPECT_NEAR(out.at(x, y)[0], sa / (24 * 16), 1.0) << x << "," << y;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(x, y)[c + 1], sc[c] / sa, 1.0);
    }
}

}  // namespace
