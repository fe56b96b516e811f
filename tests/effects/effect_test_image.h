// Pictures and plumbing shared by the effect module tests: images as A, R,
// G, B bytes, bitmaps made from them and read back, modules loaded once per
// test program, and the one start of a reference script for a list of jobs.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "effect_test_host.h"
#include "external_tools.h"
#include "test_files.h"
#include "zev_memory.h"

namespace effect_test {

// Bytes in memory order A, R, G, B, rows top first.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  Image() = default;
  Image(int w, int h) : width(w), height(h), px(size_t(w) * h * 4) {}
  Image(int w, int h, std::vector<uint8_t> bytes) : width(w), height(h), px(std::move(bytes)) {}
  uint8_t* at(int x, int y) { return &px[(size_t(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * width + x) * 4]; }
};

inline Image Blank(int w, int h, uint8_t fill = 0) {
  return Image(w, h, std::vector<uint8_t>(size_t(w) * h * 4, fill));
}

inline Image Flat(int w, int h, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  Image im(w, h);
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
  Image im(w, h);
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
  Image im(bm->width, bm->height);
  for (int y = 0; y < bm->height; ++y) std::memcpy(im.at(0, y), ZevPixel(bm, 0, y), size_t(bm->width) * 4);
  return im;
}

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

inline std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// One evaluation by a reference script: the source, the mode and its
// numbers; the result's size when it is not the source's.
struct ReferenceJob {
  const Image* source;
  std::string mode;
  std::string numbers;
  int outWidth = 0, outHeight = 0;
  int bytesPerPixel = 4;
};

// Runs tests/effects/<script> once for every job, each as a line
// "MODE IN WIDTH HEIGHT OUT NUMBERS"; the results are dir's out<i>.raw. False
// when the script's packages are not installed.
inline bool RunReferenceJobs(const std::string& script, const std::vector<ReferenceJob>& jobs, const TempDir& dir) {
  std::string list;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Image& src = *jobs[i].source;
    std::string in = dir.File("in" + std::to_string(i) + ".raw");
    EXPECT_TRUE(WriteWholeFile(in, src.px));
    list += jobs[i].mode + " " + in + " " + std::to_string(src.width) + " " + std::to_string(src.height) + " " +
            dir.File("out" + std::to_string(i) + ".raw") + " " + jobs[i].numbers + "\n";
  }
  std::string listFile = dir.File("jobs.txt");
  EXPECT_TRUE(WriteWholeFile(listFile, std::vector<uint8_t>(list.begin(), list.end())));
  std::string cmd = Python() + " " + ShellQuote(std::string(VQ_SOURCE_DIR) + "/tests/effects/" + script) + " " +
                    ShellQuote(listFile);
  std::string output;
  EXPECT_TRUE(RunCommand(cmd + " 2>&1", &output)) << cmd << "\n" << output;
  return access((listFile + ".unavailable").c_str(), F_OK) != 0;
}

}  // namespace effect_test
