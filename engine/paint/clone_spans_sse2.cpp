// The one-pass clone composites for the baseline instruction set (SSE2 on
// x86-64), eight pixels a group in two halves.
#include <cstring>

#include "clone_spans.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
typedef int32_t CsLanes8 __attribute__((vector_size(32)));
inline int CsLaneBits(const CsLanes8& v) {
#if defined(__SSE2__)
  __m128 lo, hi;
  std::memcpy(&lo, &v, 16);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + 16, 16);
  return _mm_movemask_ps(lo) | _mm_movemask_ps(hi) << 4;
#else
  int bits = 0;
  for (int j = 0; j < 8; ++j) bits |= (v[j] < 0) << j;
  return bits;
#endif
}
typedef float CsFloats8 __attribute__((vector_size(32)));
inline CsFloats8 CsOneOn(const CsFloats8& a, const CsFloats8& b) {
  return __builtin_shufflevector(a, b, 1, 2, 3, 4, 5, 6, 7, 8);
}
inline CsFloats8 CsMulAdd(const CsFloats8& a, const CsFloats8& b, const CsFloats8& c) { return a * b + c; }
inline CsFloats8 CsMulSub(const CsFloats8& c, const CsFloats8& a, const CsFloats8& b) { return c - a * b; }
#define CLONE_SPAN_LANES 8
#include "clone_spans_body.h"
}  // namespace

const CloneSpanForms g_CloneSpansSse2 = CLONE_SPANS_BODY;

namespace {
bool HasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}
const bool g_HasAvx512 = HasAvx512();
bool g_AllowAvx512 = true;
}  // namespace

bool CloneSpans_AllowAvx512(bool allow) {
  g_AllowAvx512 = allow;
  return g_HasAvx512;
}

CloneSpanFn CloneSpans_Find(int modeIndex, int setIndex, bool masked) {
  const int k = masked ? 1 : 0;
  switch (PixelSpans_Isa()) {
    case SPAN_ISA_AVX2:
      return (g_HasAvx512 && g_AllowAvx512 ? g_CloneSpansAvx512 : g_CloneSpansAvx2)[modeIndex][setIndex][k];
    case SPAN_ISA_SSE2: return g_CloneSpansSse2[modeIndex][setIndex][k];
    default: return nullptr;
  }
}
