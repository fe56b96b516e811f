// The colour-source row forms compiled for AVX-512: the float lanes take
// sixteen pixels a step. Only code between the target marks uses AVX-512,
// all of it with internal linkage; the table is used only where the
// AVX-512 row paths run (PixelSpans_Avx512).
#include <cmath>
#include <cstring>

#include "avx2_region.h"
#include "color_rows.h"
#include "pixel_spans.h"
#include "pixel_writers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The helpers pass 32- and 64-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
VQ_AVX512_BEGIN
namespace {
#include "color_rows_avx_doubles.h"
typedef float GradSqrtF16 __attribute__((vector_size(64)));
inline GradSqrtF16 GradSqrtF(const GradSqrtF16& v) {
  __m512 m;
  std::memcpy(&m, &v, 64);
  m = _mm512_sqrt_ps(m);
  GradSqrtF16 out;
  std::memcpy(&out, &m, 64);
  return out;
}
typedef int32_t GradAnyI16 __attribute__((vector_size(64)));
inline bool GradAnySet(const GradAnyI16& v) {
  __m512i m;
  std::memcpy(&m, &v, 64);
  return _mm512_test_epi32_mask(m, m) != 0;
}
// Sixteen entries of a table of pixels at indices k (0 .. 1023).
inline void GradGatherLanes(const uint32_t* table, const int32_t* k, uint8_t* out) {
  __m512i index;
  std::memcpy(&index, k, 64);
  const __m512i px = _mm512_i32gather_epi32(index, reinterpret_cast<const int*>(table), 4);
  std::memcpy(out, &px, 64);
}
// Sixteen entries of a table of pixels at offsets k (0 .. 15).
inline void GradTableRun(const uint32_t* table, const GradAnyI16& k, uint8_t* out) {
  __m512i index;
  std::memcpy(&index, &k, 64);
  const __m512i px = _mm512_permutexvar_epi32(index, _mm512_loadu_si512(table));
  std::memcpy(out, &px, 64);
}
// a b + c in one rounding.
inline GradSqrtF16 GradMulAddF(const GradSqrtF16& a, const GradSqrtF16& b, const GradSqrtF16& c) {
  __m512 x, y, z;
  std::memcpy(&x, &a, 64);
  std::memcpy(&y, &b, 64);
  std::memcpy(&z, &c, 64);
  x = _mm512_fmadd_ps(x, y, z);
  GradSqrtF16 out;
  std::memcpy(&out, &x, 64);
  return out;
}
#define COLOR_ROWS_FLOAT_LANES 16
#include "color_rows_body.h"
}  // namespace
VQ_AVX512_END
const ColorRows g_ColorRowsAvx512 = COLOR_ROWS_BODY;
#else
const ColorRows g_ColorRowsAvx512 = {};
#endif
