// The row paths for the baseline instruction set (SSE2 on x86-64).
#include <cstring>

#include "pixel_spans.h"
#include "sse2_lane_bits.h"

// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
typedef LaneInts8 SpanIL;
inline int SpanLaneBits(const SpanIL& v) { return Sse2LaneBits8(v); }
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
