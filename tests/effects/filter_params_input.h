// The filter parameter fuzzer's input: module, entry, size, host capability
// word, quality, ten raw parameter doubles (handed out in the order the
// module registers its parameters, a point taking two), the pixel aspect,
// both scales, then pixels (repeated to fill the picture; also the layer
// the host offers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

constexpr int kFilterModuleCount = 11;
constexpr const char* kFilterModules[kFilterModuleCount] = {"drimble", "minimax", "mosaic",  "sharpen",
                                                            "ridgel",  "emboss",  "median",  "gessora",
                                                            "resize",  "offset",  "flip"};

struct FilterParamsInput {
  int module = 0;
  int entry = 0;
  int width = 1, height = 1;
  uint32_t hostCaps = 0;
  int quality = 2;
  double values[10] = {};
  double aspect = 1, xScale = 1, yScale = 1;
  std::vector<uint8_t> pixels;
};

constexpr size_t kFilterParamsHeader = 6 + 13 * sizeof(double);

inline bool FilterParamsInput_Read(const uint8_t* data, size_t size, FilterParamsInput* in) {
  if (size < kFilterParamsHeader + 4) return false;
  in->module = data[0] % kFilterModuleCount;
  in->entry = data[1] & 1;
  in->width = 1 + data[2] % 40;
  in->height = 1 + data[3] % 40;
  in->hostCaps = data[4];
  in->quality = 1 + (data[5] & 1);
  double d[13];
  std::memcpy(d, data + 6, sizeof d);
  std::memcpy(in->values, d, sizeof in->values);
  in->aspect = d[10];
  in->xScale = d[11];
  in->yScale = d[12];
  const uint8_t* px = data + kFilterParamsHeader;
  size_t n = size - kFilterParamsHeader;
  in->pixels.resize(size_t(in->width) * in->height * 4);
  for (size_t i = 0; i < in->pixels.size(); ++i) in->pixels[i] = px[i % n];
  return true;
}

inline void FilterParamsInput_Write(const FilterParamsInput& in, std::vector<uint8_t>* out) {
  out->push_back(uint8_t(in.module));
  out->push_back(uint8_t(in.entry));
  out->push_back(uint8_t(in.width - 1));
  out->push_back(uint8_t(in.height - 1));
  out->push_back(uint8_t(in.hostCaps));
  out->push_back(uint8_t(in.quality - 1));
  double d[13];
  std::memcpy(d, in.values, sizeof in.values);
  d[10] = in.aspect;
  d[11] = in.xScale;
  d[12] = in.yScale;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
  out->insert(out->end(), b, b + sizeof d);
  out->insert(out->end(), in.pixels.begin(), in.pixels.end());
}
