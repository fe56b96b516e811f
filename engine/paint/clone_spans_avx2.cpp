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
  m = _mm256_shuffle_epi8(m, _mm256_broadcastsi128_si256(_mm_setr_epi8(C, -128, -128, -128, 4 + C, -128, -128, -128,
                                                                      8 + C, -128, -128, -128, 12 + C, -128, -128, -128)));
  std::memcpy(&v, &m, 32);
  return v;
}
#define CS_BYTE_PLANES
#define CLONE_SPAN_LANES 8
#include "clone_spans_body.h"
}  // namespace
VQ_AVX2_END
const CloneSpanForms g_CloneSpansAvx2 = CLONE_SPANS_BODY;
#else
const CloneSpanForms g_CloneSpansAvx2 = {};
#endif
