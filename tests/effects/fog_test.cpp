// The fog module (hestrine) through the module test host: registration and
// the fog source guarded by the host capability word, the density rules,
// the colour stops, the fog source layer, the edge correction and the
// paths without depth.
#include <cmath>

#include "module_test_support.h"

namespace {

using namespace module_test;

class Fog : public ModuleTest {};

// Z falls from -1 at the top row by one per row.
std::vector<float> Ramp(int w, int h) {
  std::vector<float> z(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) z[size_t(y) * w + x] = -1.0f - float(y);
  return z;
}

int RoundByte(double v) { return int(v + 0.5); }

TEST_F(Fog, RegistrationAndGuardedParameters) {
  EXPECT_TRUE(TestHost_Register(Module("hestrine"), HOSTCAP_FOG_SOURCE | HOSTCAP_RESIZE).empty());
  std::vector<RegisteredEffect> r = TestHost_Register(Module("hestrine"), 0xFFFFFFFFu);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "3D Fog...");
  EXPECT_EQ(r[0].category, "3D Post");
  EXPECT_EQ(r[0].versionMajor, 1);
  EXPECT_EQ(r[0].versionMinor, 1);
  std::vector<std::string> names = {"Preview",         "Falloff Distance", "Near Plane",       "Fog thickness",
                                    "Color 1",         "Color 1 Opacity",  "Color 1 Position", "Color 2",
                                    "Color 2 Opacity", "Color 2 Position", "Affect Mask",      "Correct edges"};
  EffectInstance plain(Module("hestrine"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 10, 10});
  EXPECT_EQ(Names(plain), names);
  names.push_back("Fog Source");
  EffectInstance source(Module("hestrine"), 0, HOSTCAP_GBUFFERS | HOSTCAP_FOG_SOURCE, ZevRect{0, 0, 10, 10});
  EXPECT_EQ(Names(source), names);
  EXPECT_EQ(Parameter(source, "Fog Source")->type, EPT_LAYER);
  EXPECT_STREQ(source.record()->passPath, "chvh");
  struct Default {
    const char* name;
    double value;
  } defaults[] = {{"Falloff Distance", 1}, {"Near Plane", 0},       {"Fog thickness", 65535}, {"Color 1", 1},
                  {"Color 1 Opacity", 1},  {"Color 1 Position", 0}, {"Color 2 Position", 1}, {"Affect Mask", 1},
                  {"Correct edges", 0},    {"Fog Source", 0}};
  for (const Default& d : defaults) EXPECT_EQ(*source.Value(d.name), d.value) << d.name;
  auto near = Tags(Parameter(source, "Near Plane"));
  EXPECT_EQ(intptr_t(near.at(PTAG_MIN)), -65535);
  EXPECT_EQ(near.at(PTAG_MAX), 0u);
  EXPECT_EQ(near.at(PTAG_PICK_CHANNEL), uintptr_t(GB_Z));
  int32_t v = 0;
  source.Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(v, 0x41);
}

TEST_F(Fog, UnchangedWithoutDepthOrThickness) {
  Image src = TestPicture(30, 20, 3);
  GBuffers z;
  z.SetZ(30, 20, Ramp(30, 20));
  GBuffers coverageOnly;
  coverageOnly.SetBytes(GB_COVERAGE, 30, 20, std::vector<uint8_t>(600, 255));
  for (double affect : {0.0, 1.0}) {
    EXPECT_EQ(RunFrame(src, FxRun{"hestrine", 0, HOSTCAP_GBUFFERS, {{"Affect Mask", affect}}}).px, src.px);
    EXPECT_EQ(RunFrame(src, FxRun{"hestrine", 0, HOSTCAP_GBUFFERS, {{"Affect Mask", affect}}, &coverageOnly}).px,
              src.px);
    EXPECT_EQ(
        RunFrame(src, FxRun{"hestrine", 0, HOSTCAP_GBUFFERS, {{"Affect Mask", affect}, {"Fog thickness", 0.000001}}, &z})
            .px,
        src.px);
  }
}

TEST_F(Fog, DensityFollowsDepth) {
  // Affect mask off, no coverage: each colour moves toward the white fog by
  // the density byte. Near plane -3: rows 0 to 2 lie in front of it.
  const int w = 4, h = 12;
  Image src = Flat(w, h, 255, 40, 80, 120);
  std::memset(src.at(0, 8), 0, 4);  // an empty pixel gets the background density
  GBuffers z;
  z.SetZ(w, h, Ramp(w, h));
  const double F = 2.0, T = 5.0, N = -3.0;
  Image out = RunFrame(src, FxRun{"hestrine", 0, HOSTCAP_GBUFFERS,
                                  {{"Falloff Distance", F}, {"Fog thickness", T}, {"Near Plane", N}, {"Affect Mask", 0}},
                                  &z});
  const double G = std::exp2(-F / T);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = src.at(x, y);
      double d = (-1.0 - y) - N;
      double density = s[0] == 0 ? G : d >= 0 ? 0 : d >= -T ? std::exp2(F / d) : G;
      int m = RoundByte(255 * density);
      const uint8_t* o = out.at(x, y);
      EXPECT_EQ(o[0], s[0]);
      for (int c = 1; c < 4; ++c) ASSERT_EQ(o[c], RoundByte(s[c] + (255 - s[c]) * (m / 255.0))) << x << "," << y;
    }
  EXPECT_EQ(std::memcmp(out.at(1, 1), src.at(1, 1), 4), 0);  // in front of the near plane
}

TEST_F(Fog, ColourStopsRunDownTheFrame) {
  const int w = 3, h = 10;
  Image src = Flat(w, h, 0, 0, 0, 0);
  GBuffers z;
  z.SetZ(w, h, std::vector<float>(w * h, -100.0f));
  FxRun run{"hestrine", 0, HOSTCAP_GBUFFERS, {}, &z};
  // Default stops: white everywhere; empty pixels take alpha from the fog.
  Image out = RunFrame(src, run);
  const int G = RoundByte(255 * std::exp2(-1.0 / 65535));
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(out.at(1, y)[0], G) << y;
    EXPECT_EQ(out.at(1, y)[1], 255);
  }
  // Red on top, blue at the bottom; swapping the positions swaps them.
  run.setup = [](EffectInstance& fx) {
    double* c1 = fx.Value("Color 1");
    double* c2 = fx.Value("Color 2");
    c1[0] = 1, c1[1] = 0, c1[2] = 0;
    c2[0] = 0, c2[1] = 0, c2[2] = 1;
  };
  out = RunFrame(src, run);
  EXPECT_EQ(out.at(0, 0)[1], 255);
  EXPECT_EQ(out.at(0, 0)[3], 0);
  // The last row sits at t = 0.9: smoothstep 0.972.
  const double last = (3 - 2 * 0.9) * 0.9 * 0.9;
  EXPECT_EQ(out.at(0, h - 1)[1], RoundByte(255 * (1 - last)));
  EXPECT_EQ(out.at(0, h - 1)[3], RoundByte(255 * last));
  // The middle row: t = 0.5, smoothstep 0.5.
  EXPECT_EQ(out.at(0, 5)[1], 128);
  run.values = {{"Color 1 Position", 1.0}, {"Color 2 Position", 0.0}};
  Image swapped = RunFrame(src, run);
  EXPECT_EQ(swapped.at(0, 0)[3], 255);
  EXPECT_EQ(swapped.at(0, 0)[1], 0);
  EXPECT_EQ(swapped.at(0, h - 1)[1], RoundByte(255 * last));
}

TEST_F(Fog, AffectMaskDecidesWhetherAlphaChanges) {
  Image src = TestPicture(40, 30, 8);
  GBuffers z;
  z.SetZ(40, 30, Ramp(40, 30));
  FxRun run{"hestrine", 0, HOSTCAP_GBUFFERS, {{"Affect Mask", 0}, {"Falloff Distance", 5}, {"Fog thickness", 20}}, &z};
  Image off = RunFrame(src, run);
  for (size_t i = 0; i < src.px.size(); i += 4) ASSERT_EQ(off.px[i], src.px[i]);
  run.values["Affect Mask"] = 1;
  Image on = RunFrame(src, run);
  int gained = 0;
  for (size_t i = 0; i < src.px.size(); i += 4) {
    ASSERT_GE(on.px[i], src.px[i]);
    gained += on.px[i] > src.px[i];
  }
  EXPECT_GT(gained, 0);
}

TEST_F(Fog, FogSourceTintsTheFog) {
  const int w = 8, h = 6;
  Image src = Flat(w, h, 255, 0, 0, 0);
  GBuffers z;
  z.SetZ(w, h, std::vector<float>(w * h, -1000.0f));
  // The layer: left half green, right half half-transparent red.
  Image layer = Flat(w, h, 255, 0, 255, 0);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) std::memcpy(layer.at(x, y), "\x80\xff\x00\x00", 4);
  ZevBitmap* bm = ToBitmap(layer);
  TestHost_SetLayer(bm);
  FxRun run{"hestrine", 0, HOSTCAP_GBUFFERS | HOSTCAP_FOG_SOURCE,
            {{"Fog Source", 1}, {"Affect Mask", 0}, {"Falloff Distance", 0}, {"Fog thickness", 1}}, &z};
  Image out = RunFrame(src, run);
  // Density 1 everywhere (2^0): the fog replaces the colour by its opacity.
  EXPECT_EQ(out.at(0, 0)[1], 0);
  EXPECT_EQ(out.at(0, 0)[2], 255);
  EXPECT_EQ(out.at(w - 1, 0)[1], RoundByte(255 * (128 / 255.0)));
  EXPECT_EQ(out.at(w - 1, 0)[2], 0);
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  // Without the capability bit there is no such parameter, and no tint.
  run.caps = HOSTCAP_GBUFFERS;
  run.values.erase("Fog Source");
  out = RunFrame(src, run);
  EXPECT_EQ(out.at(0, 0)[1], 255);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(bm);
}

TEST_F(Fog, CorrectEdgesSpreadsDensityByWeightedMaximum) {
  // One far pixel in a near field: its density spreads into the edge map
  // (affect mask on, no coverage: the edge map decides).
  const int w = 25, h = 25;
  Image src = Flat(w, h, 255, 0, 0, 0);
  std::vector<float> zf(w * h, 1.0f);  // in front of the near plane: no fog
  zf[12 * w + 12] = -1e6f;             // beyond the thickness: density G
  GBuffers z;
  z.SetZ(w, h, zf);
  FxRun run{"hestrine", 0, HOSTCAP_GBUFFERS, {{"Falloff Distance", 0}, {"Fog thickness", 10}}, &z};
  Image plain = RunFrame(src, run);
  EXPECT_EQ(plain.at(12, 12)[1], 255);
  EXPECT_EQ(plain.at(13, 12)[1], 0);
  run.values["Correct edges"] = 1;
  Image spread = RunFrame(src, run);
  auto tap = [](int i) { return std::exp(-double(i) * i / (2 * 2.5 * 2.5)); };
  for (int d : {0, 1, 3, 9}) {
    EXPECT_EQ(spread.at(12 + d, 12)[1], RoundByte(255 * tap(d))) << d;
    EXPECT_EQ(spread.at(12, 12 - d)[1], RoundByte(255 * tap(d))) << d;
  }
  EXPECT_EQ(spread.at(12 + 10, 12)[1], 0);  // the kernel's radius is 9
  // Diagonally both directions' taps multiply (after a byte in between).
  EXPECT_EQ(spread.at(14, 14)[1], RoundByte(RoundByte(255 * tap(2)) * tap(2)));
}

TEST_F(Fog, CoverageMixesDensityAndEdges) {
  const int w = 5, h = 1;
  Image src = Flat(w, h, 255, 0, 0, 0);
  GBuffers z;
  std::vector<float> zf(w, 1.0f);
  zf[2] = -1e6f;
  z.SetZ(w, h, zf);
  z.SetBytes(GB_COVERAGE, w, h, {0, 128, 255, 64, 255});
  Image out = RunFrame(src, FxRun{"hestrine", 0, HOSTCAP_GBUFFERS,
                                  {{"Falloff Distance", 0}, {"Fog thickness", 10}, {"Correct edges", 1}}, &z});
  auto tap = [](int i) { return std::exp(-double(i) * i / (2 * 2.5 * 2.5)); };
  for (int x = 0; x < w; ++x) {
    int e = RoundByte(255 * tap(std::abs(x - 2)));
    int d = x == 2 ? 255 : 0;
    int c = std::vector<int>{0, 128, 255, 64, 255}[x];
    int m = RoundByte(e + (d - e) * c / 255.0);
    EXPECT_EQ(out.at(x, 0)[1], m) << x;
  }
}

TEST_F(Fog, SameBytesForEveryWorkerCount) {
  Image src = TestPicture(700, 40, 13);
  GBuffers z;
  std::vector<float> zf = Ramp(700, 40);
  for (size_t i = 0; i < zf.size(); i += 7) zf[i] = -60.0f;
  z.SetZ(700, 40, zf);
  std::vector<uint8_t> cover(700 * 40);
  for (size_t i = 0; i < cover.size(); ++i) cover[i] = uint8_t(i * 31);
  z.SetBytes(GB_COVERAGE, 700, 40, cover);
  for (double affect : {0.0, 1.0}) {
    FxRun run{"hestrine", 0, HOSTCAP_GBUFFERS,
              {{"Affect Mask", affect}, {"Correct edges", 1}, {"Fog thickness", 30}, {"Falloff Distance", 4}}, &z};
    SetProcessorsZev(1);
    Image one = RunFrame(src, run);
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RunFrame(src, run).px, one.px) << affect << " " << n;
    }
  }
}

}  // namespace
