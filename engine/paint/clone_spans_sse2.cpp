// The one-pass clone composites for the baseline instruction set (SSE2 on
// x86-64), eight pixels a group in two halves.
#include "clone_spans.h"
#include "sse2_lane_bits.h"

// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
typedef LaneInts8 CsLanes8;
inline int CsLaneBits(const CsLanes8& v) { return Sse2LaneBits8(v); }
#include "clone_spans_lanes8.h"
typedef int32_t CsIndices4 __attribute__((vector_size(16)));
typedef double CsDoubles4 __attribute__((vector_size(32)));
// Lane by lane, as clone_spans_gathers.h's forms.
inline CsIndices4 CsGatherWords(const uint32_t* base, const CsIndices4& at) {
  return CsIndices4{int32_t(base[at[0]]), int32_t(base[at[1]]), int32_t(base[at[2]]), int32_t(base[at[3]])};
}
inline CsDoubles4 CsGatherUnits(const double* table, const CsIndices4& at) {
  return CsDoubles4{table[at[0]], table[at[1]], table[at[2]], table[at[3]]};
}
#define CLONE_SPAN_LANES 8
#define CS_DOUBLE_LANES 4
#include "clone_spans_body.h"
}  // namespace

const CloneSpanForms g_CloneSpansSse2 = CLONE_SPANS_BODY;
const CloneLeftFn g_CloneLeftSse2 = CsLeft;

CloneLeftFn CloneSpans_FindLeft() {
  switch (PixelSpans_Isa()) {
    case SPAN_ISA_AVX2: return PixelSpans_Avx512() ? g_CloneLeftAvx512 : g_CloneLeftAvx2;
    case SPAN_ISA_SSE2: return g_CloneLeftSse2;
    default: return nullptr;
  }
}

CloneSpanFn CloneSpans_Find(int modeIndex, int setIndex, bool masked) {
  const int k = masked ? 1 : 0;
  switch (PixelSpans_Isa()) {
    case SPAN_ISA_AVX2:
      return (PixelSpans_Avx512() ? g_CloneSpansAvx512 : g_CloneSpansAvx2)[modeIndex][setIndex][k];
    case SPAN_ISA_SSE2: return g_CloneSpansSse2[modeIndex][setIndex][k];
    default: return nullptr;
  }
}
