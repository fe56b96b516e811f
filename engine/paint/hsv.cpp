/*
 * Converts between RGB and the hexcone hue, saturation and value model, every component 0..1, and
 * holds two small lookup tables the painting kernels share.
 */
#include "hsv.h"

#include <cmath>

double SqrtTable[256];
const double ReciprocalTable[10] = {0.0,       1.0,       1.0 / 2, 1.0 / 3, 1.0 / 4,
                                    1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8, 1.0 / 9};

void SqrtTable_Init() {
  // Example: entry 255 is 1.0 and entry 64 is sqrt(0.251), about 0.501.
  for (int i = 0; i < 256; ++i) SqrtTable[i] = std::sqrt(i / 255.0);
}

void RGB_to_SV(const double rgb[3], double* s, double* v) {
  double max = rgb[0], min = rgb[0];
  for (int i = 1; i < 3; ++i) {
    if (rgb[i] > max) max = rgb[i];
    if (rgb[i] < min) min = rgb[i];
  }
  if (v) *v = max;
  // A zero maximum (black) gives saturation 0 instead of a division by zero.
  if (s) *s = max != 0.0 ? (max - min) / max : 0.0;
}

void RGB_to_HSV(const double rgb[3], double* h, double* s, double* v) {
  double r = rgb[0], g = rgb[1], b = rgb[2];
  double max = r, min = r;
  if (g > max) max = g;
  if (b > max) max = b;
  if (g < min) min = g;
  if (b < min) min = b;
  double sat = max != 0.0 ? (max - min) / max : 0.0;
  double hue = 0.0;
  if (sat != 0.0) {
    double d = max - min;
    double h6;
    // Ties go to red first, then blue before green. Example: rgb (0, 0, 1) takes the middle
    // branch, (0 - 0) / 1 + 4 = 4, so hue is 4 / 6 ≈ 0.667.
    if (r == max)
      h6 = (g - b) / d;
    else if (g != max)
      h6 = (r - g) / d + 4.0;
    else
      h6 = (b - r) / d + 2.0;
    if (h6 < 0.0) h6 += 6.0;
    hue = h6 / 6.0;
  }
  if (h) *h = hue;
  if (s) *s = sat;
  if (v) *v = max;
}

void HSV_to_RGB(double h, double s, double v, double rgb[3]) {
  if (s == 0.0) {
    rgb[0] = rgb[1] = rgb[2] = v;
    return;
  }
  if (h > 1.0) h -= 1.0;
  const double kLast = 0.9972222222222222;  // 359 degrees
  if (h > kLast) h = kLast;
  // A hue below 0 (or NaN) would pick a sector outside the six.
  if (!(h >= 0.0)) h = 0.0;
  // With h at most kLast, 6h < 6, so i stays in 0..5. Example: h = 0.5 gives i = 3 and f = 0, so
  // rgb is (p, v, v), a cyan.
  int i = int(6.0 * h);
  double f = 6.0 * h - i;
  double p = v * (1.0 - s);
  double q = v * (1.0 - s * f);
  double t = v * (1.0 - s * (1.0 - f));
  double r, g, b;
  switch (i) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}
