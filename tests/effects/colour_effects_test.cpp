// The colour modules (bravane, toluset, equalize, tint, orlenta, grey,
// solarize) loaded from their .tfx files and driven through the test host
// the way the engine drives them; results checked against numpy evaluations
// of the same formulas. Registration, parameters and banding are checked
// here for the keying, noise and drop-shadow modules too.
#include <cmath>
#include <limits>

#include "pixel_effect_support.h"

namespace {

using namespace pixel_effects;

// Adds nothing to PixelEffectTest, so each test below relies only on the set-up and tear-down that
// base class provides.
class ColourEffects : public PixelEffectTest {};

// Eleven module names that the registration, init-failure and query loops walk; each one must also
// be a key of the expected map below, or that map's at() throws.
const char* const kAllModules[] = {"umbrine", "bravane", "toluset", "equalize", "tint",   "orlenta",
                                   "grey",    "solarize", "Keyer",  "mirelle",  "speckor"};

// --- Registration and parameters --------------------------------------------

TEST_F(ColourEffects, RegistrationAtCapabilityZero) {
  // One effect as the module should offer it: menu name, menu category and the major and minor
  // version pair.
  struct Entry {
    const char* name;
    const char* category;
    int major, minor;
  };
  // Each vector lists the effects in registration order, because the loop checks that got[i].index
  // equals i; umbrine and speckor are the only entries at version 1.1.
  const std::map<std::string, std::vector<Entry>> expected = {
      {"umbrine", {{"Drop Shadow...", "Stylize", 1, 1}}},
      {"bravane", {{"NTSC Colors...", "Color Correction", 1, 0}, {"PAL Colors...", "Color Correction", 1, 0}}},
      {"toluset", {{"Gamma/Pedestal/Gain...", "Color Correction", 1, 0}}},
      {"equalize", {{"Equalize...", "Color Correction", 1, 0}}},
      {"tint", {{"Tint...", "Color Correction", 1, 0}}},
      {"orlenta", {{"Brightness/Contrast...", "Color Correction", 1, 0}}},
      {"grey",
       {{"Grey...", "Color Correction", 1, 0},
        {"MovieColor...", "Color Correction", 1, 0},
        {"Balance...", "Color Correction", 1, 0}}},
      {"solarize", {{"Solarize...", "Stylize", 1, 0}, {"Invert...", "Channel", 1, 0}}},
      {"Keyer", {{"Linear Keyer...", "Keying", 1, 0}}},
      {"mirelle", {{"Leave Color...", "Stylize", 1, 0}}},
      {"speckor", {{"Add Noise...", "Noise", 1, 1}}},
  };
  for (const char* m : kAllModules) {
    // Capability 0 asks for what the module offers to a host with no optional features.
    std::vector<RegisteredEffect> got = TestHost_Register(Module(m), 0);
    const std::vector<Entry>& want = expected.at(m);
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of got.
    ASSERT_EQ(got.size(), want.size()) << m;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].index, int32_t(i)) << m;
      EXPECT_EQ(got[i].name, want[i].name) << m;
      EXPECT_EQ(got[i].category, want[i].category) << m;
      EXPECT_EQ(got[i].versionMajor, want[i].major) << m;
      EXPECT_EQ(got[i].versionMinor, want[i].minor) << m;
    }
    // Every capability changes nothing about what is offered.
    EXPECT_EQ(TestHost_Register(Module(m), 0xFFFFFFFFu).size(), want.size()) << m;
  }
}

// One expected parameter; defaults is compared element by element with the double array behind the
// parameter's value pointer, so a colour lists three numbers and a point two.
struct ParameterSpec {
  const char* name;
  int32_t type;
  std::vector<double> defaults;  // the value and, for colours and points, the ones after it
};

// What one module entry should set up: caps goes to the instance, passPath and inPlace are
// compared with the record it fills in.
struct InstanceSpec {
  const char* module;
  int32_t entry;
  uint32_t caps;
  const char* passPath;
  bool inPlace;
  std::vector<ParameterSpec> parameters;  // after Preview
};

TEST_F(ColourEffects, ParametersDefaultsAndFlags) {
  // An area of 40 x 30 at (10, 20): the drop shadow's centre is (30, 35).
  const ZevRect area{10, 20, 40, 30};
  // umbrine appears twice: given HOSTCAP_RESIZE it adds a fifth parameter, Resize Image, while
  // speckor gets the same capability and still lists only three.
  const std::vector<InstanceSpec> cases = {
      {"umbrine",
       0,
       0,
       "ccch",
       false,
       {{"Opacity", EPT_PERCENT, {1}},
        {"Shadow Center", EPT_POINT, {30, 35}},
        {"Feather", EPT_RANGED_NUMBER, {0}},
        {"Shadow Color", EPT_COLOR, {0, 0, 0}}}},
      {"umbrine",
       0,
       HOSTCAP_RESIZE,
       "ccch",
       false,
       {{"Opacity", EPT_PERCENT, {1}},
        {"Shadow Center", EPT_POINT, {30, 35}},
        {"Feather", EPT_RANGED_NUMBER, {0}},
        {"Shadow Color", EPT_COLOR, {0, 0, 0}},
        {"Resize Image", EPT_CHECK, {0}}}},
      {"bravane", 0, 0, "ch", true, {}},
      {"bravane", 1, 0, "ch", true, {}},
      {"toluset",
       0,
       0,
       "ch",
       true,
       {{"Gamma", EPT_RANGED_NUMBER, {1}}, {"Pedestal", EPT_RANGED_NUMBER, {0}}, {"Gain", EPT_RANGED_NUMBER, {1}}}},
      {"equalize", 0, 0, "chch", true, {{"Component", EPT_POPUP, {1}}}},
      {"tint", 0, 0, "h", false, {{"Color", EPT_COLOR, {0, 0, 0}}, {"Amount", EPT_PERCENT, {0}}}},
      {"orlenta",
       0,
       0,
       "chch",
       true,
       {{"Brightness", EPT_SIGNED_PERCENT, {0}}, {"Contrast", EPT_SIGNED_PERCENT, {0}}}},
      {"grey", 0, 0, "h", true, {{"Amount", EPT_PERCENT, {0}}}},
      {"grey", 1, 0, "h", true, {{"Amount", EPT_PERCENT, {0}}}},
      {"grey",
       2,
       0,
       "h",
       true,
       {{"Red", EPT_SIGNED_PERCENT, {0}}, {"Green", EPT_SIGNED_PERCENT, {0}}, {"Blue", EPT_SIGNED_PERCENT, {0}}}},
      {"solarize", 0, 0, "h", true, {{"Threshold", EPT_RANGED_NUMBER, {127}}}},
      {"solarize", 1, 0, "h", true, {{"Channel", EPT_POPUP, {1}}}},
      {"Keyer",
       0,
       0,
       "h",
       false,
       {{"Tolerance", EPT_PERCENT, {0}},
        {"Cleanup", EPT_PERCENT, {0}},
        {"Spill Removal", EPT_PERCENT, {1}},
        {"Key Color", EPT_COLOR, {0, 0, 1}}}},
      {"mirelle",
       0,
       0,
       "h",
       true,
       {{"Color", EPT_COLOR, {0, 0, 0}},
        {"Tolerance", EPT_PERCENT, {1}},
        {"Feather amount", EPT_PERCENT, {0}},
        {"Method", EPT_POPUP, {1}}}},
      {"speckor",
       0,
       HOSTCAP_RESIZE,
       "h",
       true,
       {{"Amount", EPT_RANGED_NUMBER, {0}}, {"Monochrome", EPT_CHECK, {0}}, {"Type", EPT_POPUP, {1}}}},
  };
  for (const InstanceSpec& c : cases) {
    // The trace names module and entry, since grey, bravane, solarize and umbrine each appear more
    // than once.
    SCOPED_TRACE(std::string(c.module) + " entry " + std::to_string(c.entry));
    EffectInstance fx(Module(c.module), c.entry, c.caps, area);
    // An init answer of 1 means the module accepted the instance; ASSERT stops before the record
    // is read.
    ASSERT_EQ(fx.initAnswer(), 1);
    EffectRecord* r = fx.record();
    EXPECT_STREQ(r->passPath, c.passPath);
    EXPECT_EQ((r->moduleFlags & MODULE_IN_PLACE) != 0, c.inPlace);
    // Apart from the in-place bit, every flag bit must be clear.
    EXPECT_EQ(r->moduleFlags & ~uint32_t(MODULE_IN_PLACE), 0u);
    EXPECT_EQ(r->weight, 1.0);
    EXPECT_EQ(r->uiEntry, nullptr);
    EXPECT_NE(r->mainEntry, nullptr);
    EXPECT_NE(r->renderEntry, nullptr);
    const std::deque<TestParameter>& ps = fx.parameters();
    // One more than the spec lists, for the leading Preview parameter, whose value pointer is
    // null.
    ASSERT_EQ(ps.size(), c.parameters.size() + 1);
    EXPECT_EQ(ps[0].type, EPT_PREVIEW);
    EXPECT_EQ(ps[0].value, nullptr);
    for (size_t i = 0; i < c.parameters.size(); ++i) {
      const TestParameter& p = ps[i + 1];
      const ParameterSpec& want = c.parameters[i];
      EXPECT_EQ(p.name, want.name);
      EXPECT_EQ(p.type, want.type) << want.name;
      const auto* v = static_cast<const double*>(p.value);
      ASSERT_NE(v, nullptr) << want.name;
      // For Shadow Center this checks v[0] 30 and v[1] 35, the centre of the 40 x 30 area at (10,
      // 20).
      for (size_t k = 0; k < want.defaults.size(); ++k) EXPECT_EQ(v[k], want.defaults[k]) << want.name << k;
      // Colours and points hand their further values as tags.
      std::map<uint32_t, uintptr_t> tags(p.tags.begin(), p.tags.end());
      // The second value's tag must point at the next double of the same array, not at a copy.
      if (want.type == EPT_COLOR || want.type == EPT_POINT) {
        EXPECT_EQ(tags.at(PTAG_VALUE2), uintptr_t(v + 1));
      }
      if (want.type == EPT_COLOR) {
        EXPECT_EQ(tags.at(PTAG_VALUE3), uintptr_t(v + 2));
      }
    }
  }
}

TEST_F(ColourEffects, RangesAndItems) {
  // Returns the tags of the first parameter with that name; an unknown name records a failure and
  // returns an empty map, whose at() then throws and ends the test.
  auto tags = [](const EffectInstance& fx, const std::string& name) {
    for (const TestParameter& p : fx.parameters())
      if (p.name == name) return std::map<uint32_t, uintptr_t>(p.tags.begin(), p.tags.end());
    ADD_FAILURE() << name;
    return std::map<uint32_t, uintptr_t>();
  };
  const ZevRect area{0, 0, 8, 8};
  {
    EffectInstance fx(Module("toluset"), 0, 0, area);
    auto g = tags(fx, "Gamma");
    // Gamma's minimum 0.1 is not a whole number, so it travels through PTAG_MIN_F as a pointer to
    // a double; its maximum is a plain integer tag.
    EXPECT_EQ(*reinterpret_cast<const double*>(g.at(PTAG_MIN_F)), 0.1);
    EXPECT_EQ(g.at(PTAG_MAX), 10u);
    // Negative minima are stored in the uintptr_t tag and read back through int32_t to give -255
    // and -5.
    EXPECT_EQ(int32_t(tags(fx, "Pedestal").at(PTAG_MIN)), -255);
    EXPECT_EQ(tags(fx, "Pedestal").at(PTAG_MAX), 255u);
    EXPECT_EQ(int32_t(tags(fx, "Gain").at(PTAG_MIN)), -5);
    EXPECT_EQ(tags(fx, "Gain").at(PTAG_MAX), 5u);
  }
  {
    EffectInstance fx(Module("equalize"), 0, 0, area);
    auto t = tags(fx, "Component");
    // Popup items are one comma-separated string.
    EXPECT_STREQ(reinterpret_cast<const char*>(t.at(PTAG_POPUP_ITEMS)), "RGB,R,G,B,Luminance");
    // count() tests only that the tag is present, not its value.
    EXPECT_EQ(t.count(PTAG_LOCKED), 1u);
  }
  {
    EffectInstance fx(Module("solarize"), 0, 0, area);
    EXPECT_EQ(tags(fx, "Threshold").at(PTAG_MIN), 0u);
    // The top of the range, 256, is the threshold the identity test uses to leave pixels
    // unchanged.
    EXPECT_EQ(tags(fx, "Threshold").at(PTAG_MAX), 256u);
    EffectInstance inv(Module("solarize"), 1, 0, area);
    EXPECT_STREQ(reinterpret_cast<const char*>(tags(inv, "Channel").at(PTAG_POPUP_ITEMS)), "RGB,Red,Green,Blue");
  }
  {
    EffectInstance fx(Module("umbrine"), 0, 0, area);
    auto f = tags(fx, "Feather");
    EXPECT_EQ(f.at(PTAG_MIN), 0u);
    EXPECT_EQ(f.at(PTAG_MAX), 255u);
    // The soft maximum 32 lies below the hard maximum 255.
    EXPECT_EQ(f.at(PTAG_SOFT_MAX), 32u);
  }
  {
    EffectInstance fx(Module("speckor"), 0, 0, area);
    EXPECT_EQ(tags(fx, "Amount").at(PTAG_MAX), 999u);
    EXPECT_EQ(tags(fx, "Amount").count(PTAG_SLIDER), 1u);
    EXPECT_EQ(tags(fx, "Monochrome").count(PTAG_LOCKED), 1u);
    auto t = tags(fx, "Type");
    EXPECT_STREQ(reinterpret_cast<const char*>(t.at(PTAG_POPUP_ITEMS)), "Uniform,Gaussian");
    // Type runs 1 to 2 over its two items, so popup values count from 1, matching the defaults of
    // 1 above.
    EXPECT_EQ(t.at(PTAG_MIN), 1u);
    EXPECT_EQ(t.at(PTAG_MAX), 2u);
  }
  {
    EffectInstance fx(Module("mirelle"), 0, 0, area);
    EXPECT_STREQ(reinterpret_cast<const char*>(tags(fx, "Method").at(PTAG_POPUP_ITEMS)), "RGB,HSV");
  }
}

TEST_F(ColourEffects, InitWithoutMemoryFailsAndFreesNothingTwice) {
  for (const char* m : kAllModules) {
    // The counter is armed before construction, so the allocation it names fails while the
    // instance is being built.
    SetAllocFailureZev(1);  // the host's record first, then the module's block
    EffectInstance fx(Module(m), 0, 0, ZevRect{0, 0, 10, 10});
    // -1 disarms the counter again before any further allocation.
    SetAllocFailureZev(-1);
    // The host-side instance still exists; only the module's init answer must show the failure.
    ASSERT_TRUE(fx.ok());
    EXPECT_EQ(fx.initAnswer(), 0) << m;
    // A failed init must register no parameters and leave privateBlock null, so tear-down has no
    // block to free.
    EXPECT_TRUE(fx.parameters().empty()) << m;
    EXPECT_EQ(fx.record()->privateBlock, nullptr) << m;
  }
}

TEST_F(ColourEffects, QueriesAndUnknownPasses) {
  for (const char* m : kAllModules) {
    EffectInstance fx(Module(m), 0, 0, ZevRect{0, 0, 10, 10});
    // Starting at 0 means a module that never writes v also passes.
    int32_t v = 0;
    fx.Query(EFFECT_QUERY_GBUFFERS, &v);
    EXPECT_EQ(v, 0) << m;  // no G-buffers read
    EffectRecord* r = fx.record();
    EXPECT_EQ(r->renderEntry(r, EFFECT_FRAME_SETUP), 1) << m;
    EXPECT_EQ(r->renderEntry(r, EFFECT_FRAME_SETDOWN), 1) << m;
    // A pass the module has no case for renders nothing and, on the current
    // frame, fails; the old frame answers 1 to everything.
    Image src = ColourPicture();
    ZevBitmap* s = ToBitmap(src);
    // Rendering goes through a copy of the record, so the fields set here never reach the record
    // the instance owns.
    EffectRecord copy = *r;
    // Source and destination are the same bitmap, and the result is compared with the untouched
    // src picture.
    copy.source = copy.destination = s;
    copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 10, 10};
    copy.pixelAspect = 1;
    // 7 lies past the end of every pass path tested here; the longest, "ccch" and "chch", have
    // four passes.
    copy.passIndex = 7;
    // grey and Keyer are the modules expected to answer 1 to the unknown pass.
    bool old = std::string(m) == "grey" || std::string(m) == "Keyer";
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), old ? 1 : 0) << m;
    EXPECT_EQ(FromBitmap(s).px, src.px) << m;
    // A band outside the bitmaps is refused.
    copy.passIndex = old ? 0 : std::string(r->passPath).find('h');
    // The band begins at x 250, far to the right of the 10-pixel-wide bitmap.
    copy.band = ZevRect{250, 0, 10, 10};
    copy.renderEntry(&copy, EFFECT_RENDER);
    EXPECT_EQ(FromBitmap(s).px, src.px) << m;
    r->renderEntry(r, EFFECT_FRAME_SETDOWN);
    // Frees the bitmap that ToBitmap made for this iteration.
    FreeBitmapZev(s);
  }
}

// --- Results against numpy --------------------------------------------------

struct ReferenceCase {
  // The effect to run and its settings.
  EffectRun run;
  // The formula the reference script evaluates; numbers holds its arguments as formatted by
  // Numbers.
  std::string mode;
  std::string numbers;
};

// All effects run first, then one Reference call evaluates every job, and refs[i] is matched with
// results[i] by position.
void CheckAgainstReference(const Image& src, const std::vector<ReferenceCase>& cases) {
  std::vector<Image> results;
  std::vector<ReferenceJob> jobs;
  for (const ReferenceCase& c : cases) {
    results.push_back(RunEffect(src, c.run));
    jobs.push_back({&src, c.mode, c.numbers});
  }
  std::vector<Expected> refs;
  // GTEST_SKIP inside this helper marks the test skipped and returns from the helper, so no
  // comparison follows.
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with numpy and OpenCV is not installed";
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(MatchesReference(results[i], refs[i])) << cases[i].mode << " " << cases[i].numbers;
}

TEST_F(ColourEffects, BroadcastGammaTintGreySolarizeMatchNumpy) {
  Image src = ColourPicture();
  // Cases that leave a parameter at its default still pass it explicitly in numbers, for example
  // 127 for Threshold and 1 for Channel.
  std::vector<ReferenceCase> cases = {
      {{"bravane", 0}, "ntsc", ""},
      {{"bravane", 1}, "pal", ""},
      {{"toluset"}, "gpg", Numbers({1, 0, 1})},
      {{"toluset", 0, {{"Gamma", {2.2}}, {"Pedestal", {-20}}, {"Gain", {1.3}}}}, "gpg", Numbers({2.2, -20, 1.3})},
      {{"toluset", 0, {{"Gamma", {0.45}}, {"Pedestal", {40}}, {"Gain", {-0.7}}}}, "gpg", Numbers({0.45, 40, -0.7})},
      {{"tint", 0, {{"Color", {1, 0, 0}}, {"Amount", {1}}}}, "tint", Numbers({1, 0, 0, 1})},
      {{"tint", 0, {{"Color", {0.2, 0.7, 0.4}}, {"Amount", {0.6}}}}, "tint", Numbers({0.2, 0.7, 0.4, 0.6})},
      {{"tint", 0, {{"Color", {0.9, 0.1, 0.8}}, {"Amount", {0.25}}}}, "tint", Numbers({0.9, 0.1, 0.8, 0.25})},
      {{"tint", 0, {{"Color", {0.5, 0.5, 0.5}}, {"Amount", {1}}}}, "tint", Numbers({0.5, 0.5, 0.5, 1})},
      {{"grey", 0, {{"Amount", {0.7}}}}, "grey", Numbers({0.7})},
      {{"grey", 1, {{"Amount", {0.45}}}}, "moviecolor", Numbers({0.45})},
      {{"grey", 2, {{"Red", {0.3}}, {"Green", {-0.55}}, {"Blue", {1}}}}, "balance", Numbers({0.3, -0.55, 1})},
      {{"solarize", 0}, "solarize", Numbers({127})},
      {{"solarize", 0, {{"Threshold", {200.5}}}}, "solarize", Numbers({200.5})},
      {{"solarize", 1}, "invert", Numbers({1})},
      {{"solarize", 1, {{"Channel", {3}}}}, "invert", Numbers({3})},
  };
  CheckAgainstReference(src, cases);
}

TEST_F(ColourEffects, EqualizeAndBrightnessContrastMatchNumpy) {
  Image src = ColourPicture();
  std::vector<ReferenceCase> cases;
  // Components 1 to 5 cover the five items RGB, R, G, B and Luminance.
  for (double component : {1, 2, 3, 4, 5})
    cases.push_back({{"equalize", 0, {{"Component", {component}}}}, "equalize", Numbers({component})});
  // The pairs include the extremes: no change, full brightness with contrast -1, and contrast +1.
  for (auto [b, c] : {std::pair{0.0, 0.0}, {0.3, 0.5}, {-0.25, -0.6}, {1.0, -1.0}, {0.05, 1.0}})
    cases.push_back({{"orlenta", 0, {{"Brightness", {b}}, {"Contrast", {c}}}}, "bc", Numbers({b, c})});
  CheckAgainstReference(src, cases);
}

// --- Edge cases -------------------------------------------------------------

TEST_F(ColourEffects, IdentitySettingsKeepEveryPixel) {
  Image src = ColourPicture();
  // Each run uses settings that should leave the picture unchanged: the default gamma 1, pedestal
  // 0 and gain 1, brightness and contrast 0, a tint or grey amount of 0 whatever the colour, and
  // the top threshold 256.
  const EffectRun runs[] = {
      {"toluset"},
      {"orlenta"},
      {"tint"},
      {"tint", 0, {{"Color", {1, 0, 0}}}},
      {"grey", 0},
      {"grey", 1},
      {"grey", 2},
      {"solarize", 0, {{"Threshold", {256}}}},
  };
  for (const EffectRun& run : runs) EXPECT_EQ(RunEffect(src, run).px, src.px) << run.module << " " << run.entry;
}

TEST_F(ColourEffects, NtscLeavesMidGreyAndLimitsSaturatedColours) {
  // Pixels are four bytes with alpha first: opaque mid grey, red at alpha 200 and yellow at alpha
  // 17.
  Image src = Blank(3, 1);
  const uint8_t px[] = {255, 128, 128, 128, 200, 255, 0, 0, 17, 255, 255, 0};
  std::memcpy(src.px.data(), px, sizeof px);
  // Entry 0 is the NTSC effect and entry 1 the PAL effect; both must pass the same checks.
  for (int entry : {0, 1}) {
    Image out = RunEffect(src, {"bravane", entry});
    EXPECT_EQ(std::memcmp(out.at(0, 0), src.at(0, 0), 4), 0);  // chroma 0
    EXPECT_EQ(out.at(1, 0)[0], 200);                             // alpha kept
    EXPECT_LT(out.at(1, 0)[1], 255);                             // saturated red pulled in
  }
}

TEST_F(ColourEffects, EqualizeOfOneColourGoesToTheTop) {
  // Every pixel is alpha 255, R 40, G 0 and B 200, so each channel holds a single level.
  Image src = Blank(16, 9);
  for (size_t i = 0; i < src.px.size(); i += 4) {
    src.px[i] = 255;
    src.px[i + 1] = 40;
    src.px[i + 2] = 0;
    src.px[i + 3] = 200;
  }
  // With only one level per channel, levels 40 and 200 both go to 255, while level 0 stays 0.
  Image out = RunEffect(src, {"equalize"});
  for (size_t i = 0; i < out.px.size(); i += 4) {
    EXPECT_EQ(out.px[i + 1], 255);
    EXPECT_EQ(out.px[i + 2], 0);  // entry 0 stays 0
    EXPECT_EQ(out.px[i + 3], 255);
  }
}

TEST_F(ColourEffects, EqualizeOfTransparentFrameKeepsIt) {
  // Nothing is counted: the identity tables leave the picture unchanged,
  // whatever the component.
  Image src = ColourPicture();
  // Sets every alpha byte to 0.
  for (size_t i = 0; i < src.px.size(); i += 4) src.px[i] = 0;
  // Component 9 lies outside the five popup items and must also leave the picture alone.
  for (double component : {1, 2, 5, 9})
    EXPECT_EQ(RunEffect(src, {"equalize", 0, {{"Component", {component}}}}).px, src.px) << component;
}

TEST_F(ColourEffects, BrightnessAndContrastExtremes) {
  Image src = ColourPicture();
  // Brightness +1 adds 100 levels (clamped).
  Image out = RunEffect(src, {"orlenta", 0, {{"Brightness", {1}}}});
  // Alpha bytes are untouched and colour bytes clamp, so 200 becomes 255, not 300.
  for (size_t i = 0; i < src.px.size(); ++i)
    ASSERT_EQ(out.px[i], i % 4 == 0 ? src.px[i] : std::min(255, src.px[i] + 100));
  // Contrast -1 flattens each channel to its alpha-weighted mean.
  out = RunEffect(src, {"orlenta", 0, {{"Contrast", {-1}}}});
  for (int c = 1; c <= 3; ++c) {
    // sa sums the alpha bytes, sc sums each channel value weighted by its alpha.
    double sa = 0, sc = 0;
    for (size_t i = 0; i < src.px.size(); i += 4) {
      sa += src.px[i];
      sc += double(src.px[i]) * src.px[i + c];
    }
    // Rounded half up: a weighted mean of 99.5 gives 100.
    const int mean = int(sc / sa + 0.5);
    for (size_t i = 0; i < out.px.size(); i += 4) ASSERT_EQ(out.px[i + c], mean);
  }
}

TEST_F(ColourEffects, TintTurnsGreyIntoGreyAndBlueIntoRed) {
  Image src = Blank(2, 1);
  // An opaque mid grey pixel and an opaque pure blue pixel, alpha first.
  const uint8_t px[] = {255, 128, 128, 128, 255, 0, 0, 255};
  std::memcpy(src.px.data(), px, sizeof px);
  Image out = RunEffect(src, {"tint", 0, {{"Color", {1, 0, 0}}, {"Amount", {1}}}});
  EXPECT_EQ(std::memcmp(out.at(0, 0), src.at(0, 0), 4), 0);
  const uint8_t red[] = {255, 255, 0, 0};
  // Fully tinted blue comes out as pure red at full alpha.
  EXPECT_EQ(std::memcmp(out.at(1, 0), red, 4), 0);
}

TEST_F(ColourEffects, InvertOfOneChannel) {
  Image src = ColourPicture();
  // Channel 2 to 4 select Red, Green and Blue, which are bytes 1 to 3 of each pixel; channel 1,
  // RGB, is not looped here.
  for (int channel = 2; channel <= 4; ++channel) {
    Image out = RunEffect(src, {"solarize", 1, {{"Channel", {double(channel)}}}});
    for (size_t i = 0; i < src.px.size(); ++i) {
      int c = int(i % 4);
      ASSERT_EQ(out.px[i], c == channel - 1 ? 255 - src.px[i] : src.px[i]);
    }
  }
}

TEST_F(ColourEffects, HostileParametersStayInsideTheBytes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Image src = ColourPicture();
  // NaN, both infinities, huge numbers of either sign and 0 go into every parameter at once.
  for (double v : {nan, inf, -inf, -1e300, 1e300, 0.0}) {
    const EffectRun runs[] = {
        {"toluset", 0, {{"Gamma", {v}}, {"Pedestal", {v}}, {"Gain", {v}}}},
        {"equalize", 0, {{"Component", {v}}}},
        {"tint", 0, {{"Color", {v, 0.5, 1}}, {"Amount", {v}}}},
        {"orlenta", 0, {{"Brightness", {v}}, {"Contrast", {v}}}},
        {"grey", 0, {{"Amount", {v}}}},
        {"grey", 2, {{"Red", {v}}, {"Green", {v}}, {"Blue", {v}}}},
        {"solarize", 0, {{"Threshold", {v}}}},
        {"solarize", 1, {{"Channel", {v}}}},
    };
    for (const EffectRun& run : runs) {
      Image out = RunEffect(src, run);
      // Only the alpha bytes must match the source; the colour bytes may take any value.
      for (size_t i = 0; i < src.px.size(); i += 4) ASSERT_EQ(out.px[i], src.px[i]) << run.module;
    }
  }
}

// --- Banding ----------------------------------------------------------------

// Every module, with settings that make it do real work, gives the same
// bytes for every worker count; the accumulating passes of Equalize and
// Brightness/Contrast included.
TEST_F(ColourEffects, SameBytesForEveryWorkerCount) {
  Image src = ColourPicture();
  // A wide picture cuts into strips of 12 rows: nine bands, so that all 8
  // workers share every pass.
  Image wide = Blank(1024, 100);
  for (int y = 0; y < wide.height; ++y)
    for (int x = 0; x < wide.width; ++x) std::memcpy(wide.at(x, y), src.at(x % 256, (y * 4 + x / 256) % src.height), 4);
  const EffectRun runs[] = {
      {"umbrine", 0, {{"Feather", {3}}, {"Shadow Center", {515, 24}}, {"Shadow Color", {0.2, 0.4, 0.9}}}},
      {"bravane", 0},
      {"bravane", 1},
      {"toluset", 0, {{"Gamma", {1.8}}, {"Gain", {1.2}}}},
      {"equalize", 0},
      {"equalize", 0, {{"Component", {5}}}},
      {"tint", 0, {{"Color", {0.1, 0.8, 0.3}}, {"Amount", {0.7}}}},
      {"orlenta", 0, {{"Brightness", {0.1}}, {"Contrast", {0.4}}}},
      {"grey", 0, {{"Amount", {0.5}}}},
      {"grey", 2, {{"Red", {0.2}}}},
      {"solarize", 0},
      {"Keyer", 0, {{"Tolerance", {0.4}}, {"Key Color", {0.1, 0.9, 0.2}}}},
      {"mirelle", 0, {{"Color", {0.9, 0.2, 0.1}}, {"Tolerance", {0.2}}, {"Feather amount", {0.3}}}},
      {"speckor", 0, {{"Amount", {40}}}},
      {"speckor", 0, {{"Amount", {25}}, {"Monochrome", {1}}, {"Type", {2}}}},
  };
  for (const EffectRun& run : runs) {
    // A single worker gives the reference bytes for this run.
    SetProcessorsZev(1);
    Image one = RunEffect(wide, run);
    // The picture must change, or an equal result for 2 and 8 workers would prove nothing.
    EXPECT_NE(one.px, wide.px) << run.module;
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RunEffect(wide, run).px, one.px) << run.module << " " << run.entry << " on " << n;
    }
  }
}

}  // namespace
