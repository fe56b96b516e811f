// Flip, Offset and Shift, and Resize, against numpy and OpenCV. Resize runs
// with the host capability that lets an effect change the output size.
#include <cmath>

#include "filter_test_support.h"

namespace {

using namespace filter_test;

// Shared by every test in the suite: loaded once in SetUpTestSuite, unloaded in TearDownTestSuite,
// and looked up by module name, as in gModules("flip").
Modules gModules;

class GeometryEffects : public ::testing::Test {
 protected:
  // An ASSERT in a static set-up ends only this function, so the error text from Load is streamed
  // to name the module that failed to load.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(gModules.Load({"flip", "offset", "resize"}, &error)) << error;
  }
  static void TearDownTestSuite() { gModules.Unload(); }
  void SetUp() override { blocks = LiveBlocksZev(); }
  // The live block count taken in SetUp must be back at the same value when a test ends, so any
  // block a render leaves allocated fails that test; the processor setting is set to 0 before the
  // count is read.
  void TearDown() override {
    SetProcessorsZev(0);
    EXPECT_EQ(LiveBlocksZev(), blocks);
  }
  long blocks = 0;
};

// %.17g prints enough digits for the reference script to read back the same double, e.g. -4.6 is
// written as -4.5999999999999996.
std::string Num(double v) {
  char b[64];
  snprintf(b, sizeof b, "%.17g", v);
  return b;
}

TEST_F(GeometryEffects, FlipEqualsNumpyFlip) {
  Image src = TestPicture(19, 12, 4);
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  // Four runs with h outer and v inner, so ours[0] has both flips off and ours[3] both on; each
  // job's text is "h v".
  for (int h = 0; h < 2; ++h)
    for (int v = 0; v < 2; ++v) {
      ours.push_back(RunFrame(gModules("flip"), src,
                              FrameRun{"flip", 0, {{"Flip Horizontal", double(h)}, {"Flip Vertical", double(v)}}}));
      jobs.push_back({&src, "flip", std::to_string(h) + " " + std::to_string(v)});
    }
  EXPECT_EQ(ours[0].px, src.px);  // both off: a copy
  std::vector<Image> refs;
  // The skip comes after our own renders, so the copy check above still runs without the reference
  // tools.
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(ours[i].px, refs[i].px) << i;
}

// This is mode index 1 of the offset module. The x shift goes in the first value and the y shift
// in values2. Undefined Areas takes 1 to 3 here; 4 is rejected further down.
FrameRun ShiftRun(double dx, double dy, int mode, bool invert = false) {
  FrameRun run{"offset", 1, {{"Shift Amount", dx}, {"Undefined Areas", double(mode)}, {"Invert", invert ? 1.0 : 0.0}}};
  run.values2["Shift Amount"] = dy;
  return run;
}

TEST_F(GeometryEffects, IntegerShiftsEqualNumpyInEveryMode) {
  Image src = TestPicture(29, 17, 12);
  // Besides zero and small shifts, {40, -3} and {-31, 20} move the picture by more than its 29 x
  // 17 size in at least one axis.
  const int shifts[][2] = {{-2, 0}, {3, 5}, {-7, -4}, {0, 0}, {40, -3}, {-31, 20}};
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (int mode = 1; mode <= 3; ++mode)
    for (const auto& s : shifts) {
      ours.push_back(RunFrame(gModules("offset"), src, ShiftRun(s[0], s[1], mode)));
      jobs.push_back({&src, "shift", std::to_string(s[0]) + " " + std::to_string(s[1]) + " " + std::to_string(mode)});
    }
  // Offset by the same amount from the area's centre, and Shift inverted.
  FrameRun offset{"offset", 0, {{"New Center", 14.5 + 3}, {"Undefined Areas", 2}}};
  // The centre of 29 x 17 is (14.5, 8.5), so a new centre of (17.5, 13.5) moves the picture by (3,
  // 5) and must match that shift's mode 2 reference.
  offset.values2["New Center"] = 8.5 + 5;
  ours.push_back(RunFrame(gModules("offset"), src, offset));
  jobs.push_back({&src, "shift", "3 5 2"});
  // Shifting (7, 4) with Invert on must equal a plain shift of (-7, -4) in mode 3.
  ours.push_back(RunFrame(gModules("offset"), src, ShiftRun(7, 4, 3, true)));
  jobs.push_back({&src, "shift", "-7 -4 3"});
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << jobs[i].numbers << ": " << FirstDifference(ours[i], refs[i]);
}

// Fractional shifts are compared byte for byte with the reference blend, not within a tolerance.
TEST_F(GeometryEffects, FractionalShiftsEqualANumpyBilinearBlend) {
  Image src = TestPicture(26, 19, 7);
  const double shifts[][2] = {{0.25, 0}, {-2.5, 1.75}, {3.125, -4.6}, {-0.01, -0.99}, {30.3, 2.2}};
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (int mode = 1; mode <= 3; ++mode)
    for (const auto& s : shifts) {
      ours.push_back(RunFrame(gModules("offset"), src, ShiftRun(s[0], s[1], mode)));
      jobs.push_back({&src, "bilinear", Num(s[0]) + " " + Num(s[1]) + " " + std::to_string(mode)});
    }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << jobs[i].numbers << ": " << FirstDifference(ours[i], refs[i]);
}

// Mode 0 with default values. Byte 0 is alpha: pixels with any alpha come through unchanged, and
// pixels with zero alpha come out all zero whatever their colour.
TEST_F(GeometryEffects, OffsetAtTheCentreReproducesTheOpaqueSource) {
  Image src = TestPicture(14, 9, 2);
  Image out = RunFrame(gModules("offset"), src, FrameRun{"offset", 0});
  for (int i = 0; i < 14 * 9; ++i) {
    const uint8_t* s = &src.px[i * 4];
    const uint8_t* o = &out.px[i * 4];
    if (s[0]) {
      EXPECT_EQ(std::memcmp(o, s, 4), 0) << i;
    } else {
      EXPECT_EQ(o[0] | o[1] | o[2] | o[3], 0) << i;  // no alpha: all zero
    }
  }
  // An unknown mode fails.
  EffectInstance::Report report;
  // Undefined Areas 4 lies past modes 1 to 3, so the render must be counted as failed in the
  // report.
  RunFrame(gModules("offset"), src, ShiftRun(1, 1, 4), &report);
  EXPECT_GT(report.failedRenders, 0);
}

TEST_F(GeometryEffects, ResizeShrinkIsWithinOneLevelOfOpenCvArea) {
  Image src = TestPicture(96, 60, 19, true);
  // The cases halve, third and quarter 96 x 60, then shrink along one axis only: 96 x 20 keeps the
  // width and 12 x 60 keeps the height.
  struct Case {
    int w, h;
  } cases[] = {{48, 30}, {32, 20}, {24, 15}, {96, 20}, {12, 60}};
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (const Case& c : cases) {
    FrameRun run{"resize", 0};
    run.caps = HOSTCAP_RESIZE;
    run.outWidth = c.w;
    run.outHeight = c.h;
    ours.push_back(RunFrame(gModules("resize"), src, run));
    // The output size travels with the job so that the reference renders at the same size.
    jobs.push_back({&src, "area", std::to_string(c.w) + " " + std::to_string(c.h), c.w, c.h});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i) {
    // Sizes are checked first so the byte loop cannot read past the shorter image.
    ASSERT_EQ(ours[i].px.size(), refs[i].px.size());
    int worst = 0;
    // Bytes promote to int, so the difference may be negative before abs; each byte may differ by
    // at most one level.
    for (size_t k = 0; k < refs[i].px.size(); ++k) worst = std::max(worst, std::abs(ours[i].px[k] - refs[i].px[k]));
    EXPECT_LE(worst, 1) << cases[i].w << "x" << cases[i].h;
  }
}

TEST_F(GeometryEffects, ResizeEnlargesSmoothlyAndDraftCopies) {
  // A two-pixel opaque row grown to 8: full quality runs from the first
  // colour to the second; draft copies each source pixel four times.
  Image src(2, 1);
  // Both ends are opaque. Channel 1 runs from 0 to 200 and channel 3 from 200 to 0, so a smooth
  // enlargement makes channel 1 non-decreasing from 0 at x = 0 to 200 at x = 7.
  uint8_t a[4] = {255, 0, 100, 200}, b[4] = {255, 200, 100, 0};
  std::memcpy(src.at(0, 0), a, 4);
  std::memcpy(src.at(1, 0), b, 4);
  FrameRun run{"resize", 0};
  run.caps = HOSTCAP_RESIZE;
  run.outWidth = 8;
  run.outHeight = 1;
  Image full = RunFrame(gModules("resize"), src, run);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(full.at(x, 0)[0], 255) << x;
  EXPECT_EQ(full.at(0, 0)[1], 0);
  for (int x = 1; x < 8; ++x) EXPECT_GE(full.at(x, 0)[1], full.at(x - 1, 0)[1]) << x;
  EXPECT_EQ(full.at(7, 0)[1], 200);
  // This is the same run with only the quality changed. Going from 2 to 8 is a factor of 4, so
  // output columns 0 to 3 copy a and columns 4 to 7 copy b.
  run.quality = EFFECT_QUALITY_DRAFT;
  Image draft = RunFrame(gModules("resize"), src, run);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(std::memcmp(draft.at(x, 0), x < 4 ? a : b, 4), 0) << x;
  // Draft shrink picks pixels from the source.
  Image wide = TestPicture(40, 6, 3, true);
  run.outWidth = 10;
  run.outHeight = 3;
  Image small = RunFrame(gModules("resize"), wide, run);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      bool found = false;
      for (int sy = 0; sy < 6 && !found; ++sy)
        for (int sx = 0; sx < 40 && !found; ++sx) found = std::memcmp(small.at(x, y), wide.at(sx, sy), 4) == 0;
      EXPECT_TRUE(found) << x << "," << y;
    }
}

TEST_F(GeometryEffects, CropAndTileEqualNumpy) {
  Image src = TestPicture(30, 22, 23);
  struct Case {
    const char* mode;
    int ow, oh;
    ZevRect rect;
    int ox, oy;
  } cases[] = {
      {"crop", 40, 30, {0, 0, 30, 22}, -5, -3}, {"crop", 20, 10, {4, 2, 20, 15}, 6, 5},
      {"tile", 70, 50, {0, 0, 30, 22}, 0, 0},   {"tile", 45, 33, {3, 4, 11, 7}, -4, 9},
  };
  std::vector<ReferenceJob> jobs;
  std::vector<Image> ours;
  for (const Case& c : cases) {
    // Method 2 is crop and 3 is tile. Each case also passes a source rectangle and a source
    // offset, which go into the job text in the same order.
    FrameRun run{"resize", 0, {{"Method", std::string(c.mode) == "crop" ? 2.0 : 3.0}}};
    run.caps = HOSTCAP_RESIZE;
    run.outWidth = c.ow;
    run.outHeight = c.oh;
    // The pointer refers into the cases array, which outlives each run.
    run.sourceRect = &c.rect;
    run.sourceOffsetX = c.ox;
    run.sourceOffsetY = c.oy;
    ours.push_back(RunFrame(gModules("resize"), src, run));
    char numbers[128];
    snprintf(numbers, sizeof numbers, "%d %d %d %d %d %d %d %d", c.ow, c.oh, c.rect.x, c.rect.y, c.rect.width,
             c.rect.height, c.ox, c.oy);
    jobs.push_back({&src, c.mode, numbers, c.ow, c.oh});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV and scipy is not installed";
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(ours[i].px, refs[i].px) << cases[i].mode << i << ": " << FirstDifference(ours[i], refs[i]);
}

TEST_F(GeometryEffects, ResizeBoundsSpanTheCorners) {
  struct Case {
    double x1, y1, x2, y2;
    ZevRect want;
  } cases[] = {
      {0, 0, 99, 49, {0, 0, 100, 50}},        // CeilIndex(99) = 100
      {10.5, 20.2, 3.7, 8.0, {3, 8, 8, 13}},  // corners in either order
      {5, 5, 5, 5, {5, 5, 1, 1}},             // 5 .. 6: the ends meet, the far one is raised
      {-2.5, -1, 4, 0, {-3, -2, 8, 2}},
  };
  for (const Case& c : cases) {
    // A fresh instance per case over a 100 x 50 area, so corners from one case never carry into
    // the next.
    EffectInstance fx(gModules("resize"), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 100, 50});
    double* p1 = fx.Value("Corner 1");
    double* p2 = fx.Value("Corner 2");
    // Value gives a corner's x and y as two adjacent doubles, which are written directly.
    p1[0] = c.x1, p1[1] = c.y1, p2[0] = c.x2, p2[1] = c.y2;
    EffectRecord* r = fx.record();
    // The bounds call returns 1 and leaves its result in outputRect. In the second case that
    // rectangle spans 3 to 11 across and 8 to 21 down, hence width 8 and height 13.
    EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
    EXPECT_EQ(r->outputRect.x, c.want.x);
    EXPECT_EQ(r->outputRect.y, c.want.y);
    EXPECT_EQ(r->outputRect.width, c.want.width) << c.x1 << " " << c.x2;
    EXPECT_EQ(r->outputRect.height, c.want.height);
  }
}

}  // namespace
