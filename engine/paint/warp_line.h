// One line of the bitmap warp: L source pixels resampled onto a range of
// destination pixels by alpha-weighted area averaging (blended toward the
// next pixel when magnifying). Both passes of the warp are made of lines.
//
// The plain form walks one destination pixel at a time. The fast form makes
// runs of pixels and can be resumed: enlarging lines walk four neighbouring
// destination pixels in vector lanes, each lane doing the plain form's IEEE
// double operations in the same order (no contraction, no reassociation);
// shrinking lines walk the plain form with its rounding done inline. Where
// the processor has AVX2 (PixelSpans_Isa), the pixel edges, the blocks of
// lines of packed pixels whose pixels cover at most two source pixels (one
// load and one permutation fetch a block's source pixels) and the guarded
// stores run in AVX2 instructions doing the same operations (those blocks
// eight pixels at a time in AVX-512 instructions where present). Both forms
// give the same values bit for bit; the warp uses the fast form wherever
// its preconditions hold (positive scale) and the plain form elsewhere.
#pragma once
#include <cstddef>
#include <cmath>
#include <cstdint>

struct WarpLine {
  const uint8_t* source;  // the first source pixel (A, R, G, B)
  ptrdiff_t step;         // bytes from one source pixel to the next
  int32_t length;         // L: source pixels
  double start;           // destination coordinate where the source starts
  double scale;           // destination pixels per source pixel
  double inverse;         // 1 / scale
};

// Up to WARP_RUN finished destination pixels as sums: the summed weight
// (source alpha x covered length) and the weighted sums of red, green and
// blue, all 0 for pixels without weight. A pixel's values are alpha =
// scale x weight and colour = sum / weight (WarpRun_Pixel).
enum : int32_t { WARP_RUN = 256 };
struct WarpRun {
  double scale;
  double weight[WARP_RUN];
  double red[WARP_RUN];
  double green[WARP_RUN];
  double blue[WARP_RUN];
};

// Pixel k's alpha and colour averages, 0..255 (0 without weight).
inline void WarpRun_Pixel(const WarpRun& run, int32_t k, double* A, double* R, double* G, double* B) {
  const double weight = run.weight[k];
  if (weight > 0) {
    *A = run.scale * weight;
    *R = run.red[k] / weight;
    *G = run.green[k] / weight;
    *B = run.blue[k] / weight;
  } else {
    *A = *R = *G = *B = 0.0;
  }
}

// Where a walk along a line stands: the next destination pixel and the
// source position it starts at; done once the line or the range ends.
struct WarpWalk {
  int64_t next;
  double from;
  bool done;
};

// True when the fast form applies to the line (a positive scale and
// inverse).
bool WarpLine_Fast(const WarpLine& line);

// Lets the fast form's AVX-512 blocks run where the processor has AVX-512
// (the default) or keeps them out (tests of the AVX2 form). Not for use
// while warps run.
void WarpLine_AllowAvx512(bool allowed);
// True when the AVX-512 forms run: allowed, AVX2 in use (PixelSpans_Isa)
// and AVX-512 present.
bool WarpLine_Avx512();

// Starts a walk over the destination pixels nearEnd..farEnd.
WarpWalk WarpLine_Begin(const WarpLine& line, int64_t nearEnd, int64_t farEnd);

// Makes the walk's next pixels, at most WARP_RUN, never past farEnd, in
// the fast form (WarpLine_Fast must hold); returns how many, the first
// being the walk's next pixel on entry, and marks the walk done when the
// line or the range ends.
int32_t WarpLine_Next(const WarpLine& line, WarpWalk& walk, int64_t farEnd, WarpRun& run);

// The whole range's pixels in the plain form as sums, four per pixel
// (weight, red, green, blue) into `sums` (room for `capacity` pixels);
// returns how many, the first at *first.
int64_t WarpLine_SumsPlain(const WarpLine& line, int64_t nearEnd, int64_t farEnd, double* sums, int64_t capacity,
                           int64_t* first);
// The same through WarpLine_Begin and WarpLine_Next (fast form only).
int64_t WarpLine_SumsFast(const WarpLine& line, int64_t nearEnd, int64_t farEnd, double* sums, int64_t capacity,
                          int64_t* first);

// Stores count pixels of a run as bytes, `step` bytes apart from `pixel`
// on: each value + 1e-7 truncated and held to 0..255 (WarpStoreByte). A
// colour is taken as the sum times the weight's reciprocal where that lies
// more than 1e-9 from a whole number after adding 1e-7 (the two differ by
// far less), else as the quotient itself, so the bytes are the quotient's.
void WarpRun_Store(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step);
// The same, every colour from the quotient (the reference for the above).
void WarpRun_StorePlain(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step);

// The plain form for one destination pixel's value: v + 1e-7 truncated and
// held to 0..255.
inline uint8_t WarpStoreByte(double v) {
  v += 1e-7;
  return v >= 255.0 ? 255 : v <= 0.0 ? 0 : uint8_t(v);
}

// Values within 5e-7 of a whole pixel count as that pixel, so that
// rounding noise in a scale never splits a pixel into slivers.
inline double WarpSnap(double v) {
  const double r = std::nearbyint(v);
  return std::fabs(v - r) < 5e-7 ? r : v;
}

// ceil(v + 5e-7) held inside the 32-bit range (NaN as 0).
inline int32_t WarpLength(double v) {
  v = std::ceil(v + 5e-7);
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The plain form: calls sums(d, weight, red, green, blue) for every
// destination pixel d of nearEnd..farEnd the line reaches, in order. Each
// destination pixel's source span is taken from its own index, so a pixel
// comes out the same whichever range it is made in.
template <class Sums>
inline void WarpLine_WalkSums(const WarpLine& line, int64_t nearEnd, int64_t farEnd, Sums&& sums) {
  const uint8_t* src = line.source;
  const ptrdiff_t step = line.step;
  const int32_t L = line.length;
  const double start = line.start, scale = line.scale, inverse = line.inverse;
  if (L <= 0 || nearEnd > farEnd) return;
  const int64_t first = int64_t(std::floor(start + 5e-7));
  const int64_t length = WarpLength(scale * double(L));
  if (first > farEnd || first + length < nearEnd) return;
  int64_t d = first < nearEnd ? nearEnd : first;
  const bool magnify = scale > 1.0;
  const double end = double(L);
  double lo = WarpSnap((double(d) - start) * inverse);
  if (lo < 0) lo = 0;
  for (; d <= farEnd && lo < end; ++d) {
    double hi = WarpSnap((double(d + 1) - start) * inverse);
    if (hi > end) hi = end;
    double weight = 0, r = 0, g = 0, b = 0;
    int32_t j = int32_t(lo);
    double pos = lo;
    while (pos < hi) {
      const double pieceEnd = double(j) + 1.0 < hi ? double(j) + 1.0 : hi;
      const double len = pieceEnd - pos;
      const uint8_t* p = src + ptrdiff_t(j) * step;
      double A = p[0], R = p[1], G = p[2], B = p[3];
      if (magnify && j + 1 < L) {
        // Blended from the pixel's left edge toward the next pixel.
        const uint8_t* q = p + step;
        const double f = double(j) + 1.0 - pos, o = 1.0 - f;
        A = f * A + o * q[0];
        R = f * R + o * q[1];
        G = f * G + o * q[2];
        B = f * B + o * q[3];
      }
      const double w = A * len;
      weight += w;
      r += R * w;
      g += G * w;
      b += B * w;
      pos = pieceEnd;
      ++j;
    }
    if (weight > 0)
      sums(d, weight, r, g, b);
    else
      sums(d, 0.0, 0.0, 0.0, 0.0);
    lo = hi;
  }
}

// The plain form as values: emit(d, alpha, red, green, blue), alpha being
// scale x the summed weight and the colours the alpha-weighted averages.
template <class Emit>
inline void WarpLine_Walk(const WarpLine& line, int64_t nearEnd, int64_t farEnd, Emit&& emit) {
  const double scale = line.scale;
  WarpLine_WalkSums(line, nearEnd, farEnd, [&](int64_t d, double weight, double r, double g, double b) {
    if (weight > 0)
      emit(d, scale * weight, r / weight, g / weight, b / weight);
    else
      emit(d, 0.0, 0.0, 0.0, 0.0);
  });
}
