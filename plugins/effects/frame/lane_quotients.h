// Eight-lane vectors of the blurs' single-precision paths, and exact
// integer quotients in them for the box filters' windows: every numerator
// and denominator is a whole number below 2^24, so it is exact in a float,
// and the quotient is taken through a rounded reciprocal and made exact.
#pragma once
#include <cstdint>

typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));
typedef uint32_t Words8 __attribute__((vector_size(32)));

// The helpers are inlined into their callers' clones; their 32-byte vectors
// go by reference, since passing them by value would depend on whether the
// caller was built for AVX.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// floor(n / d), for whole numbers 0 <= n <= 255 d and 1 <= d with 255 d <
// 2^24, from inv, the rounded reciprocals of d: the product n inv is within
// 3 2^-24 n / d (below 2^-15) of n / d, so its truncation is off by at most
// one, and the exact remainder n - q d puts it right.
__attribute__((always_inline)) inline void FloatQuotients(const Floats& n, const Floats& d, const Floats& inv,
                                                          Ints* quotients) {
  Ints q = __builtin_convertvector(n * inv, Ints);
  const Floats r = n - __builtin_convertvector(q, Floats) * d;
  const Floats zero = {0, 0, 0, 0, 0, 0, 0, 0};
  q -= r >= d;  // true lanes are -1
  q += r < zero;
  *quotients = q;
}

// floor(n / d) without a correction, for 0 <= n <= 255 d and 1 <= d <=
// kHalfwayDivisor: n / d is a whole number plus j / d (0 <= j < d), so
// (n + 1/2) / d lies at least 1 / (2 d) from every whole number, and the
// product (n + 1/2) inv, exact but for two roundings, within 2^-23 (255 +
// 1/2) of it, which is less. n + 1/2 is exact, n being below 2^23.
constexpr int32_t kHalfwayDivisor = 255 * 48;

__attribute__((always_inline)) inline void HalfwayQuotients(const Floats& n, const Floats& inv, Ints* quotients) {
  *quotients = __builtin_convertvector((n + 0.5f) * inv, Ints);
}

#pragma GCC diagnostic pop
