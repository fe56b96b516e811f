// Sharpen, Find Edges, Emboss, Median (with Dust and Scratches) and Oil
// Paint. The median is checked against OpenCV away from the edges and by a
// hand fixture at them, the oil paint against scipy's generic_filter.
#include <algorithm>
#include <array>
#include <cmath>

#include "filter_test_support.h"

namespace {

using namespace filter_test;

Modules gModules;

class NeighbourhoodFilters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(gModules.Load({"sharpen", "ridgel", "emboss", "median", "gessora"}, &error)) << error;
  }
  static void TearDownTestSuite() { gModules.Unload(); }
  void SetUp() override { blocks = LiveBlocksZev(); }
  void TearDown() override {
    SetProcessorsZev(0);
    EXPECT_EQ(LiveBlocksZev(), blocks);
  }
  long blocks = 0;
};

Image Bytes(int w, int h, const std::vector<std::array<int, 4>>& px) {
  Image im(w, h);
  for (size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 4; ++c) im.px[i * 4 + c] = uint8_t(px[i][c]);
  return im;
}

TEST_F(NeighbourhoodFilters, SharpenBoostsByTheLaplacianWithRepeatedEdges) {
  Image src = TestPicture(9, 7, 5);
  EXPECT_EQ(RunFrame(gModules("sharpen"), src, FrameRun{"sharpen"}).px, src.px);  // amount 0 copies
  const double amount = 0.35;
  Image out = RunFrame(gModules("sharpen"), src, FrameRun{"sharpen", 0, {{"Amount", amount}}});
  auto at = [&](int x, int y, int c) {
    x = x < 0 ? 0 : x > 8 ? 8 : x;
    y = y < 0 ? 0 : y > 6 ? 6 : y;
    return int(src.at(x, y)[c]);
  };
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(out.at(x, y)[0], src.at(x, y)[0]);
      for (int c = 1; c < 4; ++c) {
        int n = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            if (i || j) n += at(x + i, y + j, c);
        double v = at(x, y, c) + amount * (8 * at(x, y, c) - n) + 0.5;
        int want = v < 0 ? 0 : v > 255 ? 255 : int(v);
        EXPECT_EQ(out.at(x, y)[c], want) << x << "," << y << " " << c;
      }
    }
}

TEST_F(NeighbourhoodFilters, FindEdgesOnAFlatAreaAndAStep) {
  Image flat(12, 8);
  for (int i = 0; i < 12 * 8; ++i) flat.px[i * 4] = 200, flat.px[i * 4 + 1] = 90, flat.px[i * 4 + 2] = 4;
  Image black = RunFrame(gModules("ridgel"), flat, FrameRun{"ridgel"});
  Image white = RunFrame(gModules("ridgel"), flat, FrameRun{"ridgel", 0, {{"Invert", 1}}});
  for (int i = 0; i < 12 * 8; ++i) {
    EXPECT_EQ(black.px[i * 4], 200);
    for (int c = 1; c < 4; ++c) {
      EXPECT_EQ(black.px[i * 4 + c], 0);
      EXPECT_EQ(white.px[i * 4 + c], 255);
    }
  }
  // A vertical step of 30 in red between columns 4 and 5: column 4 sees it
  // to its right, 5 times over; with aspect 2 the horizontal difference is
  // halved (30 / 2 = 15); going down it is negative and rounds toward 0.
  Image step = flat;
  for (int y = 0; y < 8; ++y)
    for (int x = 5; x < 12; ++x) step.at(x, y)[1] = 120;
  Image e = RunFrame(gModules("ridgel"), step, FrameRun{"ridgel"});
  EXPECT_EQ(e.at(4, 3)[1], 150);
  EXPECT_EQ(e.at(5, 3)[1], 0);
  FrameRun wide{"ridgel"};
  wide.aspect = 2.0;
  EXPECT_EQ(RunFrame(gModules("ridgel"), step, wide).at(4, 3)[1], 75);
  Image down = flat;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) down.at(x, y)[1] = uint8_t(200 - 3 * x);
  // r - c = -3: trunc(-3 + 0.5) = -2, so 10.
  EXPECT_EQ(RunFrame(gModules("ridgel"), down, FrameRun{"ridgel"}).at(3, 3)[1], 10);
}

TEST_F(NeighbourhoodFilters, EmbossWithRadiusZeroIsFlatGreyOrThePicture) {
  Image src = TestPicture(15, 11, 9);
  Image grey = RunFrame(gModules("emboss"), src, FrameRun{"emboss", 1, {{"Radius", 0}}});
  for (int i = 0; i < 15 * 11; ++i) {
    EXPECT_EQ(grey.px[i * 4], src.px[i * 4]);
    for (int c = 1; c < 4; ++c) EXPECT_EQ(grey.px[i * 4 + c], 128);
  }
  EXPECT_EQ(RunFrame(gModules("emboss"), src, FrameRun{"emboss", 0, {{"Radius", 0}, {"Amount", 1}}}).px, src.px);
  // Color Emboss by default (amount 0) changes nothing either.
  EXPECT_EQ(RunFrame(gModules("emboss"), src, FrameRun{"emboss", 0}).px, src.px);
}

TEST_F(NeighbourhoodFilters, EmbossSamplesTowardAndAwayFromTheLight) {
  // Light source 0: dx = 0, dy = radius; with radius 1 the two samples are
  // the pixels just below and just above, k = 5.
  Image src(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = src.at(x, y);
      p[0] = 255;
      p[1] = uint8_t(100 + 4 * y);
      p[2] = uint8_t(10 * x);
      p[3] = 7;
    }
  Image out = RunFrame(gModules("emboss"), src, FrameRun{"emboss", 1, {{"Radius", 1}}});
  EXPECT_EQ(out.at(2, 2)[1], 128 + 5 * 8);
  EXPECT_EQ(out.at(2, 0)[1], 128 + 5 * 4);  // the row above is held to the area
  EXPECT_EQ(out.at(2, 2)[2], 128);
  // Half a pixel: the blend of two rows, weighted by alpha.
  Image half = RunFrame(gModules("emboss"), src, FrameRun{"emboss", 1, {{"Radius", 0.5}}});
  // dy = 0.5: s1 = mean of rows 2 and 3 = 110, s2 = rows 1 and 2 = 106; k = 10.
  EXPECT_EQ(half.at(2, 2)[1], 128 + 40);
}

TEST_F(NeighbourhoodFilters, MedianEqualsOpenCvAwayFromTheEdges) {
  Image src = TestPicture(57, 41, 17);
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  const int radii[] = {1, 2, 3, 6};
  for (int r : radii) {
    ours.push_back(RunFrame(gModules("median"), src, FrameRun{"median", 0, {{"radius", double(r)}}}));
    jobs.push_back({&src, "median", std::to_string(r)});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i) {
    const int r = radii[i];
    for (int y = r; y < 41 - r; ++y)
      for (int x = r; x < 57 - r; ++x)
        ASSERT_EQ(std::memcmp(ours[i].at(x, y), refs[i].at(x, y), 4), 0) << "radius " << r << " at " << x << "," << y;
  }
}

TEST_F(NeighbourhoodFilters, MedianEdgesShrinkTheWindowAndFollowThePreviousResult) {
  // One row of three with radius 1: windows of 2, 3 and 2 pixels. An even
  // window takes the upper middle value after a result up to 128, the lower
  // one after a larger result; the previous result runs on across channels.
  Image src = Bytes(3, 1, {{10, 0, 255, 60}, {200, 100, 0, 70}, {250, 50, 0, 80}});
  Image out = RunFrame(gModules("median"), src, FrameRun{"median", 0, {{"radius", 1}}});
  Image want = Bytes(3, 1, {{200, 0, 255, 70}, {200, 50, 0, 70}, {200, 100, 0, 80}});
  EXPECT_EQ(out.px, want.px) << FirstDifference(out, want);
}

// The plain median: per band (strips of the driver's height), channels,
// rows and pixels in that order, each window gathered and the rank picked
// by the direction rule from the previous result.
Image PlainMedian(const Image& src, int rx, int ry) {
  Image out = src;
  const int strip = TestHost_StripHeight(src.width);
  for (int b0 = 0; b0 < src.height; b0 += strip) {
    int previous = 0;
    for (int c = 0; c < 4; ++c)
      for (int y = b0; y < std::min(src.height, b0 + strip); ++y)
        for (int x = 0; x < src.width; ++x) {
          std::vector<int> v;
          for (int j = std::max(0, y - ry); j <= std::min(src.height - 1, y + ry); ++j)
            for (int i = std::max(0, x - rx); i <= std::min(src.width - 1, x + rx); ++i) v.push_back(src.at(i, j)[c]);
          std::sort(v.begin(), v.end());
          const int n = int(v.size());
          previous = previous <= 128 ? v[n / 2] : v[n - n / 2 - 1];
          out.at(x, y)[c] = uint8_t(previous);
        }
  }
  return out;
}

TEST_F(NeighbourhoodFilters, MedianEqualsThePlainFormEverywhere) {
  // Radius 2 on areas at least 20 wide takes the sorting network inside and
  // the plain form at the edges; other sizes and radii the histogram.
  struct Case {
    int w, h;
    double radius, aspect;
    int rx, ry;
  } cases[] = {{45, 31, 2, 1, 2, 2},  {20, 9, 2, 1, 2, 2}, {19, 9, 2, 1, 2, 2},
               {33, 25, 1, 1, 1, 1},  {41, 22, 3, 2, 2, 3}, {700, 26, 2, 1, 2, 2}};
  for (const Case& c : cases) {
    Image src = TestPicture(c.w, c.h, uint32_t(c.w * 7 + c.h));
    FrameRun run{"median", 0, {{"radius", c.radius}}};
    run.aspect = c.aspect;
    Image ours = RunFrame(gModules("median"), src, run);
    Image plain = PlainMedian(src, c.rx, c.ry);
    EXPECT_EQ(ours.px, plain.px) << c.w << "x" << c.h << " r " << c.radius << ": " << FirstDifference(ours, plain);
  }
}

TEST_F(NeighbourhoodFilters, MedianWindowWiderThanTheArea) {
  // A reach past the area's width: the window holds exactly the area's
  // columns. On one column and on three, every pixel gets the median of all.
  Image column = Bytes(1, 3, {{9, 5, 1, 200}, {9, 9, 2, 100}, {9, 7, 3, 150}});
  Image out = RunFrame(gModules("median"), column, FrameRun{"median", 0, {{"radius", 4}}});
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(out.at(0, y)[0], 9);
    EXPECT_EQ(out.at(0, y)[1], 7);
    EXPECT_EQ(out.at(0, y)[2], 2);
    EXPECT_EQ(out.at(0, y)[3], 150);
  }
  Image row = Bytes(3, 1, {{9, 5, 1, 200}, {9, 9, 2, 100}, {9, 7, 3, 150}});
  out = RunFrame(gModules("median"), row, FrameRun{"median", 0, {{"radius", 16}}});
  for (int x = 0; x < 3; ++x) EXPECT_EQ(out.at(x, 0)[1], 7) << x;
  // Oil paint with the same reach takes the mode of all.
  Image ties = Bytes(3, 1, {{9, 5, 4, 200}, {9, 5, 2, 100}, {9, 7, 4, 100}});
  out = RunFrame(gModules("gessora"), ties, FrameRun{"gessora", 0, {{"Radius", 30}}});
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(out.at(x, 0)[1], 5);
    EXPECT_EQ(out.at(x, 0)[2], 4);
    EXPECT_EQ(out.at(x, 0)[3], 100);
  }
}

TEST_F(NeighbourhoodFilters, MedianRadiusZeroAndToleranceKeepTheSource) {
  Image src = TestPicture(21, 13, 3);
  EXPECT_EQ(RunFrame(gModules("median"), src, FrameRun{"median", 0}).px, src.px);
  EXPECT_EQ(RunFrame(gModules("gessora"), src, FrameRun{"gessora", 0}).px, src.px);
  // Dust and Scratches: pixels the median moved by at most the tolerance in
  // every channel keep the source; the others keep the median.
  Image med = RunFrame(gModules("median"), src, FrameRun{"median", 0, {{"radius", 2}}});
  Image dust = RunFrame(gModules("median"), src, FrameRun{"median", 1, {{"radius", 2}, {"tolerance", 40}}});
  int kept = 0, moved = 0;
  for (int i = 0; i < 21 * 13; ++i) {
    int d = 0;
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(med.px[i * 4 + c]) - int(src.px[i * 4 + c])));
    const uint8_t* want = d <= 40 ? &src.px[i * 4] : &med.px[i * 4];
    EXPECT_EQ(std::memcmp(&dust.px[i * 4], want, 4), 0) << i;
    (d <= 40 ? kept : moved)++;
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(moved, 0);
}

TEST_F(NeighbourhoodFilters, OilPaintEqualsScipyGenericFilter) {
  Image src = TestPicture(31, 23, 41);
  // Fewer distinct values make real modes.
  for (uint8_t& b : src.px) b = uint8_t(b / 37 * 37);
  struct Case {
    double radius, aspect;
    int rx, ry;
  } cases[] = {{1, 1, 1, 1}, {2, 1, 2, 2}, {3, 2, 2, 3}, {0, 1, 0, 0}};
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (const Case& c : cases) {
    FrameRun run{"gessora", 0, {{"Radius", c.radius}}};
    run.aspect = c.aspect;
    ours.push_back(RunFrame(gModules("gessora"), src, run));
    jobs.push_back({&src, "oil", std::to_string(c.rx) + " " + std::to_string(c.ry)});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << "radius " << cases[i].radius << ": " << FirstDifference(ours[i], refs[i]);
}

}  // namespace
