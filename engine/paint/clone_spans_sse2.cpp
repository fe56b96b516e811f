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
#define CLONE_SPAN_LANES 8
#include "clone_spans_body.h"
}  // namespace

const CloneSpanForms g_CloneSpansSse2 = CLONE_SPANS_BODY;
const ClonePaintRuns g_ClonePaintRunsSse2 = CLONE_PAINT_RUN_BODY;

CloneSpanFn CloneSpans_Find(int modeIndex, int setIndex, bool masked) {
  const int k = masked ? 1 : 0;
  switch (PixelSpans_Isa()) {
    case SPAN_ISA_AVX2:
      return (PixelSpans_Avx512() ? g_CloneSpansAvx512 : g_CloneSpansAvx2)[modeIndex][setIndex][k];
    case SPAN_ISA_SSE2: return g_CloneSpansSse2[modeIndex][setIndex][k];
    default: return nullptr;
  }
}

ClonePaintRun CloneSpans_FindPaintRun(bool masked) {
  const int k = masked ? 1 : 0;
  switch (PixelSpans_Isa()) {
    case SPAN_ISA_AVX2: return (PixelSpans_Avx512() ? g_ClonePaintRunsAvx512 : g_ClonePaintRunsAvx2)[k];
    case SPAN_ISA_SSE2: return g_ClonePaintRunsSse2[k];
    default: return ClonePaintRun{nullptr, -1, nullptr};
  }
}
