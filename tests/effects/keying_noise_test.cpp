// The Linear Keyer, Leave Color and Add Noise modules loaded from their
// .tfx files, driven through the test host and checked against numpy
// evaluations of the same formulas (HSV checked against colorsys there).
#include <cmath>
#include <limits>

#include "jitter_permutation.h"
#include "pixel_effect_support.h"

namespace {

using namespace pixel_effects;

// Empty fixture: every test here gets only the setup and teardown of PixelEffectTest.
class KeyingNoise : public PixelEffectTest {};

// Pairs one module run with the mode name and number string sent to the Python reference, so a
// single list of cases drives both sides of the comparison.
struct ReferenceCase {
  EffectRun run;
  std::string mode;
  std::string numbers;
};

// Runs every case through the module first, then asks Reference for all expected images in one
// call; results, jobs and refs line up by index, so the order of the cases is what matches each
// output to its reference.
void CheckAgainstReference(const Image& src, const std::vector<ReferenceCase>& cases) {
  std::vector<Image> results;
  std::vector<ReferenceJob> jobs;
  for (const ReferenceCase& c : cases) {
    results.push_back(RunEffect(src, c.run));
    // Each job keeps the address of src, which stays valid because the caller's image outlives
    // this function.
    jobs.push_back({&src, c.mode, c.numbers});
  }
  std::vector<Expected> refs;
  // A missing Python setup skips the test instead of failing it; by then the module runs above
  // have already happened.
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with numpy and OpenCV is not installed";
  // Each case is checked on its own, and a failure prints the mode and numbers that identify it.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(MatchesReference(results[i], refs[i])) << cases[i].mode << " " << cases[i].numbers;
}

// Builds a Keyer case; key needs at least three entries, since its first three are copied into the
// reference numbers ahead of tolerance, cleanup and spill.
ReferenceCase Keyer(std::vector<double> key, double tolerance, double cleanup, double spill) {
  return {{"Keyer",
           0,
           {{"Key Color", key}, {"Tolerance", {tolerance}}, {"Cleanup", {cleanup}}, {"Spill Removal", {spill}}}},
          "keyer",
          Numbers({key[0], key[1], key[2], tolerance, cleanup, spill})};
}

// Same shape as Keyer, for the mirelle module: colour, tolerance, feather and method, in that
// order, on both sides.
ReferenceCase Leave(std::vector<double> colour, double tolerance, double feather, double method) {
  return {{"mirelle",
           0,
           {{"Color", colour}, {"Tolerance", {tolerance}}, {"Feather amount", {feather}}, {"Method", {method}}}},
          "leave",
          Numbers({colour[0], colour[1], colour[2], tolerance, feather, method})};
}

// The noise case carries only three numbers: amount, monochrome and type.
ReferenceCase Noise(double amount, double monochrome, double type) {
  return {{"speckor", 0, {{"Amount", {amount}}, {"Monochrome", {monochrome}}, {"Type", {type}}}},
          "noise",
          Numbers({amount, monochrome, type})};
}

// Cases run from a pure blue key at tolerance 0 to a mid-grey key, with cleanup and spill varied
// between 0 and 1.
TEST_F(KeyingNoise, KeyerMatchesNumpy) {
  Image src = ColourPicture();
  CheckAgainstReference(src, {
                                 Keyer({0, 0, 1}, 0, 0, 1),
                                 Keyer({0, 0, 1}, 0.3, 0, 1),
                                 Keyer({0.1, 0.85, 0.2}, 0.45, 0.5, 0.8),
                                 Keyer({0.9, 0.2, 0.1}, 0.25, 1, 1),
                                 Keyer({0.2, 0.3, 0.9}, 0.05, 0.2, 1),
                                 Keyer({1, 1, 0}, 0.6, 0, 0.3),
                                 Keyer({0.5, 0.5, 0.5}, 0.35, 0, 1),
                             });
}

// Both methods are covered, including tolerance and feather both 0 under method 2, and a black key
// at tolerance 1.
TEST_F(KeyingNoise, LeaveColorMatchesNumpy) {
  Image src = ColourPicture();
  CheckAgainstReference(src, {
                                 Leave({0, 0, 0}, 1, 0, 1),
                                 Leave({0.8, 0.1, 0.1}, 0.2, 0, 1),
                                 Leave({0.8, 0.1, 0.1}, 0.15, 0.25, 1),
                                 Leave({0.1, 0.6, 0.9}, 0.1, 0.3, 2),
                                 Leave({0.1, 0.6, 0.9}, 0.0, 0.0, 2),
                                 Leave({1, 1, 1}, 0.3, 0.4, 2),
                             });
}

// Amounts run from 0, through values just either side of 37.5, up to 999 and 32768, crossed with
// the monochrome flag and both types.
TEST_F(KeyingNoise, AddNoiseMatchesNumpy) {
  Image src = ColourPicture();
  CheckAgainstReference(src, {
                                 Noise(0, 0, 1),
                                 Noise(0, 1, 2),
                                 Noise(1, 0, 1),
                                 Noise(37.4, 0, 1),
                                 Noise(37.5, 0, 2),
                                 Noise(12, 1, 1),
                                 Noise(80, 1, 2),
                                 Noise(999, 0, 1),
                                 Noise(999, 1, 2),
                                 Noise(32768, 0, 1),
                             });
}

TEST_F(KeyingNoise, KeyerTakesOutOnlyTheExactKeyAtToleranceZero) {
  Image src = Blank(3, 1);
  // Three pixels in alpha, red, green, blue order: opaque pure blue, opaque red with a blue of 1,
  // and a partly transparent colour.
  const uint8_t px[] = {255, 0, 0, 255, 255, 0, 1, 255, 200, 30, 60, 90};
  std::memcpy(src.px.data(), px, sizeof px);
  // No parameters are set, so this runs at the module defaults, which the test expects to key on
  // the first pixel's colour at tolerance 0.
  Image out = RunEffect(src, {"Keyer"});
  EXPECT_EQ(out.at(0, 0)[0], 0);    // exactly the key: fully transparent
  const double a = 1e-7;
  // Blue is expected as if unpremultiplied by an alpha of 1e-7 instead of 0: in exact arithmetic
  // (255 - 255(1 - a)) / a is 255, and double rounding can make the truncated result 254, which
  // the next check allows.
  EXPECT_EQ(out.at(0, 0)[3], int((255 - 255 * (1 - a)) / a));  // unpremultiplied by 1e-7
  EXPECT_GE(out.at(0, 0)[3], 254);
  EXPECT_EQ(out.at(1, 0)[0], 255);  // next to it: kept
  // The partly transparent pixel, far from the key, keeps all four bytes.
  EXPECT_EQ(std::memcmp(out.at(2, 0), src.at(2, 0), 4), 0);
}

TEST_F(KeyingNoise, LeaveColorEdges) {
  Image src = ColourPicture();
  // Tolerance 1 in RGB reaches over the whole cube: nothing changes.
  EXPECT_EQ(RunEffect(src, {"mirelle"}).px, src.px);
  // Feather 0: everything outside the tolerance turns fully grey.
  Image out = RunEffect(src, {"mirelle", 0, {{"Color", {1, 0, 0}}, {"Tolerance", {0.1}}}});
  // Steps four bytes per pixel; alpha is asserted unchanged everywhere, colour only where the
  // distance test below holds.
  for (size_t i = 0; i < src.px.size(); i += 4) {
    const uint8_t* s = &src.px[i];
    const uint8_t* o = &out.px[i];
    ASSERT_EQ(o[0], s[0]);
    // Distance from the key (1, 0, 0) in the unit RGB cube, taken from the red, green and blue
    // bytes at offsets 1 to 3.
    double dr = s[1] / 255.0 - 1, dg = s[2] / 255.0, db = s[3] / 255.0;
    // Compares squared distances; the 0.0002 margin leaves pixels right at the edge of the
    // tolerance unchecked, so rounding there cannot fail the test.
    if (dr * dr + dg * dg + db * db > 0.1732050807569 * 0.1732050807569 + 0.0002) {
      // Fully grey means red, green and blue are equal.
      ASSERT_EQ(o[1], o[2]);
      ASSERT_EQ(o[2], o[3]);
    }
  }
}

TEST_F(KeyingNoise, NoiseDependsOnlyOnPosition) {
  Image src = ColourPicture();
  const EffectRun runs[] = {
      {"speckor", 0, {{"Amount", {60}}}},
      {"speckor", 0, {{"Amount", {60}}, {"Type", {2}}, {"Monochrome", {1}}}},
  };
  for (const EffectRun& run : runs) {
    Image first = RunEffect(src, run);
    // Amount 60 must change the picture, or the equality checks below would pass without any
    // noise.
    EXPECT_NE(first.px, src.px);
    // Another frame of the same instance settings: the same grain.
    EXPECT_EQ(RunEffect(src, run).px, first.px);
    // A masked frame renders only part of the picture, in bands that start
    // elsewhere: each pixel still gets the noise of its position.
    ZevBitmap* mask = AllocBitmapZev(src.width, src.height, 8);
    ASSERT_NE(mask, nullptr);
    // Marks the rectangle x 33 to 189, y 7 to 20 at full value in the 8-bit mask.
    for (int y = 7; y < 21; ++y)
      for (int x = 33; x < 190; ++x) *ZevPixel(mask, x, y) = 255;
    EffectRun masked = run;
    masked.mask = mask;
    // The output starts as a copy of src, so pixels outside the mask can be compared to the source
    // byte for byte.
    masked.prefill = &src;
    Image part = RunEffect(src, masked);
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) {
        // Inside the rectangle a pixel must equal the unmasked render at the same position;
        // outside it, the pixel must still be the source.
        bool inside = x >= 33 && x < 190 && y >= 7 && y < 21;
        ASSERT_EQ(std::memcmp(part.at(x, y), (inside ? first : src).at(x, y), 4), 0) << x << "," << y;
      }
    FreeBitmapZev(mask);
  }
}

// The grain hashes through the motion blurs' jitter permutation: the noise
// of every position of a flat grey picture is the one that table gives.
TEST_F(KeyingNoise, NoiseHashesThroughTheMotionBlursPermutation) {
  // Masks any index to 0 to 255, so negative arguments wrap too: -1 & 255 is 255.
  auto p = [](int64_t i) { return int64_t(JitterPermutation[i & 255]); };
  // With c at 60, c >> 1 below is 30.
  const int64_t c = 2 * 30;  // amount 30
  auto noise = [&](int64_t a, int64_t b) {
    const int64_t hash = p(a + p(b - 31) + 4) ^ (p(a + p(b - 31)) << 6);
    // Scales the hash by c, drops 14 bits, then centres the result: a hash of 8192 gives (60 ×
    // 8192) >> 14 = 30, minus 30, so that channel is unchanged.
    return ((c * hash) >> 14) - (c >> 1);
  };
  // Opaque flat grey of 128; a width of 256 makes x pass every table index along a row.
  Image src = effect_test::Flat(256, 64, 255, 128, 128, 128);
  Image out = RunEffect(src, {"speckor", 0, {{"Amount", {30}}}});
  for (int64_t y = 0; y < src.height; ++y)
    for (int64_t x = 0; x < src.width; ++x) {
      const uint8_t* o = out.at(int(x), int(y));
      // Red, green and blue each feed different position terms into noise, so the channels get
      // separate grain; no clamp is applied, so a match also needs the module's result to stay
      // unclamped here.
      const int64_t want[3] = {128 + noise(p(x + p(y)), x * y), 128 + noise(x ^ y, y),
                               128 + noise(29 * x - 29 * y, (8 * x) ^ y)};
      // Offset by one to skip the alpha byte.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(o[k + 1], want[k]) << x << "," << y << " channel " << k;
    }
}

TEST_F(KeyingNoise, HostileParametersStayInsideTheBytes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Image src = ColourPicture();
  // Each value goes into every parameter of all three modules: NaN, both infinities, and numbers
  // far outside any sensible range.
  for (double v : {nan, inf, -inf, -1e300, 1e300, -7.0, 3e9}) {
    const EffectRun runs[] = {
        {"Keyer", 0, {{"Key Color", {v, 0, v}}, {"Tolerance", {v}}, {"Cleanup", {v}}, {"Spill Removal", {v}}}},
        {"mirelle", 0, {{"Color", {v, v, 0}}, {"Tolerance", {v}}, {"Feather amount", {v}}, {"Method", {v}}}},
        {"speckor", 0, {{"Amount", {v}}, {"Monochrome", {v}}, {"Type", {v}}}},
        {"speckor", 0, {{"Amount", {v}}, {"Type", {2}}}},
    };
    for (const EffectRun& run : runs) {
      Image out = RunEffect(src, run);
      // The Keyer only has to finish, since keying changes alpha; the other two modules must keep
      // every alpha byte of the source.
      if (run.module != "Keyer") {
        for (size_t i = 0; i < src.px.size(); i += 4) ASSERT_EQ(out.px[i], src.px[i]) << run.module;
      }
    }
  }
}

}  // namespace
