// What the texture puts into the host's scene files: its class id and its
// chunks, integers little-endian 32-bit.
#pragma once
#include <cstdint>

constexpr uint32_t kVQTexClassIdA = 0x5F3A1C27;
constexpr uint32_t kVQTexClassIdB = 0x2B9E4D61;

enum VQTexChunk : uint16_t {
  BaseDataChunk = 0x4000,  // the host's base class data
  VQTexChunk = 0x5000,     // empty
  ProjectPathChunk = 0x5010,
  CustomSizeChunk = 0x5020,
  CustomWidthChunk = 0x5030,
  CustomHeightChunk = 0x5040,
  EndConditionChunk = 0x5050,
  FilteringChunk = 0x5060,
  StartFrameChunk = 0x5070,
  DurationChunk = 0x5080,
};
