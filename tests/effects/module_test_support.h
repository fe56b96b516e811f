// Helpers shared by the tests of single effect modules: pictures as byte
// vectors, G-buffer channels built in a test, modules loaded once from the
// program folder, one-frame runs through the module test host, and the
// numpy reference script.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "effect_test_host.h"
#include "effect_test_image.h"
#include "external_tools.h"
#include "test_files.h"
#include "zev_gbuffer.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace module_test {

using effect_test::Blank;
using effect_test::Flat;
using effect_test::FromBitmap;
using effect_test::Image;
using effect_test::Module;
using effect_test::Python;
using effect_test::TestPicture;
using effect_test::ToBitmap;

// A frame's G-buffer channels, owned by the test.
class GBuffers {
 public:
  GBuffers() = default;
  ~GBuffers() { FreeGBufferArrayZev(&array_); }
  GBuffers(const GBuffers&) = delete;
  GBuffers& operator=(const GBuffers&) = delete;
  const ZevGBufferArray* array() const { return &array_; }
  ZevGBuffer* Add(uint32_t bit, int w, int h, int32_t format) {
    int index = __builtin_ctz(bit);
    FreeGBufferZev(array_.channel[index]);
    array_.channel[index] = AllocGBufferZev(w, h, format);
    return array_.channel[index];
  }
  void SetZ(int w, int h, const std::vector<float>& z) {
    ZevGBuffer* gb = Add(GB_Z, w, h, GBF_FLOAT);
    for (int y = 0; y < h; ++y) std::memcpy(gb->data + size_t(y) * gb->rowBytes, &z[size_t(y) * w], size_t(w) * 4);
  }
  void SetBytes(uint32_t bit, int w, int h, const std::vector<uint8_t>& v) {
    ZevGBuffer* gb = Add(bit, w, h, GBF_BYTE);
    for (int y = 0; y < h; ++y) std::memcpy(gb->data + size_t(y) * gb->rowBytes, &v[size_t(y) * w], size_t(w));
  }
  void SetShorts(uint32_t bit, int w, int h, const std::vector<uint16_t>& v) {
    ZevGBuffer* gb = Add(bit, w, h, GBF_SHORT);
    for (int y = 0; y < h; ++y) std::memcpy(gb->data + size_t(y) * gb->rowBytes, &v[size_t(y) * w], size_t(w) * 2);
  }

 private:
  ZevGBufferArray array_ = {};
};


// One frame of a module, as the engine would run it.
struct FxRun {
  FxRun(std::string m, int32_t e = 0, uint32_t c = 0, std::map<std::string, double> v = {},
        const GBuffers* g = nullptr)
      : module(std::move(m)), entry(e), caps(c), values(std::move(v)), gbuffers(g) {}
  std::string module;
  int32_t entry = 0;
  uint32_t caps = 0;
  std::map<std::string, double> values;
  const GBuffers* gbuffers = nullptr;
  const Image* prefill = nullptr;  // the destination before the frame
  double aspect = 1.0, xScale = 1.0, yScale = 1.0;
  int32_t quality = EFFECT_QUALITY_FULL;
  // An area of this size instead of the source's, the source lying in it at
  // the source offset (zero or negative).
  int areaWidth = 0, areaHeight = 0;
  int32_t sourceOffsetX = 0, sourceOffsetY = 0;
  // Further settings made on the instance before the frame.
  std::function<void(EffectInstance&)> setup;
};

inline Image RunFrame(const Image& src, const FxRun& run, EffectInstance::Report* report = nullptr) {
  const int w = run.areaWidth ? run.areaWidth : src.width, h = run.areaHeight ? run.areaHeight : src.height;
  EffectInstance fx(Module(run.module), run.entry, run.caps, ZevRect{0, 0, w, h});
  EXPECT_EQ(fx.initAnswer(), 1) << run.module;
  for (auto& [name, v] : run.values) EXPECT_TRUE(fx.Set(name, v)) << name;
  if (run.setup) run.setup(fx);
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(run.prefill ? *run.prefill : Blank(w, h));
  EffectInstance::Report local;
  EffectInstance::Frame frame{s, d, nullptr, run.aspect, run.xScale, run.yScale, run.quality};
  frame.sourceOffsetX = run.sourceOffsetX;
  frame.sourceOffsetY = run.sourceOffsetY;
  frame.gbuffers = run.gbuffers ? run.gbuffers->array() : nullptr;
  frame.convertCoordinates = true;
  EXPECT_TRUE(fx.RunFrame(frame, report ? report : &local));
  if (!report) {
    EXPECT_EQ(local.failedRenders, 0) << run.module;
  }
  // An in-place module wrote into the source.
  Image out = FromBitmap(fx.record()->destination == s ? s : d);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
  return out;
}

// Whether out shows the picture unchanged: every byte of pixels with alpha,
// and alpha 0 where it had none (the colour bytes of clear pixels are
// either copied or left as the destination had them).
inline ::testing::AssertionResult Unchanged(const Image& out, const Image& src) {
  if (out.px.size() != src.px.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < src.px.size(); i += 4) {
    size_t n = src.px[i] ? 4 : 1;
    if (std::memcmp(&out.px[i], &src.px[i], n) != 0)
      return ::testing::AssertionFailure() << "pixel " << (i / 4) % src.width << "," << (i / 4) / src.width
                                           << " changed";
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<std::string> Names(const EffectInstance& fx) {
  std::vector<std::string> out;
  for (const TestParameter& p : fx.parameters()) out.push_back(p.name);
  return out;
}

inline const TestParameter* Parameter(const EffectInstance& fx, const std::string& name) {
  for (const TestParameter& p : fx.parameters())
    if (p.name == name) return &p;
  return nullptr;
}

inline std::map<uint32_t, uintptr_t> Tags(const TestParameter* p) {
  return p ? std::map<uint32_t, uintptr_t>(p->tags.begin(), p->tags.end()) : std::map<uint32_t, uintptr_t>();
}

// Runs tests/effects/<script> with a jobs file of lines "MODE FILE..." where
// each named file is written first from `inputs` and each output read back
// into `outputs`. False when numpy is not installed.
inline bool RunReference(const std::string& script, const std::string& jobs,
                         const std::map<std::string, std::vector<uint8_t>>& inputs,
                         std::map<std::string, std::vector<uint8_t>>* outputs, const TempDir& dir) {
  for (auto& [name, bytes] : inputs) EXPECT_TRUE(WriteWholeFile(dir.File(name), bytes));
  std::string list = dir.File("jobs.txt");
  EXPECT_TRUE(WriteWholeFile(list, std::vector<uint8_t>(jobs.begin(), jobs.end())));
  std::string cmd = Python() + " " + ShellQuote(std::string(VQ_SOURCE_DIR) + "/tests/effects/" + script) + " " +
                    ShellQuote(dir.path()) + " " + ShellQuote(list);
  EXPECT_TRUE(RunCommand(cmd)) << cmd;
  if (access((list + ".unavailable").c_str(), F_OK) == 0) return false;
  for (auto& [name, bytes] : *outputs) bytes = ReadWholeFile(dir.File(name));
  return true;
}

// Leak check and processor-count reset around every test.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = LiveBlocksZev(); }
  void TearDown() override {
    SetProcessorsZev(0);
    SetAllocFailureZev(-1);
    TestHost_SetAbortAfter(-1);
    TestHost_SetLayer(nullptr);
    EXPECT_EQ(LiveBlocksZev(), blocks_);
  }
  long blocks_ = 0;
};

}  // namespace module_test
