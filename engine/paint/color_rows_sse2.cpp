// The colour-source row forms for the baseline instruction set (SSE2 on x86-64).
#include <cmath>
#include <cstring>

#include "color_rows.h"
#include "pixel_spans.h"
#include "pixel_writers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
typedef double GradSqrtV __attribute__((vector_size(32)));
inline GradSqrtV GradSqrt(const GradSqrtV& v) {
  GradSqrtV out;
#if defined(__SSE2__)
  for (int h = 0; h < 32; h += 16) {
    __m128d m;
    std::memcpy(&m, reinterpret_cast<const char*>(&v) + h, 16);
    m = _mm_sqrt_pd(m);
    std::memcpy(reinterpret_cast<char*>(&out) + h, &m, 16);
  }
#else
  for (int j = 0; j < 4; ++j) out[j] = __builtin_sqrt(v[j]);
#endif
  return out;
}
typedef int64_t GradGatherL __attribute__((vector_size(32)));
// Four entries of a table of pixels at indices k (0 .. 1023).
inline void GradGather4(const uint32_t* table, const GradGatherL& k, uint8_t* out) {
  for (int j = 0; j < 4; ++j) std::memcpy(out + 4 * j, &table[k[j]], 4);
}
typedef int32_t GradDoublesI __attribute__((vector_size(16)));
inline GradSqrtV GradDoubles(const GradDoublesI& v) {
  GradSqrtV out;
#if defined(__SSE2__)
  __m128i m;
  std::memcpy(&m, &v, 16);
  const __m128d lo = _mm_cvtepi32_pd(m), hi = _mm_cvtepi32_pd(_mm_unpackhi_epi64(m, m));
  std::memcpy(&out, &lo, 16);
  std::memcpy(reinterpret_cast<char*>(&out) + 16, &hi, 16);
#else
  for (int j = 0; j < 4; ++j) out[j] = double(v[j]);
#endif
  return out;
}
#include "color_rows_body.h"
}  // namespace

const double g_GradientAtanQuarters[5] = {std::atan(0.0), std::atan(0.25), std::atan(0.5), std::atan(0.75),
                                          std::atan(1.0)};

const ColorRows g_ColorRowsSse2 = COLOR_ROWS_BODY;

const ColorRows& ColorRows_Current() { return PixelSpans_Isa() == SPAN_ISA_AVX2 ? g_ColorRowsAvx2 : g_ColorRowsSse2; }
