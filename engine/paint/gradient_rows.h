// Ramp indices of a run of pixels of one row for the gradient's row form,
// four pixels to a vector: the very indices the per-pixel samplers compute
// (GradientRamp_Index). Radial does the samplers' double operations in the
// same order on every lane. Angular and spiral need an arctangent: the lanes
// take a series good to 1e-12 radians, and an index is kept only when it is
// the same at the ends of an interval of 1e-6 entries around the series'
// value, far wider than the difference to the library's arctangent; every
// other pixel (near an entry boundary, on the axis, far out or not a number)
// goes through the per-pixel sampler's own computation.
#pragma once
#include <cstdint>

#include "gradient_paint.h"

constexpr double kGradientTwoPi = 6.283185307179586;
constexpr double kGradientInvTwoPi = 0.15915494309189535;

typedef void (*GradientIndexRowFn)(const GradientRamp& r, int x, int y, int count, int32_t* out);

struct GradientIndexRows {
  GradientIndexRowFn radial;
  GradientIndexRowFn angular;
  GradientIndexRowFn spiral;
};

// arctan(k / 4) for k = 0 .. 4, from the library.
extern const double g_GradientAtanQuarters[5];

// Per instruction set (SSE2 is the baseline; AVX2 only where the processor
// reports it).
extern const GradientIndexRows g_GradientRowsSse2;
extern const GradientIndexRows g_GradientRowsAvx2;
