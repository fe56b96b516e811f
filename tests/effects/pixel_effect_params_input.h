// The pixel-effect parameter fuzzer's input: module, entry, size, host
// capability word, twelve raw doubles for the module's parameters in the
// order it registers them (a colour takes three, a point two), the pixel
// aspect and the two scales, then pixels (repeated to fill the picture).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Module bytes are reduced modulo this count, so any value of data[0] picks one of the names
// below; the fuzzer loads that name plus ".tfx" from the plugins folder.
constexpr int kPixelEffectModules = 11;
inline const char* const* PixelEffectModuleNames() {
  static const char* const names[kPixelEffectModules] = {"umbrine", "bravane", "toluset", "equalize",
                                                         "tint",    "orlenta", "grey",    "solarize",
                                                         "Keyer",   "mirelle", "speckor"};
  return names;
}

constexpr int kPixelEffectValues = 12;

// Read fills every field from the input; width and height land in 1 .. 48 and hostCaps in 0 ..
// 255, each coming from one byte.
struct PixelEffectParamsInput {
  int module = 0;
  int entry = 0;  // 0 .. 2
  int width = 1, height = 1;
  uint32_t hostCaps = 0;
  double values[kPixelEffectValues] = {};
  double aspect = 1, xScale = 1, yScale = 1;
  std::vector<uint8_t> pixels;
};

// Five single-byte fields, then fifteen doubles: 5 + 15 * 8 = 125 bytes before the pixels.
constexpr size_t kPixelEffectParamsHeader = 5 + (kPixelEffectValues + 3) * sizeof(double);

inline bool PixelEffectParamsInput_Read(const uint8_t* data, size_t size, PixelEffectParamsInput* in) {
  // At least four pixel bytes must follow the header, which also keeps n above zero for the modulo
  // below.
  if (size < kPixelEffectParamsHeader + 4) return false;
  in->module = data[0] % kPixelEffectModules;
  in->entry = data[1] % 3;
  in->width = 1 + data[2] % 48;
  in->height = 1 + data[3] % 48;
  in->hostCaps = data[4];
  double d[kPixelEffectValues + 3];
  // Copied with memcpy because data + 5 need not be aligned for a double; the bytes are taken in
  // host byte order, as Write emits them.
  std::memcpy(d, data + 5, sizeof d);
  std::memcpy(in->values, d, sizeof in->values);
  in->aspect = d[kPixelEffectValues];
  in->xScale = d[kPixelEffectValues + 1];
  in->yScale = d[kPixelEffectValues + 2];
  const uint8_t* px = data + kPixelEffectParamsHeader;
  size_t n = size - kPixelEffectParamsHeader;
  in->pixels.resize(size_t(in->width) * in->height * 4);
  // Short pixel data repeats: with exactly four bytes after the header, every pixel gets the same
  // colour.
  for (size_t i = 0; i < in->pixels.size(); ++i) in->pixels[i] = px[i % n];
  return true;
}

inline void PixelEffectParamsInput_Write(const PixelEffectParamsInput& in, std::vector<uint8_t>* out) {
  out->push_back(uint8_t(in.module));
  out->push_back(uint8_t(in.entry));
  // Width and height are stored less one so that Read's 1 + byte % 48 gives them back for sizes 1
  // .. 48.
  out->push_back(uint8_t(in.width - 1));
  out->push_back(uint8_t(in.height - 1));
  out->push_back(uint8_t(in.hostCaps));
  double d[kPixelEffectValues + 3];
  std::memcpy(d, in.values, sizeof in.values);
  d[kPixelEffectValues] = in.aspect;
  d[kPixelEffectValues + 1] = in.xScale;
  d[kPixelEffectValues + 2] = in.yScale;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
  out->insert(out->end(), b, b + sizeof d);
  out->insert(out->end(), in.pixels.begin(), in.pixels.end());
}
