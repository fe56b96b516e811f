// The row paths compiled for AVX2. Only code after the target switch uses
// AVX2, and all of it has internal linkage, so nothing shared with the rest
// of the library is built for a processor that may lack it; the table is
// used only when the processor reports AVX2 (pixel_spans.cpp).
#include <cstring>

#include "avx2_region.h"
#include "pixel_spans.h"

#if defined(__x86_64__) || defined(__i386__)
VQ_AVX2_BEGIN
namespace {
#include "pixel_spans_rows.h"
}  // namespace
VQ_AVX2_END
const SpanTable g_SpanTableAvx2 = SPAN_TABLE_BODY;
#else
const SpanTable g_SpanTableAvx2 = {};
#endif
