/*
 * Builds one-dimensional Gaussian taps in host memory, mirrored about the centre tap at index
 * radius, which both builders set to 1.0; GaussKernel_Build picks the radius from a cutoff,
 * GaussKernel_Normalize scales a built kernel to sum 1, and ChannelBlur_BuildKernel picks the
 * radius from a multiple of sigma.
 */
#include "gauss_kernel.h"

#include <cmath>

#include "effect_rounding.h"

int32_t GaussKernel_Build(GaussKernel* kernel, double sigma, double cutoff) {
  kernel->sigma = sigma;
  kernel->taps = nullptr;
  kernel->radius = 0;
  double s = sigma > 0.01 ? sigma : 0.01;
  double f = 1.0 / (2.0 * s * s);
  if (!(cutoff >= 0.000001)) cutoff = 0.000001;
  if (cutoff > 0.999999) cutoff = 0.999999;
  // This solves exp(-r^2 f) = cutoff: sigma 1 and cutoff 0.01 give sqrt(2 ln 100) = 3.03, so
  // radius 3 and taps 0.607, 0.135, 0.011 on each side.
  double reach = std::sqrt(-std::log(cutoff) / f);
  if (!(reach < double(kGaussMaxRadius))) return EFFECT_NO_MEMORY;
  int32_t radius = FloorIndex(reach);
  auto* taps = static_cast<double*>(EffectFrame_Alloc(uint32_t(2 * radius + 1) * sizeof(double), 0));
  // On failure the kernel keeps the null taps and radius 0 set above.
  if (!taps) return EFFECT_NO_MEMORY;
  taps[radius] = 1.0;
  for (int32_t i = 1; i <= radius; ++i) taps[radius - i] = taps[radius + i] = std::exp(-double(i) * i * f);
  kernel->taps = taps;
  kernel->radius = radius;
  return EFFECT_OK;
}

void GaussKernel_Normalize(GaussKernel* kernel) {
  if (!kernel->taps) return;
  int32_t r = kernel->radius;
  double s = 0.0;
  for (int32_t i = 0; i < r; ++i) s += kernel->taps[i];
  double scale = 1.0 / (2.0 * s + kernel->taps[r]);
  for (int32_t i = 0; i <= 2 * r; ++i) kernel->taps[i] *= scale;
}

void GaussKernel_Free(GaussKernel* kernel) {
  EffectFrame_FreeMemory(kernel->taps);
  kernel->taps = nullptr;
}

double* ChannelBlur_BuildKernel(double sigma, int32_t* radius, double factor, int normalise) {
  *radius = 0;
  double reach = factor * sigma;
  if (!(reach > 0)) reach = 0;
  if (!(reach < double(kGaussMaxRadius))) return nullptr;
  // CeilIndex adds 1 to any positive reach, whole or not: factor 3 and sigma 1 give radius 4, so
  // nine taps.
  int32_t r = CeilIndex(reach);
  auto* taps = static_cast<double*>(EffectFrame_Alloc(uint32_t(2 * r + 1) * sizeof(double), 0));
  if (!taps) return nullptr;
  taps[r] = 1.0;
  for (int32_t i = 1; i <= r; ++i) taps[r - i] = taps[r + i] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
  if (normalise) {
    double sum = 0.0;
    for (int32_t i = 0; i <= 2 * r; ++i) sum += taps[i];
    for (int32_t i = 0; i <= 2 * r; ++i) taps[i] /= sum;
  }
  *radius = r;
  return taps;
}
