/*
 * Builds four summed-area tables from the source's alpha and its alpha-weighted red, green and
 * blue over the area, so that SummedArea_Box reads any box's sum from four corners; the tables
 * come from the host and are freed together.
 */
#include "summed_area.h"

#include "effect_frame.h"

int32_t SummedArea_Build(const EffectRecord* record, SummedArea* s) {
  for (double*& t : s->table) t = nullptr;
  const int64_t W = record->area.width, H = record->area.height;
  s->width = int32_t(W + 1);
  s->height = int32_t(H + 1);
  uint64_t bytes = uint64_t(W + 1) * uint64_t(H + 1) * sizeof(double);
  // Keeps the size inside the 32-bit Alloc argument.
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  for (double*& t : s->table) {
    t = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), 0));
    if (!t) {
      SummedArea_Free(s);
      return EFFECT_NO_MEMORY;
    }
  }
  const int64_t w = W + 1;
  for (int c = 0; c < 4; ++c)
    for (int64_t x = 0; x < w; ++x) s->table[c][x] = 0.0;
  for (int64_t y = 0; y < H; ++y) {
    const uint8_t* row = ZevPixel(record->source, record->area.x, int32_t(record->area.y + y));
    for (int c = 0; c < 4; ++c) s->table[c][(y + 1) * w] = 0.0;
    for (int64_t x = 0; x < W; ++x) {
      const uint8_t* p = row + x * record->source->pixelStep;
      double a = p[0];
      double v[4] = {a, a * p[1], a * p[2], a * p[3]};
      for (int c = 0; c < 4; ++c) {
        double* T = s->table[c];
        // Each entry is its pixel's value plus the entries above and to the left, less the one
        // diagonally above-left, which both of those already count.
        T[(y + 1) * w + x + 1] = v[c] + T[y * w + x + 1] + T[(y + 1) * w + x] - T[y * w + x];
      }
    }
  }
  return EFFECT_OK;
}

void SummedArea_Free(SummedArea* s) {
  for (double*& t : s->table) {
    EffectFrame_FreeMemory(t);
    t = nullptr;
  }
}
