// The row paths for the baseline instruction set (SSE2 on x86-64).
#include <cstring>

#include "pixel_spans.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
typedef int32_t SpanIL __attribute__((vector_size(32)));
inline int SpanLaneBits(const SpanIL& v) {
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
inline bool SpanAnyLane(const SpanIL& v) { return SpanLaneBits(v) != 0; }
inline bool SpanAllLanes(const SpanIL& v) { return SpanLaneBits(v) == 0xFF; }
template <int C>
inline SpanIL SpanBytePlane(const SpanIL& v) {
  return C == 3 ? (SpanIL)((uint32_t __attribute__((vector_size(32))))v >> 24) : (v >> (8 * C)) & 255;
}
template <int C>
inline SpanIL SpanLowByteTo(const SpanIL& v) {
  return C == 3 ? v << 24 : (v & 255) << (8 * C);
}
#define SPAN_FLOAT_LANES 8
#include "pixel_spans_rows.h"
}  // namespace

const SpanTable g_SpanTableSse2 = SPAN_TABLE_BODY;
