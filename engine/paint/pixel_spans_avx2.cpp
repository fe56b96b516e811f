// The row paths compiled for AVX2. Only code after the target switch uses
// AVX2, and all of it has internal linkage, so nothing shared with the rest
// of the library is built for a processor that may lack it; the table is
// used only when the processor reports AVX2 (pixel_spans.cpp).
#include <cstring>

#include "pixel_spans.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace {
#include "pixel_spans_rows.h"
}  // namespace
#pragma GCC pop_options
const SpanTable g_SpanTableAvx2 = SPAN_TABLE_BODY;
#else
const SpanTable g_SpanTableAvx2 = {};
#endif
