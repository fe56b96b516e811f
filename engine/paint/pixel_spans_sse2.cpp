// The row paths for the baseline instruction set (SSE2 on x86-64).
#include <cstring>

#include "pixel_spans.h"

// The helpers pass 32-byte vectors between functions of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
#include "pixel_spans_rows.h"
}  // namespace

const SpanTable g_SpanTableSse2 = SPAN_TABLE_BODY;
