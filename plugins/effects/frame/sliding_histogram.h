// The sliding 256-bin histogram of the median and oil-paint filters. For
// each column i of an area W wide, the window spans columns first[i] ..
// last[i] (i - rx .. i + rx cut to the area); along a row the histogram
// takes in and lets go of whole window columns so that it holds exactly
// the window's pixels, however wide the reach is.
#pragma once
#include <cstdint>

#include "effect_frame.h"

struct WindowColumns {
  int32_t* first;  // per column of the area, relative to its left edge
  int32_t* last;
  int32_t width;
};

// EFFECT_NO_MEMORY when the arrays cannot be had (both then null).
inline int32_t WindowColumns_Build(WindowColumns* w, int32_t width, int64_t rx) {
  w->first = w->last = nullptr;
  w->width = 0;
  uint64_t bytes = uint64_t(width) * sizeof(int32_t);
  if (width <= 0 || bytes > 0x7FFFFFF0u) return EFFECT_NO_MEMORY;
  w->first = static_cast<int32_t*>(EffectFrame_Alloc(uint32_t(2 * bytes), 0));
  if (!w->first) return EFFECT_NO_MEMORY;
  w->last = w->first + width;
  w->width = width;
  for (int64_t i = 0; i < width; ++i) {
    int64_t f = i - rx, l = i + rx;
    w->first[i] = int32_t(f < 0 ? 0 : f);
    w->last[i] = int32_t(l > width - 1 ? width - 1 : l);
  }
  return EFFECT_OK;
}

inline void WindowColumns_Free(WindowColumns* w) {
  EffectFrame_FreeMemory(w->first);
  w->first = w->last = nullptr;
  w->width = 0;
}

// The histogram of one row's windows, with a pivot value and the count of
// window values below it kept up to date, so that a rank search can start
// from the previous answer.
struct SlidingHistogram {
  int32_t bin[256];
  int32_t pivot;
  int32_t below;
  void Add(uint8_t v) {
    ++bin[v];
    below += v < pivot;
  }
  void Remove(uint8_t v) {
    --bin[v];
    below -= v < pivot;
  }
  // The k-th smallest value (1-based) of the n in the histogram.
  int32_t Rank(int32_t k) {
    while (below >= k && pivot > 0) below -= bin[--pivot];
    while (below + bin[pivot] < k && pivot < 255) below += bin[pivot++];
    return pivot;
  }
};

// Runs the histogram along one row of one channel. value(c, r) gives the
// byte at area column c, window row r (0 .. rows - 1); emit(i, h, n) is
// called for each column i with the histogram and its pixel count.
template <class Value, class Emit>
inline void SlidingHistogram_Row(const WindowColumns& w, int32_t rows, SlidingHistogram* h, Value value, Emit emit) {
  for (int k = 0; k < 256; ++k) h->bin[k] = 0;
  h->pivot = 0;
  h->below = 0;
  int32_t lo = w.first[0], hi = lo - 1;
  for (int32_t i = 0; i < w.width; ++i) {
    while (hi < w.last[i]) {
      ++hi;
      for (int32_t r = 0; r < rows; ++r) h->Add(value(hi, r));
    }
    while (lo < w.first[i]) {
      for (int32_t r = 0; r < rows; ++r) h->Remove(value(lo, r));
      ++lo;
    }
    emit(i, h, (hi - lo + 1) * rows);
  }
}
