// The index rows of color_rows.h as one body that each instruction-set
// file compiles for its own target, inside an anonymous namespace, after
// defining GradSqrt and GradGather4 for its vectors. A vector holds four pixels.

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

__attribute__((flatten)) void GradRadialRow(const GradientRamp& r, int x, int y, int count, int32_t* out) {
  const double yd = y;
  for (int i = 0; i < count; i += GRAD_LANES) {
    GradV X, Y;
    GradForms(r, GradColumns(x + i), yd, &X, &Y);
    const GradI idx = GradRampIndex(GradSqrt(X * X + Y * Y) * r.scale);
    GradStore(idx, GradLanes(count - i), out + i);
  }
}

// Linear ramp pixels: v = x cx + y cy + c0 + 32 in 64-bit integers, as
// the sampler sums it, grown by cx a pixel; entry v / 64 clamped to
// 0 .. 1023, its ramp pixel stored. GradGather4 reads the four entries.
__attribute__((flatten)) void GradLinearRow(const GradientRamp& r, int x, int y, int count, uint8_t* bytes) {
  const int64_t cx = r.cx;
  GradL v = GradL{0, 1, 2, 3} * cx + (int64_t(x) * cx + int64_t(y) * r.cy + r.c0 + 32);
  const GradL step = GradL{} + GRAD_LANES * cx;
  int i = 0;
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

// The ramp pixels of count indices (0 .. 1023).
__attribute__((flatten)) void GradPixelsOf(const uint32_t* table, const int32_t* index, int count, uint8_t* bytes) {
  int i = 0;
  for (; i + GRAD_LANES <= count; i += GRAD_LANES) {
    GradI k;
    std::memcpy(&k, index + i, sizeof k);
    GradGather4(table, __builtin_convertvector(k, GradL), bytes + 4 * i);
  }
  for (; i < count; ++i) std::memcpy(bytes + 4 * i, &table[index[i]], 4);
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

// Clone samples. Bytes / 255 come from the table (the same doubles as the
// division); pixels outside the cache read as 0, as the sampler's edge
// reading gives them, which makes its inside and edge formulas one.
inline GradV GradUnits(const uint32_t* px, int shift) {
  GradV v;
  for (int j = 0; j < GRAD_LANES; ++j) v[j] = kByteUnits.v[(px[j] >> shift) & 255];
  return v;
}

__attribute__((flatten)) void GradCloneSampleRow(const ZevBitmap* bm, const double* px, double py, int count,
                                                 double* out) {
  const int32_t iy = int32_t(std::floor(py));
  const double fy = py - iy;
  const uint8_t* rows[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k)
    if (iy + k >= 0 && iy + k < bm->height) rows[k] = ZevPixel(bm, 0, iy + k);
  for (int i = 0; i < count; i += GRAD_LANES) {
    const int n = GradLanes(count - i);
    GradV x;
    for (int j = 0; j < GRAD_LANES; ++j) x[j] = px[i + (j < n ? j : 0)];
    GradV fl = __builtin_convertvector(__builtin_convertvector(x, GradI), GradV);
    fl = fl > x ? fl - 1.0 : fl;  // floor
    const GradI ix = __builtin_convertvector(fl, GradI);
    const GradV fx = x - fl;
    // The four neighbours (00, 10, 01, 11) as 32-bit pixels, 0 outside.
    uint32_t p[4][GRAD_LANES];
    for (int j = 0; j < GRAD_LANES; ++j)
      for (int k = 0; k < 4; ++k) {
        const int64_t cx = int64_t(ix[j]) + (k & 1);
        const uint8_t* row = rows[k >> 1];
        p[k][j] = 0;
        if (row && cx >= 0 && cx < bm->width) std::memcpy(&p[k][j], row + cx * bm->pixelStep, 4);
      }
    const GradV w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = 1.0 - w11 - w10 - w01;
    const GradV a00 = w00 * GradUnits(p[0], 0), a10 = w10 * GradUnits(p[1], 0), a01 = w01 * GradUnits(p[2], 0),
                a11 = w11 * GradUnits(p[3], 0);
    const GradV A = a00 + a10 + a01 + a11;
    const GradL corner = (fx < 0.001) & (fy < 0.001 ? GradL{} - 1 : GradL{});
    const GradL none = A == 0.0;
    GradV c[4];
    for (int ch = 0; ch < 3; ++ch) {
      const int shift = 8 * (ch + 1);
      const GradV u00 = GradUnits(p[0], shift);
      const GradV v = (a00 * u00 + a10 * GradUnits(p[1], shift) + a01 * GradUnits(p[2], shift) +
                       a11 * GradUnits(p[3], shift)) /
                      A;
      c[ch] = corner ? u00 : none ? GradSplat(0.0) : v;
    }
    c[3] = corner ? GradUnits(p[0], 0) : none ? GradSplat(0.0) : A;
    // Lanes to pixels: a 4 x 4 transpose.
    const GradV t0 = __builtin_shufflevector(c[0], c[1], 0, 4, 2, 6), t1 = __builtin_shufflevector(c[0], c[1], 1, 5, 3, 7),
                t2 = __builtin_shufflevector(c[2], c[3], 0, 4, 2, 6), t3 = __builtin_shufflevector(c[2], c[3], 1, 5, 3, 7);
    const GradV pixel[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                            __builtin_shufflevector(t0, t2, 2, 3, 6, 7), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
    for (int j = 0; j < n; ++j) std::memcpy(out + 4 * (i + j), &pixel[j], sizeof(GradV));
  }
}

#define COLOR_ROWS_BODY \
  { GradLinearRow, GradPixelsOf, GradRadialRow, GradCheckedRow<GradAngularGroup>, GradCheckedRow<GradSpiralGroup>, GradCloneSampleRow }
