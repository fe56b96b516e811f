// Lane vectors of the blurs' single-precision paths, and exact integer
// quotients in them for the box filters' windows: every numerator and
// denominator is a whole number below 2^24, so it is exact in a float, and
// the quotient is taken through a rounded reciprocal and made exact.
//
// The paths are written once for any number of lanes (LaneTypes<8> for
// SSE2 and AVX2, LaneTypes<16> for AVX-512); every lane does the same float
// operations whatever the width, so the bytes do not depend on it.
#pragma once
#include <cstdint>

template <int L>
struct LaneTypes {
  typedef float F __attribute__((vector_size(4 * L)));
  typedef int32_t I __attribute__((vector_size(4 * L)));
  typedef uint32_t W __attribute__((vector_size(4 * L)));
  typedef uint16_t H __attribute__((vector_size(4 * L)));  // the words' 16-bit halves
  typedef uint64_t P __attribute__((vector_size(4 * L)));  // pairs of words
};

typedef LaneTypes<8>::F Floats;
typedef LaneTypes<8>::I Ints;
typedef LaneTypes<8>::W Words8;

// The helpers are inlined into their callers, which are built for one
// instruction set each; their vectors go by reference, since passing them
// by value would depend on whether the caller was built for AVX.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// floor(n / d), for whole numbers 0 <= n <= 255 d and 1 <= d with 255 d <
// 2^24, from inv, the rounded reciprocals of d: the product n inv is within
// 3 2^-24 n / d (below 2^-15) of n / d, so its truncation is off by at most
// one, and the exact remainder n - q d puts it right.
template <typename F, typename I>
__attribute__((always_inline)) inline void FloatQuotients(const F& n, const F& d, const F& inv, I* quotients) {
  I q = __builtin_convertvector(n * inv, I);
  const F r = n - __builtin_convertvector(q, F) * d;
  const F zero = {};
  q -= r >= d;  // true lanes are -1
  q += r < zero;
  *quotients = q;
}

// floor(n / d) for whole numbers 0 <= n <= 255 d and 1 <= d with n below
// 2^31, held in the integer lanes, whose floats may be rounded: nf, the
// nearest floats to n, and inv, the rounded reciprocals of the floats
// nearest d. The product is then within 4 2^-24 n / d (below 2^-13) of n /
// d, so its truncation is off by at most one, and the remainder n - q d,
// below 2^31 in magnitude and so exact in 32-bit lanes even where the
// product q d is not, puts it right.
template <typename F, typename I>
__attribute__((always_inline)) inline void WideQuotients(const I& n, const I& d, const F& nf, const F& inv,
                                                         I* quotients) {
  typedef uint32_t U __attribute__((vector_size(sizeof(I))));
  I q = __builtin_convertvector(nf * inv, I);
  const I r = (I)((U)n - (U)q * (U)d);
  const I zero = {};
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

template <typename F, typename I>
__attribute__((always_inline)) inline void HalfwayQuotients(const F& n, const F& inv, I* quotients) {
  *quotients = __builtin_convertvector((n + 0.5f) * inv, I);
}

// The alphas and premultiplied colours of L pixel words (byte A lowest).
// Each product is at most 255 x 255, which fits in 16 bits, so they are
// taken in 16-bit halves of the words, two to a word, with the same
// results as 32-bit products.
template <int L>
__attribute__((always_inline)) inline void PremultiplyWords(const typename LaneTypes<L>::W& w,
                                                            typename LaneTypes<L>::I* a, typename LaneTypes<L>::I* r,
                                                            typename LaneTypes<L>::I* g, typename LaneTypes<L>::I* b) {
  typedef typename LaneTypes<L>::W Words;
  typedef typename LaneTypes<L>::H Halves;
  typedef typename LaneTypes<L>::I Ints;
  const Words alpha = w & 255u;
  const Halves both = (Halves)(alpha | alpha << 16);
  const Words ag = (Words)((Halves)(w & 0x00FF00FFu) * both);         // alpha squared, then green
  const Words rb = (Words)((Halves)((w >> 8) & 0x00FF00FFu) * both);  // red, then blue
  *a = (Ints)alpha;
  *r = (Ints)(rb & 0xFFFFu);
  *g = (Ints)(ag >> 16);
  *b = (Ints)(rb >> 16);
}

#pragma GCC diagnostic pop
