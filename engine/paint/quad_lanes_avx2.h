// AVX2 instruction forms of the lane helpers in quad_lanes.h, for code
// between VQ_AVX2_BEGIN and VQ_AVX2_END (avx2_region.h): include this file
// there, inside an unnamed namespace, after <immintrin.h>. Each gives the
// same values as the helper it stands for.

// True when any lane of a comparison result is set (ANY_LANE).
inline bool AnyLane(__m256d m) { return _mm256_movemask_pd(m) != 0; }

// v > 0 ? (v < 255 ? v : 255) : 0, lane by lane: max(v, 0) is v > 0 ? v : 0
// and min(x, 255) is x < 255 ? x : 255.
inline __m256d HeldByteRange(__m256d v) {
  return _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
}

// HeldBytes: the bytes of four values, 0 at or below 0, 255 at or above
// 255, else truncated, as 32-bit integers; lanes within 1e-9 of a whole
// number are set in `near`. Rounding to the nearest whole number (ties to
// even) is what adding and taking away 1.5 x 2^52 does below 2^51.
inline __m128i HeldBytes4(__m256d v, __m256d& near) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d off = _mm256_andnot_pd(sign, _mm256_sub_pd(v, whole));
  near = _mm256_or_pd(near, _mm256_cmp_pd(off, _mm256_set1_pd(1e-9), _CMP_LT_OQ));
  return _mm256_cvttpd_epi32(HeldByteRange(v));
}

// Four pixels' words from their alpha, red, green and blue bytes (each
// 0..255 in a 32-bit lane).
inline __m128i PixelWords4(__m128i a, __m128i r, __m128i g, __m128i b) {
  return _mm_or_si128(_mm_or_si128(a, _mm_slli_epi32(r, 8)),
                      _mm_or_si128(_mm_slli_epi32(g, 16), _mm_slli_epi32(b, 24)));
}

// Stores four pixels' words `step` bytes apart from `pixel` on (StorePixels).
inline void StorePixels4(__m128i word, uint8_t* pixel, ptrdiff_t step) {
  if (step == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), word);
    return;
  }
  const uint32_t w0 = uint32_t(_mm_cvtsi128_si32(word)), w1 = uint32_t(_mm_extract_epi32(word, 1));
  const uint32_t w2 = uint32_t(_mm_extract_epi32(word, 2)), w3 = uint32_t(_mm_extract_epi32(word, 3));
  std::memcpy(pixel, &w0, 4);
  std::memcpy(pixel + step, &w1, 4);
  std::memcpy(pixel + 2 * step, &w2, 4);
  std::memcpy(pixel + 3 * step, &w3, 4);
}
