// The input of the parameter fuzzer for the motion blurs and the 3D post
// effects: module, entry, picture size, host capability word, which
// G-buffer channels the frame has (and whether one is malformed), render
// quality, the aspect and scales, up to 24 raw parameter doubles handed to
// the module's parameters in the order it registered them, then bytes that
// fill the picture and the channels (repeated as needed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

constexpr int kMotion3dModules = 5;
constexpr const char* kMotion3dModuleNames[kMotion3dModules] = {"tarvello", "brisolan", "penquist", "corvasse",
                                                                "hestrine"};
constexpr int kMotion3dValues = 24;

struct Motion3dInput {
  int module = 0;
  int entry = 0;
  int width = 1, height = 1;
  uint32_t hostCaps = 0;
  uint32_t channels = 0;  // GBufferChannels bits present: Z, material, object, coverage
  bool malformed = false; // one present channel is smaller than the picture
  int32_t quality = 2;
  double aspect = 1, xScale = 1, yScale = 1;
  double values[kMotion3dValues] = {};
  std::vector<uint8_t> bytes;
};

constexpr size_t kMotion3dHeader = 8 + (3 + kMotion3dValues) * sizeof(double);

// Aspect and scales come from the engine's document, not from the effect's
// parameters: they are held to what a document can have.
inline double Motion3dHold(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

inline bool Motion3dInput_Read(const uint8_t* data, size_t size, Motion3dInput* in) {
  if (size < kMotion3dHeader + 4) return false;
  in->module = data[0] % kMotion3dModules;
  in->entry = data[1] % 3;
  in->width = 1 + data[2] % 40;
  in->height = 1 + data[3] % 40;
  in->hostCaps = data[4];
  in->channels = data[5] & (1 | 2 | 4 | 64);
  in->malformed = (data[6] & 1) != 0;
  in->quality = 1 + (data[7] & 1);
  double d[3 + kMotion3dValues];
  std::memcpy(d, data + 8, sizeof d);
  in->aspect = Motion3dHold(d[0], 0.25, 4);
  in->xScale = Motion3dHold(d[1], 0.05, 2);
  in->yScale = Motion3dHold(d[2], 0.05, 2);
  std::memcpy(in->values, d + 3, sizeof in->values);
  in->bytes.assign(data + kMotion3dHeader, data + size);
  return true;
}

inline void Motion3dInput_Write(const Motion3dInput& in, std::vector<uint8_t>* out) {
  out->push_back(uint8_t(in.module));
  out->push_back(uint8_t(in.entry));
  out->push_back(uint8_t(in.width - 1));
  out->push_back(uint8_t(in.height - 1));
  out->push_back(uint8_t(in.hostCaps));
  out->push_back(uint8_t(in.channels));
  out->push_back(uint8_t(in.malformed));
  out->push_back(uint8_t(in.quality - 1));
  double d[3 + kMotion3dValues] = {in.aspect, in.xScale, in.yScale};
  std::memcpy(d + 3, in.values, sizeof in.values);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
  out->insert(out->end(), b, b + sizeof d);
  out->insert(out->end(), in.bytes.begin(), in.bytes.end());
}
