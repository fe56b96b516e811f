// Row paths of the draw-mode pipeline: the common combinations of draw mode
// (Paint, Multiply, Screen), edit-channel set (RGBA, RGB; preserve-alpha
// selects RGB) and pixel source (a layer row, one colour at one coverage, one
// colour under a row of coverage bytes, a row of colours) paint whole spans in one function,
// with and without a selection mask. Every byte they write equals the slot
// form's (draw_kernels.cpp, pixel_writers.h): they do its double operations
// in the same order, four pixels to a vector, or, for layer rows, rows of
// colours and coverage rows, take the bytes from float lanes where those
// provably agree (pixel_spans_rows.h). Everything else keeps going through
// PlotFunction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "edit_channel.h"
#include "pixel_writers.h"

// Where a span takes its colour and coverage from.
enum SpanSource : int32_t {
  SPAN_LAYER = 0,     // layer pixels A, R, G, B: colour R, G, B / 255, coverage A / 255, A = 0 skipped
  SPAN_SOLID = 1,     // one colour at one coverage
  SPAN_COVERAGE = 2,  // one colour, coverage byte / 255 per pixel, 0 skipped
  SPAN_COLORS = 3,    // a colour and coverage per pixel: four doubles R, G, B, coverage
  SPAN_SOURCE_COUNT = 4,
};

// Instruction sets the row paths exist for. NONE: no row paths, every pixel
// goes through the plot function (the reference).
enum SpanIsa : int32_t {
  SPAN_ISA_NONE = 0,
  SPAN_ISA_SSE2 = 1,
  SPAN_ISA_AVX2 = 2,
};

struct SpanArgs {
  const PixelTarget* target;
  int32_t x;      // first frame column (already clipped to the frame)
  int32_t y;      // frame row (inside the frame, painted under the field rule)
  int32_t count;  // pixels, at least 1
  const uint8_t* src;  // SPAN_LAYER: the layer pixel of column x; SPAN_COVERAGE: its coverage byte
  int32_t srcStep;     // bytes from one source pixel to the next
  const double* colors;  // SPAN_COLORS: the four doubles of column x
  double red, green, blue, coverage;
};

typedef void (*SpanRowFn)(const SpanArgs& a);

// The row path for a draw mode, accessor set, source and mask state on the
// current instruction set; null where the combination has none.
SpanRowFn PixelSpans_Find(int mode, EditChannelSet set, SpanSource source, bool masked);

// The instruction set in use: the best the processor has unless forced.
SpanIsa PixelSpans_Isa();
// The best instruction set this processor runs.
SpanIsa PixelSpans_BestIsa();
// Forces an instruction set (tests, benchmarks); 0 when the processor lacks
// it. The caller rebuilds the pipeline afterwards.
int PixelSpans_ForceIsa(SpanIsa isa);
// Back to the best available (AVX-512 row paths allowed).
void PixelSpans_ResetIsa();

// Lets the AVX-512 row paths (sixteen float lanes where the AVX2 ones take
// eight; the same bytes) stand in for the AVX2 ones where the processor
// has AVX-512 (the default), or keeps them out (tests of the AVX2 paths).
// The caller rebuilds the pipeline afterwards.
void PixelSpans_AllowAvx512(bool allowed);
// True when the AVX-512 row paths run: allowed, AVX2 in use and AVX512F,
// DQ, BW and VL present.
bool PixelSpans_Avx512();

// Whether any of the n bytes at p is not 0 (the composite checks each layer
// row with it before plotting it), in the widest lanes the row paths use.
bool PixelSpans_AnyByte(const uint8_t* p, size_t n);
// Whether all n bytes at p are v.
bool PixelSpans_AllBytes(const uint8_t* p, size_t n, uint8_t v);

// Per instruction set tables, [source][mode index][set index][masked];
// mode index 0 Paint, 1 Multiply, 2 Screen; set index 0 RGBA, 1 RGB.
typedef SpanRowFn SpanTable[SPAN_SOURCE_COUNT][3][2][2];
extern const SpanTable g_SpanTableSse2;
extern const SpanTable g_SpanTableAvx2;
extern const SpanTable g_SpanTableAvx512;
// PixelSpans_AnyByte in AVX2 and in AVX-512 (AVX512F and BW) lanes, for
// processors that have them.
bool PixelSpans_AnyByteAvx2(const uint8_t* p, size_t n);
bool PixelSpans_AnyByteAvx512(const uint8_t* p, size_t n);
