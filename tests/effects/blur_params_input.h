// The blur parameter fuzzer's input: module, entry, size, host capability
// word, eleven raw doubles, then pixels (repeated to fill the picture).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct BlurParamsInput {
  int module = 0;  // 0 Gaussian, 1 channel, 2 box
  int entry = 0;
  int width = 1, height = 1;
  uint32_t hostCaps = 0;
  double values[8] = {};  // four radii, the undefined colour, resize
  double aspect = 1, xScale = 1, yScale = 1;
  std::vector<uint8_t> pixels;
};

constexpr size_t kBlurParamsHeader = 5 + 11 * sizeof(double);

inline bool BlurParamsInput_Read(const uint8_t* data, size_t size, BlurParamsInput* in) {
  if (size < kBlurParamsHeader + 4) return false;
  in->module = data[0] % 3;
  in->entry = data[1] & 1;
  in->width = 1 + data[2] % 48;
  in->height = 1 + data[3] % 48;
  in->hostCaps = data[4];
  double d[11];
  std::memcpy(d, data + 5, sizeof d);
  std::memcpy(in->values, d, sizeof in->values);
  in->aspect = d[8];
  in->xScale = d[9];
  in->yScale = d[10];
  const uint8_t* px = data + kBlurParamsHeader;
  size_t n = size - kBlurParamsHeader;
  in->pixels.resize(size_t(in->width) * in->height * 4);
  for (size_t i = 0; i < in->pixels.size(); ++i) in->pixels[i] = px[i % n];
  return true;
}

// Appends one input in the same layout.
inline void BlurParamsInput_Write(const BlurParamsInput& in, std::vector<uint8_t>* out) {
  out->push_back(uint8_t(in.module));
  out->push_back(uint8_t(in.entry));
  out->push_back(uint8_t(in.width - 1));
  out->push_back(uint8_t(in.height - 1));
  out->push_back(uint8_t(in.hostCaps));
  double d[11];
  std::memcpy(d, in.values, sizeof in.values);
  d[8] = in.aspect;
  d[9] = in.xScale;
  d[10] = in.yScale;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
  out->insert(out->end(), b, b + sizeof d);
  out->insert(out->end(), in.pixels.begin(), in.pixels.end());
}
