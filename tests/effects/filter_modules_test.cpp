// What the compound blur, minimax, mosaic, neighbourhood filter and geometry
// modules share: registration with and without host capabilities, the
// parameters each registers with their defaults, the frame's answers, and
// the same bytes whatever the number of workers.
#include <limits>

#include "filter_test_support.h"

namespace {

using namespace filter_test;

// The eleven module names; the suite loads all of them once, and every per-module loop walks this
// list.
const std::vector<std::string> kAll = {"drimble", "minimax", "mosaic", "sharpen", "ridgel", "emboss",
                                       "median",  "gessora", "resize", "offset",  "flip"};
// Shared by the suite hooks and every test, which fetch a module's entry by name as
// gModules(name).
Modules gModules;

class FilterModules : public ::testing::Test {
 protected:
  // If any module fails to load, the suite's setup fails and the error names it.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(gModules.Load(kAll, &error)) << error;
  }
  static void TearDownTestSuite() { gModules.Unload(); }
  // Records the live allocation count so TearDown can require each test to leave it unchanged.
  void SetUp() override { blocks = LiveBlocksZev(); }
  // Resets the worker count, turns allocation failure off with -1 and drops the layer before the
  // leak check, so no test's settings reach the next one.
  void TearDown() override {
    SetProcessorsZev(0);
    SetAllocFailureZev(-1);
    TestHost_SetLayer(nullptr);
    EXPECT_EQ(LiveBlocksZev(), blocks);
  }
  long blocks = 0;
};

// One module's expected registration: its category, one menu name per entry in entry order, and
// the version every entry reports.
struct Entry {
  std::string module;
  std::string category;
  std::vector<std::string> names;
  int major, minor;
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> e = {
      {"drimble", "Blur/Sharpen", {"Compound Blur..."}, 1, 0},
      {"minimax", "Channel", {"Minimax..."}, 1, 1},
      {"mosaic", "Stylize", {"Mosaic..."}, 1, 1},
      {"sharpen", "Blur/Sharpen", {"Sharpen..."}, 1, 0},
      {"ridgel", "Stylize", {"Find Edges..."}, 1, 2},
      {"emboss", "Stylize", {"Color Emboss...", "Emboss..."}, 1, 1},
      {"median", "Noise", {"Median...", "Dust and Scratches..."}, 1, 1},
      {"gessora", "Stylize", {"Oil Paint..."}, 1, 1},
      {"resize", "Distort", {"Resize..."}, 1, 0},
      {"offset", "Distort", {"Offset...", "Shift..."}, 1, 0},
      {"flip", "Distort", {"Flip..."}, 1, 0},
  };
  return e;
}

// Under caps 0, all bits and HOSTCAP_RESIZE alone, every module but resize registers the same
// entries; resize registers nothing unless the capability bit is set.
TEST_F(FilterModules, RegistrationWithoutAndWithCapabilities) {
  for (uint32_t caps : {0u, 0xFFFFFFFFu, uint32_t(HOSTCAP_RESIZE)}) {
    for (const Entry& e : Entries()) {
      std::vector<RegisteredEffect> r = TestHost_Register(gModules(e.module), caps);
      if (e.module == "resize" && !(caps & HOSTCAP_RESIZE)) {
        EXPECT_TRUE(r.empty()) << "resize is registered without the capability";
        continue;
      }
      ASSERT_EQ(r.size(), e.names.size()) << e.module << " caps " << caps;
      for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].name, e.names[i]);
        EXPECT_EQ(r[i].category, e.category);
        EXPECT_EQ(r[i].versionMajor, e.major) << e.module;
        EXPECT_EQ(r[i].versionMinor, e.minor) << e.module;
      }
    }
  }
}

// A zeroed host table and record with only the interface preset: without the capability resize
// answers 0 and leaves menuName null, and the same record with it answers 1.
TEST_F(FilterModules, ResizeAnswersNotAvailableUnderCapsZero) {
  EffectHostTable host{};
  EffectRecord r{};
  r.host = &host;
  r.interfaceMajor = EFFECT_INTERFACE_PRESET;
  EXPECT_EQ(gModules("resize")(&r, EFFECT_DESCRIBE), 0);
  EXPECT_EQ(r.menuName, nullptr);
  host.hostCaps = HOSTCAP_RESIZE;
  EXPECT_EQ(gModules("resize")(&r, EFFECT_DESCRIBE), 1);
  EXPECT_STREQ(r.menuName, "Resize...");
}

// Emboss and median have two entries, so index 2 is past their end and both answer 0.
TEST_F(FilterModules, DescribeBeyondTheEntriesFailsWhereTheModuleChecks) {
  for (const char* m : {"emboss", "median"}) {
    EffectHostTable host{};
    EffectRecord r{};
    r.host = &host;
    r.entryIndex = 2;
    EXPECT_EQ(gModules(m)(&r, EFFECT_DESCRIBE), 0) << m;
  }
  // Offset names nothing for another index, and fails.
  EffectHostTable host{};
  EffectRecord r{};
  r.host = &host;
  r.entryIndex = 5;
  EXPECT_EQ(gModules("offset")(&r, EFFECT_DESCRIBE), 0);
  EXPECT_EQ(r.menuName, nullptr);
}

// One entry's expected init result: pass path, weight, parameters by name and type in order, and
// defaults only for parameters that hold a value.
struct ParamCase {
  std::string module;
  int32_t entry;
  std::string path;  // empty: the engine's preset "h"
  double weight;
  std::vector<std::pair<std::string, int32_t>> params;  // name, type
  std::vector<std::vector<double>> defaults;            // per parameter with a value
};

TEST_F(FilterModules, ParametersTypesAndDefaults) {
  // Area 10, 20, 100 x 50: the defaults that depend on the picture use it.
  const std::vector<ParamCase> cases = {
      {"drimble", 0, "ch", 10.0,
       {{"Preview", EPT_PREVIEW}, {"Layer", EPT_LAYER}, {"Radius", EPT_RANGED_NUMBER}, {"Channel", EPT_POPUP},
        {"Blur Type", EPT_POPUP}},
       {{0}, {0}, {1}, {1}}},
      {"minimax", 0, "hvhv", 1.0,
       {{"Preview", EPT_PREVIEW}, {"Horizontal Radius", EPT_PERCENT}, {"Vertical Radius", EPT_PERCENT},
        {"Method", EPT_POPUP}},
       {{0}, {0}, {1}}},
      {"mosaic", 0, "hv", 1.0, {{"Preview", EPT_PREVIEW}, {"Cell Size", EPT_RANGED_NUMBER}}, {{1}}},
      {"sharpen", 0, "", 1.0, {{"Preview", EPT_PREVIEW}, {"Amount", EPT_PERCENT}}, {{0}}},
      {"ridgel", 0, "", 1.0, {{"Preview", EPT_PREVIEW}, {"Invert", EPT_CHECK}}, {{0}}},
      {"emboss", 0, "", 1.0,
       {{"Preview", EPT_PREVIEW}, {"Amount", EPT_SIGNED_PERCENT}, {"Radius", EPT_RANGED_NUMBER},
        {"Light source", EPT_ANGLE}},
       {{0}, {1}, {0}}},
      {"emboss", 1, "", 1.0,
       {{"Preview", EPT_PREVIEW}, {"Amount", EPT_SIGNED_PERCENT}, {"Radius", EPT_RANGED_NUMBER},
        {"Light source", EPT_ANGLE}},
       {{1}, {1}, {0}}},
      {"median", 0, "ch", 1.0, {{"Preview", EPT_PREVIEW}, {"radius", EPT_RANGED_NUMBER}}, {{0}}},
      {"median", 1, "ch", 1.0,
       {{"Preview", EPT_PREVIEW}, {"radius", EPT_RANGED_NUMBER}, {"tolerance", EPT_RANGED_NUMBER}},
       {{0}, {0}}},
      {"gessora", 0, "ch", 1.0, {{"Preview", EPT_PREVIEW}, {"Radius", EPT_RANGED_NUMBER}}, {{0}}},
      {"resize", 0, "chv", 1.0, {{"Corner 1", EPT_POINT}, {"Corner 2", EPT_POINT}, {"Method", EPT_POPUP}},
       {{10, 20}, {109, 69}, {1}}},
      {"offset", 0, "", 1.0,
       {{"Preview", EPT_PREVIEW}, {"New Center", EPT_POINT}, {"Undefined Areas", EPT_POPUP}}, {{60, 45}, {1}}},
      {"offset", 1, "", 1.0,
       {{"Preview", EPT_PREVIEW}, {"Shift Amount", EPT_POINT}, {"Invert", EPT_CHECK},
        {"Undefined Areas", EPT_POPUP}},
       {{0, 0}, {0}, {1}}},
      {"flip", 0, "c", 1.0, {{"Preview", EPT_PREVIEW}, {"Flip Horizontal", EPT_CHECK}, {"Flip Vertical", EPT_CHECK}},
       {{0}, {0}}},
  };
  // Each instance gets area {10, 20, 100, 50}: resize's corners default to (10, 20) and (10 + 100
  // − 1, 20 + 50 − 1) = (109, 69), and offset's centre to (10 + 100/2, 20 + 50/2) = (60, 45).
  for (const ParamCase& c : cases) {
    EffectInstance fx(gModules(c.module), c.entry, HOSTCAP_RESIZE, ZevRect{10, 20, 100, 50});
    ASSERT_EQ(fx.initAnswer(), 1) << c.module;
    EXPECT_STREQ(fx.record()->passPath, c.path.empty() ? "h" : c.path.c_str()) << c.module;
    EXPECT_EQ(fx.record()->weight, c.weight) << c.module;
    EXPECT_EQ(fx.record()->uiEntry, nullptr);
    EXPECT_EQ(fx.record()->moduleFlags, 0u);
    const auto& ps = fx.parameters();
    ASSERT_EQ(ps.size(), c.params.size()) << c.module << c.entry;
    // d advances only past non-preview parameters, which keeps defaults aligned with params though
    // preview parameters have no default row.
    size_t d = 0;
    for (size_t i = 0; i < ps.size(); ++i) {
      EXPECT_EQ(ps[i].name, c.params[i].first) << c.module;
      EXPECT_EQ(ps[i].type, c.params[i].second) << c.module << " " << ps[i].name;
      if (ps[i].type == EPT_PREVIEW) continue;
      ASSERT_NE(ps[i].value, nullptr);
      const std::vector<double>& want = c.defaults[d++];
      const auto* v = static_cast<const double*>(ps[i].value);
      for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(v[k], want[k]) << c.module << " " << ps[i].name << k;
      std::map<uint32_t, uintptr_t> tags(ps[i].tags.begin(), ps[i].tags.end());
      // A point's two coordinates are adjacent doubles, and the second one's address is tagged
      // PTAG_VALUE2 as v + 1.
      if (ps[i].type == EPT_POINT) {
        EXPECT_EQ(tags.at(PTAG_VALUE2), uintptr_t(v + 1)) << ps[i].name;
      }
      if (ps[i].type == EPT_POPUP) {
        EXPECT_EQ(tags.count(PTAG_POPUP_ITEMS), 1u);
        EXPECT_EQ(tags.count(PTAG_LOCKED), 1u);
      }
    }
  }
  // The ranges and popup items of a few.
  EffectInstance cb(gModules("drimble"), 0, 0, ZevRect{0, 0, 4, 4});
  // Tag values are stored as uintptr_t, so limits compare as integers and popup item lists are
  // read back as C strings.
  std::map<uint32_t, uintptr_t> r(cb.parameters()[2].tags.begin(), cb.parameters()[2].tags.end());
  EXPECT_EQ(r.at(PTAG_MIN), 0u);
  EXPECT_EQ(r.at(PTAG_MAX), 64u);
  std::map<uint32_t, uintptr_t> ch(cb.parameters()[3].tags.begin(), cb.parameters()[3].tags.end());
  EXPECT_STREQ(reinterpret_cast<const char*>(ch.at(PTAG_POPUP_ITEMS)),
               "Luminance,Red,Green,Blue,Alpha,Hue,Saturation,Value");
  EffectInstance mm(gModules("minimax"), 0, 0, ZevRect{0, 0, 4, 4});
  std::map<uint32_t, uintptr_t> me(mm.parameters()[3].tags.begin(), mm.parameters()[3].tags.end());
  EXPECT_STREQ(reinterpret_cast<const char*>(me.at(PTAG_POPUP_ITEMS)), "Minimum,Maximum,Min then Max,Max then Min");
  EffectInstance of(gModules("offset"), 0, 0, ZevRect{0, 0, 4, 4});
  std::map<uint32_t, uintptr_t> oe(of.parameters()[2].tags.begin(), of.parameters()[2].tags.end());
  EXPECT_STREQ(reinterpret_cast<const char*>(oe.at(PTAG_POPUP_ITEMS)), "Repeat Edge Pixels,Wrap Image,Transparent");
}

// For every module, init under a failed allocation still yields an instance, but init answers 0,
// no parameters are registered and privateBlock stays null.
TEST_F(FilterModules, InitWithoutMemoryFailsAndFreeHandsOnNull) {
  for (const std::string& m : kAll) {
    SetAllocFailureZev(1);  // the host's record first, then the module's block
    EffectInstance fx(gModules(m), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 10, 10});
    // Failure is turned off right after construction so the rest of the test and TearDown can
    // allocate.
    SetAllocFailureZev(-1);
    ASSERT_TRUE(fx.ok());
    EXPECT_EQ(fx.initAnswer(), 0) << m;
    EXPECT_TRUE(fx.parameters().empty()) << m;
    EXPECT_EQ(fx.record()->privateBlock, nullptr);
  }
}

// Each module answers frame setup with 1, leaves v at 77 for query selector 3 and at 0 for
// GBUFFERS, and answers an unknown main selector 99 with 1.
TEST_F(FilterModules, FrameAnswersQueriesAndUnknownSelectors) {
  for (const std::string& m : kAll) {
    EffectInstance fx(gModules(m), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 10, 10});
    EffectRecord* r = fx.record();
    EXPECT_EQ(r->renderEntry(r, EFFECT_FRAME_SETUP), 1) << m;
    int32_t v = 77;
    EXPECT_EQ(fx.Query(3, &v), 1);
    EXPECT_EQ(v, 77) << m;
    v = 0;
    fx.Query(EFFECT_QUERY_GBUFFERS, &v);
    EXPECT_EQ(v, 0) << m;
    EXPECT_EQ(r->mainEntry(r, 99), 1) << m;
  }
}

TEST_F(FilterModules, UnknownPassesFail) {
  // The modules with a fixed pass path refuse a pass they have no case for;
  // the ones on the engine's default path render every pass alike.
  Image src = TestPicture(12, 12, 3);
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(src);
  for (const char* m : {"drimble", "minimax", "mosaic", "median", "gessora", "resize"}) {
    EffectInstance fx(gModules(m), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 12, 12});
    // Rendering through a copy of the record with pass index 7 reaches the module directly,
    // bypassing the engine's pass path, so source, destination, rects and aspect must be filled in
    // by hand.
    EffectRecord copy = *fx.record();
    copy.source = s;
    copy.destination = d;
    copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 12, 12};
    copy.pixelAspect = 1;
    copy.passIndex = 7;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0) << m;
  }
  for (const char* m : {"sharpen", "ridgel", "emboss"}) {
    EffectInstance fx(gModules(m), 0, 0, ZevRect{0, 0, 12, 12});
    EffectRecord copy = *fx.record();
    copy.source = s;
    copy.destination = d;
    copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 12, 12};
    copy.pixelAspect = 1;
    copy.passIndex = 7;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 1) << m;
  }
  FreeBitmapZev(s);
  FreeBitmapZev(d);
}

// A band 9 wide on 8-wide bitmaps, for passes 0 and 1; the destination starts as a copy of the
// source, so matching src at the end shows no module wrote into it.
TEST_F(FilterModules, BandOutsideTheBitmapsIsRefused) {
  Image src = TestPicture(8, 8, 3);
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(src);
  for (const std::string& m : kAll) {
    EffectInstance fx(gModules(m), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 8, 8});
    EffectRecord copy = *fx.record();
    copy.source = s;
    copy.destination = d;
    copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 9, 8};
    copy.pixelAspect = 1;
    copy.xScale = copy.yScale = 1;
    for (int pass = 0; pass < 2; ++pass) {
      copy.passIndex = pass;
      int answer = copy.renderEntry(&copy, EFFECT_RENDER);
      // The old frame answers 1 whatever happens; it draws nothing here.
      EXPECT_EQ(answer, m == "flip" ? 1 : 0) << m << " pass " << pass;
    }
    // The renders went through a copy, so the frame is set down on the instance's own record.
    fx.record()->renderEntry(fx.record(), EFFECT_FRAME_SETDOWN);
  }
  EXPECT_EQ(FromBitmap(d).px, src.px);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
}

// Every module with parameters that make it work, on a wide picture (short
// strips) and a layer for the compound blur.
std::vector<FrameRun> WorkingRuns() {
  // Parameters chosen so each module changes the picture; the compound blur runs read the layer
  // the test installs.
  std::vector<FrameRun> runs = {
      {"drimble", 0, {{"Layer", 1}, {"Radius", 6}, {"Channel", 2}}},
      {"drimble", 0, {{"Layer", 1}, {"Radius", 3}, {"Channel", 7}, {"Blur Type", 2}}},
      {"minimax", 0, {{"Horizontal Radius", 0.01}, {"Vertical Radius", 0.1}, {"Method", 3}}},
      {"minimax", 0, {{"Horizontal Radius", 0.003}, {"Vertical Radius", 0.05}, {"Method", 2}}},
      {"mosaic", 0, {{"Cell Size", 7}}},
      {"sharpen", 0, {{"Amount", 0.6}}},
      {"ridgel", 0, {{"Invert", 1}}},
      {"emboss", 1, {{"Radius", 2.5}, {"Light source", 0.7}}},
      {"emboss", 0, {{"Amount", -0.4}, {"Radius", 1.5}, {"Light source", 2.0}}},
      {"median", 0, {{"radius", 3}}},
      {"median", 1, {{"radius", 2}, {"tolerance", 20}}},
      {"gessora", 0, {{"Radius", 2}}},
      {"resize", 0, {}},
      {"offset", 0, {{"New Center", 340.3}, {"Undefined Areas", 2}}},
      {"offset", 1, {{"Shift Amount", -3.6}, {"Undefined Areas", 1}}},
      {"flip", 0, {{"Flip Horizontal", 1}, {"Flip Vertical", 1}}},
  };
  // Every run gets the resize capability and a pixel aspect of 1.25.
  for (FrameRun& r : runs) {
    r.caps = HOSTCAP_RESIZE;
    r.aspect = 1.25;
  }
  // runs[12] is the resize run, given a 501 x 29 output; runs 13 and 14 are offset's two entries,
  // given second values for their point parameters.
  runs[12].outWidth = 501;
  runs[12].outHeight = 29;
  runs[13].values2["New Center"] = 10.8;
  runs[14].values2["Shift Amount"] = 2.25;
  return runs;
}

TEST_F(FilterModules, SameBytesForOneTwoAndEightWorkers) {
  Image src = TestPicture(700, 45, 11);  // wide: strips of 18 rows
  Image layerImage = TestPicture(700, 45, 77);
  ZevBitmap* layer = ToBitmap(layerImage);
  TestHost_SetLayer(layer);
  // One worker's output is the reference, and 2 and 8 workers must match it byte for byte; the 45
  // rows split into strips of 18, 18 and 9.
  for (const FrameRun& run : WorkingRuns()) {
    SetProcessorsZev(1);
    Image one = RunFrame(gModules(run.module), src, run);
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      Image other = RunFrame(gModules(run.module), src, run);
      EXPECT_EQ(other.px, one.px) << run.module << " " << n << ": " << FirstDifference(other, one);
    }
  }
  // Every layer bitmap the modules took must have been handed back.
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
}

// Each extreme value goes into every valued parameter except file names, with points taking −v as
// second value, for entries 0 and 1 of every module and pixel aspects 1, 0 and NaN; RunFrame must
// succeed and TearDown finds no leaked blocks.
TEST_F(FilterModules, HostileParametersGiveACleanFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Image src = TestPicture(23, 17, 5);
  Image layerImage = TestPicture(23, 17, 6);
  ZevBitmap* layer = ToBitmap(layerImage);
  TestHost_SetLayer(layer);
  for (double v : {nan, inf, -inf, -7.0, 1e300, 3e9}) {
    for (const std::string& m : kAll)
      for (int32_t entry = 0; entry < 2; ++entry) {
        EffectInstance fx(gModules(m), entry, HOSTCAP_RESIZE, ZevRect{0, 0, 23, 17});
        for (const TestParameter& p : fx.parameters()) {
          if (!p.value || p.type == EPT_FILE_NAME) continue;
          auto* d = static_cast<double*>(p.value);
          d[0] = v;
          if (p.type == EPT_POINT) d[1] = -v;
        }
        // The blur type and channel of the compound blur must still pick a
        // case for its reach to be exercised.
        if (m == "drimble") fx.Set("Layer", 1);
        ZevBitmap* s = ToBitmap(src);
        // The destination starts blank, at the source's 23 x 17.
        ZevBitmap* d = ToBitmap(Image(23, 17));
        for (double aspect : {1.0, 0.0, nan}) {
          EffectInstance::Report report;
          EffectInstance::Frame frame{s, d, nullptr, aspect, 1.0, 1.0};
          EXPECT_TRUE(fx.RunFrame(frame, &report));
          // BOUNDS is asked with an output rect of the whole picture after each frame, so the
          // module's bounds code also meets the extreme values.
          fx.record()->outputRect = ZevRect{0, 0, 23, 17};
          fx.record()->renderEntry(fx.record(), EFFECT_BOUNDS);
        }
        FreeBitmapZev(s);
        FreeBitmapZev(d);
      }
  }
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
}

}  // namespace
