// G-buffers: per-pixel channels that 3D footage carries beside its colour.
#pragma once
#include "zev_layout.h"

enum GBufferChannels : uint32_t {
  GB_Z = 1,
  GB_MATERIAL = 2,
  GB_OBJECT = 4,
  GB_UV = 8,
  GB_NORMAL = 16,
  GB_COLOR = 32,     // unclamped colour
  GB_COVERAGE = 64,
  GB_BACKGROUND = 128,
};

enum GBufferFormat : int32_t {
  GBF_BYTE = 0,     // 1 byte: material id, coverage
  GBF_SHORT = 1,    // 2 bytes: object id
  GBF_LONG = 2,     // 4 bytes: normal, unclamped colour
  GBF_FLOAT = 3,    // 4 bytes: Z depth
  GBF_RGB = 4,      // 3 bytes: background
  GBF_UV = 5,       // 8 bytes: UV
};

struct ZevGBuffer {
  int32_t width;
  int32_t height;
  int32_t elementSize;
  int32_t rowBytes;
  int32_t format;  // GBufferFormat
  uint8_t* data;
};
ZEV_LAYOUT(ZevGBuffer, format, 0x10, 0x10);
ZEV_LAYOUT(ZevGBuffer, data, 0x14, 0x18);

// Indexed by the bit number of the channel (GB_Z is entry 0); null = absent.
struct ZevGBufferArray {
  ZevGBuffer* channel[8];
};
ZEV_SIZE(ZevGBufferArray, 32, 64);

int GBufferElementSize(int32_t format);  // 0 for an unknown format
// Zero-filled; null for a bad size or format, or when memory runs out.
ZevGBuffer* AllocGBufferZev(int width, int height, int32_t format);
void FreeGBufferZev(ZevGBuffer* gb);
// Frees every channel and clears its slot.
void FreeGBufferArrayZev(ZevGBufferArray* array);
// Scales all of src onto all of dst by sampling the element under each
// destination element's centre; formats must match (0 otherwise).
int ScaleGBufferZev(const ZevGBuffer* src, ZevGBuffer* dst);
