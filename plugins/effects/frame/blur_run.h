// Where the separable blurs find their rows and columns. A horizontal pass
// lays out each output row as -ox empty columns, the source row's pixels,
// then empty columns up to the area's width; the vertical passes work in
// place on the destination's columns. Pixels are four bytes alpha, red,
// green, blue.
#pragma once
#include <cstdint>

#include "effect_module.h"

struct BlurRowSource {
  int32_t lead;          // empty columns before the source pixels
  int32_t count;         // source pixels in the row (at most width - lead)
  const uint8_t* first;  // the first of them
  int32_t step;          // bytes from one source pixel to the next
};

// The record's bitmaps are 32-bit, the area lies inside the destination and
// the band inside the area; a record that breaks this is refused.
bool BlurRun_GeometryOk(const EffectRecord* record);

// The source pixels of output row y (an area of `width` columns); false when
// the row has none (outside the source rectangle or the source bitmap).
bool BlurRun_RowSource(const EffectRecord* record, int32_t y, int32_t width, BlurRowSource* row);

inline uint8_t* BlurRun_Pixel(const ZevBitmap* bm, int32_t x, int32_t y) { return ZevPixel(bm, x, y); }
