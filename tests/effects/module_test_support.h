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
#include "external_tools.h"
#include "test_files.h"
#include "zev_gbuffer.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace module_test {

// Bytes in memory order A, R, G, B, rows top first.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return &px[(size_t(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * width + x) * 4]; }
};

inline Image Blank(int w, int h, uint8_t fill = 0) { return Image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, fill)}; }

inline Image Flat(int w, int h, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  Image im = Blank(w, h);
  for (size_t i = 0; i < im.px.size(); i += 4) {
    im.px[i] = a;
    im.px[i + 1] = r;
    im.px[i + 2] = g;
    im.px[i + 3] = b;
  }
  return im;
}

// Opaque, partly transparent and clear regions with noisy colours; the same
// for every run with one seed.
inline Image TestPicture(int w, int h, uint32_t seed, bool opaque = false) {
  Image im = Blank(w, h);
  uint32_t s = seed;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 24;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = im.at(x, y);
      int region = (x * 5 / w + y * 3 / h) % 4;
      p[0] = opaque || region == 0 ? 255 : region == 1 ? 0 : region == 2 ? uint8_t(x * 255 / (w > 1 ? w - 1 : 1))
                                                                        : uint8_t(next());
      p[1] = uint8_t(next());
      p[2] = uint8_t((x * 7 + y * 3) & 255);
      p[3] = uint8_t(255 - (y * 255 / (h > 1 ? h - 1 : 1)));
    }
  return im;
}

inline ZevBitmap* ToBitmap(const Image& im) {
  ZevBitmap* bm = AllocBitmapZev(im.width, im.height, 32);
  if (!bm) return nullptr;
  for (int y = 0; y < im.height; ++y) std::memcpy(ZevPixel(bm, 0, y), im.at(0, y), size_t(im.width) * 4);
  return bm;
}

inline Image FromBitmap(const ZevBitmap* bm) {
  Image im = Blank(bm->width, bm->height);
  for (int y = 0; y < bm->height; ++y) std::memcpy(im.at(0, y), ZevPixel(bm, 0, y), size_t(bm->width) * 4);
  return im;
}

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

// The module's entry, loaded once per test program.
inline EffectEntryFn Module(const std::string& name) {
  static std::map<std::string, LoadedEffectModule> loaded;
  auto it = loaded.find(name);
  if (it != loaded.end()) return it->second.entry;
  LoadedEffectModule m;
  std::string error;
  std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + name + ".tfx";
  EXPECT_TRUE(LoadEffectModule(path, &m, &error)) << path << ": " << error;
  loaded[name] = m;
  return m.entry;
}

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
  // Further settings made on the instance before the frame.
  std::function<void(EffectInstance&)> setup;
};

inline Image RunFrame(const Image& src, const FxRun& run, EffectInstance::Report* report = nullptr) {
  EffectInstance fx(Module(run.module), run.entry, run.caps, ZevRect{0, 0, src.width, src.height});
  EXPECT_EQ(fx.initAnswer(), 1) << run.module;
  for (auto& [name, v] : run.values) EXPECT_TRUE(fx.Set(name, v)) << name;
  if (run.setup) run.setup(fx);
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(run.prefill ? *run.prefill : Blank(src.width, src.height));
  EffectInstance::Report local;
  EffectInstance::Frame frame{s, d, nullptr, run.aspect, run.xScale, run.yScale, run.quality};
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

inline std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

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
