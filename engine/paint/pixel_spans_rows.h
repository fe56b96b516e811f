// The row paths of pixel_spans.h as one body that each instruction-set file
// compiles for its own target. Included inside an anonymous namespace, after
// pixel_spans.h, so each file's copies stay its own.
//
// Lanes hold four pixels. Every lane does the slot form's operations on the
// same operands in the same order (the build keeps multiplies and adds
// apart), so it rounds exactly as the scalar code does.

typedef double SpanV4 __attribute__((vector_size(32)));
typedef int32_t SpanI4 __attribute__((vector_size(16)));
typedef uint32_t SpanU4 __attribute__((vector_size(16)));

enum { SPANOP_PAINT = 0, SPANOP_MULTIPLY = 1, SPANOP_SCREEN = 2 };

inline SpanV4 SpanSplat(double v) { return SpanV4{v, v, v, v}; }

// ScaledToByte on four lanes: trunc(s + 0.5), NaN and values up to 0 giving
// 0, values from 255 up giving 255.
inline SpanI4 SpanScaledBytes(const SpanV4& s) {
  const SpanV4 zero = SpanSplat(0.0), top = SpanSplat(255.0);
  SpanV4 t = s + SpanSplat(0.5);
  t = t > zero ? t : zero;
  t = t >= top ? top : t;
  return __builtin_convertvector(t, SpanI4);
}

// Pixels i .. i + n - 1 (n at most 4) of a span through the double formulas.
template <int Op, int Set, int Source, bool Masked>
inline void SpanGroup(const SpanArgs& a, int i, int n, const uint8_t* beforeRow, uint8_t* workRow,
                      bool fullIsConstant, uint32_t fullPixel) {
  const PixelTarget& t = *a.target;
  const double* unit = kByteUnits.v;
  const int bStep = t.before->pixelStep, wStep = t.work->pixelStep;
  const SpanV4 one = SpanSplat(1.0), zero = SpanSplat(0.0);
  const SpanV4 opacity = SpanSplat(t.opacity);
  if (Source == SPAN_LAYER || Source == SPAN_COVERAGE) {
    // Pixels of no coverage are never plotted: skip groups of them whole.
    const int at = Source == SPAN_LAYER ? PX_A : 0;
    bool any = false;
    for (int j = 0; j < n; ++j) any |= a.src[ptrdiff_t(i + j) * a.srcStep + at] != 0;
    if (!any) return;
  } else if (Source == SPAN_COLORS) {
    // Coverage 0 gives weight 0 (or NaN) whatever the opacity: nothing written.
    bool any = false;
    for (int j = 0; j < n; ++j) any |= a.colors[4 * ptrdiff_t(i + j) + 3] != 0.0;
    if (!any) return;
  }
  if (Source == SPAN_COVERAGE && fullIsConstant && n == 4 && a.src[ptrdiff_t(i) * a.srcStep] == 255 &&
      a.src[ptrdiff_t(i + 1) * a.srcStep] == 255 && a.src[ptrdiff_t(i + 2) * a.srcStep] == 255 &&
      a.src[ptrdiff_t(i + 3) * a.srcStep] == 255) {
    for (int j = 0; j < 4; ++j) std::memcpy(workRow + ptrdiff_t(i + j) * wStep, &fullPixel, 4);
    return;
  }
  // Pixels as 32-bit values: byte A lowest, then R, G, B (memory order).
  uint32_t bpx[4], spx[4] = {0, 0, 0, 0}, old[4];
  uint8_t covByte[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    const int k = j < n ? i + j : i;  // spare lanes repeat a real pixel and are never changed
    std::memcpy(&bpx[j], beforeRow + ptrdiff_t(k) * bStep, 4);
    std::memcpy(&old[j], workRow + ptrdiff_t(k) * wStep, 4);
    if (Source == SPAN_LAYER) std::memcpy(&spx[j], a.src + ptrdiff_t(k) * a.srcStep, 4);
    if (Source == SPAN_COVERAGE) covByte[j] = a.src[ptrdiff_t(k) * a.srcStep];
  }
#define SPAN_UNITS(v, shift) \
  SpanV4 { unit[(v[0] >> (shift)) & 255], unit[(v[1] >> (shift)) & 255], unit[(v[2] >> (shift)) & 255], unit[(v[3] >> (shift)) & 255] }
  const SpanV4 ab = SPAN_UNITS(bpx, 0);
  const SpanV4 ub[3] = {SPAN_UNITS(bpx, 8), SPAN_UNITS(bpx, 16), SPAN_UNITS(bpx, 24)};
  SpanV4 cov = SpanSplat(a.coverage), col[3] = {SpanSplat(a.red), SpanSplat(a.green), SpanSplat(a.blue)};
  SpanV4 mask = one;
  if (Source == SPAN_LAYER) {
    cov = SPAN_UNITS(spx, 0);
    col[0] = SPAN_UNITS(spx, 8);
    col[1] = SPAN_UNITS(spx, 16);
    col[2] = SPAN_UNITS(spx, 24);
  } else if (Source == SPAN_COVERAGE) {
    cov = SPAN_UNITS(covByte, 0);
  } else if (Source == SPAN_COLORS) {
    // Pixels to lanes: a 4 x 4 transpose.
    SpanV4 px[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&px[j], a.colors + 4 * ptrdiff_t(j < n ? i + j : i), sizeof(SpanV4));
    const SpanV4 t0 = __builtin_shufflevector(px[0], px[1], 0, 4, 2, 6),
                 t1 = __builtin_shufflevector(px[0], px[1], 1, 5, 3, 7),
                 t2 = __builtin_shufflevector(px[2], px[3], 0, 4, 2, 6),
                 t3 = __builtin_shufflevector(px[2], px[3], 1, 5, 3, 7);
    col[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    col[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    col[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    cov = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }
#undef SPAN_UNITS
  if (Masked)
    for (int j = 0; j < 4; ++j) mask[j] = unit[Mask_ValueOf(t.mask, a.x + (j < n ? i + j : i), a.y)];
  // PixelWeight: coverage x opacity (x mask), nothing written unless above
  // 0, at most 1.
  SpanV4 w = cov * opacity;
  if (Masked) w = w * mask;
  w = w > zero ? w : zero;
  w = w > one ? one : w;

  SpanI4 bytes[3], alphaBytes = SpanI4{0, 0, 0, 0};
  if (Set == 1) {
    // RGB mix: byte(w x C + (1 - w) x C_before); Multiply and Screen read
    // alpha as 1 in this set.
    for (int c = 0; c < 3; ++c) {
      SpanV4 out = col[c];
      if (Op == SPANOP_MULTIPLY) out = col[c] * ub[c];
      if (Op == SPANOP_SCREEN) out = col[c] + (one - col[c]) * ub[c];
      bytes[c] = SpanScaledBytes((w * out + (one - w) * ub[c]) * SpanSplat(255.0));
    }
  } else {
    const SpanV4 a1 = ab * (one - w);
    const SpanV4 alpha = w + a1;
    const SpanV4 k = SpanSplat(255.0) / alpha;
    for (int c = 0; c < 3; ++c) {
      SpanV4 out = col[c];
      if (Op == SPANOP_MULTIPLY) out = ab > zero ? col[c] * ub[c] : col[c];
      if (Op == SPANOP_SCREEN) out = col[c] + (one - col[c]) * ub[c];
      bytes[c] = SpanScaledBytes(k * (w * out + a1 * ub[c]));
    }
    if (Op == SPANOP_PAINT) alphaBytes = SpanScaledBytes(alpha * SpanSplat(255.0));
  }
  // Whole pixels put together, then kept only where something is written.
  const SpanU4 oldV = SpanU4{old[0], old[1], old[2], old[3]};
  const SpanU4 beforeV = SpanU4{bpx[0], bpx[1], bpx[2], bpx[3]};
  SpanU4 low;
  if (Set == 1)
    low = oldV & 255u;  // RGB mix keeps the work alpha
  else if (Op == SPANOP_PAINT)
    low = __builtin_convertvector(alphaBytes, SpanU4);
  else
    low = beforeV & 255u;  // the colour writer keeps the before alpha
  const SpanU4 made = low | __builtin_convertvector(bytes[0], SpanU4) << 8 |
                      __builtin_convertvector(bytes[1], SpanU4) << 16 | __builtin_convertvector(bytes[2], SpanU4) << 24;
  SpanU4 keep = __builtin_convertvector(__builtin_convertvector(w > zero, SpanI4), SpanU4);
  if (Set == 0 && Op != SPANOP_PAINT) keep &= (SpanU4)((beforeV & 255u) != 0u);  // transparent pixels stay
  const SpanU4 result = (made & keep) | (oldV & ~keep);
  for (int j = 0; j < n; ++j) {
    const uint32_t v = result[j];
    std::memcpy(workRow + ptrdiff_t(i + j) * wStep, &v, 4);
  }
}

// Layer composites at opacity 1 in exact integers.
//
// With every input a byte (layer L, before B, mask m; S = 255 x 255) the
// weight is w = W / S with W = L_a x m, and each channel the double formula
// computes is the rational N / D:
//   RGBA: D = 255 W + B_a (S - W),  N = W X + B_a B_c (S - W)
//   RGB:  the same with B_a = 255 (D = 255 S)
// where X / S is the mode's colour: Paint 255 L_c, Multiply L_c B_c, Screen
// 255 L_c + (255 - L_c) B_c. The byte is floor(N / D + 1/2). Unless N / D + 1/2
// is a whole number it lies at least 1 / (2 D) >= 3e-8 from one, far beyond
// the few units in the last place the double operations can stray, so both
// forms give the same byte. The integers here are exact in doubles (below
// 2^35); the candidate byte r is checked against 0 < 2N + D - 2Dr < 2D, which
// holds for the right byte only and fails on ties; a group with a tie, or a
// lane whose candidate fails, goes through the double formulas. The alpha of
// Paint, floor(D / S + 1/2), never ties (S is odd).
template <int Op, int Set, bool Masked>
inline bool SpanLayerExactGroup(const SpanArgs& a, int i, const uint8_t* beforeRow, uint8_t* workRow,
                                const uint8_t* maskRow) {
  SpanU4 l, b, o;
  std::memcpy(&l, a.src + 4 * ptrdiff_t(i), 16);
  std::memcpy(&b, beforeRow + 4 * ptrdiff_t(i), 16);
  SpanU4 wi = (l & 255u) * 255u;
  if (Masked) {
    uint32_t m4;
    std::memcpy(&m4, maskRow + i, 4);
    wi = (l & 255u) * SpanU4{m4 & 255u, (m4 >> 8) & 255u, (m4 >> 16) & 255u, m4 >> 24};
  }
  SpanU4 keep = (SpanU4)(wi != 0u);
  if (Set == 0 && Op != SPANOP_PAINT) keep &= (SpanU4)((b & 255u) != 0u);  // transparent pixels stay
  if (!(keep[0] | keep[1] | keep[2] | keep[3])) return true;
  std::memcpy(&o, workRow + 4 * ptrdiff_t(i), 16);

  const SpanV4 S = SpanSplat(65025.0), C255 = SpanSplat(255.0);
  const SpanV4 W = __builtin_convertvector((SpanI4)wi, SpanV4);
  const SpanV4 sw = S - W;
  const SpanV4 ba = Set == 1 ? C255 : __builtin_convertvector((SpanI4)(b & 255u), SpanV4);
  // Lanes that are not kept may have D = 0: they divide by 1 instead and are
  // never written or checked.
  SpanV4 D = C255 * W + ba * sw;
  D = D > SpanSplat(0.0) ? D : SpanSplat(1.0);
  const SpanV4 twoD = D + D;
  const SpanV4 rD = SpanSplat(1.0) / D;
  SpanI4 bad = SpanI4{0, 0, 0, 0};
  SpanU4 made;
  if (Set == 1)
    made = o & 255u;  // RGB keeps the work alpha
  else if (Op == SPANOP_PAINT) {
    const SpanV4 S2 = S + S;
    const SpanI4 ra = __builtin_convertvector(D * SpanSplat(1.0 / 65025.0) + SpanSplat(0.5), SpanI4);
    const SpanV4 ta = (D + D + S) - __builtin_convertvector(ra, SpanV4) * S2;
    bad |= __builtin_convertvector(ta <= SpanSplat(0.0), SpanI4) | __builtin_convertvector(ta >= S2, SpanI4);
    made = (SpanU4)ra;
  } else {
    made = b & 255u;  // the colour writer keeps the before alpha
  }
  for (int c = 1; c < 4; ++c) {
    const SpanV4 lc = __builtin_convertvector((SpanI4)((l >> (8 * c)) & 255u), SpanV4);
    const SpanV4 bc = __builtin_convertvector((SpanI4)((b >> (8 * c)) & 255u), SpanV4);
    SpanV4 X;
    if (Op == SPANOP_PAINT) X = C255 * lc;
    if (Op == SPANOP_MULTIPLY) X = lc * bc;
    if (Op == SPANOP_SCREEN) X = C255 * lc + (C255 - lc) * bc;
    const SpanV4 N = W * X + ba * bc * sw;
    const SpanI4 r = __builtin_convertvector(N * rD + SpanSplat(0.5), SpanI4);
    const SpanV4 tr = (N + N + D) - __builtin_convertvector(r, SpanV4) * twoD;
    bad |= __builtin_convertvector(tr <= SpanSplat(0.0), SpanI4) | __builtin_convertvector(tr >= twoD, SpanI4);
    made |= (SpanU4)r << (8 * c);
  }
  bad &= (SpanI4)keep;
  if (bad[0] | bad[1] | bad[2] | bad[3]) return false;
  const SpanU4 result = (made & keep) | (o & ~keep);
  std::memcpy(workRow + 4 * ptrdiff_t(i), &result, 16);
  return true;
}

typedef int32_t SpanI8 __attribute__((vector_size(32)));
typedef float SpanF8 __attribute__((vector_size(32)));

inline bool SpanAnyLane(const SpanI8& v) {
  uint64_t q[4];
  std::memcpy(q, &v, 32);
  return (q[0] | q[1] | q[2] | q[3]) != 0;
}

// Unmasked layer composites at opacity 1, eight pixels in 32-bit integers.
// Without a mask W = 255 L_a, so N and D above share the factor 255:
//   D = 255 L_a + P,  N = L_a X / 255 + P B_c,  P = B_a (255 - L_a)
// (X / 255 is 255 L_c, L_c B_c / 255 x 255 ... written below per mode), with
// N <= 255 D < 2^24. The byte is floor((2N + D) / 2D): a float quotient
// within 1e-4 of it gives the candidate, the exact remainder moves it by at
// most one and tells ties (remainder 0) apart, which go through the double
// formulas. Paint's alpha is floor((2D + 255) / 510), never a tie.
template <int Op, int Set>
inline bool SpanLayerIntGroup(const SpanArgs& a, int i, const uint8_t* beforeRow, uint8_t* workRow) {
  SpanI8 l, b, o;
  std::memcpy(&l, a.src + 4 * ptrdiff_t(i), 32);
  const SpanI8 la = l & 255;
  SpanI8 keep = la != 0;
  if (!SpanAnyLane(keep)) return true;
  if (Op == SPANOP_PAINT && Set == 0 && !SpanAnyLane(la != 255)) {
    std::memcpy(workRow + 4 * ptrdiff_t(i), &l, 32);  // opaque over anything: the layer pixel itself
    return true;
  }
  std::memcpy(&b, beforeRow + 4 * ptrdiff_t(i), 32);
  if (Set == 0 && Op != SPANOP_PAINT) {
    keep &= (b & 255) != 0;  // transparent pixels stay
    if (!SpanAnyLane(keep)) return true;
  }
  // The work pixels matter only where something is kept of them.
  if (Set == 1 || SpanAnyLane(~keep))
    std::memcpy(&o, workRow + 4 * ptrdiff_t(i), 32);
  else
    o = SpanI8{};
  const SpanI8 ba = Set == 1 ? SpanI8{} + 255 : b & 255;
  const SpanI8 P = ba * (255 - la);
  SpanI8 D = 255 * la + P;
  D = D > 0 ? D : SpanI8{} + 1;  // D = 0 only in lanes that are not kept
  const SpanI8 twoD = D + D;
  const SpanF8 rcp = 1.0f / __builtin_convertvector(twoD, SpanF8);
  SpanI8 bad = {};
  SpanI8 made;
  if (Set == 1) {
    made = o & 255;  // RGB keeps the work alpha
  } else if (Op == SPANOP_PAINT) {
    const SpanI8 na = twoD + 255;
    SpanI8 qa = __builtin_convertvector(__builtin_convertvector(na, SpanF8) * (1.0f / 510.0f), SpanI8);
    const SpanI8 ra = na - qa * 510;
    qa -= ra >= 510;
    qa += ra < 0;
    made = qa;
  } else {
    made = b & 255;  // the colour writer keeps the before alpha
  }
  for (int c = 1; c < 4; ++c) {
    const SpanI8 lc = (l >> (8 * c)) & 255, bc = (b >> (8 * c)) & 255;
    SpanI8 N;
    if (Op == SPANOP_PAINT) N = la * (lc * 255) + P * bc;
    if (Op == SPANOP_MULTIPLY) N = (la * lc + P) * bc;
    if (Op == SPANOP_SCREEN) N = la * (lc * 255 + (255 - lc) * bc) + P * bc;
    const SpanI8 n = N + N + D;
    SpanI8 q = __builtin_convertvector(__builtin_convertvector(n, SpanF8) * rcp, SpanI8);
    const SpanI8 rem = n - q * twoD;
    bad |= (rem == 0) | (rem == twoD) | (rem == -twoD);
    q -= rem >= twoD;
    q += rem < 0;
    made |= q << (8 * c);
  }
  if (SpanAnyLane(bad & keep)) return false;
  const SpanI8 result = (made & keep) | (o & ~keep);
  std::memcpy(workRow + 4 * ptrdiff_t(i), &result, 32);
  return true;
}

template <int Op, int Set, int Source, bool Masked>
void SpanRow(const SpanArgs& a) {
  const PixelTarget& t = *a.target;
  const double* unit = kByteUnits.v;
  const int bStep = t.before->pixelStep, wStep = t.work->pixelStep;
  const uint8_t* beforeRow = PixelAt(t.before, a.x, a.y);
  uint8_t* workRow = ZevPixel(t.work, a.x, a.y);

  if (Source == SPAN_LAYER && t.opacity == 1.0 && bStep == 4 && wStep == 4 && a.srcStep == 4) {
    const uint8_t* maskRow = nullptr;
    if (Masked) {
      const SelectionMask* m = t.mask;
      const ZevBitmap* mb = m->bitmap;
      // Rows of mask bytes wholly inside the mask only; else the double form.
      if (mb && mb->pixelStep == 1 && a.y < m->height && a.y < mb->height && a.x + a.count <= m->width &&
          a.x + a.count <= mb->width)
        maskRow = ZevPixel(mb, a.x, a.y);
    }
    if (!Masked || maskRow) {
      int i = 0;
      if (!Masked)
        for (; i + 8 <= a.count; i += 8)
          if (!SpanLayerIntGroup<Op, Set>(a, i, beforeRow, workRow)) {
            SpanGroup<Op, Set, Source, Masked>(a, i, 4, beforeRow, workRow, false, 0);
            SpanGroup<Op, Set, Source, Masked>(a, i + 4, 4, beforeRow, workRow, false, 0);
          }
      for (; i + 4 <= a.count; i += 4)
        if (!SpanLayerExactGroup<Op, Set, Masked>(a, i, beforeRow, workRow, maskRow))
          SpanGroup<Op, Set, Source, Masked>(a, i, 4, beforeRow, workRow, false, 0);
      if (i < a.count) SpanGroup<Op, Set, Source, Masked>(a, i, a.count - i, beforeRow, workRow, false, 0);
      return;
    }
  }

  // At full weight "over" gives the same pixel whatever lies below: the
  // before alpha is multiplied by 1 - w = 0 and its colour by that 0. Paint
  // fills such stretches with that one pixel.
  bool fullIsConstant = false;
  uint32_t fullPixel = 0;
  if ((Source == SPAN_SOLID || Source == SPAN_COVERAGE) && Op == SPANOP_PAINT && Set == 0 && !Masked) {
    double w = (Source == SPAN_SOLID ? a.coverage : unit[255]) * t.opacity;
    if (w > 1.0) w = 1.0;
    if (w == 1.0) {
      const double alpha = w + 0.0 * (1.0 - w);
      uint8_t px[4];
      px[PX_R] = ScaledToByte(255.0 / alpha * (w * a.red + 0.0 * unit[0]));
      px[PX_G] = ScaledToByte(255.0 / alpha * (w * a.green + 0.0 * unit[0]));
      px[PX_B] = ScaledToByte(255.0 / alpha * (w * a.blue + 0.0 * unit[0]));
      px[PX_A] = UnitToByte(alpha);
      std::memcpy(&fullPixel, px, 4);
      fullIsConstant = true;
    }
  }
  if (Source == SPAN_SOLID && fullIsConstant && wStep == 4) {
    uint32_t* d = reinterpret_cast<uint32_t*>(workRow);
    if ((reinterpret_cast<uintptr_t>(d) & 3) == 0) {
      for (int i = 0; i < a.count; ++i) d[i] = fullPixel;
    } else {
      for (int i = 0; i < a.count; ++i) std::memcpy(workRow + 4 * size_t(i), &fullPixel, 4);
    }
    return;
  }
  for (int i = 0; i < a.count; i += 4)
    SpanGroup<Op, Set, Source, Masked>(a, i, a.count - i < 4 ? a.count - i : 4, beforeRow, workRow, fullIsConstant,
                                      fullPixel);
}

#define SPAN_SETS(Source, Op) \
  { {SpanRow<Op, 0, Source, false>, SpanRow<Op, 0, Source, true>}, {SpanRow<Op, 1, Source, false>, SpanRow<Op, 1, Source, true>} }
#define SPAN_OPS(Source) \
  { SPAN_SETS(Source, SPANOP_PAINT), SPAN_SETS(Source, SPANOP_MULTIPLY), SPAN_SETS(Source, SPANOP_SCREEN) }
#define SPAN_TABLE_BODY { SPAN_OPS(SPAN_LAYER), SPAN_OPS(SPAN_SOLID), SPAN_OPS(SPAN_COVERAGE), SPAN_OPS(SPAN_COLORS) }
