// The Gaussian (sofrane), channel (plamire) and box (quillen) blur modules,
// loaded from their .tfx files and driven through the test host the way the
// engine drives them. The Gaussian is checked against OpenCV and the box
// blur against an integer box filter, both run by blur_reference.py.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "effect_test_host.h"
#include "effect_test_image.h"
#include "external_tools.h"
#include "test_files.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace {

const char* const kModules[] = {"sofrane", "plamire", "quillen"};

LoadedEffectModule gModules[3];

EffectEntryFn Entry(const std::string& name) {
  for (int i = 0; i < 3; ++i)
    if (name == kModules[i]) return gModules[i].entry;
  return nullptr;
}

using effect_test::FromBitmap;
using effect_test::Image;
using effect_test::ReferenceJob;
using effect_test::TestPicture;
using effect_test::ToBitmap;

struct BlurRun {
  BlurRun(std::string m, int32_t e = 0, std::map<std::string, double> v = {})
      : module(std::move(m)), entry(e), values(std::move(v)) {}
  std::string module;
  int32_t entry = 0;
  std::map<std::string, double> values;
  double aspect = 1.0, xScale = 1.0, yScale = 1.0;
  const Image* prefill = nullptr;  // the destination's bytes before the frame
  ZevBitmap* mask = nullptr;
};

// Runs one frame; the report's failures are checked by the caller.
Image Blur(const Image& src, const BlurRun& run, EffectInstance::Report* report = nullptr) {
  EffectInstance fx(Entry(run.module), run.entry, 0, ZevRect{0, 0, src.width, src.height});
  EXPECT_EQ(fx.initAnswer(), 1);
  for (auto& [name, v] : run.values) EXPECT_TRUE(fx.Set(name, v)) << name;
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(run.prefill ? *run.prefill : Image{src.width, src.height,
                                                               std::vector<uint8_t>(src.px.size())});
  EffectInstance::Report local;
  EffectInstance::Frame frame{s, d, run.mask, run.aspect, run.xScale, run.yScale};
  EXPECT_TRUE(fx.RunFrame(frame, report ? report : &local));
  if (!report) {
    EXPECT_EQ(local.failedRenders, 0);
  }
  Image out = FromBitmap(d);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
  return out;
}

// Runs every job in one start of the reference script (starting Python
// with OpenCV is the slow part). False when OpenCV is not installed.
bool Reference(const std::vector<ReferenceJob>& jobs, std::vector<Image>* out) {
  TempDir dir;
  if (!effect_test::RunReferenceJobs("blur_reference.py", jobs, dir)) return false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Image& src = *jobs[i].source;
    Image im{src.width, src.height, ReadWholeFile(dir.File("out" + std::to_string(i) + ".raw"))};
    EXPECT_EQ(im.px.size(), src.px.size());
    im.px.resize(src.px.size());
    out->push_back(std::move(im));
  }
  return true;
}

class SeparableBlur : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int i = 0; i < 3; ++i) {
      std::string error;
      std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + kModules[i] + ".tfx";
      ASSERT_TRUE(LoadEffectModule(path, &gModules[i], &error)) << path << ": " << error;
    }
  }
  static void TearDownTestSuite() {
    for (LoadedEffectModule& m : gModules) UnloadEffectModule(&m);
  }
  void SetUp() override { blocks = LiveBlocksZev(); }
  void TearDown() override {
    SetProcessorsZev(0);
    SetAllocFailureZev(-1);
    EXPECT_EQ(LiveBlocksZev(), blocks);
  }
  long blocks = 0;
};

// --- Registration and parameters --------------------------------------------

TEST_F(SeparableBlur, Registration) {
  struct Case {
    const char* module;
    std::vector<std::string> names;
    int major, minor;
  } cases[] = {
      {"sofrane", {"Gaussian Blur...", "Unconstrained Gaussian Blur..."}, 1, 1},
      {"plamire", {"Channel Blur..."}, 1, 1},
      {"quillen", {"Box Blur...", "Unconstrained Box Blur..."}, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> asked;
    std::vector<RegisteredEffect> r = TestHost_Register(Entry(c.module), 0, &asked);
    ASSERT_EQ(r.size(), c.names.size()) << c.module;
    EXPECT_EQ(asked.size(), c.names.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].name, c.names[i]);
      EXPECT_EQ(r[i].category, "Blur/Sharpen");
      EXPECT_EQ(r[i].versionMajor, c.major);
      EXPECT_EQ(r[i].versionMinor, c.minor);
    }
  }
}

TEST_F(SeparableBlur, DescribeBeyondLastEntryFails) {
  for (const char* m : {"sofrane", "quillen"}) {
    EffectRecord r{};
    EffectHostTable host{};
    r.host = &host;
    r.entryIndex = 2;
    EXPECT_EQ(Entry(m)(&r, EFFECT_DESCRIBE), 0) << m;
    EXPECT_EQ(r.interfaceMajor, 1);
    r.entryIndex = -1;
    EXPECT_EQ(Entry(m)(&r, EFFECT_DESCRIBE), 0) << m;
  }
}

std::vector<std::string> Names(const EffectInstance& fx) {
  std::vector<std::string> out;
  for (const TestParameter& p : fx.parameters()) out.push_back(p.name);
  return out;
}

TEST_F(SeparableBlur, ParametersAndResizeCapability) {
  struct Case {
    const char* module;
    int32_t entry;
    uint32_t caps;
    std::vector<std::string> names;
    const char* path;
  } cases[] = {
      {"sofrane", 0, 0, {"Preview", "Radius"}, "chv"},
      {"sofrane", 1, 0, {"Preview", "Horizontal Radius", "Vertical Radius"}, "chv"},
      {"sofrane", 0, HOSTCAP_RESIZE, {"Preview", "Radius", "Resize Image"}, "chv"},
      {"plamire", 0, 0, {"Preview", "Red", "Green", "Blue", "Alpha", "Undefined Areas"}, "chv"},
      {"plamire", 0, 0x1F, {"Preview", "Red", "Green", "Blue", "Alpha", "Undefined Areas", "Resize Image"}, "chv"},
      {"quillen", 0, 0, {"Preview", "Radius"}, "hv"},
      {"quillen", 1, HOSTCAP_RESIZE, {"Preview", "Horizontal Radius", "Vertical Radius", "Resize Image"}, "hv"},
  };
  for (const Case& c : cases) {
    EffectInstance fx(Entry(c.module), c.entry, c.caps, ZevRect{0, 0, 10, 10});
    ASSERT_EQ(fx.initAnswer(), 1);
    EXPECT_EQ(Names(fx), c.names) << c.module << c.entry;
    EXPECT_STREQ(fx.record()->passPath, c.path);
    EXPECT_EQ(fx.record()->weight, 1.0);
    EXPECT_EQ(fx.record()->uiEntry, nullptr);
    const std::deque<TestParameter>& ps = fx.parameters();
    EXPECT_EQ(ps[0].type, EPT_PREVIEW);
    for (const TestParameter& p : ps) {
      if (p.name.find("Radius") == std::string::npos && p.name.size() > 5) continue;
      if (p.type != EPT_RANGED_NUMBER) continue;
      std::map<uint32_t, uintptr_t> tags(p.tags.begin(), p.tags.end());
      EXPECT_EQ(tags.at(PTAG_MIN), 0u);
      EXPECT_EQ(tags.at(PTAG_MAX), 255u);
      EXPECT_EQ(tags.count(PTAG_SLIDER), 1u);
      EXPECT_EQ(*static_cast<double*>(p.value), 0.0);
    }
  }
  // The colour's green and blue travel as tags.
  EffectInstance fx(Entry("plamire"), 0, 0, ZevRect{0, 0, 10, 10});
  const TestParameter& colour = fx.parameters()[5];
  ASSERT_EQ(colour.type, EPT_COLOR);
  std::map<uint32_t, uintptr_t> tags(colour.tags.begin(), colour.tags.end());
  EXPECT_EQ(tags.at(PTAG_VALUE2), uintptr_t(static_cast<double*>(colour.value) + 1));
  EXPECT_EQ(tags.at(PTAG_VALUE3), uintptr_t(static_cast<double*>(colour.value) + 2));
}

TEST_F(SeparableBlur, InitWithoutMemoryFails) {
  for (const char* m : kModules) {
    SetAllocFailureZev(1);  // the host's record comes first, then the module's block
    EffectInstance fx(Entry(m), 0, 0, ZevRect{0, 0, 10, 10});
    SetAllocFailureZev(-1);
    ASSERT_TRUE(fx.ok());
    EXPECT_EQ(fx.initAnswer(), 0) << m;
    EXPECT_TRUE(fx.parameters().empty());
    EXPECT_EQ(fx.record()->privateBlock, nullptr);
  }
}

TEST_F(SeparableBlur, QueryAndBounds) {
  for (const char* m : kModules) {
    EffectInstance fx(Entry(m), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 10, 10});
    int32_t v = 0;
    fx.Query(EFFECT_QUERY_GBUFFERS, &v);
    EXPECT_EQ(v, 0);  // no G-buffers read
    EffectRecord* r = fx.record();
    r->pixelAspect = 2.0;
    r->outputRect = ZevRect{0, 0, 100, 50};
    EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
    EXPECT_EQ(r->outputRect.width, 100);  // resize off: nothing grows
    ASSERT_TRUE(fx.Set(std::string(m) == "plamire" ? "Alpha" : "Radius", 3.0));
    ASSERT_TRUE(fx.Set("Resize Image", 1.0));
    EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
    // Gaussian and channel: CeilIndex(2 * 3 / 2) = 4 and CeilIndex(6) = 7;
    // box: RoundByte(3 / 2) = 2 and 3.
    bool box = std::string(m) == "quillen";
    int h = box ? 2 : 4, vv = box ? 3 : 7;
    EXPECT_EQ(r->outputRect.x, -h) << m;
    EXPECT_EQ(r->outputRect.width, 100 + 2 * h) << m;
    EXPECT_EQ(r->outputRect.y, -vv) << m;
    EXPECT_EQ(r->outputRect.height, 50 + 2 * vv) << m;
  }
}

// --- Results ---------------------------------------------------------------

TEST_F(SeparableBlur, RadiusZeroIsAnExactCopy) {
  Image src = TestPicture(53, 41, 7);
  for (const char* m : {"sofrane", "quillen"})
    for (int entry : {0, 1}) {
      BlurRun run{m, entry};
      Image out = Blur(src, run);
      EXPECT_EQ(out.px, src.px) << m << entry;
    }
  // The channel blur's single-tap kernels keep every pixel that has alpha.
  Image out = Blur(src, BlurRun{"plamire"});
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      ASSERT_EQ(out.at(x, y)[0], src.at(x, y)[0]);
      if (src.at(x, y)[0]) {
        ASSERT_EQ(std::memcmp(out.at(x, y), src.at(x, y), 4), 0) << x << "," << y;
      }
    }
}

TEST_F(SeparableBlur, GaussianAgreesWithOpenCv) {
  struct Case {
    int w, h;
    int entry;
    double radius, vertical, aspect, xScale, yScale;
  } cases[] = {
      {64, 48, 0, 1.5, 0, 1.0, 1.0, 1.0},   {97, 33, 0, 4.0, 0, 1.0, 1.0, 1.0},
      {40, 70, 1, 2.0, 6.0, 1.0, 1.0, 1.0}, {50, 50, 1, 5.0, 0.0, 2.0, 1.0, 1.0},
      {700, 9, 0, 3.0, 0, 0.9, 0.5, 0.75},  {23, 31, 0, 30.0, 0, 1.0, 1.0, 1.0},
  };
  std::vector<Image> sources, results;
  std::vector<ReferenceJob> jobs;
  for (const Case& c : cases) sources.push_back(TestPicture(c.w, c.h, uint32_t(c.w * 31 + c.h)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BlurRun run{"sofrane", c.entry};
    if (c.entry == 0)
      run.values["Radius"] = c.radius;
    else
      run.values = {{"Horizontal Radius", c.radius}, {"Vertical Radius", c.vertical}};
    run.aspect = c.aspect;
    run.xScale = c.xScale;
    run.yScale = c.yScale;
    results.push_back(Blur(sources[i], run));
    double sh = c.xScale * c.radius / c.aspect;
    double sv = c.yScale * (c.entry == 0 ? c.radius : c.vertical);
    char numbers[96];
    snprintf(numbers, sizeof numbers, "%.17g %.17g 0.001", sh, sv);
    jobs.push_back({&sources[i], "gauss", numbers});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Image& out = results[i];
    const Image& ref = refs[i];
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* a = out.at(x, y);
        const uint8_t* b = ref.at(x, y);
        int n = std::abs(a[0] - b[0]);
        if (b[0] >= 8) {
          for (int k = 1; k < 4; ++k) n = std::max(n, std::abs(a[k] - b[k]));
        }
        ASSERT_LE(n, 1) << c.w << "x" << c.h << " at " << x << "," << y;
      }
    // Not trivially equal: the picture really was blurred.
    EXPECT_NE(out.px, sources[i].px);
  }
}

TEST_F(SeparableBlur, ChannelBlurAgreesWithOpenCv) {
  struct Case {
    int w, h;
    double red, green, blue, alpha, aspect;
    double undefined[3];
  } cases[] = {
      {64, 48, 1.0, 2.5, 0.0, 1.5, 1.0, {0.0, 0.0, 0.0}},
      {97, 33, 4.0, 0.5, 3.0, 6.0, 2.0, {1.0, 0.5, 0.25}},
      {30, 70, 0.0, 0.0, 0.0, 4.0, 1.0, {0.2, 0.4, 0.6}},
  };
  std::vector<Image> sources, results;
  std::vector<ReferenceJob> jobs;
  for (const Case& c : cases) sources.push_back(TestPicture(c.w, c.h, uint32_t(c.w * 13 + c.h)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    char numbers[256];
    auto byte = [](double v) { return int(255 * v + 0.5); };
    snprintf(numbers, sizeof numbers, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d %d",
             c.red / c.aspect, c.green / c.aspect, c.blue / c.aspect, c.alpha / c.aspect, c.red, c.green, c.blue,
             c.alpha, byte(c.undefined[0]), byte(c.undefined[1]), byte(c.undefined[2]));
    jobs.push_back({&sources[i], "channel", numbers});
  }
  // The undefined colour is set through its three values.
  results.resize(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EffectInstance fx(Entry("plamire"), 0, 0, ZevRect{0, 0, c.w, c.h});
    fx.Set("Red", c.red);
    fx.Set("Green", c.green);
    fx.Set("Blue", c.blue);
    fx.Set("Alpha", c.alpha);
    double* u = fx.Value("Undefined Areas");
    ASSERT_NE(u, nullptr);
    u[0] = c.undefined[0];
    u[1] = c.undefined[1];
    u[2] = c.undefined[2];
    ZevBitmap* s = ToBitmap(sources[i]);
    ZevBitmap* d = ToBitmap(Image{c.w, c.h, std::vector<uint8_t>(sources[i].px.size())});
    EffectInstance::Report report;
    EffectInstance::Frame frame{s, d, nullptr, c.aspect};
    ASSERT_TRUE(fx.RunFrame(frame, &report));
    EXPECT_EQ(report.failedRenders, 0);
    results[i] = FromBitmap(d);
    FreeBitmapZev(s);
    FreeBitmapZev(d);
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* a = results[i].at(x, y);
        const uint8_t* b = refs[i].at(x, y);
        int n = std::abs(a[0] - b[0]);
        if (b[0] >= 8) {
          for (int k = 1; k < 4; ++k) n = std::max(n, std::abs(a[k] - b[k]));
        }
        ASSERT_LE(n, 1) << c.w << "x" << c.h << " at " << x << "," << y << ": " << int(a[1]) << "," << int(a[2])
                        << "," << int(a[3]) << " vs " << int(b[1]) << "," << int(b[2]) << "," << int(b[3]);
      }
    EXPECT_NE(results[i].px, sources[i].px);
  }
}

TEST_F(SeparableBlur, BoxMatchesIntegerBoxFilter) {
  struct Case {
    int w, h;
    int entry;
    double radius, vertical, aspect;
    int halfH, halfV;
  } cases[] = {
      {64, 48, 0, 1.0, 0, 1.0, 1, 1},   {97, 33, 0, 4.4, 0, 1.0, 4, 4},  {40, 70, 1, 2.0, 9.5, 1.0, 2, 10},
      {50, 50, 1, 0.0, 3.0, 1.0, 0, 3}, {31, 17, 0, 6.0, 0, 2.0, 3, 6},  {20, 15, 0, 200.0, 0, 1.0, 200, 200},
      {700, 9, 1, 7.0, 0.0, 1.0, 7, 0},
  };
  std::vector<Image> sources, results;
  std::vector<ReferenceJob> jobs;
  for (const Case& c : cases) sources.push_back(TestPicture(c.w, c.h, uint32_t(c.w * 17 + c.h)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BlurRun run{"quillen", c.entry};
    if (c.entry == 0)
      run.values["Radius"] = c.radius;
    else
      run.values = {{"Horizontal Radius", c.radius}, {"Vertical Radius", c.vertical}};
    run.aspect = c.aspect;
    results.push_back(Blur(sources[i], run));
    jobs.push_back({&sources[i], "box", std::to_string(c.halfH) + " " + std::to_string(c.halfV)});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with OpenCV is not installed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(std::memcmp(results[i].at(x, y), refs[i].at(x, y), 4), 0)
            << c.w << "x" << c.h << " at " << x << "," << y << ": " << int(results[i].at(x, y)[1]) << " vs "
            << int(refs[i].at(x, y)[1]);
  }
}

TEST_F(SeparableBlur, BoxTruncatesQuotients) {
  // One opaque row 0, 1, 1 (red): the middle mean 2/3 truncates to 0; a
  // half-opaque pixel next to a clear one gives alpha 127 / 2 = 63.
  Image src{3, 1, {255, 0, 0, 0, 255, 1, 0, 0, 255, 1, 0, 0}};
  Image out = Blur(src, BlurRun{"quillen", 1, {{"Horizontal Radius", 1}}});
  EXPECT_EQ(out.at(0, 0)[1], 0);  // (0 + 1) / 2
  EXPECT_EQ(out.at(1, 0)[1], 0);  // (0 + 1 + 1) / 3
  EXPECT_EQ(out.at(2, 0)[1], 1);
  Image half{2, 1, {127, 200, 0, 0, 0, 0, 0, 0}};
  out = Blur(half, BlurRun{"quillen", 1, {{"Horizontal Radius", 1}}});
  EXPECT_EQ(out.at(0, 0)[0], 63);
  EXPECT_EQ(out.at(1, 0)[0], 63);
  EXPECT_EQ(out.at(1, 0)[1], 200);
}

TEST_F(SeparableBlur, EdgeWindowsRenormalise) {
  // A flat opaque picture stays flat up to its edges: the windows lose their
  // outside part instead of averaging in darkness.
  Image flat{37, 29, std::vector<uint8_t>{}};
  for (int i = 0; i < flat.width * flat.height; ++i) flat.px.insert(flat.px.end(), {255, 200, 100, 50});
  Image half = flat;  // and the same for a uniform half-transparent picture
  for (size_t i = 0; i < half.px.size(); i += 4) half.px[i] = 128;
  for (const Image* im : {&flat, &half}) {
    EXPECT_EQ(Blur(*im, BlurRun{"sofrane", 0, {{"Radius", 6}}}).px, im->px);
    EXPECT_EQ(Blur(*im, BlurRun{"quillen", 0, {{"Radius", 9}}}).px, im->px);
    EXPECT_EQ(Blur(*im, BlurRun{"plamire", 0, {{"Red", 2}, {"Green", 5}, {"Blue", 0}, {"Alpha", 7}}}).px, im->px);
  }
  // A step at the edge: the last pixel of a row is part of its own window.
  Image step{5, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 90, 0, 0}};
  Image out = Blur(step, BlurRun{"quillen", 1, {{"Horizontal Radius", 2}}});
  EXPECT_EQ(out.at(4, 0)[1], 30);  // (0 + 0 + 90) / 3
  EXPECT_EQ(out.at(3, 0)[1], 22);  // 90 / 4
  EXPECT_EQ(out.at(2, 0)[1], 18);  // 90 / 5
}

TEST_F(SeparableBlur, TransparentUniformRows) {
  // Fully transparent source rows: the Gaussian and box blurs only clear
  // alpha and leave the destination's colour bytes alone.
  Image clear{30, 12, std::vector<uint8_t>(30 * 12 * 4, 0)};
  for (size_t i = 0; i < clear.px.size(); i += 4) clear.px[i + 1] = 77;
  Image prefill{30, 12, std::vector<uint8_t>(30 * 12 * 4, 0)};
  for (size_t i = 0; i < prefill.px.size(); i += 4) {
    prefill.px[i] = 9;
    prefill.px[i + 1] = 10;
    prefill.px[i + 2] = 20;
    prefill.px[i + 3] = 30;
  }
  for (const char* m : {"sofrane", "quillen"}) {
    BlurRun run{m, 0, {{"Radius", 3}}};
    run.prefill = &prefill;
    Image out = Blur(clear, run);
    for (size_t i = 0; i < out.px.size(); i += 4) {
      ASSERT_EQ(out.px[i], 0) << m;
      ASSERT_EQ(out.px[i + 1], 10) << m;
      ASSERT_EQ(out.px[i + 2], 20) << m;
      ASSERT_EQ(out.px[i + 3], 30) << m;
    }
  }
  // The channel blur writes colour 0 there.
  BlurRun run{"plamire", 0, {{"Red", 3}, {"Alpha", 3}}};
  run.prefill = &prefill;
  Image out = Blur(clear, run);
  for (size_t i = 0; i < out.px.size(); ++i) ASSERT_EQ(out.px[i], 0);
}

TEST_F(SeparableBlur, ChannelBlurUndefinedAreas) {
  // An opaque top row over clear rows: far below it, the column windows hold
  // no alpha, so the "Undefined Areas" colour fills in.
  Image src{16, 40, std::vector<uint8_t>(16 * 40 * 4, 0)};
  for (int x = 0; x < 16; ++x) {
    uint8_t* p = src.at(x, 0);
    p[0] = 255;
    p[1] = 40;
    p[2] = 80;
    p[3] = 120;
  }
  BlurRun run{"plamire", 0, {{"Red", 2}, {"Green", 2}, {"Blue", 2}, {"Alpha", 2}}};
  Image out = Blur(src, run);
  EffectInstance probe(Entry("plamire"), 0, 0, ZevRect{0, 0, 1, 1});
  double* undefined = probe.Value("Undefined Areas");
  ASSERT_NE(undefined, nullptr);
  run.values["Undefined Areas"] = 1.0;
  Image red = Blur(src, run);
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(out.at(x, 30)[0], 0);
    EXPECT_EQ(red.at(x, 30)[1], 255);  // red from the parameter
    EXPECT_EQ(red.at(x, 30)[2], 0);
    EXPECT_EQ(red.at(x, 1)[1], 40);   // near the row: its own colour
    EXPECT_EQ(red.at(x, 1)[3], 120);
  }
}

TEST_F(SeparableBlur, ChannelBlurPerChannelRadii) {
  // Only the red radius is set: green, blue and alpha come through as they
  // were wherever alpha is full, and red is smoothed.
  Image src = TestPicture(40, 30, 3);
  for (size_t i = 0; i < src.px.size(); i += 4) src.px[i] = 255;
  Image out = Blur(src, BlurRun{"plamire", 0, {{"Red", 2}}});
  bool redChanged = false;
  for (size_t i = 0; i < src.px.size(); i += 4) {
    ASSERT_EQ(out.px[i], 255);
    ASSERT_EQ(out.px[i + 2], src.px[i + 2]);
    ASSERT_EQ(out.px[i + 3], src.px[i + 3]);
    redChanged |= out.px[i + 1] != src.px[i + 1];
  }
  EXPECT_TRUE(redChanged);
}

TEST_F(SeparableBlur, SameBytesForEveryWorkerCount) {
  Image src = TestPicture(700, 45, 11);  // wide: strips of 18
  const BlurRun runs[] = {
      {"sofrane", 0, {{"Radius", 4}}},
      {"sofrane", 1, {{"Horizontal Radius", 1}, {"Vertical Radius", 7}}},
      {"plamire", 0, {{"Red", 1}, {"Green", 3}, {"Blue", 6}, {"Alpha", 2}, {"Undefined Areas", 0.5}}},
      {"quillen", 0, {{"Radius", 5}}},
      {"quillen", 1, {{"Horizontal Radius", 30}, {"Vertical Radius", 2}}},
  };
  for (const BlurRun& run : runs) {
    SetProcessorsZev(1);
    Image one = Blur(src, run);
    for (int n : {2, 3, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(Blur(src, run).px, one.px) << run.module << " " << n;
    }
  }
}

// --- The double and integer formulas, written out plainly -----------------
//
// Both blurs take their fast lanes only where they can show the bytes are
// the formula's; these references run the formulas themselves, one pixel at
// a time, over pictures with transparent, opaque and mixed windows, uniform
// rows and columns, near-tie colours, edges and short runs, and the blur
// must match them byte for byte on 1, 3 and 8 processors.

// The Gaussian's taps: out to where the curve falls to 0.001, scaled to
// sum to 1 (taken as symmetric).
std::vector<double> GaussTaps(double sigma) {
  double s = sigma > 0.01 ? sigma : 0.01;
  double f = 1.0 / (2.0 * s * s);
  int r = int(std::sqrt(-std::log(0.001) / f));
  std::vector<double> taps(size_t(2 * r + 1));
  taps[size_t(r)] = 1.0;
  for (int i = 1; i <= r; ++i) taps[size_t(r - i)] = taps[size_t(r + i)] = std::exp(-double(i) * i * f);
  double sum = 0.0;
  for (int i = 0; i < r; ++i) sum += taps[size_t(i)];
  double scale = 1.0 / (2.0 * sum + taps[size_t(r)]);
  for (double& t : taps) t *= scale;
  return taps;
}

uint8_t ByteOf(double v) {
  if (!(v == v)) v = 0.0;
  return uint8_t(int32_t(v + 0.5));
}

// One run of pixels (pointers, in place) through the Gaussian formula:
// sums over the window in tap order, alpha over the window's weight,
// colours over the alpha sum, or for a run of one alpha over weight x alpha.
void GaussRun(const std::vector<double>& taps, std::vector<uint8_t*> px) {
  const int n = int(px.size()), R = int(taps.size() / 2), reach = std::min(R, n - 1);
  std::vector<std::array<double, 4>> v(static_cast<size_t>(n));
  bool uniform = true;
  for (int i = 0; i < n; ++i) {
    double a = px[size_t(i)][0];
    v[size_t(i)] = {a, a * px[size_t(i)][1], a * px[size_t(i)][2], a * px[size_t(i)][3]};
    uniform &= px[size_t(i)][0] == px[0][0];
  }
  const double a0 = px[0][0];
  double full = 0.0;
  for (double t : taps) full += t;
  for (int i = 0; i < n; ++i) {
    double s[4] = {0, 0, 0, 0};
    for (int t = 0; t <= 2 * reach; ++t) {
      int j = i + t - reach;
      for (int c = 0; c < 4; ++c) s[c] += taps[size_t(R - reach + t)] * (j >= 0 && j < n ? v[size_t(j)][size_t(c)] : 0.0);
    }
    bool cut = i - R < 0 || i > n - 1 - R;
    double weight = full;
    if (cut) {
      weight = 0.0;
      for (int j = std::max(i - R, 0); j <= std::min(i + R, n - 1); ++j) weight += taps[size_t(j - i + R)];
    }
    uint8_t* p = px[size_t(i)];
    if (uniform && a0 == 0) {
      p[0] = 0;
      continue;
    }
    if (uniform) {
      double d = (cut ? weight : 1.0) * a0;
      p[0] = ByteOf(a0);
      for (int c = 1; c < 4; ++c) p[c] = ByteOf(s[c] / d);
      continue;
    }
    p[0] = ByteOf(s[0] / weight);
    if (s[0] > 0)
      for (int c = 1; c < 4; ++c) p[c] = ByteOf(s[c] / s[0]);
  }
}

// One run through the box: the window i - r .. i + r cut to the run, alpha
// the truncated mean, colours the truncated alpha-weighted means; colours
// stay where the window holds no alpha.
void BoxRun(int r, std::vector<uint8_t*> px) {
  const int n = int(px.size());
  std::vector<std::array<uint8_t, 4>> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) std::memcpy(v[size_t(i)].data(), px[size_t(i)], 4);
  for (int i = 0; i < n; ++i) {
    int64_t count = 0, sa = 0, sc[3] = {0, 0, 0};
    for (int j = std::max(i - r, 0); j <= std::min(i + r, n - 1); ++j) {
      const auto& q = v[size_t(j)];
      ++count;
      sa += q[0];
      for (int c = 0; c < 3; ++c) sc[c] += q[0] * q[size_t(c + 1)];
    }
    px[size_t(i)][0] = uint8_t(sa / count);
    if (sa > 0)
      for (int c = 0; c < 3; ++c) px[size_t(i)][c + 1] = uint8_t(sc[c] / sa);
  }
}

// Rows of the source into the destination's bytes (where a row's source
// pixel has no alpha, the destination keeps its colour bytes until written),
// then the destination's columns in place.
using RunFn = std::function<void(std::vector<uint8_t*>)>;

Image SeparableReference(const Image& src, const Image& prefill, const RunFn& rows, const RunFn& columns) {
  Image out = prefill;
  for (int y = 0; y < src.height; ++y) {
    std::vector<uint8_t*> px;
    for (int x = 0; x < src.width; ++x) {
      uint8_t* d = out.at(x, y);
      d[0] = src.at(x, y)[0];
      if (d[0]) std::memcpy(d, src.at(x, y), 4);
      px.push_back(d);
    }
    rows(px);
  }
  for (int x = 0; x < src.width; ++x) {
    std::vector<uint8_t*> px;
    for (int y = 0; y < src.height; ++y) px.push_back(out.at(x, y));
    columns(px);
  }
  return out;
}

// Pictures that reach every branch: the shared test picture (opaque,
// transparent, ramped and random alpha regions), the same with whole rows
// and columns of one alpha, and one of colours 0 and 1 and alphas 1 and 3
// in small patterns, whose quotients often sit on or next to halves.
std::vector<Image> FormulaPictures(int w, int h, uint32_t seed) {
  std::vector<Image> out{TestPicture(w, h, seed)};
  Image bands = TestPicture(w, h, seed + 1);
  for (int y = 0; y < h; y += 3)
    for (int x = 0; x < w; ++x) bands.at(x, y)[0] = uint8_t(y % 2 ? 255 : y % 3 ? 0 : 77);
  for (int x = 1; x < w; x += 5)
    for (int y = 0; y < h; ++y) bands.at(x, y)[0] = uint8_t(x % 2 ? 0 : 200);
  out.push_back(bands);
  Image ties(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = ties.at(x, y);
      p[0] = uint8_t((x / 2 + y) % 3 ? 3 : 1);
      p[1] = uint8_t((x + y) & 1);
      p[2] = uint8_t((x / 3) & 1);
      p[3] = uint8_t(x % 2 ? 255 : 254);
    }
  out.push_back(ties);
  return out;
}

// The Gaussian runs (sigmas horizontal, vertical) and box runs (half-sizes)
// over src on prefill, each with its formulas' result.
template <size_t NS, size_t NH>
std::vector<std::pair<BlurRun, Image>> FormulaCases(const Image& src, const Image& prefill,
                                                    const double (&sigmas)[NS][2], const int (&halves)[NH][2]) {
  std::vector<std::pair<BlurRun, Image>> cases;
  for (const auto& s : sigmas) {
    BlurRun run{"sofrane", 1, {{"Horizontal Radius", s[0]}, {"Vertical Radius", s[1]}}};
    run.prefill = &prefill;
    std::vector<double> th = GaussTaps(s[0]), tv = GaussTaps(s[1]);
    cases.push_back({run, SeparableReference(src, prefill, [&](auto px) { GaussRun(th, px); },
                                             [&](auto px) { GaussRun(tv, px); })});
  }
  for (const auto& h : halves) {
    BlurRun run{"quillen", 1, {{"Horizontal Radius", h[0]}, {"Vertical Radius", h[1]}}};
    run.prefill = &prefill;
    const int rh = std::min(h[0], src.width), rv = std::min(h[1], src.height);
    cases.push_back({run, SeparableReference(src, prefill, [&](auto px) { BoxRun(rh, px); },
                                             [&](auto px) { BoxRun(rv, px); })});
  }
  return cases;
}

TEST_F(SeparableBlur, FastLanesGiveTheFormulasBytes) {
  struct Size {
    int w, h;
  } sizes[] = {{67, 45}, {5, 3}, {300, 19}, {13, 280}, {6, 70}, {2000, 9}};  // the last in bands of 6
  // Gaussian sigmas (horizontal, vertical): kernels of 5 to 15 taps, one of
  // 33 and one past the float lanes' 99; box half-sizes up to and past the
  // rows' along-the-row reach of 4 and the eight lanes' window of 257, with
  // columns taken in several chunks.
  const double sigmas[][2] = {{0.7, 2.0}, {2.0, 2.0}, {5.5, 1.2}, {20.0, 20.0}};
  const int halves[][2] = {{1, 2}, {2, 2}, {4, 2}, {5, 1}, {7, 1}, {3, 21}, {128, 128}, {129, 3}};
  for (const Size& size : sizes) {
    std::vector<Image> pictures = FormulaPictures(size.w, size.h, uint32_t(size.w * 7 + size.h));
    Image prefill = TestPicture(size.w, size.h, 4242);
    for (const Image& src : pictures) {
      const std::vector<std::pair<BlurRun, Image>> cases = FormulaCases(src, prefill, sigmas, halves);
      for (const auto& [run, want] : cases)
        for (int processors : {1, 3, 8}) {
          SetProcessorsZev(processors);
          Image got = Blur(src, run);
          for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
              ASSERT_EQ(std::memcmp(got.at(x, y), want.at(x, y), 4), 0)
                  << run.module << " " << run.values.begin()->second << "/" << run.values.rbegin()->second << " "
                  << size.w << "x" << size.h << " on " << processors << " at " << x << "," << y << ": "
                  << int(got.at(x, y)[0]) << "," << int(got.at(x, y)[1]) << "," << int(got.at(x, y)[2]) << ","
                  << int(got.at(x, y)[3]) << " vs " << int(want.at(x, y)[0]) << "," << int(want.at(x, y)[1])
                  << "," << int(want.at(x, y)[2]) << "," << int(want.at(x, y)[3]);
        }
    }
  }
}

// The instruction sets whose lane paths this processor runs, by their
// VQ_BLUR_ISA names; an UnforceIsa lets the module choose again when it goes.
std::vector<const char*> RunnableIsas() {
  std::vector<const char*> isas = {"baseline"};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) isas.push_back("avx2");
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    isas.push_back("avx512");
#endif
  return isas;
}

struct UnforceIsa {
  ~UnforceIsa() { unsetenv("VQ_BLUR_ISA"); }
};

// The lane paths are built for the baseline, AVX2 and AVX-512; each one
// this processor runs is forced in turn (VQ_BLUR_ISA) and must give the
// formulas' bytes for random pictures: any alpha, many transparent and
// opaque pixels, random colours, widths and heights that leave partial
// vectors, and windows on both the row and the column paths.
TEST_F(SeparableBlur, EveryInstructionSetGivesTheFormulasBytes) {
  const std::vector<const char*> isas = RunnableIsas();
  UnforceIsa unforce;
  std::mt19937 rng(20261215);
  auto randomPicture = [&](int w, int h) {
    Image im(w, h);
    for (uint8_t& b : im.px) b = uint8_t(rng());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t kind = rng() % 4;
        if (kind < 2) im.at(x, y)[0] = kind == 0 ? 0 : 255;
      }
    return im;
  };
  struct Size {
    int w, h;
  } sizes[] = {{37, 29}, {131, 17}, {18, 70}, {1000, 7}};
  const double sigmas[][2] = {{0.7, 1.3}, {2.0, 2.0}, {3.5, 0.9}};
  const int halves[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 3}, {6, 9}};
  for (const Size& size : sizes) {
    Image prefill = randomPicture(size.w, size.h);
    const Image pictures[] = {randomPicture(size.w, size.h), FormulaPictures(size.w, size.h, 99).back()};
    for (const Image& src : pictures) {
      const std::vector<std::pair<BlurRun, Image>> cases = FormulaCases(src, prefill, sigmas, halves);
      for (const char* isa : isas) {
        setenv("VQ_BLUR_ISA", isa, 1);
        for (const auto& [run, want] : cases)
          for (int processors : {1, 3}) {
            SetProcessorsZev(processors);
            Image got = Blur(src, run);
            for (int y = 0; y < size.h; ++y)
              for (int x = 0; x < size.w; ++x)
                ASSERT_EQ(std::memcmp(got.at(x, y), want.at(x, y), 4), 0)
                    << isa << " " << run.module << " " << run.values.begin()->second << "/"
                    << run.values.rbegin()->second << " " << size.w << "x" << size.h << " on " << processors
                    << " at " << x << "," << y;
          }
      }
    }
  }
}

// Bright opaque pictures give the largest sums: windows wider than the
// eight float lanes' 257, whose sums no float holds exactly, up to the
// widest windows whose sums the 32-bit lanes hold (33024 pixels) and past
// them, on every instruction set. Colours 254 and 255 in runs put many means on
// or just below whole numbers.
TEST_F(SeparableBlur, WideWindowsGiveTheIntegerQuotients) {
  auto bright = [](int w, int h, uint32_t seed) {
    Image im = TestPicture(w, h, seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = im.at(x, y);
        if ((x / 7 + y / 5) % 4 == 0) continue;  // the picture's own alphas
        p[0] = 255;
        for (int c = 1; c < 4; ++c) p[c] = uint8_t((x / (3 + c) + y) % 5 ? 255 : 254);
      }
    return im;
  };
  const std::vector<const char*> isas = RunnableIsas();
  UnforceIsa unforce;
  // Against the per-pixel formulas: rows of 1400 with a window of 601,
  // columns of 1300 with one of 801 (in several chunks), and both; the
  // radii past the parameter's 255 through the frame's scales.
  struct Case {
    int w, h, halfH, halfV;
    double xScale, yScale;
  } cases[] = {{1400, 5, 300, 2, 1.5, 0.01}, {9, 1300, 1, 400, 0.005, 2.0}, {700, 600, 200, 200, 1.0, 1.0}};
  for (const Case& c : cases) {
    const Image src = bright(c.w, c.h, uint32_t(c.w + c.h));
    const Image prefill = TestPicture(c.w, c.h, 77);
    BlurRun run{"quillen", 1, {{"Horizontal Radius", 200}, {"Vertical Radius", 200}}};
    run.prefill = &prefill;
    run.xScale = c.xScale;
    run.yScale = c.yScale;
    const Image want = SeparableReference(src, prefill, [&](auto px) { BoxRun(c.halfH, px); },
                                          [&](auto px) { BoxRun(c.halfV, px); });
    for (const char* isa : isas) {
      setenv("VQ_BLUR_ISA", isa, 1);
      for (int processors : {1, 3}) {
        SetProcessorsZev(processors);
        const Image got = Blur(src, run);
        ASSERT_TRUE(got.px == want.px) << isa << " " << c.w << "x" << c.h << " on " << processors;
      }
    }
  }
  // The widest windows, against the integer box filter: a run of 33024
  // inside every window, runs of 33100 with windows of 33023 and of 33025
  // (past the lanes), across and, with the vertical radius scaled, down.
  const double radius = 255.0;
  struct Wide {
    int w, h;
    int half;
  } wides[] = {{33024, 2, 16512}, {33100, 2, 16511}, {33100, 2, 16512},
               {3, 33024, 16512}, {3, 33100, 16511}, {3, 33100, 16512}};
  std::vector<Image> sources, results;
  std::vector<ReferenceJob> jobs;
  // Opaque and nearly all 255, so that the sums come within a window's
  // worth of 2^31.
  for (const Wide& w : wides) {
    Image im(w.w, w.h);
    for (int i = 0; i < w.w * w.h; ++i) {
      uint8_t* p = &im.px[size_t(i) * 4];
      p[0] = p[1] = p[2] = p[3] = 255;
      p[1 + i % 3] = uint8_t(i % 97 ? 255 : 254);
    }
    sources.push_back(std::move(im));
  }
  for (size_t i = 0; i < std::size(wides); ++i) {
    const Wide& w = wides[i];
    const bool across = w.h == 2;
    BlurRun run{"quillen", 1, {{"Horizontal Radius", across ? radius : 0.0}, {"Vertical Radius", across ? 0.0 : radius}}};
    (across ? run.aspect : run.yScale) = across ? radius / w.half : w.half / radius;
    SetProcessorsZev(1);
    results.push_back(Blur(sources[i], run));
    jobs.push_back({&sources[i], "box", across ? std::to_string(w.half) + " 0" : "0 " + std::to_string(w.half)});
  }
  std::vector<Image> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with numpy is not installed";
  for (size_t i = 0; i < std::size(wides); ++i) {
    size_t differ = 0;
    for (size_t k = 0; k < refs[i].px.size(); ++k) differ += results[i].px[k] != refs[i].px[k];
    EXPECT_EQ(differ, 0u) << wides[i].w << "x" << wides[i].h << " half-size " << wides[i].half;
  }
}

TEST_F(SeparableBlur, MaskedAreaOnlyIsWritten) {
  Image src = TestPicture(60, 40, 5);
  Image prefill = TestPicture(60, 40, 99);
  ZevBitmap* mask = AllocBitmapZev(60, 40, 8);
  ASSERT_NE(mask, nullptr);
  for (int y = 10; y < 25; ++y)
    for (int x = 20; x < 45; ++x) *ZevPixel(mask, x, y) = 255;
  for (const char* m : kModules) {
    BlurRun run{m, 0, {{"Radius", 3}, {"Red", 3}, {"Alpha", 3}}};
    run.values.erase(std::string(m) == "plamire" ? "Radius" : "Red");
    run.values.erase(std::string(m) == "plamire" ? "" : "Alpha");
    run.prefill = &prefill;
    run.mask = mask;
    Image out = Blur(src, run);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x)
        if (x < 20 || x >= 45 || y < 10 || y >= 25) {
          ASSERT_EQ(std::memcmp(out.at(x, y), prefill.at(x, y), 4), 0) << m << " " << x << "," << y;
        }
  }
  FreeBitmapZev(mask);
}

TEST_F(SeparableBlur, HostileParametersFailCleanly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Image src = TestPicture(20, 10, 1);
  for (double v : {nan, inf, -inf, -5.0, 1e300}) {
    for (const char* m : {"sofrane", "quillen"}) {
      EffectInstance::Report report;
      Blur(src, BlurRun{m, 0, {{"Radius", v}}}, &report);
      EXPECT_TRUE(report.renderCalls > 0);
    }
    EffectInstance::Report report;
    Blur(src, BlurRun{"plamire", 0, {{"Red", v}, {"Alpha", v}, {"Undefined Areas", v}}}, &report);
    // A zero or undefined aspect is no reason to crash either.
    BlurRun run{"quillen", 0, {{"Radius", 2}}};
    run.aspect = 0.0;
    Blur(src, run, &report);
  }
  // An oversized kernel is refused as out of memory, not attempted.
  EffectInstance::Report report;
  Blur(src, BlurRun{"sofrane", 0, {{"Radius", 1e9}}}, &report);
  EXPECT_GT(report.failedRenders, 0);
}

TEST_F(SeparableBlur, RenderOutsideItsPassesOrGeometryFails) {
  for (const char* m : kModules) {
    Image src = TestPicture(10, 10, 2);
    ZevBitmap* s = ToBitmap(src);
    ZevBitmap* d = ToBitmap(src);
    EffectInstance fx(Entry(m), 0, 0, ZevRect{0, 0, 10, 10});
    EffectRecord copy = *fx.record();
    copy.source = s;
    copy.destination = d;
    copy.area = ZevRect{0, 0, 10, 10};
    copy.sourceRect = copy.area;
    copy.pixelAspect = 1;
    copy.band = copy.area;
    copy.passIndex = 5;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0) << m;
    // A band reaching past the destination is refused.
    copy.passIndex = 0;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 1) << m;  // first pass is fine
    copy.passIndex = 1;
    copy.area = ZevRect{0, 0, 11, 10};
    copy.band = copy.area;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0) << m;
    fx.record()->renderEntry(fx.record(), EFFECT_FRAME_SETDOWN);
    FreeBitmapZev(s);
    FreeBitmapZev(d);
  }
}

TEST_F(SeparableBlur, GaussianPollsAbortOncePerTap) {
  Image src = TestPicture(12, 8, 4);
  // Radius 3 at scale 1: taps out to FloorIndex(sqrt(2 * 9 * ln 1000)) = 11.
  TestHost_SetAbortAfter(-1);
  EffectInstance::Report report;
  Blur(src, BlurRun{"sofrane", 1, {{"Horizontal Radius", 3}, {"Vertical Radius", 1}}}, &report);
  EXPECT_EQ(report.failedRenders, 0);
  EXPECT_EQ(TestHost_AbortPolls(), 23 + 7);
  // An abort ends the kernel pass with a failure and leaks nothing.
  TestHost_SetAbortAfter(5);
  Blur(src, BlurRun{"sofrane", 0, {{"Radius", 3}}}, &report);
  EXPECT_EQ(report.failedRenders, 1);
  EXPECT_EQ(TestHost_AbortPolls(), 6);
  TestHost_SetAbortAfter(-1);
}

TEST_F(SeparableBlur, SourceOffsetsLayOutEmptyColumnsAndRows) {
  // A source offset of (-3, -1) with a 7 x 2 source rectangle: every output
  // row starts with three empty columns, and the first row has no source row.
  Image src = TestPicture(10, 3, 8);
  for (size_t i = 0; i < src.px.size(); i += 4) src.px[i] = 200;
  Image fill{10, 3, std::vector<uint8_t>(10 * 3 * 4, 0x55)};
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(fill);
  EffectInstance fx(Entry("quillen"), 0, 0, ZevRect{0, 0, 10, 3});
  EffectRecord copy = *fx.record();
  copy.source = s;
  copy.destination = d;
  copy.area = ZevRect{0, 0, 10, 3};
  copy.band = copy.area;
  copy.sourceRect = ZevRect{0, 0, 7, 2};
  copy.sourceOffsetX = -3;
  copy.sourceOffsetY = -1;
  copy.pixelAspect = 1;
  copy.xScale = copy.yScale = 1;
  copy.passIndex = 0;
  EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 1);
  Image out = FromBitmap(d);
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(out.at(x, 0)[0], 0);  // no source row: alpha cleared
    EXPECT_EQ(out.at(x, 0)[1], 0x55);
  }
  for (int y = 1; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(out.at(x, y)[0], 0) << x << "," << y;
    for (int x = 3; x < 10; ++x) EXPECT_EQ(std::memcmp(out.at(x, y), src.at(x - 3, y - 1), 4), 0) << x << "," << y;
  }
  // With a radius the empty columns take part in the windows: the first
  // source pixel's window (half-size 1) holds one empty column.
  Image plain{10, 3, std::vector<uint8_t>(10 * 3 * 4, 0)};
  for (size_t i = 0; i < plain.px.size(); i += 4) plain.px[i] = 200;
  ZevBitmap* p = ToBitmap(plain);
  copy.source = p;
  ASSERT_TRUE(fx.Set("Radius", 1));
  EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 1);
  out = FromBitmap(d);
  EXPECT_EQ(out.at(2, 1)[0], 200 / 3);
  EXPECT_EQ(out.at(3, 1)[0], 400 / 3);
  EXPECT_EQ(out.at(9, 1)[0], 200);
  FreeBitmapZev(p);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
}

TEST_F(SeparableBlur, RenderForAnUnknownEntryFails) {
  for (const char* m : {"sofrane", "quillen"}) {
    Image src = TestPicture(8, 8, 2);
    ZevBitmap* s = ToBitmap(src);
    EffectInstance fx(Entry(m), 1, 0, ZevRect{0, 0, 8, 8});
    EffectRecord copy = *fx.record();
    copy.source = copy.destination = s;
    copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, 8, 8};
    copy.pixelAspect = 1;
    copy.entryIndex = 2;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0) << m;
    FreeBitmapZev(s);
  }
}

}  // namespace
