// The lens flare module (brisolan) through the module test host: its
// registration and parameters, its own random generator and streak tables,
// the occlusion from the Z channel, the element choice and the paths that
// leave the picture as it was.
#include <cmath>
#include <limits>

#include "module_test_support.h"

namespace {

using namespace module_test;

class LensFlare : public ModuleTest {};

// The leading fields of the module's parameter block, as the engine sees
// them: the streak table follows nine doubles.
struct FlareBlockHead {
  double strength, red, green, blue, flareType, centreX, centreY, axisX, axisY;
  double streaks[512];
};

GBuffers* FarDepth(GBuffers* g, int w, int h, float z = -1000.0f) {
  g->SetZ(w, h, std::vector<float>(size_t(w) * h, z));
  return g;
}

TEST_F(LensFlare, RegistrationAndParameters) {
  EXPECT_TRUE(TestHost_Register(Module("brisolan"), 0).empty());
  EXPECT_TRUE(TestHost_Register(Module("brisolan"), 0xFFFFFFEFu).empty());
  std::vector<RegisteredEffect> r = TestHost_Register(Module("brisolan"), HOSTCAP_GBUFFERS);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "3D Lens Flare...");
  EXPECT_EQ(r[0].category, "3D Post");
  EXPECT_EQ(r[0].versionMajor, 1);
  EXPECT_EQ(r[0].versionMinor, 1);
  EffectInstance fx(Module("brisolan"), 0, 0xFFFFFFFFu, ZevRect{10, 20, 100, 60});
  ASSERT_EQ(fx.initAnswer(), 1);
  EXPECT_EQ(Names(fx), (std::vector<std::string>{"Preview", "Strength", "Flare Center", "Axis", "Color", "Rotation",
                                                 "Z Value", "Edge Feather", "Elements", "Flare type",
                                                 "Scale with Depth", "Depth Scale"}));
  EXPECT_EQ(fx.record()->weight, 1.5);
  EXPECT_EQ(fx.record()->moduleFlags & MODULE_IN_PLACE, uint32_t(MODULE_IN_PLACE));
  EXPECT_STREQ(fx.record()->passPath, "ch");
  const double* centre = fx.Value("Flare Center");
  EXPECT_EQ(centre[0], 60.0);
  EXPECT_EQ(centre[1], 50.0);
  EXPECT_EQ(Tags(Parameter(fx, "Flare Center")).at(PTAG_VALUE2), uintptr_t(centre + 1));
  EXPECT_EQ(fx.Value("Axis")[0], 60.0);
  const double* colour = fx.Value("Color");
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 3.0);
  EXPECT_EQ(*fx.Value("Strength"), 0.25);
  EXPECT_EQ(*fx.Value("Z Value"), -1.0);
  EXPECT_EQ(*fx.Value("Depth Scale"), 1.0);
  EXPECT_EQ(*fx.Value("Flare type"), 1.0);
  EXPECT_EQ(*fx.Value("Elements"), 1.0);
  auto z = Tags(Parameter(fx, "Z Value"));
  EXPECT_EQ(intptr_t(z.at(PTAG_MIN)), -65535);
  EXPECT_EQ(intptr_t(z.at(PTAG_MAX)), -1);
  EXPECT_EQ(z.at(PTAG_PICK_CHANNEL), uintptr_t(GB_Z));
  EXPECT_EQ(Tags(Parameter(fx, "Edge Feather")).at(PTAG_MAX), 16u);
  EXPECT_STREQ(reinterpret_cast<const char*>(Tags(Parameter(fx, "Flare type")).at(PTAG_POPUP_ITEMS)),
               "50-300mm Zoom,35mm Prime,105mm Prime");
  EXPECT_STREQ(reinterpret_cast<const char*>(Tags(Parameter(fx, "Elements")).at(PTAG_POPUP_ITEMS)),
               "Both,Central Flare Only,Reflections Only");
  int32_t v = 0x80;
  fx.Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(v, 1);  // stored over the preset, not ORed
}

// The streak tables come from the module's own generator, the one the
// tables were made with, not the C library's: seed 1 gives 41, 18467, 6334,
// 26500, 19169.
TEST_F(LensFlare, StreaksFromItsOwnGenerator) {
  EffectInstance fx(Module("brisolan"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 8, 8});
  Image src = Flat(8, 8, 255, 0, 0, 0);
  GBuffers g;
  const auto* head = static_cast<const FlareBlockHead*>(fx.record()->privateBlock);
  struct Case {
    double type;
    std::vector<int> first;
    double (*value)(int i, int r);
  } cases[] = {
      {1, {41, 18467, 6334, 26500, 19169}, [](int, int r) { return 0.3 * std::pow(r / 32767.0, 20); }},
      {2, {45, 29216, 24198, 17795, 29484},
       [](int i, int r) { return 0.3 * std::pow(r / 32767.0, 30) + 0.2 * std::pow(std::cos(i * 0.049087421875), 16); }},
      {3, {48, 7196, 9294, 9091, 7031}, [](int, int r) { return 0.4 * std::pow(r / 32767.0, 60); }},
  };
  for (const Case& c : cases) {
    fx.Set("Flare type", c.type);
    ZevBitmap* s = ToBitmap(src);
    EffectInstance::Report report;
    EffectInstance::Frame frame{s, s};
    frame.gbuffers = FarDepth(&g, 8, 8)->array();
    ASSERT_TRUE(fx.RunFrame(frame, &report));
    EXPECT_EQ(report.failedRenders, 0);
    FreeBitmapZev(s);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(head->streaks[i], c.value(int(i), c.first[i])) << c.type << " " << i;
  }
  // Another type than 1 to 3 fails the first pass.
  for (double type : {0.0, 4.0, std::numeric_limits<double>::quiet_NaN()}) {
    EffectInstance::Report report;
    RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Flare type", type}}, FarDepth(&g, 8, 8)}, &report);
    EXPECT_GE(report.failedRenders, 1) << type;
  }
}

TEST_F(LensFlare, PictureUnchangedWithoutDepthOrStrength) {
  Image src = TestPicture(40, 30, 4);
  GBuffers g;
  EXPECT_EQ(RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS}).px, src.px);
  EXPECT_EQ(RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Strength", 0}}, FarDepth(&g, 40, 30)}).px, src.px);
  // Scaled by depth: depth scale 0 gives no light either.
  EXPECT_EQ(RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Scale with Depth", 1}, {"Depth Scale", 0}},
                                   FarDepth(&g, 40, 30)})
                .px,
            src.px);
}

TEST_F(LensFlare, LightAddsToColourAndNeverToAlpha) {
  Image src = TestPicture(64, 48, 5);
  GBuffers g;
  Image out = RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Strength", 1}}, FarDepth(&g, 64, 48)});
  int brighter = 0;
  for (size_t i = 0; i < src.px.size(); i += 4) {
    ASSERT_EQ(out.px[i], src.px[i]);
    for (int c = 1; c < 4; ++c) ASSERT_GE(out.px[i + c], src.px[i + c]);
    brighter += std::memcmp(&out.px[i], &src.px[i], 4) != 0;
  }
  EXPECT_GT(brighter, 64 * 48 / 4);
  // The flare centre saturates.
  EXPECT_EQ(out.at(32, 24)[1], 255);
}

TEST_F(LensFlare, NearerGeometryOverTheCentreHidesTheFlare) {
  const int w = 40, h = 30;
  Image src = Flat(w, h, 255, 10, 10, 10);
  std::vector<float> zf(w * h, -1000.0f);
  // A near object covering the centre (20, 15).
  for (int y = 12; y < 18; ++y)
    for (int x = 17; x < 23; ++x) zf[y * w + x] = -5.0f;
  GBuffers g;
  g.SetZ(w, h, zf);
  FxRun run{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Strength", 1}, {"Z Value", -10}}, &g};
  EXPECT_EQ(RunFrame(src, run).px, src.px);
  // Behind the object's depth it shows again.
  run.values["Z Value"] = -2;
  EXPECT_NE(RunFrame(src, run).px, src.px);
  // A feathered window sees the object from beside it: the flare is dimmer
  // than without the object, not gone.
  run.values["Z Value"] = -10;
  run.setup = [](EffectInstance& fx) { fx.Value("Flare Center")[0] = 12; };
  Image open = RunFrame(src, run);
  run.values["Edge Feather"] = 3;
  Image feathered = RunFrame(src, run);
  GBuffers far;
  run.gbuffers = FarDepth(&far, w, h);
  Image clear = RunFrame(src, run);
  EXPECT_EQ(open.px, clear.px);  // no feather: the object is out of the window
  auto light = [](const Image& im) {
    long sum = 0;
    for (size_t i = 0; i < im.px.size(); i += 4) sum += im.px[i + 1] + im.px[i + 2] + im.px[i + 3];
    return sum;
  };
  EXPECT_LT(light(feathered), light(clear));
  EXPECT_GT(light(feathered), light(src));
  // A centre outside the area has an empty window: fully visible.
  run.gbuffers = &g;
  run.values.erase("Edge Feather");
  run.setup = [](EffectInstance& fx) { fx.Value("Flare Center")[0] = -30; };
  Image outside = RunFrame(src, run);
  run.gbuffers = &far;
  EXPECT_EQ(outside.px, RunFrame(src, run).px);
}

TEST_F(LensFlare, ElementsChooseTheParts) {
  const int w = 80, h = 60;
  Image src = Flat(w, h, 255, 0, 0, 0);
  GBuffers g;
  FarDepth(&g, w, h);
  auto run = [&](double elements) {
    FxRun r{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Strength", 0.5}, {"Elements", elements}}, &g};
    r.setup = [](EffectInstance& fx) {
      fx.Value("Flare Center")[0] = 20;
      fx.Value("Flare Center")[1] = 15;
    };
    return RunFrame(src, r);
  };
  Image both = run(1), central = run(2), reflections = run(3);
  EXPECT_NE(central.px, reflections.px);
  // Light only adds, so both parts together are at least each alone, and
  // at most their sum (each byte rounded once, then saturated).
  int reflectionOnly = 0;
  for (size_t i = 0; i < src.px.size(); i += 4)
    for (int c = 1; c < 4; ++c) {
      ASSERT_GE(both.px[i + c], std::max(central.px[i + c], reflections.px[i + c]));
      ASSERT_LE(both.px[i + c], std::min(255, central.px[i + c] + reflections.px[i + c] + 1));
      reflectionOnly += reflections.px[i + c] > central.px[i + c];
    }
  EXPECT_GT(reflectionOnly, 0);
  // The reflections' first two elements sit on the flare centre.
  EXPECT_GT(reflections.at(20, 15)[1], 0);
}

TEST_F(LensFlare, ScaleWithDepth) {
  const int w = 30, h = 20;
  Image src = Flat(w, h, 255, 0, 0, 0);
  GBuffers g;
  FarDepth(&g, w, h);
  // Depth scale 50 at Z value -200: a quarter of the strength.
  Image scaled = RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS,
                                        {{"Strength", 0.8}, {"Scale with Depth", 1}, {"Depth Scale", 50}, {"Z Value", -200}},
                                        &g});
  Image plain = RunFrame(src, FxRun{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Strength", 0.2}, {"Z Value", -200}}, &g});
  EXPECT_EQ(scaled.px, plain.px);
}

TEST_F(LensFlare, SameBytesForEveryWorkerCount) {
  Image src = TestPicture(700, 40, 14);
  GBuffers g;
  std::vector<float> zf(700 * 40, -1000.0f);
  for (size_t i = 0; i < zf.size(); i += 3) zf[i] = -4.0f;
  g.SetZ(700, 40, zf);
  for (double type : {1.0, 2.0, 3.0}) {
    FxRun run{"brisolan", 0, HOSTCAP_GBUFFERS, {{"Strength", 0.7}, {"Flare type", type}, {"Edge Feather", 2}, {"Z Value", -10}}, &g};
    run.setup = [](EffectInstance& fx) { fx.Value("Axis")[0] = 100; };
    SetProcessorsZev(1);
    Image one = RunFrame(src, run);
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RunFrame(src, run).px, one.px) << type << " " << n;
    }
  }
}

}  // namespace
