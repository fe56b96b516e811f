// Four lanes of doubles for loops that keep exact results: GCC and Clang
// vector types whose lanes do the same IEEE double operations, in the same
// order, as the plain per-value code they stand for (the build never
// contracts or reassociates). Functions using them are built twice,
// `target_clones("avx2", "default")`, and helpers take and give lanes by
// reference and are always inlined: AVX-width vectors may not travel by
// value into the default clone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef double Quad __attribute__((vector_size(32)));
typedef int64_t QuadBits __attribute__((vector_size(32)));  // comparison results: all ones or 0
typedef uint64_t QuadWide __attribute__((vector_size(32)));
typedef int32_t QuadInt __attribute__((vector_size(16)));
typedef uint32_t QuadWord __attribute__((vector_size(16)));

#define LANES inline __attribute__((always_inline))

// m ? a : b, lane by lane.
#define LANE_SELECT(m, a, b) ((Quad)(((m) & (QuadBits)(a)) | (~(m) & (QuadBits)(b))))

// True when any lane of a comparison result is set.
#define ANY_LANE(m) (((m)[0] | (m)[1] | (m)[2] | (m)[3]) != 0)

// Lanes k .. k + 3 of four arrays of doubles.
LANES void LoadQuads(const double* a, const double* b, const double* c, const double* d, int32_t k, Quad& A, Quad& B,
                     Quad& C, Quad& D) {
  std::memcpy(&A, a + k, sizeof A);
  std::memcpy(&B, b + k, sizeof B);
  std::memcpy(&C, c + k, sizeof C);
  std::memcpy(&D, d + k, sizeof D);
}

// A pixel's four bytes as one word.
LANES uint32_t PixelWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Splits four pixels' words (one in the low 32 bits of each lane) into
// alpha, red, green and blue lanes. A byte x set into the low bits of 2^52
// gives the double 2^52 + x exactly; taking 2^52 away leaves x.
LANES void PixelLanes(const QuadBits& px, Quad& A, Quad& R, Quad& G, Quad& B) {
  const QuadBits magic = {0x4330000000000000, 0x4330000000000000, 0x4330000000000000, 0x4330000000000000};
  const Quad two52 = {4503599627370496.0, 4503599627370496.0, 4503599627370496.0, 4503599627370496.0};
  const QuadWide wide = (QuadWide)px;  // shifts without sign
  A = (Quad)(((QuadBits)(wide & 255u)) | magic) - two52;
  R = (Quad)(((QuadBits)((wide >> 8) & 255u)) | magic) - two52;
  G = (Quad)(((QuadBits)((wide >> 16) & 255u)) | magic) - two52;
  B = (Quad)(((QuadBits)((wide >> 24) & 255u)) | magic) - two52;
}

// Bytes of four values (|v| < 2^51): 0 at or below 0, 255 at or above 255,
// else truncated. Lanes that lie within 1e-9 of a whole number are set in
// `near`: callers that made the values from reciprocals (a few units in
// the last place off the exact quotients) then take the exact form, since
// only there could the two bytes differ. Adding and taking away 1.5 x 2^52
// rounds to the nearest whole number.
LANES void HeldBytes(const Quad& v, QuadWord& out, QuadBits& near) {
  const QuadBits sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
  const Quad shift = {6755399441055744.0, 6755399441055744.0, 6755399441055744.0, 6755399441055744.0};
  const Quad off = (Quad)((QuadBits)(v - ((v + shift) - shift)) & ~sign);
  const Quad held = LANE_SELECT(v > 0.0, LANE_SELECT(v < 255.0, v, (Quad{255, 255, 255, 255})), (Quad{0, 0, 0, 0}));
  out = (QuadWord)__builtin_convertvector(held, QuadInt);
  near = near | (off < 1e-9);
}

// Stores four pixels' words `step` bytes apart from `pixel` on.
LANES void StorePixels(const QuadWord& word, uint8_t* pixel, ptrdiff_t step) {
  if (step == 4) {
    std::memcpy(pixel, &word, 16);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const uint32_t w = word[i];
    std::memcpy(pixel + i * step, &w, 4);
  }
}
