// The alpha-weighted bilinear blend of four neighbouring pixels that the
// offset and emboss modules sample with: colours are weighted by each
// pixel's share of the alpha, so transparent neighbours lend no colour.
#pragma once
#include <cstdint>

// out, p00, p10, p01, p11: four bytes alpha, red, green, blue each.
inline void AlphaBilinear_Blend(uint8_t* out, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01,
                                const uint8_t* p11, double w00, double w10, double w01, double w11) {
  double a00 = w00 * p00[0], a10 = w10 * p10[0], a01 = w01 * p01[0], a11 = w11 * p11[0];
  double m = a00 + a10 + a01 + a11;
  if (!(m > 0)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  double a = m + 0.5;
  out[0] = uint8_t(a >= 255.0 ? 255 : int32_t(a));
  for (int c = 1; c < 4; ++c) {
    double v = (a00 * p00[c] + a10 * p10[c] + a01 * p01[c] + a11 * p11[c]) / m + 0.5;
    out[c] = uint8_t(v >= 255.0 ? 255 : int32_t(v));
  }
}
