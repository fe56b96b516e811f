// The forms the row paths come in on this processor, for tests that compare
// each with the per-pixel reference: no row paths, SSE2, AVX2, and AVX2
// with the AVX-512 row paths standing in where the processor has them.
#pragma once
#include <ostream>
#include <vector>

#include "pixel_spans.h"

struct SpanForm {
  SpanIsa isa;
  bool avx512;
};

inline std::ostream& operator<<(std::ostream& out, const SpanForm& f) {
  return out << int(f.isa) << (f.avx512 ? " (AVX-512)" : "");
}

inline std::vector<SpanForm> SpanForms() {
  std::vector<SpanForm> out = {{SPAN_ISA_NONE, false}};
  for (SpanIsa i : {SPAN_ISA_SSE2, SPAN_ISA_AVX2})
    if (i <= PixelSpans_BestIsa()) out.push_back({i, false});
#if defined(__x86_64__) || defined(__i386__)
  if (PixelSpans_BestIsa() == SPAN_ISA_AVX2 && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    out.push_back({SPAN_ISA_AVX2, true});
#endif
  return out;
}

// Forces the form (the caller rebuilds the pipeline); false when the
// processor lacks it.
inline bool ForceSpanForm(const SpanForm& f) {
  PixelSpans_AllowAvx512(f.avx512);
  return PixelSpans_ForceIsa(f.isa) && PixelSpans_Avx512() == f.avx512;
}
