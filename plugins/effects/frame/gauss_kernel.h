// The one-dimensional Gaussian kernel several modules build the same way,
// and the channel blur's kernel builder that the drop shadow shares. Taps
// come from the host's Alloc; tap `radius` is the centre.
#pragma once
#include <cstdint>

#include "effect_frame.h"

struct GaussKernel {
  double* taps;    // 2 * radius + 1
  int32_t radius;
  double sigma;    // as requested
};

// Kernels wider than this are refused as if memory had run out: no picture
// needs them, and the size stays far from overflowing.
constexpr int32_t kGaussMaxRadius = 1 << 20;

// The radius is where the Gaussian of sigma (at least 0.01) falls to the
// cutoff (held to 0.000001 .. 0.999999). EFFECT_NO_MEMORY when the taps
// cannot be had; the kernel then has no taps.
int32_t GaussKernel_Build(GaussKernel* kernel, double sigma, double cutoff);
// Scales the taps to sum to 1, taking the kernel as symmetric.
void GaussKernel_Normalize(GaussKernel* kernel);
void GaussKernel_Free(GaussKernel* kernel);

// Taps exp(-i^2 / (2 sigma^2)) out to CeilIndex(factor * sigma), divided by
// their sum when normalise is set; a sigma of 0 (or less, or not a number)
// gives the single tap 1.0. Null when the taps cannot be had.
double* ChannelBlur_BuildKernel(double sigma, int32_t* radius, double factor, int normalise);
