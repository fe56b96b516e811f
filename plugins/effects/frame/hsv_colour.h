// Hue, saturation and value of an RGB triple, as the keying modules compare
// colours. The channels may be on any scale; value keeps it, saturation is
// 0 .. 1, and the hue is in degrees (0 .. 360) or in turns (0 .. 1).
#pragma once

struct Hsv {
  double h;
  double s;
  double v;
};

enum class HueUnit { Degrees, Turns };

inline Hsv Hsv_FromRgb(double r, double g, double b, HueUnit unit) {
  double max = r > g ? r : g;
  if (b > max) max = b;
  double min = r < g ? r : g;
  if (b < min) min = b;
  Hsv o{0.0, max == 0 ? 0.0 : (max - min) / max, max};
  if (o.s == 0) return o;
  const double d = max - min;
  double h;
  if (r == max)
    h = (g - b) / d;
  else if (g == max)
    h = 2 + (b - r) / d;
  else
    h = 4 + (r - g) / d;
  if (unit == HueUnit::Degrees) {
    h *= 60;
    if (h < 0) h += 360;
  } else {
    h /= 6;
    if (h < 0) h += 1;
  }
  o.h = h;
  return o;
}
