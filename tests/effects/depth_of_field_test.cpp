// The depth-of-field module (penquist) through the module test host: its
// registration under the host capability word, the box blur against a
// numpy summed-area gather (exact) and the Gaussian scatter against a numpy
// scatter (within one level), and the paths without depth.
#include <cmath>
#include <limits>

#include "module_test_support.h"

namespace {

using namespace module_test;

class DepthOfField : public ModuleTest {};

// A depth field with a near plane, a far plane, a slope and a few holes.
std::vector<float> DepthField(int w, int h) {
  std::vector<float> z(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = x < w / 3 ? -10.0f : x < 2 * w / 3 ? -10.0f - float(y) * 0.7f : -40.0f;
      if ((x * 7 + y * 3) % 23 == 0) v = 0.0f;  // no depth: in focus
      z[size_t(y) * w + x] = v;
    }
  return z;
}

std::vector<uint8_t> FloatBytes(const std::vector<float>& z) {
  std::vector<uint8_t> out(z.size() * 4);
  std::memcpy(out.data(), z.data(), out.size());
  return out;
}

TEST_F(DepthOfField, RegistrationFollowsTheCapabilityWord) {
  EXPECT_TRUE(TestHost_Register(Module("penquist"), 0).empty());
  EXPECT_TRUE(TestHost_Register(Module("penquist"), HOSTCAP_RESIZE | HOSTCAP_FOG_SOURCE).empty());
  for (uint32_t caps : {uint32_t(HOSTCAP_GBUFFERS), 0xFFFFFFFFu}) {
    std::vector<RegisteredEffect> r = TestHost_Register(Module("penquist"), caps);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "3D Depth of Field...");
    EXPECT_EQ(r[0].category, "3D Post");
    EXPECT_EQ(r[0].versionMajor, 1);
    EXPECT_EQ(r[0].versionMinor, 0);
  }
}

TEST_F(DepthOfField, InitParametersAndQuery) {
  EffectInstance fx(Module("penquist"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 10, 10});
  ASSERT_EQ(fx.initAnswer(), 1);
  EXPECT_EQ(Names(fx), (std::vector<std::string>{"Preview", "Focused Plane", "Maximum Radius", "Blur Type"}));
  EXPECT_STREQ(fx.record()->passPath, "chch-h");
  EXPECT_EQ(fx.record()->weight, 100.0);
  EXPECT_EQ(*fx.Value("Focused Plane"), -1.0);
  EXPECT_EQ(*fx.Value("Maximum Radius"), 0.0);
  EXPECT_EQ(*fx.Value("Blur Type"), 1.0);
  auto plane = Tags(Parameter(fx, "Focused Plane"));
  EXPECT_EQ(Parameter(fx, "Focused Plane")->type, EPT_PICK_NUMBER);
  EXPECT_EQ(intptr_t(plane.at(PTAG_MIN)), -65535);
  EXPECT_EQ(intptr_t(plane.at(PTAG_MAX)), -1);
  EXPECT_EQ(plane.at(PTAG_PICK_CHANNEL), uintptr_t(GB_Z));
  auto radius = Tags(Parameter(fx, "Maximum Radius"));
  EXPECT_EQ(radius.at(PTAG_MAX), 64u);
  EXPECT_EQ(radius.count(PTAG_SLIDER), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(Tags(Parameter(fx, "Blur Type")).at(PTAG_POPUP_ITEMS)), "Box,Gaussian");
  int32_t v = 0;
  fx.Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(v, 1);
}

TEST_F(DepthOfField, InitWithoutMemoryFails) {
  SetAllocFailureZev(1);
  EffectInstance fx(Module("penquist"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 10, 10});
  SetAllocFailureZev(-1);
  EXPECT_EQ(fx.initAnswer(), 0);
  EXPECT_TRUE(fx.parameters().empty());
}

TEST_F(DepthOfField, UnchangedWithoutRadiusOrDepth) {
  Image src = TestPicture(40, 30, 3);
  Image prefill = TestPicture(40, 30, 9);
  GBuffers z;
  z.SetZ(40, 30, DepthField(40, 30));
  GBuffers tooSmall;  // a channel smaller than the area counts as missing
  tooSmall.SetZ(39, 30, DepthField(39, 30));
  GBuffers wrongFormat;
  wrongFormat.Add(GB_Z, 40, 30, GBF_LONG);
  struct Case {
    double radius;
    const GBuffers* gbuffers;
  } cases[] = {{0.0, &z}, {8.0, nullptr}, {8.0, &tooSmall}, {8.0, &wrongFormat}};
  for (const Case& c : cases)
    for (double type : {1.0, 2.0}) {
      FxRun run{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", c.radius}, {"Blur Type", type}}, c.gbuffers};
      run.prefill = &prefill;
      Image out = RunFrame(src, run);
      EXPECT_TRUE(Unchanged(out, src)) << c.radius << " " << type;
      // The Gaussian without depth copies whole pixels.
      if (type == 2.0) {
        EXPECT_EQ(out.px, src.px);
      }
    }
}

TEST_F(DepthOfField, BoxEqualsSummedAreaGather) {
  struct Case {
    int w, h;
    double radius, plane, aspect, xScale;
  } cases[] = {{48, 36, 6.0, -10.0, 1.0, 1.0}, {61, 29, 13.0, -20.0, 2.0, 1.0}, {30, 40, 64.0, -10.0, 1.0, 0.5}};
  TempDir dir;
  std::map<std::string, std::vector<uint8_t>> inputs, outputs;
  std::string jobs;
  std::vector<Image> results;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Image src = TestPicture(c.w, c.h, uint32_t(7 + i));
    std::vector<float> zf = DepthField(c.w, c.h);
    GBuffers z;
    z.SetZ(c.w, c.h, zf);
    FxRun run{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", c.radius}, {"Focused Plane", c.plane}}, &z};
    run.aspect = c.aspect;
    run.xScale = c.xScale;
    results.push_back(RunFrame(src, run));
    std::string n = std::to_string(i);
    inputs["in" + n] = src.px;
    inputs["z" + n] = FloatBytes(zf);
    outputs["out" + n] = {};
    char numbers[128];
    snprintf(numbers, sizeof numbers, "%.17g %.17g %.17g", c.radius * c.xScale / c.aspect, c.radius, c.plane);
    jobs += "box in" + n + " z" + n + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " out" + n + " " +
            numbers + "\n";
    EXPECT_NE(results.back().px, src.px);
  }
  if (!RunReference("depth_reference.py", jobs, inputs, &outputs, dir)) GTEST_SKIP() << "numpy is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(results[i].px, outputs["out" + std::to_string(i)]) << i;
}

TEST_F(DepthOfField, ScatterMatchesNumpyScatter) {
  const int w = 36, h = 27;
  Image src = TestPicture(w, h, 21);
  std::vector<float> zf = DepthField(w, h);
  GBuffers z;
  z.SetZ(w, h, zf);
  const double aspect = 1.25;
  FxRun run{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", 3.0}, {"Focused Plane", -10.0}, {"Blur Type", 2.0}}, &z};
  run.aspect = aspect;
  Image out = RunFrame(src, run);
  TempDir dir;
  std::map<std::string, std::vector<uint8_t>> outputs{{"out", {}}};
  char numbers[128];
  snprintf(numbers, sizeof numbers, "%.17g %.17g %.17g", 3.0 / aspect, 3.0, -10.0);
  std::string jobs = "scatter in z " + std::to_string(w) + " " + std::to_string(h) + " out " + numbers + "\n";
  if (!RunReference("depth_reference.py", jobs, {{"in", src.px}, {"z", FloatBytes(zf)}}, &outputs, dir))
    GTEST_SKIP() << "numpy is not installed";
  const std::vector<uint8_t>& ref = outputs["out"];
  ASSERT_EQ(ref.size(), out.px.size());
  int changed = 0;
  for (size_t i = 0; i < ref.size(); i += 4) {
    ASSERT_LE(std::abs(out.px[i] - ref[i]), 1) << i / 4;
    if (ref[i] >= 8) {
      for (int c = 1; c < 4; ++c) ASSERT_LE(std::abs(out.px[i + c] - ref[i + c]), 1) << i / 4 << " " << c;
    }
    changed += std::memcmp(&out.px[i], &src.px[i], 4) != 0;
  }
  EXPECT_GT(changed, w * h / 4);
}

TEST_F(DepthOfField, FocusedPixelsKeepTheirValueInBoxMode) {
  // Everything on the focused plane: every box is 1 x 1.
  Image src = TestPicture(25, 20, 4);
  GBuffers z;
  z.SetZ(25, 20, std::vector<float>(25 * 20, -30.0f));
  FxRun run{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", 64.0}, {"Focused Plane", -30.0}}, &z};
  EXPECT_TRUE(Unchanged(RunFrame(src, run), src));
  // At twice the focused plane's distance the box reaches the full radius:
  // a flat opaque picture stays flat even at the cut edges.
  z.SetZ(25, 20, std::vector<float>(25 * 20, -60.0f));
  Image flat = Flat(25, 20, 255, 10, 200, 30);
  EXPECT_EQ(RunFrame(flat, run).px, flat.px);
}

TEST_F(DepthOfField, AbortEndsTheScatterQuietly) {
  Image src = TestPicture(30, 24, 5);
  Image prefill = Flat(30, 24, 1, 2, 3, 4);
  GBuffers z;
  z.SetZ(30, 24, DepthField(30, 24));
  FxRun run{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", 4.0}, {"Focused Plane", -10.0}, {"Blur Type", 2.0}}, &z};
  run.prefill = &prefill;
  TestHost_SetAbortAfter(-1);
  Image whole = RunFrame(src, run);
  EXPECT_EQ(TestHost_AbortPolls(), 30 * 24);  // one poll a pixel
  TestHost_SetAbortAfter(0);
  EffectInstance::Report report;
  Image stopped = RunFrame(src, run, &report);
  EXPECT_EQ(report.failedRenders, 0);
  // Nothing was scattered, so nothing is normalised: the destination keeps
  // what it held.
  EXPECT_EQ(stopped.px, prefill.px);
  TestHost_SetAbortAfter(-1);
  EXPECT_NE(whole.px, prefill.px);
}

TEST_F(DepthOfField, BadPassesAndTypesFail) {
  Image src = TestPicture(12, 9, 1);
  GBuffers z;
  z.SetZ(12, 9, DepthField(12, 9));
  for (double type : {0.0, 3.0, std::numeric_limits<double>::quiet_NaN()}) {
    EffectInstance::Report report;
    RunFrame(src, FxRun{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", 2.0}, {"Blur Type", type}}, &z}, &report);
    EXPECT_EQ(report.failedRenders, 2) << type;  // pass 2 and the one band of pass 4
  }
  EffectInstance fx(Module("penquist"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 12, 9});
  ZevBitmap* s = ToBitmap(src);
  EffectRecord copy = *fx.record();
  copy.source = copy.destination = s;
  copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 12, 9};
  copy.pixelAspect = 1;
  copy.passIndex = 5;
  EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0);
  FreeBitmapZev(s);
}

TEST_F(DepthOfField, RadiusHeldToItsRange) {
  // A radius from a file beyond 0..64 blurs as 64 does (and does not make
  // the scatter build kernels without end); a negative one as 0.
  Image src = TestPicture(30, 20, 6);
  GBuffers z;
  z.SetZ(30, 20, DepthField(30, 20));
  for (double type : {1.0, 2.0}) {
    auto run = [&](double radius) {
      return RunFrame(src, FxRun{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", radius}, {"Blur Type", type}}, &z});
    };
    EXPECT_EQ(run(1e12).px, run(64).px) << type;
    EXPECT_EQ(run(-5).px, run(0).px) << type;
  }
}

TEST_F(DepthOfField, SameBytesForEveryWorkerCount) {
  Image src = TestPicture(700, 40, 11);
  GBuffers z;
  z.SetZ(700, 40, DepthField(700, 40));
  for (double type : {1.0, 2.0}) {
    FxRun run{"penquist", 0, HOSTCAP_GBUFFERS, {{"Maximum Radius", type == 1 ? 20.0 : 2.0}, {"Blur Type", type}}, &z};
    SetProcessorsZev(1);
    Image one = RunFrame(src, run);
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RunFrame(src, run).px, one.px) << type << " " << n;
    }
  }
}

}  // namespace
