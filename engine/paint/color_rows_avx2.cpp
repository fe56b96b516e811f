// The colour-source row forms compiled for AVX2. Only code after the target
// switch uses AVX2, all of it with internal linkage; the table is used only
// when the processor reports AVX2 (gradient_paint.cpp).
#include <cmath>
#include <cstring>

#include "avx2_region.h"
#include "color_rows.h"
#include "pixel_spans.h"
#include "pixel_writers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
VQ_AVX2_BEGIN
namespace {
#include "color_rows_avx_doubles.h"
typedef float GradSqrtF8 __attribute__((vector_size(32)));
inline GradSqrtF8 GradSqrtF(const GradSqrtF8& v) {
  __m256 m;
  std::memcpy(&m, &v, 32);
  m = _mm256_sqrt_ps(m);
  GradSqrtF8 out;
  std::memcpy(&out, &m, 32);
  return out;
}
typedef int32_t GradAnyI8 __attribute__((vector_size(32)));
inline bool GradAnySet(const GradAnyI8& v) {
  __m256i m;
  std::memcpy(&m, &v, 32);
  return !_mm256_testz_si256(m, m);
}
// Eight entries of a table of pixels at indices k (0 .. 1023).
inline void GradGatherLanes(const uint32_t* table, const int32_t* k, uint8_t* out) {
  __m256i index;
  std::memcpy(&index, k, 32);
  const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
  std::memcpy(out, &px, 32);
}
// Eight entries of a table of pixels at offsets k (0 .. 7).
inline void GradTableRun(const uint32_t* table, const GradAnyI8& k, uint8_t* out) {
  __m256i index;
  std::memcpy(&index, &k, 32);
  const __m256i px =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table)), index);
  std::memcpy(out, &px, 32);
}
// The AVX2 target here does not include the fused multiply-add.
inline GradSqrtF8 GradMulAddF(const GradSqrtF8& a, const GradSqrtF8& b, const GradSqrtF8& c) { return a * b + c; }
#define COLOR_ROWS_FLOAT_LANES 8
#include "color_rows_body.h"
}  // namespace
VQ_AVX2_END
const ColorRows g_ColorRowsAvx2 = COLOR_ROWS_BODY;
#else
const ColorRows g_ColorRowsAvx2 = {};
#endif
