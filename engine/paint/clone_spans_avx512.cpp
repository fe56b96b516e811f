// The one-pass clone composites compiled for AVX-512, sixteen pixels a
// group, with fused multiply-adds. Only code after the target switch uses
// AVX-512, all of it with internal linkage; the tables are used only when
// the processor reports AVX512F, DQ, BW and VL (CloneSpans_Find, as the row
// paths).
#include <cstring>

#include "avx2_region.h"
#include "clone_spans.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#pragma GCC diagnostic ignored "-Wpsabi"
VQ_AVX512DQ_BEGIN
namespace {
typedef int32_t CsLanes16 __attribute__((vector_size(64)));
typedef float CsFloats16 __attribute__((vector_size(64)));
// valignd: three operands, so that neither input is copied first.
inline CsFloats16 CsOneOn(const CsFloats16& a, const CsFloats16& b) {
  return (CsFloats16)_mm512_alignr_epi32((__m512i)b, (__m512i)a, 1);
}
// Fused: one rounding where the plain forms take two (clone_spans.h).
inline CsFloats16 CsMulAdd(const CsFloats16& a, const CsFloats16& b, const CsFloats16& c) {
  return (CsFloats16)_mm512_fmadd_ps((__m512)a, (__m512)b, (__m512)c);
}
inline CsFloats16 CsMulSub(const CsFloats16& c, const CsFloats16& a, const CsFloats16& b) {
  return (CsFloats16)_mm512_fnmadd_ps((__m512)a, (__m512)b, (__m512)c);
}
// Byte C of each lane, the other bytes 0: one shuffle.
template <int C>
inline CsLanes16 CsBytePlane(CsLanes16 v) {
  __m512i m;
  std::memcpy(&m, &v, 64);
  // Lane j of each 128 bits takes its byte 4 j + C; the others have the top bit set.
  const int keep = int(0x80808000u);
  m = _mm512_shuffle_epi8(m, _mm512_set4_epi32(keep | (12 + C), keep | (8 + C), keep | (4 + C), keep | C));
  std::memcpy(&v, &m, 64);
  return v;
}
#define CS_BYTE_PLANES
// *worst (lanes of 0 or more) raised to |q - k| for the whole number k
// nearest q: the reduction gives q - k exactly, the range its size (the
// larger of the two sizes, its sign cleared).
inline __attribute__((always_inline)) void CsKeepWorst(const CsFloats16& q, CsFloats16* worst) {
  *worst = (CsFloats16)_mm512_range_ps((__m512)*worst, _mm512_reduce_ps((__m512)q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                                       0x0B);
}
#define CS_KEEP_WORST
// Comparisons straight into mask registers.
typedef __mmask16 CsMask;
inline CsMask CsEqual(const CsFloats16& a, const CsFloats16& b) {
  return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_EQ_OQ);
}
inline CsMask CsEqual(const CsLanes16& a, const CsLanes16& b) {
  return _mm512_cmpeq_epi32_mask((__m512i)a, (__m512i)b);
}
inline CsMask CsAtLeast(const CsFloats16& a, const CsFloats16& b) {
  return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_GE_OQ);
}
inline int CsBits(CsMask m) { return int(m); }
inline CsLanes16 CsSelect(CsMask m, const CsLanes16& a, const CsLanes16& b) {
  return (CsLanes16)_mm512_mask_blend_epi32(m, (__m512i)b, (__m512i)a);
}
#define CS_MASK_BITS
// byte / 255 exactly as the division rounds it, b x hi + b x lo fused
// (pixel_writers.h).
typedef double CsDoubles8 __attribute__((vector_size(64)));
typedef int32_t CsLanesOf8 __attribute__((vector_size(32)));
inline CsDoubles8 CsDUnits(const CsLanesOf8& bytes) {
  __m256i b;
  std::memcpy(&b, &bytes, 32);
  const __m512d v = _mm512_maskz_cvtepi32_pd(0xFF, b);
  return (CsDoubles8)_mm512_fmadd_pd(v, _mm512_set1_pd(kByteUnitLo), _mm512_mul_pd(v, _mm512_set1_pd(kByteUnitHi)));
}
#define CS_DUNITS
#define CLONE_SPAN_LANES 16
#include "clone_spans_body.h"
}  // namespace
VQ_AVX512DQ_END
const CloneSpanForms g_CloneSpansAvx512 = CLONE_SPANS_BODY;
const ClonePaintRuns g_ClonePaintRunsAvx512 = CLONE_PAINT_RUN_BODY;
#else
const CloneSpanForms g_CloneSpansAvx512 = {};
const ClonePaintRuns g_ClonePaintRunsAvx512 = {};
#endif
