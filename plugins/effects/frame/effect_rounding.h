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
