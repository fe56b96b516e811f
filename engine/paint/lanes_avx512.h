// Eight-lane AVX-512 forms of the lane helpers in quad_lanes_avx2.h, for
// code between VQ_AVX512_BEGIN and VQ_AVX512_END (avx2_region.h): include
// this file there, inside an unnamed namespace, after <immintrin.h>. Each
// gives the same values as the helper it stands for.

// v > 0 ? (v < 255 ? v : 255) : 0, lane by lane (HeldByteRange).
inline __m512d HeldByteRange8(__m512d v) {
  return _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
}

// HeldBytes4 on eight lanes: the held, truncated bytes as 32-bit integers;
// lanes within 1e-9 of a whole number are set in `near`.
inline __m256i HeldBytes8(__m512d v, __mmask8& near) {
  const __m512d whole = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512d off = _mm512_abs_pd(_mm512_sub_pd(v, whole));
  near = __mmask8(near | _mm512_cmp_pd_mask(off, _mm512_set1_pd(1e-9), _CMP_LT_OQ));
  return _mm512_cvttpd_epi32(HeldByteRange8(v));
}

// Eight pixels' words from their alpha, red, green and blue bytes.
inline __m256i PixelWords8(__m256i a, __m256i r, __m256i g, __m256i b) {
  return _mm256_or_si256(_mm256_or_si256(a, _mm256_slli_epi32(r, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_slli_epi32(b, 24)));
}

// Stores eight pixels' words `step` bytes apart from `pixel` on.
inline void StorePixels8(__m256i word, uint8_t* pixel, ptrdiff_t step) {
  if (step == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel), word);
    return;
  }
  alignas(32) uint32_t words[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), word);
  for (int i = 0; i < 8; ++i) std::memcpy(pixel + i * step, &words[i], 4);
}
