// The one-pass clone composites compiled for AVX2, eight pixels a group.
// Only code after the target switch uses AVX2, all of it with internal
// linkage; the table is used only when the processor reports AVX2.
#include <cstring>

#include "avx2_region.h"
#include "clone_spans.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#pragma GCC diagnostic ignored "-Wpsabi"
VQ_AVX2_BEGIN
namespace {
typedef int32_t CsLanes8 __attribute__((vector_size(32)));
inline int CsLaneBits(const CsLanes8& v) {
  __m256 m;
  std::memcpy(&m, &v, 32);
  return _mm256_movemask_ps(m);
}
#include "clone_spans_lanes8.h"
// Byte C of each lane, the other bytes 0: one shuffle.
template <int C>
inline CsLanes8 CsBytePlane(CsLanes8 v) {
  __m256i m;
  std::memcpy(&m, &v, 32);
  // Lane j of each 128 bits takes its byte 4 j + C; the others have the top bit set.
  const int keep = int(0x80808000u);
  m = _mm256_shuffle_epi8(m, _mm256_setr_epi32(keep | C, keep | (4 + C), keep | (8 + C), keep | (12 + C), keep | C,
                                               keep | (4 + C), keep | (8 + C), keep | (12 + C)));
  std::memcpy(&v, &m, 32);
  return v;
}
#define CS_BYTE_PLANES
#define CLONE_SPAN_LANES 8
#include "clone_spans_body.h"
}  // namespace
VQ_AVX2_END
const CloneSpanForms g_CloneSpansAvx2 = CLONE_SPANS_BODY;
const ClonePaintRuns g_ClonePaintRunsAvx2 = CLONE_PAINT_RUN_BODY;
#else
const CloneSpanForms g_CloneSpansAvx2 = {};
const ClonePaintRuns g_ClonePaintRunsAvx2 = {};
#endif
