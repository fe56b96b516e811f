// Per-pixel effects read each band pixel from the source and write it to the
// destination at the same coordinates (the same bitmap when the effect works
// in place). These checks and helpers keep such modules inside both bitmaps
// whatever record they are handed.
#pragma once
#include <cstdint>

#include "effect_module.h"
#include "effect_rounding.h"

inline bool PixelBand_Usable(const ZevBitmap* bm) {
  return bm && bm->data && bm->width > 0 && bm->height > 0 && bm->pixelStep >= 4 && bm->rowBytes >= 4;
}

inline bool PixelBand_Inside(const ZevRect& r, const ZevBitmap* bm) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.width <= bm->width - r.x &&
         r.height <= bm->height - r.y;
}

// The record's band lies inside its 32-bit source and destination.
inline bool PixelBand_Ok(const EffectRecord* record) {
  return PixelBand_Usable(record->source) && PixelBand_Usable(record->destination) &&
         PixelBand_Inside(record->band, record->source) && PixelBand_Inside(record->band, record->destination);
}

inline uint8_t PixelBand_ClampByte(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Truncation toward zero of a value held inside the 32-bit range first (NaN
// counts as 0), so that no parameter can make the conversion undefined.
inline int32_t PixelBand_Trunc(double v) { return int32_t(effect_rounding_detail::Hold(v)); }

// A byte from trunc(v): held, truncated, then clamped to 0 .. 255.
inline uint8_t PixelBand_TruncByte(double v) { return PixelBand_ClampByte(PixelBand_Trunc(v)); }

// Calls f(const uint8_t* in, uint8_t* out) for every pixel of the rectangle,
// row by row (in and out are the A, R, G, B bytes of the pixel).
template <typename F>
inline void PixelBand_ForEach(const EffectRecord* record, const ZevRect& r, F&& f) {
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  const int32_t ss = src->pixelStep, ds = dst->pixelStep;
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* in = ZevPixel(src, r.x, y);
    uint8_t* out = ZevPixel(dst, r.x, y);
    for (int32_t i = 0; i < r.width; ++i, in += ss, out += ds) f(in, out);
  }
}

// Calls f(x, y, in, out) for every pixel of the rectangle.
template <typename F>
inline void PixelBand_ForEachAt(const EffectRecord* record, const ZevRect& r, F&& f) {
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  const int32_t ss = src->pixelStep, ds = dst->pixelStep;
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* in = ZevPixel(src, r.x, y);
    uint8_t* out = ZevPixel(dst, r.x, y);
    for (int32_t x = r.x; x < r.x + r.width; ++x, in += ss, out += ds) f(x, y, in, out);
  }
}

// Maps R, G and B through three 256-byte tables and copies alpha.
inline void PixelBand_MapTables(const EffectRecord* record, const ZevRect& r, const uint8_t* red,
                                const uint8_t* green, const uint8_t* blue) {
  PixelBand_ForEach(record, r, [&](const uint8_t* in, uint8_t* out) {
    uint8_t a = in[0], cr = red[in[1]], cg = green[in[2]], cb = blue[in[3]];
    out[0] = a;
    out[1] = cr;
    out[2] = cg;
    out[3] = cb;
  });
}
