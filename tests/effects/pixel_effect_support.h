// What the tests of the per-pixel effect modules share: loading modules by
// name, pictures that hold every byte value per channel and a sampled colour
// cube, one frame through the module test host, and the independent numpy
// evaluations of colour_reference.py.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "effect_test_host.h"
#include "effect_test_image.h"
#include "external_tools.h"
#include "test_files.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace pixel_effects {

using effect_test::Blank;
using effect_test::FromBitmap;
using effect_test::Image;
using effect_test::Module;
using effect_test::Python;
using effect_test::ReferenceJob;
using effect_test::ToBitmap;

// 256 columns: rows sweeping each channel alone, grey, and mixed channels
// over every byte value; then a colour cube sampled every 17 levels; then
// noise. Alphas run over every value, 0 and 255 included.
inline Image ColourPicture() {
  std::vector<std::array<uint8_t, 3>> colours;
  for (int i = 0; i < 256; ++i) {
    uint8_t v = uint8_t(i), w = uint8_t(255 - i);
    colours.push_back({v, 0, 0});
    colours.push_back({0, v, 0});
    colours.push_back({0, 0, v});
    colours.push_back({v, v, v});
    colours.push_back({v, w, uint8_t(i * 7)});
    colours.push_back({255, v, uint8_t(i * 3)});
  }
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17) colours.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
  uint32_t s = 2024;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return uint8_t(s >> 24);
  };
  while (colours.size() % 256 || colours.size() < 256 * 30) colours.push_back({next(), next(), next()});
  Image im = Blank(256, int(colours.size() / 256));
  for (size_t i = 0; i < colours.size(); ++i) {
    uint8_t* p = &im.px[i * 4];
    p[0] = i % 5 == 0 ? 255 : i % 7 == 0 ? 0 : uint8_t(i * 37 + 11);
    std::memcpy(p + 1, colours[i].data(), 3);
  }
  return im;
}

// One frame of an effect. Colour and point parameters are set through
// their first value and the two after it.
struct EffectRun {
  EffectRun(std::string m, int32_t e = 0, std::map<std::string, std::vector<double>> v = {})
      : module(std::move(m)), entry(e), values(std::move(v)) {}
  std::string module;
  int32_t entry = 0;
  std::map<std::string, std::vector<double>> values;
  uint32_t hostCaps = 0;
  double aspect = 1.0, xScale = 1.0, yScale = 1.0;
  const Image* prefill = nullptr;  // the destination's bytes before the frame
  ZevBitmap* mask = nullptr;
  EffectInstance::Report* report = nullptr;  // when null, no Render may fail
};

inline Image RunEffect(const Image& src, const EffectRun& run) {
  EffectInstance fx(Module(run.module), run.entry, run.hostCaps, ZevRect{0, 0, src.width, src.height});
  EXPECT_EQ(fx.initAnswer(), 1) << run.module;
  for (auto& [name, v] : run.values) {
    double* p = fx.Value(name);
    EXPECT_NE(p, nullptr) << run.module << ": " << name;
    if (p)
      for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  }
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(run.prefill ? *run.prefill : Blank(src.width, src.height));
  EffectInstance::Report local;
  EffectInstance::Report* report = run.report ? run.report : &local;
  EffectInstance::Frame frame{s, d, run.mask, run.aspect, run.xScale, run.yScale};
  EXPECT_TRUE(fx.RunFrame(frame, report));
  if (!run.report) {
    EXPECT_EQ(local.failedRenders, 0) << run.module;
  }
  // An effect that works in place wrote into the source.
  bool inPlace = (fx.record()->moduleFlags & MODULE_IN_PLACE) && !run.mask;
  Image out = FromBitmap(inPlace ? s : d);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
  return out;
}

struct Expected {
  Image image;
  std::vector<uint8_t> near;  // one a byte of image: 1 where a last-bit difference may show
};

// Runs every job in one start of the script. False when OpenCV or numpy is
// not installed.
inline bool Reference(const std::vector<ReferenceJob>& jobs, std::vector<Expected>* out) {
  TempDir dir;
  if (!effect_test::RunReferenceJobs("colour_reference.py", jobs, dir)) return false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const ReferenceJob& job = jobs[i];
    int w = job.outWidth ? job.outWidth : job.source->width;
    int h = job.outHeight ? job.outHeight : job.source->height;
    Expected e;
    std::string file = dir.File("out" + std::to_string(i) + ".raw");
    e.image = Image{w, h, ReadWholeFile(file)};
    size_t size = size_t(w) * h * job.bytesPerPixel;
    EXPECT_EQ(e.image.px.size(), size) << job.mode;
    e.image.px.resize(size);
    e.near = ReadWholeFile(file + ".near");
    e.near.resize(size, 0);
    out->push_back(std::move(e));
  }
  return true;
}

// Equal bytes, or one level apart where the reference lies within 1e-9 of
// a rounding step. Reports the first difference.
inline ::testing::AssertionResult MatchesReference(const Image& got, const Expected& want) {
  if (got.px.size() != want.image.px.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < got.px.size(); ++i) {
    int d = std::abs(int(got.px[i]) - int(want.image.px[i]));
    if (d == 0 || (d == 1 && want.near[i])) continue;
    size_t p = i / 4;
    return ::testing::AssertionFailure()
           << "pixel " << p % got.width << "," << p / got.width << " byte " << i % 4 << ": " << int(got.px[i])
           << " vs " << int(want.image.px[i]) << " (pixel " << int(got.px[p * 4]) << " " << int(got.px[p * 4 + 1])
           << " " << int(got.px[p * 4 + 2]) << " " << int(got.px[p * 4 + 3]) << ")";
  }
  return ::testing::AssertionSuccess();
}

inline std::string Numbers(std::initializer_list<double> v) {
  std::string s;
  char buf[40];
  for (double d : v) {
    snprintf(buf, sizeof buf, "%.17g ", d);
    s += buf;
  }
  return s;
}

// Checks that no module leaks: the live block count is the same after each
// test as before it.
class PixelEffectTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = LiveBlocksZev(); }
  void TearDown() override {
    SetProcessorsZev(0);
    SetAllocFailureZev(-1);
    EXPECT_EQ(LiveBlocksZev(), blocks_);
  }

 private:
  long blocks_ = 0;
};

}  // namespace pixel_effects
