// Rounding rules shared by the effect modules: every pixel position and
// byte they compute goes through one of these. Values are first held inside
// the 32-bit range (NaN counts as 0) so that parameters from outside can
// never make the conversion undefined.
#pragma once
#include <cstdint>

namespace effect_rounding_detail {
inline double Hold(double v) {
  if (!(v == v)) return 0.0;
  if (v > 2147483000.0) return 2147483000.0;
  if (v < -2147483000.0) return -2147483000.0;
  return v;
}
}  // namespace effect_rounding_detail

// Truncation toward zero, minus 1 for negative values (-2.0 gives -3).
inline int32_t FloorIndex(double v) {
  v = effect_rounding_detail::Hold(v);
  return int32_t(v) - (v < 0 ? 1 : 0);
}

// Truncation of v + 0.5, minus 1 for negative values (-0.3 gives -1).
inline int32_t RoundIndex(double v) {
  v = effect_rounding_detail::Hold(v);
  return int32_t(v + 0.5) - (v < 0 ? 1 : 0);
}

// Truncation toward zero, plus 1 for positive values (2.0 gives 3).
inline int32_t CeilIndex(double v) {
  v = effect_rounding_detail::Hold(v);
  return int32_t(v) + (v > 0 ? 1 : 0);
}

// Truncation of v + 0.5, meant for non-negative values; callers store the
// result in a byte.
inline int32_t RoundByte(double v) {
  v = effect_rounding_detail::Hold(v);
  return int32_t(v + 0.5);
}

// RoundByte(x / d) for d > 0, given r = 1.0 / d, so that several quotients
// by one divisor cost one division. The product x * r is within a few units
// in the last place of the quotient; where x * r + 0.5 lies farther than
// 1e-9 from a whole number (and inside 0 .. 65536) both therefore round to
// the same byte, and elsewhere the division itself decides.
inline int32_t RoundByteQuotient(double x, double d, double r) {
  const double t = x * r + 0.5;
  if (t >= 0.0 && t < 65536.0) {
    const double f = t - double(int32_t(t));
    if (f > 1e-9 && f < 1.0 - 1e-9) return int32_t(t);
  }
  return RoundByte(x / d);
}

// x / d truncated, for 0 <= x < 2^53 and 0 < d, given r = 1.0 / d: the
// product's estimate corrected by whole steps until it is the quotient.
inline int64_t QuotientFromReciprocal(int64_t x, int64_t d, double r) {
  if (x < 0 || d <= 0 || x >= (int64_t(1) << 53)) return d > 0 ? x / d : 0;
  int64_t q = int64_t(double(x) * r);
  while (q > 0 && q * d > x) --q;
  while ((q + 1) * d <= x) ++q;
  return q;
}
