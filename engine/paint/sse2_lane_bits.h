// The sign bits of eight 32-bit lanes as a byte, for the baseline
// instruction set's row paths (two SSE2 movemasks on x86-64, a loop
// elsewhere).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Eight 32-bit lanes held as two halves; they pass between functions of
// one file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t LaneInts8 __attribute__((vector_size(32)));

inline int Sse2LaneBits8(const LaneInts8& v) {
#if defined(__SSE2__)
  __m128 lo, hi;
  std::memcpy(&lo, &v, 16);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + 16, 16);
  return _mm_movemask_ps(lo) | _mm_movemask_ps(hi) << 4;
#else
  int bits = 0;
  for (int j = 0; j < 8; ++j) bits |= (v[j] < 0) << j;
  return bits;
#endif
}
#pragma GCC diagnostic pop
