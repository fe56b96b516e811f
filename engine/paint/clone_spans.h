// Clone composites in one pass: a span's bilinear clone samples and their
// composite over the before pixels, in float lanes, for rows whose pixels
// all share one pair of fractions (a fixed clone offset at scale 1 or any
// offset whose positions step by exactly one pixel), compiled for each
// instruction set.
//
// The clone sampler weighs the four cache pixels around a position with
// w00, w10, w01 and w11 (doubles, the same for every pixel of such a row):
// with the alpha bytes a_k, colour bytes c_k, NA = sum w_k a_k and
// NP = sum w_k a_k c_k it gives colour C = NP / (255 NA) and coverage
// A = NA / 255. Under the row paths' weight w = A S (S the coverage factor
// times the opacity, at most 1, times the mask byte / 255 under a mask)
// every channel the double formula computes is B_c + t for
//   Paint:    t = K (NP - B_c NA)
//   Multiply: t = K / 255 x B_c (NP - 255 NA)
//   Screen:   t = K / 255 x (255 - B_c) NP
// where K = S / D, D = B_a + w (255 - B_a) over the before alpha (RGBA),
// and K = S / 255 for RGB; Paint's alpha is B_a + w (255 - B_a). The
// colour's division by NA cancels: the lanes take one division a pixel.
//
// The lanes take the weights as products h_i v_j of four floats
// (h0 = 1 - fx, h1 = fx, v0 = 1 - fy, v1 = fy rounded), which the caller
// checks lie within 3 units of 2^-24 (u) of the sampler's own w_k, and sum
// each column's two rows first (V = v0 P(upper) + v1 P(lower) for each
// plane P of a, a c_R, a c_G, a c_B, all whole numbers below 2^16 and so
// exact), then two columns (h0 V(x) + h1 V(x + 1)). Every term is
// positive, so NA and NP come to within 7 u of the exact sums with the
// sampler's weights. From them, with |t| <= 255, K NP <= 255 and
// K B_c NA <= 255 (as w <= 1), S within u (2 u under a mask):
// - Paint: w within 9 u, D 11 u, K 13 u (14 u); NP - B_c NA within
//   7 u NP + 8 u B_c NA + u |NP - B_c NA|; q = K x that within
//   255 (7 + 8 + 1 + 14 + 1) u = 7905 u < 4.72e-4 of t (RGB, K the
//   span's s / 255 within u, or its s / 65025 x the mask byte 2 u:
//   255 x 20 u);
// - Multiply: K / 255, taken as S / (255 D) (D within 11 u, 255 D 12 u),
//   within 15 u, 255 NA 8 u; B_c (NP - 255 NA) within
//   7 u B_c NP + 8 u 255 B_c NA + 2 u |B_c (NP - 255 NA)|; q within
//   255 (7 + 8 + 2 + 15 + 1) u = 8415 u < 5.1e-4;
// - Screen: (255 - B_c) NP within 8 u, q within 255 x 24 u < 3.7e-4;
// - Paint's alpha: w (255 - B_a) within 255 x 10 u < 1.6e-4.
// The AVX-512 forms fuse the column and pair sums and the differences
// NP - B_c NA and NP - 255 NA into multiply-adds: one rounding where the
// plain forms take two, on the same positive terms or with the product
// exact, so each bound above holds for them too.
// The sampler's doubles and the double formula add below 2e-12. So a byte
// whose value lies more than the group's edge (2^-11 = 4.88e-4, 2^-10 for
// Multiply, 2^-12 = 2.44e-4 for Paint's alpha) from every half is the double formula's byte; the pixels that
// do not (and only those) are left for the caller, which paints them (or
// their alpha) with the sampler's and the kernel's own operations. For
// Paint over RGBA, the common case, the run forms (below) take those very
// operations on runs of left pixels, half a group's pixels to a vector of
// doubles: opaque sources at half-pixel offsets leave most pixels on an
// exact half, where only the doubles' own roundings decide the byte.
#pragma once
#include <cstdint>

#include "draw_mode.h"
#include "pixel_spans.h"

// Words of a cache row a span reads: its pixels, their right neighbours
// and whole vectors beyond.
enum : int32_t { CLONE_SPAN_WORDS = COLOR_ROW_MAX + 32 };

struct CloneSpanRow {
  // The cache pixels of the rows above and below the span (byte A lowest,
  // then R, G, B; 0 outside the cache): pixel i's neighbours are words i
  // and i + 1. Each holds CLONE_SPAN_WORDS words; those past count + 1 are
  // read but do not count.
  const uint32_t* upper;
  const uint32_t* lower;
  const uint8_t* before;  // the span's before pixels (4 bytes each)
  uint8_t* work;          // its work pixels
  const uint8_t* mask;    // its mask bytes (masked rows only)
  int32_t count;          // pixels, 1 .. COLOR_ROW_MAX
  float h0, h1, v0, v1;   // the weights' factors
  float s;                // coverage factor x opacity, 2^-30 .. 1
  float sPerByte;         // s / 255
  float perWeight;        // s / 255, or s / 65025 under a mask
  // Pixels left for the double formula: bit i % 32 of left[i / 32]; those
  // of which only Paint's alpha is left (their colour bytes written) in
  // alphaLeft.
  uint32_t* left;
  uint32_t* alphaLeft;
  // The sampler's weights, and the coverage factor and the opacity as the
  // writer takes them (the left pixels of Paint over RGBA, below).
  double w00, w10, w01, w11;
  double factor, opacity;
  // Set where the weights sum to exactly 1 and factor x opacity is 1: over
  // opaque cache pixels the writer's weight is then 1, the before pixel
  // drops out and each byte is 255 times the weighted sum of units.
  int32_t wholeWeight;
};

// Returns nonzero where it left two neighbouring pixels (a sign that runs
// of them are worth the double lanes, below), else 0.
typedef int (*CloneSpanFn)(const CloneSpanRow& r);

// [mode index][set index][masked], as the row paths' tables (mode 0 Paint,
// 1 Multiply, 2 Screen; set 0 RGBA, 1 RGB).
typedef CloneSpanFn CloneSpanForms[3][2][2];
extern const CloneSpanForms g_CloneSpansSse2;
extern const CloneSpanForms g_CloneSpansAvx2;
extern const CloneSpanForms g_CloneSpansAvx512;

// The one-pass form for the instruction set in use (PixelSpans_Isa; the
// AVX-512 form where the row paths run AVX-512, PixelSpans_Avx512), or null
// where there is none.
CloneSpanFn CloneSpans_Find(int modeIndex, int setIndex, bool masked);

// Paint over RGBA in double lanes, the per-pixel form's bytes.
struct ClonePaintRun {
  // The `lanes` pixels of r from i on, all inside the row: those set in
  // colour (bit j for pixel i + j) take the sampler's colour and the
  // writer's pixel where the weight is above 0, those set in alphaOnly the
  // writer's alpha; the others are left as they are. For the pixels a form
  // leaves where a run of them holds several.
  void (*fn)(const CloneSpanRow& r, int i, int colour, int alphaOnly);
  int32_t lanes;  // at most 8 (fn null: none)
  // The whole span, unmasked, at whole weight (CloneSpanRow::wholeWeight)
  // where every cache word it reads is opaque, every pixel in doubles;
  // false, having written nothing, where a word is not opaque.
  bool (*opaqueRow)(const CloneSpanRow& r);
};
typedef ClonePaintRun ClonePaintRuns[2];  // [masked]
extern const ClonePaintRuns g_ClonePaintRunsSse2;
extern const ClonePaintRuns g_ClonePaintRunsAvx2;
extern const ClonePaintRuns g_ClonePaintRunsAvx512;
// That for the instruction set in use, as CloneSpans_Find picks.
ClonePaintRun CloneSpans_FindPaintRun(bool masked);
