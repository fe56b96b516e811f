// The index rows of color_rows.h as one body that each instruction-set
// file compiles for its own target, inside an anonymous namespace, after
// defining GradSqrt, GradGather4, GradDoubles (four 32-bit integers to
// doubles), GradWhereNonZero (v where m is not 0, else +0.0) and
// GradStorePixels (four channel vectors stored as four pixels of four
// doubles) for its vectors, GradSqrtF, GradAnySet (any lane set),
// GradGatherLanes (table entries), GradTableRun (the entries at
// offsets 0 .. lanes - 1 from a table pointer) and GradMulAddF (a b + c,
// rounded once where the processor fuses them, else twice: every bound
// below counts two roundings) for its float vectors and
// COLOR_ROWS_FLOAT_LANES, their number of lanes (16 or 8 where a vector
// register holds that many floats, else 4). A double vector holds four pixels.

enum { GRAD_LANES = 4 };
typedef double GradV __attribute__((vector_size(8 * GRAD_LANES)));
typedef int64_t GradL __attribute__((vector_size(8 * GRAD_LANES)));
typedef int32_t GradI __attribute__((vector_size(4 * GRAD_LANES)));

inline GradV GradSplat(double v) { return GradV{} + v; }

inline bool GradAny(const GradL& m) {
  uint64_t q[GRAD_LANES];
  std::memcpy(q, &m, sizeof q);
  uint64_t any = 0;
  for (int j = 0; j < GRAD_LANES; ++j) any |= q[j];
  return any != 0;
}

// RampIndex on every lane: NaN and values up to 0 give 0, from 1023 up
// 1023, else the integer part.
inline GradI GradRampIndex(const GradV& in) {
  GradV v = in > 0.0 ? in : GradSplat(0.0);
  v = v >= 1023.0 ? GradSplat(1023.0) : v;
  return __builtin_convertvector(v, GradI);
}

inline bool GradAnyI(const GradI& m) {
  uint64_t q[GRAD_LANES / 2];
  std::memcpy(q, &m, sizeof q);
  return (q[0] | q[1]) != 0;
}

// Columns x .. x + GRAD_LANES - 1 as doubles.
inline GradV GradColumns(int x) { return GradV{0, 1, 2, 3} + double(x); }

// X = ax x + bx y + kx and Y = ay x + by y + ky, left to right as the
// samplers add them.
inline void GradForms(const GradientRamp& r, const GradV& xs, double y, GradV* X, GradV* Y) {
  *X = (r.ax * xs + r.bx * y) + r.kx;
  *Y = (r.ay * xs + r.by * y) + r.ky;
}

inline int GradLanes(int left) { return left < GRAD_LANES ? left : GRAD_LANES; }

inline void GradStore(const GradI& v, int n, int32_t* out) { std::memcpy(out, &v, sizeof(int32_t) * size_t(n)); }

// Lanes flagged in bad go through the per-pixel sampler.
inline void GradStoreChecked(const GradI& v, const GradL& bad, int x, int y, int n, int32_t* out) {
  GradStore(v, n, out);
  if (GradAny(bad))
    for (int j = 0; j < n; ++j)
      if (bad[j]) out[j] = GradientRamp_Index(x + j, y);
}

inline GradV GradAbs(const GradV& v) { return (GradV)((GradL)v & INT64_MAX); }

// arctan(m / M) for 0 <= m <= M, M > 0: arctan(c) for the c = k / 4
// nearest m / M (chosen by comparisons, which near a midpoint may pick the
// neighbour: |s| then exceeds 1 / 8 by a rounding) plus the series of
// arctan(s), s = (m - c M) / (M + c m), which is (t - c) / (1 + t c) for
// t = m / M in one division, to the s^13 term (the rest is below
// 8^-15 / 15 < 3e-15). With the table's and the operations' roundings the
// result is within 1e-14 of arctan(m / M).
inline GradV GradAtanRatio(const GradV& m, const GradV& M) {
  const GradV m4 = m * 4.0;
  const GradV zero = GradSplat(0.0), quarter = GradSplat(0.25);
  const GradV c = ((m4 >= M * 0.5 ? quarter : zero) + (m4 >= M * 1.5 ? quarter : zero)) +
                  ((m4 >= M * 2.5 ? quarter : zero) + (m4 >= M * 3.5 ? quarter : zero));
  const double* A = g_GradientAtanQuarters;
  GradV base = c == 0.25 ? GradSplat(A[1]) : GradSplat(A[0]);
  base = c == 0.5 ? GradSplat(A[2]) : base;
  base = c == 0.75 ? GradSplat(A[3]) : base;
  base = c == 1.0 ? GradSplat(A[4]) : base;
  const GradV s = (m - c * M) / (M + c * m);
  // Powers of z = s^2 in pairs, so that the terms do not wait on each other.
  const GradV z = s * s, z2 = z * z, z4 = z2 * z2;
  const GradV p01 = 1.0 - z * (1.0 / 3), p23 = 1.0 / 5 - z * (1.0 / 7), p45 = 1.0 / 9 - z * (1.0 / 11);
  const GradV p = (p01 + z2 * p23) + z4 * (p45 + z2 * (1.0 / 13));
  return base + p * s;
}

// Angle_FromVectorAspect with the series for the arctangent of
// |dy / (aspect dx)|, taken as the smaller of |dy| and |aspect dx| over the
// larger (the same ratio or its inverse to a rounding). Lanes it cannot
// answer near enough (on the axis X = 0, huge or not a number) are set in
// *bad.
inline GradV GradAngle(const GradV& X, const GradV& Y, double aspect, GradL* bad) {
  const GradV ax = GradAbs(aspect * X), ay = GradAbs(Y);
  *bad |= X == 0.0;
  *bad |= ~(ax <= 1e300) | ~(ay <= 1e300) | ~(ax >= 1e-300);
  const GradL steep = ay > ax;
  GradV a = GradAtanRatio(steep ? ax : ay, steep ? ay : ax);
  a = steep ? 1.5707963267948966 - a : a;
  const GradV right = Y > 0.0 ? 6.283185 - a : a;
  const GradV left = Y >= 0.0 ? 3.14159 + a : 3.14159 - a;
  return X > 0.0 ? right : left;
}

// The ramp index of v', where the exact value lies within 1e-6 of it: lanes
// whose index changes inside that interval are set in *bad.
inline GradI GradCheckedIndex(const GradV& v, GradL* bad) {
  const GradI lo = GradRampIndex(v - 1e-6), hi = GradRampIndex(v + 1e-6);
  *bad |= __builtin_convertvector(lo != hi, GradL);
  return lo;
}

inline GradI GradAngularGroup(const GradientRamp& r, int x, double y, GradL* bad) {
  GradV X, Y;
  GradForms(r, GradColumns(x), y, &X, &Y);
  const GradV angle = GradAngle(X, Y, r.aspect, bad);
  return GradCheckedIndex(angle * 1023.0 * kGradientInvTwoPi, bad);
}

// The spiral's u = distance x scale + angle loses whole turns by
// subtraction, as the sampler does below its limit. The series' u differs
// from the sampler's by its arctangent's error plus a unit in the last place
// per subtraction (64 turns at most here, else the sampler computes it):
// far below 1e-8, so a u' more than 1e-8 from 0 and from 2 pi lost the same
// turns as the sampler's u.
inline GradI GradSpiralGroup(const GradientRamp& r, int x, double y, GradL* bad) {
  const double twoPi = kGradientTwoPi, edge = 1e-8;
  GradV X, Y;
  GradForms(r, GradColumns(x), y, &X, &Y);
  const GradV Yp = Y / r.aspect;
  const GradV angle = GradAngle(X, Y, r.aspect, bad);
  GradV u = GradSqrt(X * X + Yp * Yp) * r.scale + angle;
  *bad |= ~(u <= 64 * twoPi);
  u = *bad ? GradSplat(1.0) : u;
  for (GradL more = u > twoPi; GradAny(more); more = u > twoPi) u = more ? u - twoPi : u;
  *bad |= (u < edge) | (u > twoPi - edge);
  return GradCheckedIndex(u * 1023.0 * kGradientInvTwoPi, bad);
}

template <GradI (*Group)(const GradientRamp&, int, double, GradL*)>
__attribute__((flatten)) void GradCheckedRow(const GradientRamp& r, int x, int y, int count, int32_t* out) {
  const double yd = y;
  for (int i = 0; i < count; i += GRAD_LANES) {
    GradL bad = {};
    const GradI a = Group(r, x + i, yd, &bad);
    GradStoreChecked(a, bad, x + i, y, GradLanes(count - i), out + i);
  }
}

// Angular and spiral rows on float lanes. A lane's v (the sampler's angle
// x 1023 / 2 pi, whose integer part is the entry) comes from float arithmetic
// within 3e-4 of the sampler's own v, so an index that is the same at v - E
// and v + E (E = kGradFloatGuard, more for far spiral lanes) is the
// sampler's index: RampIndex never decreases. Lanes whose index changes
// inside that interval, and lanes the floats cannot answer (within a pixel of
// the centre or 2^-18 rad of an axis), take the four-lane double form above,
// whose own doubtful lanes take the per-pixel sampler. Rows out of the
// floats' bounds (2^22 pixels from the origin, pixel aspect outside
// 1/4 .. 4) take the double form throughout.
//
// The floats work from the centre: with dx = x - cx and dy = y - cy,
// A = aspect X = aspect (ax dx + bx dy) and Y = ay dx + by dy are a rotation
// of (aspect dx, dy), whose length r is the distance. Their error, u = 2^-24,
// in entries:
// - dx = (x - ci) - (cx - ci), ci the integer nearest cx, is within
//   u (|dx| + 1/2); with the products, the row's constant and the sum, A and
//   Y are each within u (4.2 r + aspect / 2) of their values, which moves the
//   angle by at most 8.7 u rad for r >= 1: 8.5e-5 entries;
// - the sampler's A and Y, from its coefficients, differ from those values by
//   below 1e-7 within the bounds: 2.3e-5 entries;
// - the reduced argument s (below) takes at most three roundings, worth
//   3 u x 0.36 rad: 1.1e-5 entries;
// - p, the polynomial below for K atan(s) (K = 1023 / 2 pi entries a
//   radian) evaluated in float, with its products and sums fused or not, is
//   within 2.8e-5 of it for every float |s| up to 1.001 tan(pi / 8) (each of
//   them was checked against a long double arctangent both ways: 2.73e-5
//   apart, 2.69e-5 fused);
// - the eighth and quarter turns in float and their sum with p: 2.8e-5;
// - the quadrant's turn in float and the last sum: 6.1e-5;
// - the sampler's own roundings: below 1e-9 entries.
// In all below 2.4e-4; v - E and v + E round by 3.1e-5 each, so that
// E = 5e-4 keeps twice that.
// Eight float lanes where the vectors hold eight, else four.
enum { GRADF_LANES = COLOR_ROWS_FLOAT_LANES };
typedef float GradF __attribute__((vector_size(4 * GRADF_LANES)));
typedef int32_t GradFI __attribute__((vector_size(4 * GRADF_LANES)));
typedef float GradF4 __attribute__((vector_size(4 * GRAD_LANES)));

constexpr double kGradEntriesPerRadian = 1023.0 * kGradientInvTwoPi;
constexpr float kGradFloatGuard = 5e-4f;
// The wide spiral lanes' (below).
constexpr float kGradWideGuard = 1e-3f;
// K atan(s) for |s| <= tan(pi / 8): s (c0 + z (c1 + z (c2 + z c3))), z = s^2,
// a minimax fit of the absolute error (1.8e-5 entries before rounding).
constexpr float kGradAtanC0 = 162.8151092529297f, kGradAtanC1 = -54.2406005859375f,
                kGradAtanC2 = 31.880386352539062f, kGradAtanC3 = -17.549182891845703f;
constexpr float kGradTanEighth = 0.41421356f;
constexpr float kGradEighthTurn = float(kGradEntriesPerRadian * 0.7853981633974483);
constexpr float kGradQuarterTurn = float(kGradEntriesPerRadian * 1.5707963267948966);
// The sampler's constants for the left half and the upper right quarter.
constexpr float kGradHalfTurn = float(kGradEntriesPerRadian * 3.14159);
constexpr float kGradFullTurn = float(kGradEntriesPerRadian * 6.283185);
// Spiral lanes in float up to this many entries (eight turns) of distance
// term and angle.
constexpr float kGradSpiralFloatLimit = 8 * 1023.0f;

inline GradF GradFSplat(float v) { return GradF{} + v; }

// Lanes 0, 1, 2 ...
inline GradF GradFIota() {
  static const float kIota[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  GradF v;
  std::memcpy(&v, kIota, sizeof v);
  return v;
}

// Lanes of 32-bit sums without sign.
typedef uint32_t GradFU __attribute__((vector_size(4 * GRADF_LANES)));

// The ramp pixels of a step's entries k (0 .. 1023). Where they all lie
// from the lesser of the first and last lane's on, within a step (entries
// that change slowly along the row, rising or falling), GradTableRun takes
// them from that stretch of the ramp; else GradGatherLanes reads them.
inline void GradPixelStep(const uint32_t* table, const GradFI& k, uint8_t* out) {
  const int32_t ends[2] = {k[0], k[GRADF_LANES - 1]};
  int32_t from = ends[0] < ends[1] ? ends[0] : ends[1];
  from = from < GRADIENT_RAMP_SIZE - GRADF_LANES ? from : GRADIENT_RAMP_SIZE - GRADF_LANES;
  const GradFI offsets = k - from;
  if (!GradAnySet((GradFI)((GradFU)offsets >= uint32_t(GRADF_LANES)))) {
    GradTableRun(table + from, offsets, out);
    return;
  }
  int32_t entries[GRADF_LANES];
  std::memcpy(entries, &k, sizeof entries);
  GradGatherLanes(table, entries, out);
}

// Radial indices, GRADF_LANES pixels at a time. The squared distance is the
// sampler's double sum; its root and the product with the scale are taken
// in floats, each within a unit in the last place: v' = v (1 + d), |d| < 4
// x 2^-24, so |v' - v| < 2.4e-4 for v up to 1024. An index is kept where
// v' - e and v' + e, for e the edge of 2^-10 (or below) and 2^-13 more, lie
// between the same two whole numbers (or beyond the ramp's end): below
// 2048 each rounds by 2^-14 at most, so v' - 2^-10 and v' + 2^-10, and v,
// lie strictly between them. Other pixels, and those whose sum or scale a
// float cannot hold to that, take the sampler's own index.
//
// Where the ramp's forms allow (ColorRows_PrepareRamp gives them an edge),
// X and Y themselves come from floats, from the centre as the angular lanes
// take them (below), with the edge its comment derives. There |dx| and |dy|
// stay below 2^23.01 and F^2 below 2^67, so that the squares' sum lies
// between 0 and 2^115 and no lane needs the range test.
struct GradRadialFloats {
  float ax, ay, rowX, rowY;  // ax, ay, bx dy, by dy
  float cf;                  // cx - ci
  int32_t ci;                // the integer nearest cx
  float edge;
};

inline bool GradRadialFloatSetup(const GradientRamp& r, int x, int y, int count, GradRadialFloats* f) {
  const double limit = 4194304.0;  // 2^22
  if (!(r.radialEdge > 0) || !(std::fabs(double(x)) <= limit && std::fabs(double(x) + count + GRADF_LANES) <= limit &&
                               std::fabs(double(y)) <= limit))
    return false;
  const double cx = r.centreX, ci = std::floor(cx + 0.5), dy = y - r.centreY;
  f->ax = float(r.ax);
  f->ay = float(r.ay);
  f->rowX = float(r.bx * dy);
  f->rowY = float(r.by * dy);
  f->cf = float(cx - ci);
  f->ci = int32_t(ci);
  f->edge = float(r.radialEdge);
  return true;
}

// The entries of a step's values v' (above) at out + i, where v' - wide and
// v' + wide truncate alike and the lane is not set in bad; the others take
// the sampler's own index.
inline void GradRadialEntries(GradF v, float wide, GradFI bad, int x, int y, int i, int count, int32_t* out) {
  // Beyond the ramp's end: a value clear of whole numbers, entry 1023.
  v = v < 1024.5f ? v : GradFSplat(1100.5f);
  GradFI k = __builtin_convertvector(v - wide, GradFI);
  bad |= k != __builtin_convertvector(v + wide, GradFI);
  k = k > 1023 ? GradFI{} + 1023 : k;
  const int n = count - i < GRADF_LANES ? count - i : GRADF_LANES;
  if (n == GRADF_LANES)
    std::memcpy(out + i, &k, sizeof k);
  else
    std::memcpy(out + i, &k, sizeof(int32_t) * size_t(n));
  if (GradAnySet(bad))
    for (int j = 0; j < n; ++j)
      if (bad[j]) out[i + j] = GradientRamp_Index(x + i + j, y);
}

__attribute__((flatten)) void GradRadialRow(const GradientRamp& r, int x, int y, int count, int32_t* out) {
  const double yd = y;
  if (!(r.scale >= 1e-30 && r.scale <= 1e30)) {
    for (int i = 0; i < count; i += GRAD_LANES) {
      GradV X, Y;
      GradForms(r, GradColumns(x + i), yd, &X, &Y);
      GradStore(GradRampIndex(GradSqrt(X * X + Y * Y) * r.scale), GradLanes(count - i), out + i);
    }
    return;
  }
  const float scale = float(r.scale);
  GradRadialFloats rf;
  if (GradRadialFloatSetup(r, x, y, count, &rf)) {
    // v - edge and v + edge round by up to 2^-14 each below 1100.
    const float wide = rf.edge + 0x1p-13f;
    const GradF ax = GradFSplat(rf.ax), ay = GradFSplat(rf.ay), rowX = GradFSplat(rf.rowX), rowY = GradFSplat(rf.rowY);
    // Whole numbers, exact in float within the bounds.
    GradF columns = float(x - rf.ci) + GradFIota();
    for (int i = 0; i < count; i += GRADF_LANES, columns += float(GRADF_LANES)) {
      const GradF dx = columns - rf.cf;
      const GradF X = GradMulAddF(ax, dx, rowX), Y = GradMulAddF(ay, dx, rowY);
      GradRadialEntries(GradSqrtF(GradMulAddF(X, X, Y * Y)) * scale, wide, GradFI{}, x, y, i, count, out);
    }
    return;
  }
  // The sampler's sums, (a x + b y) + k, with the row's b y taken once.
  const double ax = r.ax, bxy = r.bx * yd, kx = r.kx, ay = r.ay, byy = r.by * yd, ky = r.ky;
  const float wide = 1.0f / 1024.0f + 0x1p-13f;
  // The double sums in vectors of half the float lanes (of four with four).
  enum { HALF = COLOR_ROWS_FLOAT_LANES > 4 ? COLOR_ROWS_FLOAT_LANES / 2 : 4 };
  typedef double HalfV __attribute__((vector_size(8 * HALF)));
  typedef float HalfF __attribute__((vector_size(4 * HALF)));
  static const double kColumns[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  HalfV xs;
  std::memcpy(&xs, kColumns, sizeof xs);
  xs += double(x);
  for (int i = 0; i < count; i += GRADF_LANES) {
    HalfF q[GRADF_LANES / HALF];
    for (int h = 0; h < GRADF_LANES / HALF; ++h) {
      const HalfV X = (ax * xs + bxy) + kx, Y = (ay * xs + byy) + ky;
      q[h] = __builtin_convertvector(X * X + Y * Y, HalfF);
      xs += double(HALF);
    }
#if COLOR_ROWS_FLOAT_LANES == 16
    const GradF s = __builtin_shufflevector(q[0], q[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#elif COLOR_ROWS_FLOAT_LANES == 8
    const GradF s = __builtin_shufflevector(q[0], q[1], 0, 1, 2, 3, 4, 5, 6, 7);
#else
    const GradF s = q[0];
#endif
    GradRadialEntries(GradSqrtF(s) * scale, wide, ~((s >= 1e-30f) & (s <= 1e30f)), x, y, i, count, out);
  }
}

// Linear ramp pixels: v = x cx + y cy + c0 + 32 in 64-bit integers, as
// the sampler sums it, grown by cx a pixel; entry v / 64 clamped to
// 0 .. 1023, its ramp pixel stored: GradPixelStep for a step of float
// lanes, GradGather4 for four entries of a double step.
__attribute__((flatten)) void GradLinearRow(const GradientRamp& r, int x, int y, int count, uint8_t* bytes) {
  const int64_t cx = r.cx;
  const int64_t first = int64_t(x) * cx + int64_t(y) * r.cy + r.c0 + 32;
  int i = 0;
  // Where every sum of the run fits 32 bits, GRADF_LANES at a time in 32-bit
  // lanes (stepped without sign, so that sums past the run wrap harmlessly).
  const int64_t last = first + int64_t(count - 1) * cx;
  if ((first < last ? first : last) >= INT32_MIN && (first > last ? first : last) <= INT32_MAX) {
    GradFU w = __builtin_convertvector(GradFIota(), GradFU) * uint32_t(cx) + uint32_t(first);
    const GradFU step = GradFU{} + uint32_t(cx) * uint32_t(GRADF_LANES);
    if (cx > -64 && cx < 64) {
      // Under an entry a pixel, a step's entries lie within GRADF_LANES of
      // each other: their stretch of the ramp starts at the lesser of the
      // first and last lane's, taken from the scalar sums.
      const int64_t span = int64_t(GRADF_LANES - 1) * cx;
      for (; i + GRADF_LANES <= count; i += GRADF_LANES, w += step) {
        GradFI k = (GradFI)w >> 6;
        k = k < 0 ? GradFI{} : k;
        k = k > 1023 ? GradFI{} + 1023 : k;
        const int64_t at = first + int64_t(i) * cx, low = (span < 0 ? at + span : at) >> 6;
        const int32_t top = GRADIENT_RAMP_SIZE - GRADF_LANES;
        const int32_t from = low < 0 ? 0 : low > top ? top : int32_t(low);
        GradTableRun(r.pixels + from, k - from, bytes + 4 * i);
      }
    }
    for (; i + GRADF_LANES <= count; i += GRADF_LANES, w += step) {
      GradFI k = (GradFI)w >> 6;
      k = k < 0 ? GradFI{} : k;
      k = k > 1023 ? GradFI{} + 1023 : k;
      GradPixelStep(r.pixels, k, bytes + 4 * i);
    }
  }
  GradL v = GradL{0, 1, 2, 3} * cx + (first + int64_t(i) * cx);
  const GradL step = GradL{} + GRAD_LANES * cx;
  for (; i + GRAD_LANES <= count; i += GRAD_LANES, v += step) {
    GradL k = v < 0 ? GradL{} : v >> 6;
    k = k > 1023 ? GradL{} + 1023 : k;
    GradGather4(r.pixels, k, bytes + 4 * i);
  }
  for (; i < count; ++i) {
    const int64_t w = int64_t(x + i) * cx + int64_t(y) * r.cy + r.c0 + 32;
    const int64_t k = w < 0 ? 0 : w >> 6;
    std::memcpy(bytes + 4 * i, &r.pixels[k > 1023 ? 1023 : k], 4);
  }
}

// v with its sign bit flipped where sign holds it.
inline GradF GradFlip(const GradF& v, const GradFI& sign) { return (GradF)((GradFI)v ^ sign); }

// One row's float forms.
struct GradFloatForms {
  float aax, ay;      // aspect ax, ay
  float rowA, rowY;   // aspect bx dy, by dy
  float cf;           // cx - ci
  int32_t ci;         // the integer nearest cx
  float rowD;         // dy / aspect
  float distance;     // the spiral's scale K
  float spiralGuard;  // the float spiral lanes' guard less its part in w
  // The sampler's forms for the wide spiral lanes.
  const GradientRamp* ramp;
  double y;
};

// False where the row is out of the floats' bounds.
inline bool GradFloatSetup(const GradientRamp& r, int x, int y, int count, GradFloatForms* f) {
  const double cx = r.centreX, cy = r.centreY;
  const double limit = 4194304.0;  // 2^22
  if (!(r.aspect >= 0.25 && r.aspect <= 4.0) || !(std::fabs(cx) <= limit && std::fabs(cy) <= limit) ||
      !(std::fabs(double(x)) <= limit && std::fabs(double(x) + count + GRADF_LANES) <= limit &&
        std::fabs(double(y)) <= limit))
    return false;
  const double ci = std::floor(cx + 0.5), dy = y - cy;
  f->aax = float(r.aspect * r.ax);
  f->ay = float(r.ay);
  f->rowA = float(r.aspect * r.bx * dy);
  f->rowY = float(r.by * dy);
  f->cf = float(cx - ci);
  f->ci = int32_t(ci);
  f->rowD = float(dy / r.aspect);
  f->distance = float(r.scale * kGradEntriesPerRadian);
  f->spiralGuard = float(kGradFloatGuard + 1.2e-6 * r.scale * kGradEntriesPerRadian);
  f->ramp = &r;
  f->y = y;
  return true;
}

// A = aspect X and Y of GRADF_LANES columns at dx = x - cx from the centre.
inline void GradFloatAY(const GradFloatForms& f, const GradF& dx, GradF* A, GradF* B) {
  *A = GradMulAddF(GradFSplat(f.aax), dx, GradFSplat(f.rowA));
  *B = GradMulAddF(GradFSplat(f.ay), dx, GradFSplat(f.rowY));
}

// The sampler's angle in entries, from A = aspect X and Y. Of |A| and |Y|
// the smaller m over the larger M is t <= 1; beyond tan(pi / 8),
// atan(t) = pi / 4 + atan(s) with s = (m - M) / (m + M), else s = t; steep
// lanes (|Y| > |A|) take a quarter turn less that. Lanes with M below 1
// (near the centre) or m below 2^-18 M (near an axis, where the signs of A
// and Y, or the sampler's constants, may differ) are set in *bad; on the
// others v is a number from about 0 to 1023.
inline GradF GradAngleEntries(const GradF& A, const GradF& B, GradFI* bad) {
  const GradFI absBits = GradFI{} + INT32_MAX, signBit = GradFI{} + INT32_MIN;
  // |A| and |Y| ordered as integers, as their bits order them.
  const GradFI a = (GradFI)A & absBits, b = (GradFI)B & absBits;
  const GradFI steep = b > a;
  const GradF m = (GradF)(a < b ? a : b), M = (GradF)(a < b ? b : a);
  *bad |= ~(M >= 1.0f) | ~(m >= M * 0x1p-18f);
  const GradFI far = m > M * kGradTanEighth;
  const GradF s = (m - (GradF)(far & (GradFI)M)) / (M + (GradF)(far & (GradFI)m));
  const GradF z = s * s;
  const GradF p = GradMulAddF(GradMulAddF(GradMulAddF(GradFSplat(kGradAtanC3), z, GradFSplat(kGradAtanC2)), z,
                                          GradFSplat(kGradAtanC1)),
                              z, GradFSplat(kGradAtanC0)) *
                  s;
  const GradF t = (GradF)(far & (GradFI)GradFSplat(kGradEighthTurn)) + p;
  const GradF angle = steep ? kGradQuarterTurn - t : t;
  // The sampler: 2 pi - a right of the centre and above the axis (Y > 0),
  // a right and below, pi + a left and above, pi - a left and below.
  const GradF turn = A > 0.0f ? (GradF)((B > 0.0f) & (GradFI)GradFSplat(kGradFullTurn)) : GradFSplat(kGradHalfTurn);
  const GradF v = turn + GradFlip(angle, ~((GradFI)A ^ (GradFI)B) & signBit);
  return (GradF)(~*bad & (GradFI)v);
}

// The index of v where the sampler's value lies within e of it, v - e and
// v + e being above -1 and below 1024, where RampIndex is the integer part;
// lanes whose index changes inside that interval are set in *bad.
inline GradFI GradFloatCheckedIndex(const GradF& v, const GradF& e, GradFI* bad) {
  const GradFI lo = __builtin_convertvector(v - e, GradFI), hi = __builtin_convertvector(v + e, GradFI);
  *bad |= lo != hi;
  return lo;
}

// The index of a spiral's w' less its turns, rest, where the sampler's
// value lies within e of it: lanes whose index changes inside that
// interval, or whose interval reaches 0 or 1023 (another number of turns),
// are set in *bad. The turns' product rounds by 2 u w at most, so rest lies
// between -2 u w and 1023 + 2 u w, well inside -e + 1 .. 1024 + e: rest + 1
// - e and rest + 1 + e are positive and truncate to one more than their
// floors, which differ at 0 and at 1023 too. Below 2048 they round by
// 6.1e-5 at most, which the guard keeps besides the values' own error.
inline GradFI GradTurnCheckedIndex(const GradF& rest, const GradF& e, GradFI* bad) {
  const GradFI lo = __builtin_convertvector(rest + (1.0f - e), GradFI);
  *bad |= lo != __builtin_convertvector(rest + (1.0f + e), GradFI);
  return lo - 1;
}

inline GradFI GradAngularStep(const GradFloatForms& f, int, const GradF& dx, GradFI* bad) {
  GradF A, B;
  GradFloatAY(f, dx, &A, &B);
  return GradFloatCheckedIndex(GradAngleEntries(A, B, bad), GradFSplat(kGradFloatGuard), bad);
}

// The sampler's distance term is sqrt(X^2 + (Y / aspect)^2) x scale K, and
// X and Y / aspect are a rotation of (dx, dy / aspect): the float form takes
// d' = sqrt(dx'^2 + D'^2) x K' with the row's D' = dy / aspect and K' =
// scale K, each rounded. dx' lies within u |dx| + u / 2 of dx (above), D'
// within u |D|; the squares and their sum, fused or not, take two roundings
// more, so that the root of the sum is that of a vector within 1.5 u R +
// u / 2 of (dx, D), R = |(dx, D)|, rounded once more: within 2 u R + u / 2 of
// R before the root's own rounding, 3 u R + u / 2 after. K' and the product
// make d' within 5 u d + K u / 2 of d = R K. Within the bounds the
// sampler's X and Y (a few roundings of sums below 2^26) differ from the
// exact forms by below 1e-7 each, and the centre's doubles from the exact
// centre by below 1e-7 a coordinate, which together move its R by below
// 1e-7 sqrt(1 + 16) + 1e-7 (1 + 4) < 9.2e-7 for an aspect of 1/4 or more:
// the sampler's d_s lies within 5 u d_s + 1e-6 K of d' (with the sampler's
// own roundings, far below a unit in d_s's last place, and u^2 terms). Whole
// turns of 1023 entries leave d' exactly (a multiple of 1023 from d' / 2 to
// d'), which the row takes beside the angle: the rest of d' and v, below
// 2046, sum to w' = w less those turns, rounding by u w' <= u w (w = d' +
// v), and a turn more leaves w' exactly where it reaches 1023. So w' lies
// within the angle's 2.4e-4 plus 6 u w + 1e-6 K of the sampler's value
// less the same turns; the guard is the angle's plus 7 u w + 1.2e-6 K (the
// row's spiralGuard holds the angle's and the last). A w' within it of 0 or
// 1023 may have lost another number of turns than the sampler's u. Lanes
// set in *bad keep whatever index comes out: the double form replaces it.
inline GradFI GradSpiralStep(const GradFloatForms& f, int, const GradF& dx, GradFI* bad) {
  GradF A, B;
  GradFloatAY(f, dx, &A, &B);
  const GradF d = GradSqrtF(GradMulAddF(dx, dx, GradFSplat(f.rowD * f.rowD))) * f.distance;
  const GradF turns = __builtin_convertvector(__builtin_convertvector(d * (1.0f / 1023), GradFI), GradF);
  const GradF dRest = d - turns * 1023.0f;
  const GradF v = GradAngleEntries(A, B, bad);
  const GradF w = d + v;
  *bad |= ~(w <= kGradSpiralFloatLimit);
  GradF rest = dRest + v;
  rest = rest >= 1023.0f ? rest - 1023.0f : rest;
  const GradF e = f.spiralGuard + w * (7 * 0x1p-24f);
  return GradTurnCheckedIndex(rest, e, bad);
}

// Spiral rows beyond the float lanes' reach take the distance term in
// double, D = sqrt(X^2 + (Y / aspect)^2) x scale K from the sampler's X and Y,
// within 2^-50 D of the sampler's, up to 2^30 entries (a million turns). Whole
// turns leave D exactly in double; the rest, rounded to float (by 3.1e-5), and
// the float angle sum to w below 2046 (rounding by 6.1e-5), and one more turn
// leaves w exactly where w >= 1023. With the angle's 2.4e-4 and the sampler's
// own u, rounded and less its turns (below 2e-6 entries up to 2^30), w' is
// within 4e-4 of the sampler's value; a w' within the guard of 0 or 1023 may
// have lost another number of turns than the sampler's u.
constexpr double kGradSpiralWideLimit = 1073741824.0;  // 2^30
inline GradFI GradSpiralWideStep(const GradFloatForms& f, int x, const GradF& dx, GradFI* bad) {
  GradF A, B;
  GradFloatAY(f, dx, &A, &B);
  const GradF v = GradAngleEntries(A, B, bad);
  const GradientRamp& r = *f.ramp;
  const double scale = r.scale * kGradEntriesPerRadian, invAspect = 1.0 / r.aspect;
  float rest[GRADF_LANES];
  int32_t far[GRADF_LANES];
  for (int h = 0; h < GRADF_LANES; h += GRAD_LANES) {
    GradV X, Y;
    GradForms(r, GradColumns(x + h), f.y, &X, &Y);
    const GradV Yp = Y * invAspect;
    GradV D = GradSqrt(X * X + Yp * Yp) * scale;
    const GradL beyond = ~(D <= kGradSpiralWideLimit);
    D = beyond ? GradSplat(0.0) : D;
    const GradV turns = __builtin_convertvector(__builtin_convertvector(D * (1.0 / 1023), GradI), GradV);
    const GradF4 restH = __builtin_convertvector(D - turns * 1023.0, GradF4);
    const GradI farH = __builtin_convertvector(beyond, GradI);
    std::memcpy(rest + h, &restH, sizeof restH);
    std::memcpy(far + h, &farH, sizeof farH);
  }
  GradF w;
  GradFI beyond;
  std::memcpy(&w, rest, sizeof w);
  std::memcpy(&beyond, far, sizeof beyond);
  *bad |= beyond;
  w = w + v;
  w = w >= 1023.0f ? w - 1023.0f : w;
  const GradF e = GradFSplat(kGradWideGuard);
  *bad |= (w < e) | (w > 1023.0f - e);
  w = (GradF)(~*bad & (GradFI)w);
  return GradFloatCheckedIndex(w, e, bad);
}

// The ramp pixels of count indices (0 .. 1023), GRADF_LANES at a time.
__attribute__((flatten)) void GradPixelsOf(const uint32_t* table, const int32_t* index, int count, uint8_t* bytes) {
  int i = 0;
  for (; i + GRADF_LANES <= count; i += GRADF_LANES) {
    GradFI k;
    std::memcpy(&k, index + i, sizeof k);
    GradPixelStep(table, k, bytes + 4 * i);
  }
  for (; i < count; ++i) std::memcpy(bytes + 4 * i, &table[index[i]], 4);
}

// The double form for the lanes of a step set in bad, n of them in the row.
template <GradI (*Group)(const GradientRamp&, int, double, GradL*)>
__attribute__((noinline, flatten)) void GradFloatRedo(const GradientRamp& r, const GradFI& bad, int x, int y, int n,
                                                      int32_t* out) {
  for (int h = 0; h < n; h += GRAD_LANES) {
    if (!(bad[h] | bad[h + 1] | bad[h + 2] | bad[h + 3])) continue;
    GradL doubtful = {};
    const GradI a = Group(r, x + h, y, &doubtful);
    GradStoreChecked(a, doubtful, x + h, y, GradLanes(n - h), out + h);
  }
}

// GRADF_LANES lanes a step, at dx = x - cx within u |dx| + u / 2: the
// columns less ci are whole numbers, exact in float within the bounds, and
// cx - ci is within u / 2 of its float cf. The doubtful lanes take the
// double form after the row's steps, which then run without a branch.
template <GradFI (*Step)(const GradFloatForms&, int, const GradF&, GradFI*),
          GradI (*Group)(const GradientRamp&, int, double, GradL*)>
inline void GradFloatRow(const GradientRamp& r, const GradFloatForms& f, int x, int y, int count, int32_t* out) {
  GradFI doubtful[COLOR_ROW_MAX / GRADF_LANES + 1];
  GradFI any = {};
  int i = 0, steps = 0;
  GradF columns = float(x - f.ci) + GradFIota();
  for (; i + GRADF_LANES <= count; i += GRADF_LANES, columns += float(GRADF_LANES)) {
    GradFI bad = {};
    const GradFI idx = Step(f, x + i, columns - f.cf, &bad);
    std::memcpy(out + i, &idx, sizeof idx);
    doubtful[steps++] = bad;
    any |= bad;
  }
  if (i < count) {
    GradFI bad = {};
    const GradFI idx = Step(f, x + i, columns - f.cf, &bad);
    std::memcpy(out + i, &idx, sizeof(int32_t) * size_t(count - i));
    doubtful[steps++] = bad;
    any |= bad;
  }
  if (!GradAnySet(any)) return;
  for (int k = 0; k < steps; ++k)
    if (GradAnySet(doubtful[k])) {
      const int at = k * GRADF_LANES;
      GradFloatRedo<Group>(r, doubtful[k], x + at, y, count - at < GRADF_LANES ? count - at : GRADF_LANES, out + at);
    }
}

__attribute__((flatten)) void GradAngularRow(const GradientRamp& r, int x, int y, int count, int32_t* out) {
  GradFloatForms f;
  if (GradFloatSetup(r, x, y, count, &f))
    GradFloatRow<GradAngularStep, GradAngularGroup>(r, f, x, y, count, out);
  else
    GradCheckedRow<GradAngularGroup>(r, x, y, count, out);
}

// The sampler's distance term in entries at (x, y).
inline double GradSpiralDistance(const GradientRamp& r, int x, int y) {
  const double X = r.ax * x + r.bx * y + r.kx, Y = (r.ay * x + r.by * y + r.ky) / r.aspect;
  return std::sqrt(X * X + Y * Y) * r.scale * kGradEntriesPerRadian;
}

// The distance along a row is largest at one of its ends: rows that stay
// a turn within the float lanes' limit take them, others the wide lanes.
__attribute__((flatten)) void GradSpiralRow(const GradientRamp& r, int x, int y, int count, int32_t* out) {
  const double limit = kGradSpiralFloatLimit - 1023.0;
  GradFloatForms f;
  if (!GradFloatSetup(r, x, y, count, &f))
    GradCheckedRow<GradSpiralGroup>(r, x, y, count, out);
  else if (GradSpiralDistance(r, x, y) <= limit && GradSpiralDistance(r, x + count - 1, y) <= limit)
    GradFloatRow<GradSpiralStep, GradSpiralGroup>(r, f, x, y, count, out);
  else
    GradFloatRow<GradSpiralWideStep, GradSpiralGroup>(r, f, x, y, count, out);
}

// Clone samples. A byte's unit (byte / 255) is b x kByteUnitHi + b x
// kByteUnitLo (pixel_writers.h).
// Pixels outside the cache read as 0, as the sampler's edge reading gives
// them, which makes its inside and edge formulas one.
static_assert(CLONE_UNIT_COLUMNS >= COLOR_ROW_MAX + 2 * GRAD_LANES,
              "unit rows hold a piece of a row, its right neighbours and a whole vector beyond");

typedef uint32_t GradW __attribute__((vector_size(4 * GRAD_LANES)));
// Four doubles at any address (a plain load, never a copy through memory).
typedef double GradVU __attribute__((vector_size(8 * GRAD_LANES), aligned(8)));

inline GradV GradLoad(const double* p) { return *reinterpret_cast<const GradVU*>(p); }
inline void GradStoreV(double* p, const GradV& v) { *reinterpret_cast<GradVU*>(p) = v; }

inline GradV GradUnitOf(const GradW& b) {
  const GradV v = GradDoubles((GradI)b);
  return v * kByteUnitHi + v * kByteUnitLo;
}

// The units of the cache pixels in columns first .. first + CLONE_UNIT_COLUMNS
// - 1 of row y, each pixel unpacked once: planes of alpha, red, green and
// blue, CLONE_UNIT_COLUMNS doubles each; 0 outside the cache.
inline void GradCloneUnitRow(const ZevBitmap* bm, int32_t y, int32_t first, double* u) {
  const int64_t cols = CLONE_UNIT_COLUMNS;
  int64_t lo = 0, hi = 0;  // columns inside the cache: first + lo .. first + hi - 1
  if (y >= 0 && y < bm->height) {
    lo = first < 0 ? (-int64_t(first) < cols ? -int64_t(first) : cols) : 0;
    hi = int64_t(bm->width) - first;
    hi = hi < lo ? lo : hi > cols ? cols : hi;
  }
  for (int c = 0; c < 4; ++c) {
    std::memset(u + c * cols, 0, sizeof(double) * size_t(lo));
    std::memset(u + c * cols + hi, 0, sizeof(double) * size_t(cols - hi));
  }
  if (lo >= hi) return;
  const uint8_t* row = ZevPixel(bm, int(first + lo), y);
  int64_t k = lo;
  if (bm->pixelStep == 4)
    for (; k + GRAD_LANES <= hi; k += GRAD_LANES, row += 4 * GRAD_LANES) {
      GradW w;
      std::memcpy(&w, row, sizeof w);
      GradStoreV(u + k, GradUnitOf(w & 255));
      GradStoreV(u + cols + k, GradUnitOf((w >> 8) & 255));
      GradStoreV(u + 2 * cols + k, GradUnitOf((w >> 16) & 255));
      GradStoreV(u + 3 * cols + k, GradUnitOf(w >> 24));
    }
  for (; k < hi; ++k, row += bm->pixelStep)
    for (int c = 0; c < 4; ++c) u[c * cols + k] = kByteUnits.v[row[c]];
}

// The units of the four neighbours (00, 10, 01, 11) of lanes at columns ix
// read from the cache lane by lane (0 outside), laid out as the unit rows
// are: u[4 * (4 * neighbour + channel) + lane], channels alpha, red, green,
// blue.
inline void GradCloneLaneUnits(const ZevBitmap* bm, const uint8_t* const rows[2], const GradI& ix, double* u) {
  for (int j = 0; j < GRAD_LANES; ++j)
    for (int k = 0; k < 4; ++k) {
      const int64_t cx = int64_t(ix[j]) + (k & 1);
      const uint8_t* row = rows[k >> 1];
      const uint8_t* p = row && cx >= 0 && cx < bm->width ? row + cx * bm->pixelStep : nullptr;
      for (int c = 0; c < 4; ++c) u[4 * (4 * k + c) + j] = p ? kByteUnits.v[p[c]] : 0.0;
    }
}

// The samples of four lanes at fractions fx, fy whose neighbour k's channel
// c lies at u[k] + c * step (channels alpha, red, green, blue), as four
// pixels of four doubles R, G, B, A at out. Corner lanes (fx and fy
// below 0.001) are possible only when kCorner.
template <bool kCorner>
inline void GradCloneGroup(const GradV& fx, const GradV& fy, const double* const u[4], int64_t step, double* out) {
  const GradV w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = 1.0 - w11 - w10 - w01;
  const GradV a00 = w00 * GradLoad(u[0]), a10 = w10 * GradLoad(u[1]), a01 = w01 * GradLoad(u[2]),
              a11 = w11 * GradLoad(u[3]);
  const GradV A = a00 + a10 + a01 + a11;
  // Lanes of no alpha give 0.
  GradV c[4];
  for (int ch = 0; ch < 3; ++ch) {
    const int64_t o = (ch + 1) * step;
    const GradV v =
        (a00 * GradLoad(u[0] + o) + a10 * GradLoad(u[1] + o) + a01 * GradLoad(u[2] + o) + a11 * GradLoad(u[3] + o)) / A;
    c[ch] = GradWhereNonZero(A, v);
  }
  c[3] = A;
  if (kCorner) {
    const GradL corner = fx < 0.001;
    for (int ch = 0; ch < 4; ++ch) c[ch] = corner ? GradLoad(u[0] + ((ch + 1) & 3) * step) : c[ch];
  }
  GradStorePixels(c, out);
}

// The thread's unit row y from column first, made when it holds none.
inline const double* GradCloneKeptRow(const ZevBitmap* bm, uint64_t generation, CloneUnitRows* kept, int32_t y,
                                      int32_t first) {
  int oldest = 0;
  for (int i = 0; i < CLONE_UNIT_SLOTS; ++i) {
    CloneUnitKey& k = kept->key[i];
    if (k.cache == bm && k.generation == generation && k.row == y && k.first == first) {
      k.used = ++kept->clock;
      return kept->units[i];
    }
    if (k.used < kept->key[oldest].used) oldest = i;
  }
  kept->key[oldest] = CloneUnitKey{bm, generation, ++kept->clock, y, first};
  GradCloneUnitRow(bm, y, first, kept->units[oldest]);
  return kept->units[oldest];
}

// Positions step by one pixel along a row, so that the lanes' columns run
// on by one and their neighbours are read from the two unit rows, each
// cache pixel unpacked once for the thread's run of rows; lanes whose
// columns do not (a floor that a rounding moved) read the cache themselves.
// The sampler's operations follow in its order on every lane.
template <bool kCorner>
inline void GradCloneRowOf(const ZevBitmap* bm, uint64_t generation, CloneUnitRows* kept, const double* px, int32_t iy,
                           double fy, int count, double* out) {
  const int32_t first = int32_t(std::floor(px[0]));
  const int64_t cols = CLONE_UNIT_COLUMNS;
  const double* units[2] = {GradCloneKeptRow(bm, generation, kept, iy, first),
                            GradCloneKeptRow(bm, generation, kept, iy + 1, first)};
  const uint8_t* rows[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k)
    if (iy + k >= 0 && iy + k < bm->height) rows[k] = ZevPixel(bm, 0, iy + k);
  const GradV fyv = GradSplat(fy);
  const GradI along = {0, 1, 2, 3};
  double lanes[4 * 4 * GRAD_LANES];
  for (int i = 0; i < count; i += GRAD_LANES) {
    const int n = GradLanes(count - i);
    GradV x;
    if (n == GRAD_LANES) {
      x = GradLoad(px + i);
    } else {
      for (int j = 0; j < GRAD_LANES; ++j) x[j] = px[i + (j < n ? j : n - 1)];
    }
    GradV fl = GradDoubles(__builtin_convertvector(x, GradI));
    fl = fl - (GradV)((GradL)(fl > x) & (GradL)GradSplat(1.0));  // floor
    const GradI ix = __builtin_convertvector(fl, GradI);
    const int64_t at = int64_t(ix[0]) - first;
    // Lanes past the run's end repeat its last position.
    const GradI off = ix - (ix[0] + (along < n ? along : GradI{} + (n - 1)));
    // The last group's pixels are made aside and the row's part copied.
    double rest[4 * GRAD_LANES];
    double* to = n == GRAD_LANES ? out + 4 * i : rest;
    const double* u[4];
    if (at >= 0 && at + GRAD_LANES < cols && !GradAnyI(off)) {
      for (int k = 0; k < 4; ++k) u[k] = units[k >> 1] + at + (k & 1);
      GradCloneGroup<kCorner>(x - fl, fyv, u, cols, to);
    } else {
      GradCloneLaneUnits(bm, rows, ix, lanes);
      for (int k = 0; k < 4; ++k) u[k] = lanes + 4 * GRAD_LANES * k;
      GradCloneGroup<kCorner>(x - fl, fyv, u, GRAD_LANES, to);
    }
    if (n < GRAD_LANES) std::memcpy(out + 4 * i, rest, sizeof(double) * 4 * size_t(n));
  }
}

__attribute__((flatten)) void GradCloneSampleRow(const ZevBitmap* bm, uint64_t generation, CloneUnitRows* kept,
                                                 const double* px, double py, int count, double* out) {
  const int32_t iy = int32_t(std::floor(py));
  const double fy = py - iy;
  if (fy < 0.001)
    GradCloneRowOf<true>(bm, generation, kept, px, iy, fy, count, out);
  else
    GradCloneRowOf<false>(bm, generation, kept, px, iy, fy, count, out);
}

#define COLOR_ROWS_BODY \
  { GradLinearRow, GradPixelsOf, GradRadialRow, GradAngularRow, GradSpiralRow, GradCloneSampleRow }
