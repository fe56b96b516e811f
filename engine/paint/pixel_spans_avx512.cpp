// The row paths compiled for AVX-512: the float groups take sixteen pixels
// a step. Only code between the target marks uses AVX-512, all of it with
// internal linkage; the table is used only when the processor reports
// AVX512F, DQ, BW and VL (pixel_spans.cpp).
#include <cstring>

#include "avx2_region.h"
#include "pixel_spans.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The helpers pass 64-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
VQ_AVX512DQ_BEGIN
namespace {
typedef int32_t SpanIL __attribute__((vector_size(64)));
// Bytes moved within each lane by a shuffle; an index with its top bit set
// gives 0.
inline SpanIL SpanShuffleBytes(const SpanIL& v, char b0, char b1, char b2, char b3) {
  __m512i m;
  std::memcpy(&m, &v, 64);
  const __m128i order = _mm_setr_epi8(b0, b1, b2, b3, 4 + b0, 4 + b1, 4 + b2, 4 + b3, 8 + b0, 8 + b1, 8 + b2, 8 + b3,
                                      12 + b0, 12 + b1, 12 + b2, 12 + b3);
  m = _mm512_shuffle_epi8(m, _mm512_broadcast_i32x4(order));
  SpanIL out;
  std::memcpy(&out, &m, 64);
  return out;
}
#include "pixel_spans_shuffle_planes.h"
// *worst (lanes of 0 or more) raised to |q - k| for the whole number k
// nearest q: the reduction gives q - k exactly, the range its size (the
// larger of the two sizes, its sign cleared).
typedef float SpanWorstF __attribute__((vector_size(64)));
inline __attribute__((always_inline)) void SpanKeepWorst(const SpanWorstF& q, SpanWorstF* worst) {
  __m512 v, w;
  std::memcpy(&v, &q, 64);
  std::memcpy(&w, worst, 64);
  w = _mm512_range_ps(w, _mm512_reduce_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), 0x0B);
  std::memcpy(worst, &w, 64);
}
#define SPAN_KEEP_WORST
// Comparisons straight into lane bits, and a select by them.
inline int SpanEqualBits(const SpanIL& a, const SpanIL& b) { return _mm512_cmpeq_epi32_mask((__m512i)a, (__m512i)b); }
inline int SpanAboveBits(const SpanWorstF& a, const SpanWorstF& b) {
  return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_GT_OQ);
}
inline int SpanAtLeastBits(const SpanWorstF& a, const SpanWorstF& b) {
  return _mm512_cmp_ps_mask((__m512)a, (__m512)b, _CMP_GE_OQ);
}
inline SpanIL SpanSelectBits(int bits, const SpanIL& a, const SpanIL& b) {
  return (SpanIL)_mm512_mask_blend_epi32(__mmask16(bits), (__m512i)b, (__m512i)a);
}
#define SPAN_COMPARE_BITS
// Up to 64 bytes in one masked load and store, without a library call.
inline __attribute__((always_inline)) void SpanCopyShort(void* to, const void* from, size_t n) {
  const __mmask64 m = n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
  _mm512_mask_storeu_epi8(to, m, _mm512_maskz_loadu_epi8(m, from));
}
#define SPAN_COPY_SHORT
// The first n bytes of from into the size bytes at to (n at most size),
// the rest of them 0, in one load and one whole-width store where size is
// 16 or 64.
inline __attribute__((always_inline)) void SpanLoadPart(void* to, size_t size, const void* from, size_t n) {
  if (size == 64) {
    const __mmask64 m = n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
    _mm512_storeu_si512(to, _mm512_maskz_loadu_epi8(m, from));
  } else if (size == 16) {
    const __mmask16 m = n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
    _mm_storeu_si128(static_cast<__m128i*>(to), _mm_maskz_loadu_epi8(m, from));
  } else {
    std::memset(to, 0, size);
    std::memcpy(to, from, n);
  }
}
#define SPAN_LOAD_PART
// Sixteen bytes widened to lanes in one instruction.
inline __attribute__((always_inline)) SpanIL SpanByteLanes(const uint8_t* p) {
  return (SpanIL)_mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#define SPAN_BYTE_LANES
#define SPAN_FLOAT_LANES 16
#include "pixel_spans_rows.h"
}  // namespace
bool PixelSpans_AnyByteAvx512(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 512 <= n; i += 512) {
    __m512i v[8];
    for (int j = 0; j < 8; ++j) v[j] = _mm512_loadu_si512(p + i + 64 * j);
    const __m512i o = _mm512_or_si512(_mm512_or_si512(_mm512_or_si512(v[0], v[1]), _mm512_or_si512(v[2], v[3])),
                                      _mm512_or_si512(_mm512_or_si512(v[4], v[5]), _mm512_or_si512(v[6], v[7])));
    if (_mm512_test_epi64_mask(o, o)) return true;
  }
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(p + i);
    if (_mm512_test_epi64_mask(v, v)) return true;
  }
  if (i == n) return false;
  // The last bytes through a masked load, which reads nothing past them.
  const __mmask64 last = ~uint64_t(0) >> (64 - (n - i));
  const __m512i v = _mm512_maskz_loadu_epi8(last, p + i);
  return _mm512_test_epi64_mask(v, v) != 0;
}
VQ_AVX512DQ_END
const SpanTable g_SpanTableAvx512 = SPAN_TABLE_BODY;
#else
const SpanTable g_SpanTableAvx512 = {};
bool PixelSpans_AnyByteAvx512(const uint8_t*, size_t) { return false; }
#endif
