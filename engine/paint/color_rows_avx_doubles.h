// The four-double helpers of the colour-source row forms (color_rows_body.h)
// on AVX2 vectors, for the files that compile the body for AVX2 or AVX-512:
// include inside their unnamed namespace, between their target marks,
// after <immintrin.h>.
typedef double GradSqrtV __attribute__((vector_size(32)));
inline GradSqrtV GradSqrt(const GradSqrtV& v) {
  __m256d m;
  std::memcpy(&m, &v, 32);
  m = _mm256_sqrt_pd(m);
  GradSqrtV out;
  std::memcpy(&out, &m, 32);
  return out;
}
typedef int64_t GradGatherL __attribute__((vector_size(32)));
// Four entries of a table of pixels at indices k (0 .. 1023).
inline void GradGather4(const uint32_t* table, const GradGatherL& k, uint8_t* out) {
  __m256i index;
  std::memcpy(&index, &k, 32);
  const __m128i px = _mm256_i64gather_epi32(reinterpret_cast<const int*>(table), index, 4);
  std::memcpy(out, &px, 16);
}
typedef int32_t GradDoublesI __attribute__((vector_size(16)));
inline GradSqrtV GradDoubles(const GradDoublesI& v) {
  __m128i m;
  std::memcpy(&m, &v, 16);
  const __m256d d = _mm256_cvtepi32_pd(m);
  GradSqrtV out;
  std::memcpy(&out, &d, 32);
  return out;
}
inline GradSqrtV GradWhereNonZero(const GradSqrtV& m, const GradSqrtV& v) {
  __m256d a, b;
  std::memcpy(&a, &m, 32);
  std::memcpy(&b, &v, 32);
  b = _mm256_and_pd(_mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_NEQ_UQ), b);
  GradSqrtV out;
  std::memcpy(&out, &b, 32);
  return out;
}
// Lanes to pixels: a 4 x 4 transpose.
inline void GradStorePixels(const GradSqrtV c[4], double* out) {
  const GradSqrtV t0 = __builtin_shufflevector(c[0], c[1], 0, 4, 2, 6),
                  t1 = __builtin_shufflevector(c[0], c[1], 1, 5, 3, 7),
                  t2 = __builtin_shufflevector(c[2], c[3], 0, 4, 2, 6),
                  t3 = __builtin_shufflevector(c[2], c[3], 1, 5, 3, 7);
  const GradSqrtV pixel[4] = {
      __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
      __builtin_shufflevector(t0, t2, 2, 3, 6, 7), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
  std::memcpy(out, pixel, sizeof pixel);
}
