// Row forms of the colour sources, four pixels to a vector, compiled for
// each instruction set.
//
// Gradient ramp indices of a run of pixels of one row: the very indices the
// per-pixel samplers compute (GradientRamp_Index). Linear steps the
// sampler's 64-bit integer sum along the row. Radial does the samplers'
// double operations in the same order on every lane. Angular and spiral need
// an arctangent: float lanes take a polynomial whose value, with every
// rounding, lies within 3e-4 entries of the sampler's, and keep an index only
// when it is the same at the ends of an interval of 1e-3 entries around it
// (wider for far spiral lanes). The other lanes take double lanes with a
// series good to 1e-14 radians and an interval of 1e-6 entries, and the
// pixels those cannot answer either (near an entry boundary, on an axis, far
// out or not a number) go through the per-pixel sampler's own computation.
//
// Clone samples: CloneSource_Sample's alpha-weighted bilinear reading for a
// run of positions, the same double operations in the same order per lane.
#pragma once
#include <cstdint>

#include "gradient_paint.h"
#include "zev_bitmap.h"

constexpr double kGradientTwoPi = 6.283185307179586;
constexpr double kGradientInvTwoPi = 0.15915494309189535;

// count: 1 .. COLOR_ROW_MAX.
typedef void (*GradientIndexRowFn)(const GradientRamp& r, int x, int y, int count, int32_t* out);

// Unit rows of the clone cache (each pixel's alpha, red, green and blue
// / 255, in four planes of CLONE_UNIT_COLUMNS doubles from column `first`
// on) that one thread keeps between calls: the next row of a band reads one
// of the two cache rows that its last row read. A slot holds for its
// cache, that cache's generation (which changes whenever its pixels may
// change), its row and first column; the least recently used is reused.
// The keys lie together, apart from the rows they name.
enum { CLONE_UNIT_COLUMNS = COLOR_ROW_MAX + 8, CLONE_UNIT_SLOTS = 32 };
struct CloneUnitKey {
  const ZevBitmap* cache;  // null: empty
  uint64_t generation;
  int64_t used;
  int32_t row, first;
};
struct CloneUnitRows {
  int64_t clock;
  CloneUnitKey key[CLONE_UNIT_SLOTS];
  double units[CLONE_UNIT_SLOTS][4 * CLONE_UNIT_COLUMNS];
};

// count samples at (px[i], py), each a colour R, G, B and alpha in out
// (four doubles a pixel); every position is a number below 2^30 in size.
// kept: the calling thread's unit rows.
typedef void (*CloneSampleRowFn)(const ZevBitmap* cache, uint64_t generation, CloneUnitRows* kept, const double* px,
                                 double py, int count, double* out);

// The linear ramp's pixels of a run of pixels of one row.
typedef void (*GradientPixelRowFn)(const GradientRamp& r, int x, int y, int count, uint8_t* bytes);

struct ColorRows {
  GradientPixelRowFn linear;
  // The ramp pixels of count indices of the ramp (0 .. 1023).
  void (*pixelsOf)(const uint32_t* pixels, const int32_t* index, int count, uint8_t* bytes);
  GradientIndexRowFn radial;
  GradientIndexRowFn angular;
  GradientIndexRowFn spiral;
  CloneSampleRowFn cloneSamples;
};

// Sets the ramp's row-form constants from its coefficients, on the thread
// that builds it: band workers only read them.
void ColorRows_PrepareRamp(GradientRamp* r);

// arctan(k / 4) for k = 0 .. 4, from the library.
extern const double g_GradientAtanQuarters[5];

// Per instruction set (SSE2 is the baseline; AVX2 only where the processor
// reports it, AVX-512 where its row paths run), and the one in use
// (PixelSpans_Isa, PixelSpans_Avx512).
extern const ColorRows g_ColorRowsSse2;
extern const ColorRows g_ColorRowsAvx2;
extern const ColorRows g_ColorRowsAvx512;
const ColorRows& ColorRows_Current();
