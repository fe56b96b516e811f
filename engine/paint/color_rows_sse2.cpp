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
typedef float GradSqrtF4 __attribute__((vector_size(16)));
inline GradSqrtF4 GradSqrtF(const GradSqrtF4& v) {
#if defined(__SSE2__)
  __m128 m;
  std::memcpy(&m, &v, 16);
  m = _mm_sqrt_ps(m);
  GradSqrtF4 out;
  std::memcpy(&out, &m, 16);
  return out;
#else
  GradSqrtF4 out;
  for (int j = 0; j < 4; ++j) out[j] = __builtin_sqrtf(v[j]);
  return out;
#endif
}
typedef int32_t GradAnyI4 __attribute__((vector_size(16)));
inline bool GradAnySet(const GradAnyI4& v) {
#if defined(__SSE2__)
  __m128i m;
  std::memcpy(&m, &v, 16);
  return _mm_movemask_epi8(m) != 0;
#else
  return (v[0] | v[1] | v[2] | v[3]) != 0;
#endif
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
inline GradSqrtV GradWhereNonZero(const GradSqrtV& m, const GradSqrtV& v) {
  GradSqrtV out;
#if defined(__SSE2__)
  for (int h = 0; h < 32; h += 16) {
    __m128d a, b;
    std::memcpy(&a, reinterpret_cast<const char*>(&m) + h, 16);
    std::memcpy(&b, reinterpret_cast<const char*>(&v) + h, 16);
    b = _mm_and_pd(_mm_cmpneq_pd(a, _mm_setzero_pd()), b);
    std::memcpy(reinterpret_cast<char*>(&out) + h, &b, 16);
  }
#else
  for (int j = 0; j < 4; ++j) out[j] = m[j] != 0.0 ? v[j] : 0.0;
#endif
  return out;
}
// Lanes to pixels: a 4 x 4 transpose in halves.
inline void GradStorePixels(const GradSqrtV c[4], double* out) {
#if defined(__SSE2__)
  __m128d h[4][2];
  for (int k = 0; k < 4; ++k) std::memcpy(h[k], &c[k], 32);
  for (int half = 0; half < 2; ++half) {
    double* p = out + 8 * half;
    _mm_storeu_pd(p, _mm_unpacklo_pd(h[0][half], h[1][half]));
    _mm_storeu_pd(p + 2, _mm_unpacklo_pd(h[2][half], h[3][half]));
    _mm_storeu_pd(p + 4, _mm_unpackhi_pd(h[0][half], h[1][half]));
    _mm_storeu_pd(p + 6, _mm_unpackhi_pd(h[2][half], h[3][half]));
  }
#else
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) out[4 * j + k] = c[k][j];
#endif
}
inline void GradGatherLanes(const uint32_t* table, const int32_t* k, uint8_t* out) {
  for (int j = 0; j < 4; ++j) std::memcpy(out + 4 * j, &table[k[j]], 4);
}
inline void GradTableRun(const uint32_t* table, const GradAnyI4& k, uint8_t* out) {
  for (int j = 0; j < 4; ++j) std::memcpy(out + 4 * j, &table[k[j]], 4);
}
inline GradSqrtF4 GradMulAddF(const GradSqrtF4& a, const GradSqrtF4& b, const GradSqrtF4& c) { return a * b + c; }
#define COLOR_ROWS_FLOAT_LANES 4
#include "color_rows_body.h"
}  // namespace

const double g_GradientAtanQuarters[5] = {std::atan(0.0), std::atan(0.25), std::atan(0.5), std::atan(0.75),
                                          std::atan(1.0)};

const ColorRows g_ColorRowsSse2 = COLOR_ROWS_BODY;

// The radial float lanes take X and Y from floats, from the centre (cx, cy)
// as the angular lanes take them: dx within u |dx| + u / 2 (u = 2^-24),
// X' = ax dx + (bx dy) within 3 u (|ax dx| + |bx dy|) + u |X| + u |ax| / 2
// of X, Y' likewise. With M the forms' matrix, F^2 = ax^2 + bx^2 + ay^2 +
// by^2 and k = F^2 / |det M|, |(dx, dy)| <= k |(X, Y)| / F, so
// |(X', Y') - (X, Y)| is within (3 sqrt 2 k + sqrt 2) u |(X, Y)| + F u; the
// sampler's own sums and the centre differ from the exact ones by below
// 1e-8 k F within the bounds. The squares and their sum, the root, the scale
// and the product add 5 u relative, and squares below the floats' normal
// range 2^-149 absolute, which the root makes 2^-74.5 and the scale (at most
// 64 x 1024 / F^2, as det M = 1024 / scale) below 2.4e-8 entries for F^2
// from 1e-10 up: v' lies within E = 1100 u (4.25 k + 6.5) + scale F (u + 1e-8
// k) + 2^-74 scale of v for v up to 1100, and the edge is E, at least 2^-10.
// Ramps whose edge would pass 1/32, or F^2 outside 1e-10 .. 1e20, keep the
// double sums.
void ColorRows_PrepareRamp(GradientRamp* r) {
  const double det = r->ax * r->by - r->bx * r->ay;
  r->centreX = (r->bx * r->ky - r->by * r->kx) / det;
  r->centreY = (r->ay * r->kx - r->ax * r->ky) / det;
  r->radialEdge = 0.0;
  if (r->type != GRADIENT_RADIAL) return;
  const double F2 = r->ax * r->ax + r->bx * r->bx + r->ay * r->ay + r->by * r->by, k = F2 / std::fabs(det);
  const double limit = 4194304.0;  // 2^22
  if (!(k <= 64.0 && F2 >= 1e-10 && F2 <= 1e20) || !(std::fabs(r->centreX) <= limit && std::fabs(r->centreY) <= limit))
    return;
  const double u = 0x1p-24;
  const double edge =
      1100.0 * u * (4.25 * k + 6.5) + r->scale * std::sqrt(F2) * (u + 1e-8 * k) + r->scale * 0x1p-74;
  if (!(edge <= 1.0 / 32)) return;
  r->radialEdge = edge > 1.0 / 1024 ? edge * (1 + 0x1p-20) : 1.0 / 1024;
}

const ColorRows& ColorRows_Current() {
  if (PixelSpans_Isa() != SPAN_ISA_AVX2) return g_ColorRowsSse2;
  return PixelSpans_Avx512() ? g_ColorRowsAvx512 : g_ColorRowsAvx2;
}
