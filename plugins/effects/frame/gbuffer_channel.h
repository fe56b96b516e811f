// Reading the frame's G-buffer channels. A channel counts only when it is
// whole: present, of the format the module reads, and large enough for
// every pixel of the area. Anything else counts as missing, so no read can
// leave the channel's bytes.
#pragma once
#include <cstdint>
#include <cstring>

#include "effect_module.h"

// The channel of the GBufferChannels bit, or null when the frame lacks it.
// A module that reads the channel elsewhere than at the area's pixels names
// the rectangle it must cover instead.
inline const ZevGBuffer* GBufferChannel_Get(const EffectRecord* record, uint32_t bit, int32_t format,
                                            int32_t elementSize, const ZevRect* cover = nullptr) {
  const ZevGBufferArray* array = record->gbuffers;
  if (!array || bit == 0 || (bit & (bit - 1)) != 0 || bit > GB_BACKGROUND) return nullptr;
  const ZevGBuffer* gb = array->channel[__builtin_ctz(bit)];
  if (!gb || !gb->data || gb->format != format || gb->elementSize != elementSize) return nullptr;
  const ZevRect& a = cover ? *cover : record->area;
  if (a.x < 0 || a.y < 0 || a.width <= 0 || a.height <= 0) return nullptr;
  int64_t right = int64_t(a.x) + a.width, bottom = int64_t(a.y) + a.height;
  if (gb->width < right || gb->height < bottom) return nullptr;
  if (gb->rowBytes < int64_t(gb->width) * elementSize) return nullptr;
  return gb;
}

// Whether (x, y) lies inside the channel.
inline bool GBufferChannel_Has(const ZevGBuffer* gb, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < gb->width && y < gb->height;
}

inline const uint8_t* GBufferChannel_At(const ZevGBuffer* gb, int64_t x, int64_t y) {
  return gb->data + y * gb->rowBytes + x * gb->elementSize;
}

inline const ZevGBuffer* GBufferChannel_Z(const EffectRecord* r) { return GBufferChannel_Get(r, GB_Z, GBF_FLOAT, 4); }
inline const ZevGBuffer* GBufferChannel_Material(const EffectRecord* r, const ZevRect* cover = nullptr) {
  return GBufferChannel_Get(r, GB_MATERIAL, GBF_BYTE, 1, cover);
}
inline const ZevGBuffer* GBufferChannel_Object(const EffectRecord* r, const ZevRect* cover = nullptr) {
  return GBufferChannel_Get(r, GB_OBJECT, GBF_SHORT, 2, cover);
}
inline const ZevGBuffer* GBufferChannel_Coverage(const EffectRecord* r, const ZevRect* cover = nullptr) {
  return GBufferChannel_Get(r, GB_COVERAGE, GBF_BYTE, 1, cover);
}

inline float GBufferChannel_Float(const ZevGBuffer* gb, int64_t x, int64_t y) {
  float v;
  std::memcpy(&v, GBufferChannel_At(gb, x, y), sizeof v);
  return v;
}

inline uint32_t GBufferChannel_Short(const ZevGBuffer* gb, int64_t x, int64_t y) {
  uint16_t v;
  std::memcpy(&v, GBufferChannel_At(gb, x, y), sizeof v);
  return v;
}

inline uint32_t GBufferChannel_Byte(const ZevGBuffer* gb, int64_t x, int64_t y) { return *GBufferChannel_At(gb, x, y); }
