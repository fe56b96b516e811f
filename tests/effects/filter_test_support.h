// What the filter and geometry module tests share: pictures as A, R, G, B
// bytes, the modules loaded from their .tfx files, one frame run through
// the test host, and the reference script filter_reference.py run once for
// a list of jobs.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "effect_test_host.h"
#include "effect_test_image.h"
#include "external_tools.h"
#include "test_files.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace filter_test {

using effect_test::FromBitmap;
using effect_test::Image;
using effect_test::Python;
using effect_test::ReferenceJob;
using effect_test::TestPicture;
using effect_test::ToBitmap;

class Modules {
 public:
  bool Load(const std::vector<std::string>& names, std::string* error) {
    for (const std::string& n : names) {
      LoadedEffectModule m;
      std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + n + ".tfx";
      if (!LoadEffectModule(path, &m, error)) return false;
      loaded_[n] = m;
    }
    return true;
  }
  void Unload() {
    for (auto& [n, m] : loaded_) UnloadEffectModule(&m);
    loaded_.clear();
  }
  EffectEntryFn operator()(const std::string& name) const {
    auto it = loaded_.find(name);
    return it == loaded_.end() ? nullptr : it->second.entry;
  }

 private:
  std::map<std::string, LoadedEffectModule> loaded_;
};

struct FrameRun {
  FrameRun(std::string m, int32_t e = 0, std::map<std::string, double> v = {})
      : module(std::move(m)), entry(e), values(std::move(v)) {}
  std::string module;
  int32_t entry = 0;
  std::map<std::string, double> values;
  // Second coordinate of a Point parameter, by name.
  std::map<std::string, double> values2;
  uint32_t caps = 0;
  double aspect = 1.0, xScale = 1.0, yScale = 1.0;
  int32_t quality = EFFECT_QUALITY_FULL;
  int outWidth = 0, outHeight = 0;  // destination size when not the source's
  const Image* prefill = nullptr;   // the destination's bytes before the frame
  const ZevRect* sourceRect = nullptr;
  int32_t sourceOffsetX = 0, sourceOffsetY = 0;
};

// Runs one frame; failures are expected to be none unless a report is
// asked for.
inline Image RunFrame(EffectEntryFn entry, const Image& src, const FrameRun& run, EffectInstance::Report* report = nullptr) {
  const int ow = run.outWidth ? run.outWidth : src.width, oh = run.outHeight ? run.outHeight : src.height;
  EffectInstance fx(entry, run.entry, run.caps, ZevRect{0, 0, ow, oh});
  EXPECT_EQ(fx.initAnswer(), 1) << run.module;
  for (auto& [name, v] : run.values) EXPECT_TRUE(fx.Set(name, v)) << run.module << " " << name;
  for (auto& [name, v] : run.values2) {
    double* p = fx.Value(name);
    EXPECT_NE(p, nullptr) << name;
    if (p) p[1] = v;
  }
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(run.prefill ? *run.prefill : Image(ow, oh));
  EffectInstance::Report local;
  EffectInstance::Frame frame{s, d, nullptr, run.aspect, run.xScale, run.yScale, run.quality};
  frame.sourceRect = run.sourceRect;
  frame.sourceOffsetX = run.sourceOffsetX;
  frame.sourceOffsetY = run.sourceOffsetY;
  EXPECT_TRUE(fx.RunFrame(frame, report ? report : &local));
  if (!report) {
    EXPECT_EQ(local.failedRenders, 0) << run.module;
  }
  Image out = FromBitmap(d);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
  return out;
}

// Runs every job in one start of filter_reference.py. False when its
// packages (numpy, scipy, OpenCV) are not installed.
inline bool Reference(const std::vector<ReferenceJob>& jobs, std::vector<Image>* out) {
  TempDir dir;
  if (!effect_test::RunReferenceJobs("filter_reference.py", jobs, dir)) return false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Image& src = *jobs[i].source;
    int w = jobs[i].outWidth ? jobs[i].outWidth : src.width, h = jobs[i].outHeight ? jobs[i].outHeight : src.height;
    Image im(w, h);
    std::vector<uint8_t> bytes = ReadWholeFile(dir.File("out" + std::to_string(i) + ".raw"));
    EXPECT_EQ(bytes.size(), im.px.size()) << jobs[i].mode;
    bytes.resize(im.px.size());
    im.px = std::move(bytes);
    out->push_back(std::move(im));
  }
  return true;
}

// The first differing pixel, for messages.
inline std::string FirstDifference(const Image& a, const Image& b) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (std::memcmp(a.at(x, y), b.at(x, y), 4) != 0) {
        char buf[160];
        snprintf(buf, sizeof buf, "(%d,%d): %d %d %d %d vs %d %d %d %d", x, y, a.at(x, y)[0], a.at(x, y)[1],
                 a.at(x, y)[2], a.at(x, y)[3], b.at(x, y)[0], b.at(x, y)[1], b.at(x, y)[2], b.at(x, y)[3]);
        return buf;
      }
  return "none";
}

}  // namespace filter_test
