// The camera blur module (tarvello) through the module test host: its
// three entries, their parameters, the Dolly and Pan blurs against a numpy
// reference, the Roll Blur's edges, the plain copy below the amount's
// threshold and the output rectangle's growth.
#include <cmath>
#include <limits>

#include "jitter_permutation.h"
#include "module_test_support.h"

namespace {

using namespace module_test;

// Runs the camera blur module's Dolly, Roll and Pan entries through EffectInstance and the
// RunFrame helper from module_test_support. Each test builds an instance with an entry index and a
// host capability word, sets parameters by name, and reads either the rendered pixels or the
// record's outputRect after EFFECT_BOUNDS. The numpy test gathers every case into one job list and
// calls the reference script once. SetProcessorsZev changes a process-wide worker count, and the
// last test leaves it at 8.
class CameraBlur : public ModuleTest {};

// Entry indices in registration order; the names checked in the first test are Dolly, Roll, Pan at
// 0, 1, 2.
enum { DOLLY = 0, ROLL = 1, PAN = 2 };

TEST_F(CameraBlur, RegistrationWhateverTheCapabilities) {
  // No capabilities and every capability bit must both give the same three registrations, so
  // capability bits never add or drop an entry.
  for (uint32_t caps : {0u, 0xFFFFFFFFu}) {
    std::vector<int32_t> asked;
    std::vector<RegisteredEffect> r = TestHost_Register(Module("tarvello"), caps, &asked);
    ASSERT_EQ(r.size(), 3u);
    // asked must gain one element per registered entry.
    EXPECT_EQ(asked.size(), 3u);
    const char* names[] = {"Dolly Blur...", "Roll Blur...", "Pan Blur..."};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r[i].name, names[i]);
      EXPECT_EQ(r[i].category, "Blur/Sharpen");
      EXPECT_EQ(r[i].versionMajor, 1);
      EXPECT_EQ(r[i].versionMinor, 0);
    }
  }
  EffectRecord rec{};
  EffectHostTable host{};
  rec.host = &host;
  // Entry 3 is one past Pan, so describing it must answer 0; the zeroed host table shows it is
  // refused before any host call is needed.
  rec.entryIndex = 3;
  EXPECT_EQ(Module("tarvello")(&rec, EFFECT_DESCRIBE), 0);
}

TEST_F(CameraBlur, ParametersPerEntry) {
  struct Case {
    int entry;
    uint32_t caps;
    std::vector<std::string> names;
  } cases[] = {
      {DOLLY, 0, {"Preview", "Amount", "Center", "Quality"}},
      {ROLL, HOSTCAP_RESIZE, {"Preview", "Amount", "Center", "Quality", "Resize Image"}},
      {PAN, 0, {"Preview", "Amount", "Angle", "Quality"}},
      {PAN, 0xFFFFFFFFu, {"Preview", "Amount", "Angle", "Quality", "Resize Image"}},
  };
  // The 30x20 source at (4,6) lets the default Center be checked as the rectangle's middle: x 4 +
  // 30/2 = 19, y 6 + 20/2 = 16.
  for (const Case& c : cases) {
    EffectInstance fx(Module("tarvello"), c.entry, c.caps, ZevRect{4, 6, 30, 20});
    ASSERT_EQ(fx.initAnswer(), 1);
    EXPECT_EQ(Names(fx), c.names) << c.entry;
    EXPECT_STREQ(fx.record()->passPath, "ch");
    EXPECT_EQ(fx.record()->weight, 1.0);
    EXPECT_EQ(fx.record()->moduleFlags, 0u);
    EXPECT_EQ(*fx.Value("Amount"), 0.0);
    EXPECT_EQ(*fx.Value("Quality"), 0.0);
    const TestParameter* amount = Parameter(fx, "Amount");
    // Pan's Amount is a ranged number capped at 64 with an Angle; Dolly and Roll use a percent
    // Amount and a Center pair.
    if (c.entry == PAN) {
      EXPECT_EQ(amount->type, EPT_RANGED_NUMBER);
      EXPECT_EQ(Tags(amount).at(PTAG_MAX), 64u);
      EXPECT_EQ(Parameter(fx, "Angle")->type, EPT_ANGLE);
    } else {
      EXPECT_EQ(amount->type, EPT_PERCENT);
      const double* centre = fx.Value("Center");
      EXPECT_EQ(centre[0], 4 + 15.0);  // the source rectangle's centre
      EXPECT_EQ(centre[1], 6 + 10.0);
      // The PTAG_VALUE2 tag holds the address of the second double of Center's value, so the y
      // coordinate lives in the same storage as x.
      EXPECT_EQ(Tags(Parameter(fx, "Center")).at(PTAG_VALUE2), uintptr_t(centre + 1));
    }
  }
}

TEST_F(CameraBlur, SmallAmountCopies) {
  Image src = TestPicture(33, 21, 2);
  Image prefill = TestPicture(33, 21, 3);
  // Zero, a tiny positive value, a negative value and NaN must all give the source back byte for
  // byte; the prefill differs from the source, so an untouched destination would fail.
  for (int entry : {DOLLY, ROLL, PAN})
    for (double amount : {0.0, 0.00009, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
      FxRun run{"tarvello", entry, 0, {{"Amount", amount}, {"Quality", 1}}};
      run.prefill = &prefill;
      EXPECT_EQ(RunFrame(src, run).px, src.px) << entry << " " << amount;
    }
}

TEST_F(CameraBlur, DollyAndPanMatchNumpy) {
  struct Case {
    int entry;
    int w, h;
    double amount, quality, angleOrCx, cy;
    int32_t quality2;
  } cases[] = {
      {DOLLY, 48, 36, 0.3, 1.0, 20, 12, EFFECT_QUALITY_FULL},
      {DOLLY, 40, 30, 0.8, 0.0, 40, -5, EFFECT_QUALITY_FULL},
      {DOLLY, 31, 29, 0.5, 0.4, 15.5, 14.5, EFFECT_QUALITY_FULL},
      {PAN, 48, 36, 12.0, 1.0, 0.6, 0, EFFECT_QUALITY_FULL},
      {PAN, 48, 36, 30.0, 0.5, 2.0, 0, EFFECT_QUALITY_DRAFT},
      {PAN, 37, 23, 7.0, 0.0, -1.1, 0, EFFECT_QUALITY_FULL},
      {PAN, 37, 23, 64.0, 1.0, M_PI / 2, 0, EFFECT_QUALITY_FULL},
  };
  // Source pixels are keyed in<i>, expected outputs out<i>, and each case adds one job line; a
  // single reference run then fills every output.
  TempDir dir;
  std::map<std::string, std::vector<uint8_t>> inputs, outputs;
  std::string jobs;
  std::vector<Image> results;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Image src = TestPicture(c.w, c.h, uint32_t(40 + i));
    FxRun run{"tarvello", c.entry, 0, {{"Amount", c.amount}, {"Quality", c.quality}}};
    if (c.entry == PAN) {
      run.values["Angle"] = c.angleOrCx;
    } else {
      run.setup = [c](EffectInstance& fx) {
        fx.Value("Center")[0] = c.angleOrCx;
        fx.Value("Center")[1] = c.cy;
      };
    }
    run.quality = c.quality2;
    results.push_back(RunFrame(src, run));
    EXPECT_NE(results.back().px, src.px) << i;
    std::string n = std::to_string(i);
    inputs["in" + n] = src.px;
    outputs["out" + n] = {};
    // Each line becomes mode, input, width, height, output, then the numbers; case 4 gives "pan
    // in4 48 36 out4 30 0.5 2 0", where the last 0 marks draft quality. Dolly lines carry the
    // centre instead.
    char numbers[160];
    if (c.entry == PAN)
      snprintf(numbers, sizeof numbers, "pan %.17g %.17g %.17g %d", c.amount, c.quality, c.angleOrCx,
               c.quality2 == EFFECT_QUALITY_DRAFT ? 0 : 1);
    else
      snprintf(numbers, sizeof numbers, "dolly %.17g %.17g %.17g %.17g", c.amount, c.quality, c.angleOrCx, c.cy);
    std::string line = numbers;
    std::string mode = line.substr(0, line.find(' '));
    jobs += mode + " in" + n + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " out" + n +
            line.substr(mode.size()) + "\n";
  }
  // A failed reference run skips the test instead of failing it.
  if (!RunReference("camera_blur_reference.py", jobs, inputs, &outputs, dir)) GTEST_SKIP() << "numpy is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<uint8_t>& ref = outputs["out" + std::to_string(i)];
    ASSERT_EQ(ref.size(), results[i].px.size());
    // Pixels are compared four bytes at a time so a failure names the pixel's column and row.
    for (size_t k = 0; k < ref.size(); k += 4)
      ASSERT_EQ(std::memcmp(&ref[k], &results[i].px[k], 4), 0)
          << "case " << i << " pixel " << (k / 4) % cases[i].w << "," << (k / 4) / cases[i].w << ": "
          << int(results[i].px[k]) << "," << int(results[i].px[k + 1]) << " vs " << int(ref[k]) << ","
          << int(ref[k + 1]);
  }
}

// One sample a pixel lies at the jitter P[P[y] + x] / 255 of its path. A
// level path 510 pixels long puts it 2 P[P[y] + x] columns from the path's
// start, which a picture whose pixels name their own column shows: the
// jitter comes from the frame's permutation, the one Add Noise hashes with.
TEST_F(CameraBlur, OneSampleLiesAtTheJitterOfThePermutation) {
  // A width of 255 + 256 + 255 leaves 256 columns whose whole 510-column path stays in the
  // picture; rows 1 to 256 cover every value of the row byte.
  const int w = 766, h = 258;
  Image src(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = src.at(x, y);
      // Byte 0 is alpha and is opaque here; bytes 1 and 2 hold the column's low and high byte, and
      // byte 3 holds the row.
      px[0] = 255;
      px[1] = uint8_t(x & 255);
      px[2] = uint8_t(x >> 8);
      px[3] = uint8_t(y);
    }
  // Amount 51 at a horizontal scale of 10: half the path is 255 columns.
  FxRun run{"tarvello", PAN, 0, {{"Amount", 51}, {"Quality", 0}, {"Angle", M_PI / 2}}};
  run.xScale = 10;
  run.quality = EFFECT_QUALITY_DRAFT;  // nearest pixel
  Image out = RunFrame(src, run);
  // The index is masked to 0..255, so p(y) + x wraps around the permutation.
  auto p = [](int i) { return int(JitterPermutation[i & 255]); };
  for (int y = 1; y < h - 1; ++y)
    for (int x = 255; x + 255 < w; ++x) {
      const uint8_t* o = out.at(x, y);
      const int column = o[1] | o[2] << 8;
      // A jitter of 0 samples column x - 255, the path's start; 255 samples x + 255, its end.
      ASSERT_EQ(column, x - 255 + 2 * p(p(y) + x)) << x << "," << y;
      // A level path never leaves row y, so the row byte comes through unchanged.
      ASSERT_EQ(o[3], y & 255);
    }
}

// Dolly and Roll centred on (20,15) must leave that pixel exactly as it was and change a pixel
// near the corner.
TEST_F(CameraBlur, CentrePixelsKeepTheirValue) {
  Image src = TestPicture(41, 31, 6, true);
  for (int entry : {DOLLY, ROLL}) {
    FxRun run{"tarvello", entry, 0, {{"Amount", 0.9}, {"Quality", 1}}};
    run.setup = [](EffectInstance& fx) {
      fx.Value("Center")[0] = 20;
      fx.Value("Center")[1] = 15;
    };
    Image out = RunFrame(src, run);
    EXPECT_EQ(std::memcmp(out.at(20, 15), src.at(20, 15), 4), 0) << entry;
    EXPECT_NE(std::memcmp(out.at(2, 2), src.at(2, 2), 4), 0) << entry;
  }
}

TEST_F(CameraBlur, RollRepeatsEdgesUnlessResized) {
  // An opaque picture: rotated samples that leave it repeat its edge
  // pixels and stay opaque; with "Resize Image" on they count as clear.
  Image src = TestPicture(40, 30, 7, true);
  FxRun run{"tarvello", ROLL, HOSTCAP_RESIZE, {{"Amount", 0.5}, {"Quality", 1}}};
  Image out = RunFrame(src, run);
  // Byte 0 is alpha, which stays 255 everywhere while edge pixels repeat.
  for (size_t i = 0; i < out.px.size(); i += 4) ASSERT_EQ(out.px[i], 255);
  run.values["Resize Image"] = 1;
  out = RunFrame(src, run);
  EXPECT_LT(out.at(0, 0)[0], 255);
  EXPECT_EQ(out.at(20, 15)[0], 255);
  // Draft quality samples the nearest pixel: still opaque inside.
  run.values["Resize Image"] = 0;
  run.quality = EFFECT_QUALITY_DRAFT;
  out = RunFrame(src, run);
  for (size_t i = 0; i < out.px.size(); i += 4) ASSERT_EQ(out.px[i], 255);
}

// The source is fully clear and the prefill is not; the output keeps alpha 0 and takes bytes 1 and
// 3 from the prefill.
TEST_F(CameraBlur, ClearAverageKeepsTheDestinationColour) {
  Image clear = Flat(20, 10, 0, 50, 60, 70);
  Image prefill = Flat(20, 10, 9, 1, 2, 3);
  // A vertical pan: every path holds at least five pixels of clear picture.
  FxRun run{"tarvello", PAN, 0, {{"Amount", 10}, {"Quality", 1}, {"Angle", 0}}};
  run.prefill = &prefill;
  Image out = RunFrame(clear, run);
  for (size_t i = 0; i < out.px.size(); i += 4) {
    ASSERT_EQ(out.px[i], 0);
    ASSERT_EQ(out.px[i + 1], 1);
    ASSERT_EQ(out.px[i + 3], 3);
  }
}

TEST_F(CameraBlur, QualityZeroTakesOneSample) {
  // One nearest sample a pixel (draft): every output pixel is one of the
  // source's pixels from its own column (a vertical pan), a dithered look.
  Image src = TestPicture(20, 50, 8, true);
  FxRun run{"tarvello", PAN, 0, {{"Amount", 20}, {"Angle", 0}}};
  run.quality = EFFECT_QUALITY_DRAFT;
  Image out = RunFrame(src, run);
  int moved = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 20; ++x) {
      bool found = false;
      // Search the output pixel's whole source column for an exact match.
      for (int s = 0; s < 50 && !found; ++s) found = std::memcmp(out.at(x, y), src.at(x, s), 4) == 0;
      ASSERT_TRUE(found) << x << "," << y;
      moved += std::memcmp(out.at(x, y), src.at(x, y), 4) != 0;
    }
  // More than half of the 1000 pixels must have moved, so a plain copy cannot pass.
  EXPECT_GT(moved, 500);
}

TEST_F(CameraBlur, BoundsGrowOnlyWithResize) {
  struct Case {
    int entry;
    double amount, angle, resize;
    ZevRect expect;
  } cases[] = {
      {PAN, 10, 0, 0, {0, 0, 100, 100}},
      {PAN, 10, 0, 1, {0, -6, 100, 112}},      // dy = -5: CeilIndex(5) = 6; dx = 0: no change
      {PAN, 0, 0, 1, {0, 0, 100, 100}},
      {DOLLY, 0.5, 0, 1, {-17, -17, 134, 134}},  // k1 = 0.2, k2 = 1/3 about the centre (50, 50)
      {ROLL, 1.0, 0, 1, {-21, -21, 142, 142}},   // corners swept through the axes at 70.7
      {ROLL, 1.0, 0, 0, {0, 0, 100, 100}},
  };
  // Every instance gets HOSTCAP_RESIZE so "Resize Image" exists. A zero amount, or resize off,
  // must leave the 100x100 rectangle unchanged.
  for (const Case& c : cases) {
    EffectInstance fx(Module("tarvello"), c.entry, HOSTCAP_RESIZE, ZevRect{0, 0, 100, 100});
    fx.Set("Amount", c.amount);
    if (c.entry == PAN) fx.Set("Angle", c.angle);
    fx.Set("Resize Image", c.resize);
    EffectRecord* r = fx.record();
    // EFFECT_BOUNDS grows outputRect in place, so it is reset before each call; it answers 1 on
    // success.
    r->pixelAspect = 1.0;
    r->outputRect = ZevRect{0, 0, 100, 100};
    EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
    EXPECT_EQ(r->outputRect.x, c.expect.x) << c.entry << " " << c.amount;
    EXPECT_EQ(r->outputRect.y, c.expect.y) << c.entry << " " << c.amount;
    EXPECT_EQ(r->outputRect.width, c.expect.width) << c.entry << " " << c.amount;
    EXPECT_EQ(r->outputRect.height, c.expect.height) << c.entry << " " << c.amount;
  }
}

// Each failure is checked on a copy of the record, so the instance's own record is not changed.
TEST_F(CameraBlur, UnknownEntriesAndPassesFail) {
  Image src = TestPicture(8, 8, 1);
  ZevBitmap* s = ToBitmap(src);
  EffectInstance fx(Module("tarvello"), PAN, 0, ZevRect{0, 0, 8, 8});
  EffectRecord copy = *fx.record();
  copy.source = copy.destination = s;
  copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 8, 8};
  copy.pixelAspect = 1;
  // passPath has two letters, so pass 2 must fail; pass 1 then isolates the unknown entry 3, which
  // both rendering and bounds must refuse.
  copy.passIndex = 2;
  EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0);
  copy.passIndex = 1;
  copy.entryIndex = 3;
  EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0);
  EXPECT_EQ(copy.renderEntry(&copy, EFFECT_BOUNDS), 0);
  FreeBitmapZev(s);
  // Creating an instance for entry 3 must be refused at initialisation.
  EffectInstance bad(Module("tarvello"), 3, 0, ZevRect{0, 0, 8, 8});
  EXPECT_EQ(bad.initAnswer(), 0);
}

// A 700-pixel-wide picture is rendered with one worker as the reference, then with 2 and 8; every
// entry must give identical bytes.
TEST_F(CameraBlur, SameBytesForEveryWorkerCount) {
  Image src = TestPicture(700, 40, 15);
  const FxRun runs[] = {
      {"tarvello", DOLLY, 0, {{"Amount", 0.4}, {"Quality", 1}}},
      {"tarvello", ROLL, 0, {{"Amount", 0.3}, {"Quality", 0.7}}},
      {"tarvello", PAN, 0, {{"Amount", 25}, {"Quality", 1}, {"Angle", 0.3}}},
  };
  for (const FxRun& run : runs) {
    SetProcessorsZev(1);
    Image one = RunFrame(src, run);
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RunFrame(src, run).px, one.px) << run.entry << " " << n;
    }
  }
}

}  // namespace
