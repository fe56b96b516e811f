// The row paths compiled for AVX2. Only code after the target switch uses
// AVX2, and all of it has internal linkage, so nothing shared with the rest
// of the library is built for a processor that may lack it; the table is
// used only when the processor reports AVX2 (pixel_spans.cpp).
#include <cstring>

#include "avx2_region.h"
#include "pixel_spans.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
VQ_AVX2_BEGIN
namespace {
typedef int32_t SpanIL __attribute__((vector_size(32)));
inline int SpanLaneBits(const SpanIL& v) {
  __m256 m;
  std::memcpy(&m, &v, 32);
  return _mm256_movemask_ps(m);
}
// Bytes moved within each lane by a shuffle; an index with its top bit set
// gives 0.
inline SpanIL SpanShuffleBytes(const SpanIL& v, char b0, char b1, char b2, char b3) {
  __m256i m;
  std::memcpy(&m, &v, 32);
  m = _mm256_shuffle_epi8(m, _mm256_setr_epi8(b0, b1, b2, b3, 4 + b0, 4 + b1, 4 + b2, 4 + b3, 8 + b0, 8 + b1, 8 + b2,
                                              8 + b3, 12 + b0, 12 + b1, 12 + b2, 12 + b3, b0, b1, b2, b3, 4 + b0,
                                              4 + b1, 4 + b2, 4 + b3, 8 + b0, 8 + b1, 8 + b2, 8 + b3, 12 + b0,
                                              12 + b1, 12 + b2, 12 + b3));
  SpanIL out;
  std::memcpy(&out, &m, 32);
  return out;
}
#include "pixel_spans_shuffle_planes.h"
// Eight bytes widened to lanes in one instruction.
inline __attribute__((always_inline)) SpanIL SpanByteLanes(const uint8_t* p) {
  return (SpanIL)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
#define SPAN_BYTE_LANES
#define SPAN_FLOAT_LANES 8
#include "pixel_spans_rows.h"
}  // namespace
bool PixelSpans_AnyByteAvx2(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 256 <= n; i += 256) {
    __m256i v[8];
    for (int j = 0; j < 8; ++j) v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i) + j);
    const __m256i o = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(v[0], v[1]), _mm256_or_si256(v[2], v[3])),
                                      _mm256_or_si256(_mm256_or_si256(v[4], v[5]), _mm256_or_si256(v[6], v[7])));
    if (!_mm256_testz_si256(o, o)) return true;
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (!_mm256_testz_si256(v, v)) return true;
  }
  uint8_t tail = 0;
  for (; i < n; ++i) tail |= p[i];
  return tail != 0;
}
VQ_AVX2_END
const SpanTable g_SpanTableAvx2 = SPAN_TABLE_BODY;
#else
const SpanTable g_SpanTableAvx2 = {};
bool PixelSpans_AnyByteAvx2(const uint8_t*, size_t) { return false; }
#endif
