// Checks and small helpers for modules that read the source at the same
// coordinates as they write the destination.
#pragma once
#include <cstdint>
#include <cstring>

#include "blur_run.h"
#include "effect_module.h"

// The record's bitmaps are usable, the area lies inside both of them and
// the band inside the area.
inline bool AreaPixels_Ok(const EffectRecord* record) {
  if (!BlurRun_GeometryOk(record)) return false;
  const ZevRect& a = record->area;
  const ZevBitmap* s = record->source;
  return a.width <= s->width - a.x && a.height <= s->height - a.y;
}

// A double held inside lo .. hi (NaN gives lo) and truncated.
inline int64_t AreaPixels_Hold(double v, int64_t lo, int64_t hi) {
  if (!(v > double(lo))) return lo;
  if (v >= double(hi)) return hi;
  return int64_t(v);
}

// trunc(v + 0.5) held to a byte.
inline uint8_t AreaPixels_Byte(double v) { return uint8_t(AreaPixels_Hold(v + 0.5, 0, 255)); }

// The band copied from the source to the destination unchanged (nothing to do
// when the module works in place).
inline void AreaPixels_CopyBand(const EffectRecord* record) {
  const ZevBitmap* s = record->source;
  const ZevBitmap* d = record->destination;
  if (s == d) return;
  const ZevRect& b = record->band;
  const bool packed = s->pixelStep == 4 && d->pixelStep == 4;
  for (int32_t y = b.y; y < b.y + b.height; ++y) {
    if (packed) {
      std::memmove(ZevPixel(d, b.x, y), ZevPixel(s, b.x, y), size_t(b.width) * 4);
      continue;
    }
    for (int32_t x = b.x; x < b.x + b.width; ++x) std::memmove(ZevPixel(d, x, y), ZevPixel(s, x, y), 4);
  }
}
