// Four-lane gathers of the clone composites' double lanes (clone_spans.h),
// for code between VQ_AVX2_BEGIN or VQ_AVX512_BEGIN and the matching end
// (avx2_region.h): include this file there, inside an unnamed namespace,
// after <immintrin.h>.
#pragma once

typedef int32_t CsIndices4 __attribute__((vector_size(16)));
typedef double CsDoubles4 __attribute__((vector_size(32)));
// The words at base + i for each lane's index i.
inline CsIndices4 CsGatherWords(const uint32_t* base, const CsIndices4& at) {
  return (CsIndices4)_mm_i32gather_epi32(reinterpret_cast<const int*>(base), (__m128i)at, 4);
}
// The table's doubles at each lane's index.
inline CsDoubles4 CsGatherUnits(const double* table, const CsIndices4& at) {
  return (CsDoubles4)_mm256_i32gather_pd(table, (__m128i)at, 8);
}
#define CS_DOUBLE_LANES 4
