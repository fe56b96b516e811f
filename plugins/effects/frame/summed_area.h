// Summed-area tables of a picture's alpha and alpha-weighted colours over
// the area: (W + 1) x (H + 1) doubles each, row 0 and column 0 zero, so any
// box's sum comes from four corners. Shared by the box blurs that vary
// their box per pixel.
#pragma once
#include <cstdint>

#include "effect_module.h"

struct SummedArea {
  double* table[4];  // alpha, alpha x red, alpha x green, alpha x blue
  int32_t width;     // W + 1
  int32_t height;    // H + 1
};

// Builds the tables from the record's source over its area (the area must
// lie inside the source). EFFECT_NO_MEMORY when they cannot be had; the
// tables are then all null.
int32_t SummedArea_Build(const EffectRecord* record, SummedArea* sums);
void SummedArea_Free(SummedArea* sums);

// The sum of table t over area columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
inline double SummedArea_Box(const SummedArea* s, int t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const double* T = s->table[t];
  int64_t w = s->width;
  return T[y1 * w + x1] - T[y0 * w + x1] - T[y1 * w + x0] + T[y0 * w + x0];
}
