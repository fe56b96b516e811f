// Clone composites in one pass: a span's bilinear clone samples and their
// composite over the before pixels, in float lanes, for rows whose pixels
// all share one pair of fractions (a fixed clone offset at scale 1 or any
// offset whose positions step by exactly one pixel), compiled for each
// instruction set.
//
// The clone sampler weighs the four cache pixels around a position with
// w00, w10, w01 and w11 (doubles, the same for every pixel of such a row)
// and, with the alpha bytes a_k and colour bytes c_k, gives colour
// C = N / (255 A) with A = sum w_k a_k / 255 and N = sum w_k a_k c_k / 255
// (alpha-weighted), and coverage A. Under the row paths' weight
// w = A s (s the coverage factor times the opacity, at most 1; times the
// mask byte / 255) every channel the double formula computes is B_c + t,
// which is, with NA = sum w_k a_k and NP = sum w_k a_k c_k,
//   Paint:    t = K (NP - B_c NA)
//   Multiply: t = K / 255 x B_c (NP - 255 NA)
//   Screen:   t = K / 255 x (255 - B_c) NP
// where K = s / D, D = B_a + w (255 - B_a) over the before alpha (RGBA),
// and K = s / 255 for RGB; Paint's alpha is B_a + w (255 - B_a). The
// colour's division by A cancels, so the lanes take one division a pixel.
//
// The lanes take the weights as products h_i v_j of four floats
// (h0 = 1 - fx, h1 = fx, v0 = 1 - fy, v1 = fy rounded), which the caller
// checks lie within 3 units of 2^-24 (u) of the sampler's own w_k, and sum
// a row first (H = h0 P(x) + h1 P(x + 1) for each plane P of a, a c_R,
// a c_G, a c_B, all whole numbers below 2^24 and so exact), then the two
// rows. Every term is positive, so NA and NP come to within 7 u of the
// exact sums with the sampler's weights. From them, with |t| <= 255,
// K NP <= 255 and K B_c NA <= 255 (as w <= 1):
// - Paint: w within 9 u, D 11 u, K 13 u; NP - B_c NA within
//   7 u NP + 8 u B_c NA + u |NP - B_c NA|; q = K x that within
//   255 (7 + 8 + 1 + 13 + 1) u = 7650 u < 4.6e-4 of t (RGB, K within 2 u:
//   255 x 19 u);
// - Multiply: K / 255 within 14 u, 255 NA 8 u; B_c (NP - 255 NA) within
//   7 u B_c NP + 8 u 255 B_c NA + 2 u |B_c (NP - 255 NA)|; q within
//   255 (7 + 8 + 2 + 14 + 1) u = 8160 u < 4.9e-4;
// - Screen: (255 - B_c) NP within 8 u, q within 255 x 23 u < 3.5e-4;
// - Paint's alpha: w (255 - B_a) within 255 x 10 u < 1.6e-4.
// The sampler's doubles and the double formula add below 2e-12. So a byte
// whose value lies more than the group's edge (2^-11 for Paint and Screen,
// 2^-10 for Multiply) from every half is the double formula's byte; the
// pixels that do not (and only those) are left for the caller, which
// plots them one by one.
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
  // Pixels left for the double formula: bit i % 32 of left[i / 32].
  uint32_t* left;
};

typedef void (*CloneSpanFn)(const CloneSpanRow& r);

// [mode index][set index][masked], as the row paths' tables (mode 0 Paint,
// 1 Multiply, 2 Screen; set 0 RGBA, 1 RGB).
typedef CloneSpanFn CloneSpanForms[3][2][2];
extern const CloneSpanForms g_CloneSpansSse2;
extern const CloneSpanForms g_CloneSpansAvx2;
extern const CloneSpanForms g_CloneSpansAvx512;

// The one-pass form for the instruction set in use (PixelSpans_Isa; with
// AVX2, the AVX-512 form where the processor has it and it is allowed), or
// null where there is none.
CloneSpanFn CloneSpans_Find(int modeIndex, int setIndex, bool masked);
// Allows the AVX-512 forms (the default) or not (tests, benchmarks); returns
// whether the processor has them.
bool CloneSpans_AllowAvx512(bool allow);
