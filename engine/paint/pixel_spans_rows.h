// The row paths of pixel_spans.h as one body that each instruction-set file
// compiles for its own target. Included inside an anonymous namespace, after
// pixel_spans.h, so each file's copies stay its own, and after the file's
// helpers for its vectors: SPAN_FLOAT_LANES (8, or 16 where a vector holds
// sixteen floats), SpanIL (that many int32_t lanes), SpanLaneBits (the
// lanes of a comparison result as bits, lane j in bit j; not needed with
// SPAN_COMPARE_BITS, below), SpanBytePlane<C> (byte C of each lane, the
// other bytes 0) and SpanLowByteTo<C> (the low byte of each lane moved to
// byte C, the others 0);
// optionally SpanKeepWorst (below, with SPAN_KEEP_WORST defined), the
// comparisons as lane bits (below, with SPAN_COMPARE_BITS defined),
// SpanByteLanes (with SPAN_BYTE_LANES defined), SpanCopyShort (with
// SPAN_COPY_SHORT defined: n bytes, n at most 64) and SpanLoadPart (with
// SPAN_LOAD_PART defined).
//
// The double forms (SpanGroup) hold four pixels to a vector: every lane does
// the slot form's operations on the same operands in the same order (the
// build keeps multiplies and adds apart), so it rounds exactly as the scalar
// code does. The float groups hold SPAN_FLOAT_LANES: they compute each byte's exact
// value to a known bound and keep the byte only where that value lies far
// enough from a half that the double formula cannot round it otherwise;
// the rest of their pixels go through the double forms.

// The float groups and their helpers are always inlined: their vectors
// then stay in registers.
#define SPAN_INLINE inline __attribute__((always_inline))
// The same for the lambdas that hand a row's groups to SpanFloatRow.
#define SPAN_INLINE_LAMBDA __attribute__((always_inline))

typedef double SpanV4 __attribute__((vector_size(32)));
typedef int32_t SpanI4 __attribute__((vector_size(16)));
typedef uint32_t SpanU4 __attribute__((vector_size(16)));

enum { SPANOP_PAINT = 0, SPANOP_MULTIPLY = 1, SPANOP_SCREEN = 2 };

inline SpanV4 SpanSplat(double v) { return SpanV4{v, v, v, v}; }

// Four doubles from memory straight into a vector.
SPAN_INLINE SpanV4 SpanLoad(const double* p) {
  typedef double Unaligned __attribute__((vector_size(32), aligned(8)));
  return *reinterpret_cast<const Unaligned*>(p);
}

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

// SPAN_FLOAT_LANES float lanes (8 or 16, as the including file's vectors
// hold), and as many 32-bit integers (SpanIL, defined by that file) and
// bytes.
enum { SPAN_FL = SPAN_FLOAT_LANES, SPAN_FL_BYTES = 4 * SPAN_FLOAT_LANES };
typedef float SpanFL __attribute__((vector_size(SPAN_FL_BYTES)));
typedef uint8_t SpanBL __attribute__((vector_size(SPAN_FL)));

SPAN_INLINE SpanFL SpanSplatF(float v) { return SpanFL{} + v; }

// SPAN_FL / 4 groups of four doubles as floats, each rounded to the
// nearest.
SPAN_INLINE SpanFL SpanFloats(const SpanV4* v) {
  typedef float F4 __attribute__((vector_size(16)));
  typedef float F8 __attribute__((vector_size(32)));
  const F8 lo = __builtin_shufflevector(__builtin_convertvector(v[0], F4), __builtin_convertvector(v[1], F4), 0, 1,
                                        2, 3, 4, 5, 6, 7);
#if SPAN_FLOAT_LANES == 16
  const F8 hi = __builtin_shufflevector(__builtin_convertvector(v[2], F4), __builtin_convertvector(v[3], F4), 0, 1,
                                        2, 3, 4, 5, 6, 7);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#else
  return lo;
#endif
}

#if !defined(SPAN_BYTE_LANES)
// The bytes at p as lanes.
SPAN_INLINE SpanIL SpanByteLanes(const uint8_t* p) {
  SpanBL v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, SpanIL);
}
#endif

enum { SPAN_ALL_LANES = (1 << SPAN_FL) - 1 };

#if !defined(SPAN_COMPARE_BITS)
// Comparisons as lane bits (lane j in bit j), and the lanes of a where bit
// j of bits is set, else of b. (A file whose processor compares straight
// into bits defines SPAN_COMPARE_BITS and gives these itself.)
SPAN_INLINE int SpanEqualBits(const SpanIL& a, const SpanIL& b) { return SpanLaneBits(a == b); }
SPAN_INLINE int SpanAboveBits(const SpanFL& a, const SpanFL& b) { return SpanLaneBits(a > b); }
SPAN_INLINE int SpanAtLeastBits(const SpanFL& a, const SpanFL& b) { return SpanLaneBits(a >= b); }
SPAN_INLINE SpanIL SpanSelectBits(int bits, const SpanIL& a, const SpanIL& b) {
#if SPAN_FLOAT_LANES == 16
  const SpanIL bit = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
#else
  const SpanIL bit = {1, 2, 4, 8, 16, 32, 64, 128};
#endif
  return ((SpanIL{} + bits) & bit) != 0 ? a : b;
}
#endif

// Byte C of the words as the floats 2^23 + byte: the byte set into the
// low bits of 2^23's pattern.
template <int C>
SPAN_INLINE SpanFL SpanByteFloats(const SpanIL& words) {
  return (SpanFL)(SpanBytePlane<C>(words) | 0x4B000000);
}

// base + k for the whole number k nearest q, where base is 2^23 + a byte:
// the float sum rounds to a whole number, whose low eight bits are the byte
// base + k when that lies in 0 .. 255. *worst keeps the largest |q - k|,
// which is exact (or, where the file gives SpanKeepWorst, that takes
// |q - k| itself).
SPAN_INLINE SpanIL SpanRounded(const SpanFL& q, const SpanFL& base, SpanFL* worst) {
  const SpanFL z = q + base;
#if defined(SPAN_KEEP_WORST)
  SpanKeepWorst(q, worst);
#else
  const SpanFL off = q - (z - base);
  const SpanFL size = (SpanFL)((SpanIL)off & 0x7FFFFFFF);
  *worst = size > *worst ? size : *worst;
#endif
  return (SpanIL)z;
}

// Stores SPAN_FL composites from their terms in float lanes: each channel is
// the before byte B_c plus t, which q[c] approximates (t_a and qa for
// Paint's alpha, over the before alpha). SpanRounded takes the whole number
// k nearest each q and the exact q - k; where |q - k| < 1/2 - edge and q is
// within edge - 1e-12 of t, t lies strictly within 1/2 of k, and so does
// the double formula's value, within 1e-12 of B_c + t: both give the byte
// B_c + k. Kept lanes nearer a half, and those set in bad, are left for the
// double formula: they are returned as bits (lane j: bit j) and keep their
// work pixel. Skipped lanes keep it too. Pixels are words: byte A lowest,
// then R, G, B; skip and bad are lane bits.
template <int Op, int Set>
SPAN_INLINE int SpanStoreRounded(const SpanFL q[3], const SpanFL& qa, bool checkAlpha, const SpanIL& b, uint8_t* work,
                            int skip, int bad, float edge) {
  SpanIL o = {};
  if (Set == 1) std::memcpy(&o, work, sizeof o);
  const SpanFL two23 = SpanSplatF(8388608.0f);
  SpanFL worst = {};
  SpanIL made;
  if (Set == 1) {
    made = o & 255;  // RGB keeps the work alpha
  } else if (Op == SPANOP_PAINT) {
    SpanFL unchecked = {};
    const SpanFL base = __builtin_convertvector(b & 255, SpanFL) + two23;
    made = SpanBytePlane<0>(SpanRounded(qa, base, checkAlpha ? &worst : &unchecked));
  } else {
    made = b & 255;  // the colour writer keeps the before alpha
  }
  const SpanFL bm[3] = {SpanByteFloats<1>(b), SpanByteFloats<2>(b), SpanByteFloats<3>(b)};
  SpanIL z[3];
  for (int c = 0; c < 3; ++c) z[c] = SpanRounded(q[c], bm[c], &worst);
  made |= SpanLowByteTo<1>(z[0]) | SpanLowByteTo<2>(z[1]) | z[2] << 24;
  const int left = (bad | SpanAtLeastBits(worst, SpanSplatF(0.5f - edge))) & ~skip;
  if (!(skip | left)) {
    std::memcpy(work, &made, sizeof made);
    return 0;
  }
  // The work pixels stay where nothing, or not yet, is written.
  if (Set == 0) std::memcpy(&o, work, sizeof o);
  const SpanIL result = SpanSelectBits(skip | left, o, made);
  std::memcpy(work, &result, sizeof result);
  return left;
}

// The before bytes of channel c as floats.
template <int C>
SPAN_INLINE SpanFL SpanByteUnits(const SpanIL& words) {
  return SpanByteFloats<C>(words) - SpanSplatF(8388608.0f);
}

// The colour terms q = g E of layer pixels l over before pixels b, from the
// bytes as floats 2^23 + byte, whose differences are exact: E = L_c - B_c
// (Paint), B_c (L_c - 255) x unit (Multiply), L_c (255 - B_c) x unit (Screen).
template <int Op>
SPAN_INLINE void SpanLayerTerms(const SpanIL& l, const SpanIL& b, const SpanFL& g, float unit, SpanFL q[3]) {
  const SpanFL two23 = SpanSplatF(8388608.0f), top = SpanSplatF(8388608.0f + 255.0f);
  const SpanFL lm[3] = {SpanByteFloats<1>(l), SpanByteFloats<2>(l), SpanByteFloats<3>(l)};
  const SpanFL bm[3] = {SpanByteFloats<1>(b), SpanByteFloats<2>(b), SpanByteFloats<3>(b)};
  for (int c = 0; c < 3; ++c) {
    if (Op == SPANOP_PAINT) q[c] = g * (lm[c] - bm[c]);
    if (Op == SPANOP_MULTIPLY) q[c] = g * ((bm[c] - two23) * (lm[c] - top) * unit);
    if (Op == SPANOP_SCREEN) q[c] = g * ((lm[c] - two23) * (top - bm[c]) * unit);
  }
}

// Layer composites at opacity 1, SPAN_FL pixels in float lanes.
//
// With every input a byte (layer L, before B, mask m; S = 255 x 255) the
// weight is w = W / S with W = L_a m (m = 255 without a mask), and each
// channel the double formula computes is B_c + t for the rational
//   t = A E / D,  D = 255 W + B_a (S - W)  (RGB: B_a = 255, D = 255 S)
// Paint: A = 255 W, E = L_c - B_c; Multiply: A = W, E = B_c (L_c - 255);
// Screen: A = W, E = L_c (255 - B_c). Paint's alpha is B_a + t_a with
// t_a = W (255 - B_a) / S. Every such integer is below 2^24 and so exact in
// a float; q = (A / D) E in two float operations is t to within
// |t| 2^-23 <= 3.1e-5 (and qa = W (255 - B_a) x (1 / S) the same to t_a),
// well inside the edge of 2^-14. Without a mask t_a = L_a (255 - B_a) / 255
// lies at least 1 / 510 from every half, so its byte needs no check.
// Whether the layer group copies pixels of layer alphas la: all opaque,
// Paint over RGBA, unmasked (at opacity 1).
template <int Op, int Set, bool Masked>
SPAN_INLINE bool SpanCopiesLayer(const SpanIL& la) {
  return Op == SPANOP_PAINT && Set == 0 && !Masked && SpanEqualBits(la, SpanIL{} + 255) == SPAN_ALL_LANES;
}

template <int Op, int Set, bool Masked>
SPAN_INLINE int SpanLayerFloatGroup(const uint8_t* src, const uint8_t* before, uint8_t* work, const uint8_t* mask) {
  SpanIL l, b;
  std::memcpy(&l, src, sizeof l);
  const SpanIL la = l & 255;
  int skip = SpanEqualBits(la, SpanIL{});  // lanes nothing is written to
  SpanFL W;
  if (Masked) {
    const SpanIL m = SpanByteLanes(mask);
    skip |= SpanEqualBits(m, SpanIL{});
    W = __builtin_convertvector(la, SpanFL) * __builtin_convertvector(m, SpanFL);
  } else {
    W = __builtin_convertvector(la, SpanFL) * 255.0f;
  }
  if (skip == SPAN_ALL_LANES) return 0;
  if (SpanCopiesLayer<Op, Set, Masked>(la)) {
    std::memcpy(work, &l, sizeof l);  // opaque over anything: the layer pixel itself
    return 0;
  }
  std::memcpy(&b, before, sizeof b);
  if (Set == 0 && Op != SPANOP_PAINT) {
    skip |= SpanEqualBits(b & 255, SpanIL{});  // transparent pixels stay
    if (skip == SPAN_ALL_LANES) return 0;
  }
  const SpanFL ba = Set == 1 ? SpanSplatF(255.0f) : __builtin_convertvector(b & 255, SpanFL);
  // D = S B_a + W (255 - B_a) = 255 W + B_a (S - W), both terms and their
  // sum exact; D = 0 only in skipped lanes, whose quotients (not numbers)
  // are dropped.
  const SpanFL wb = W * (255.0f - ba);
  const SpanFL D = 65025.0f * ba + wb;
  const SpanFL g = (Op == SPANOP_PAINT ? 255.0f * W : W) / D;
  SpanFL q[3];
  SpanLayerTerms<Op>(l, b, g, 1.0f, q);
  const SpanFL qa = wb * (1.0f / 65025.0f);
  return SpanStoreRounded<Op, Set>(q, qa, Masked, b, work, skip, 0, 1.0f / 16384.0f);
}

// The weight term g of the composites: 255 w / (255 w + B_a (1 - w)) over
// the before alpha (RGBA), w itself for RGB. Lanes of weight 0 may divide
// 0 by 0; they are skipped.
template <int Set>
SPAN_INLINE SpanFL SpanWeightTerm(const SpanFL& w, const SpanIL& b) {
  if (Set == 1) return w;
  const SpanFL n = 255.0f * w;
  return n / (n + __builtin_convertvector(b & 255, SpanFL) * (1.0f - w));
}

// The weights of lanes of bytes k (a layer's alpha, or coverage) at
// perByte each: w = k x perByte (x m where masked), held to 1, in *w; the
// before pixels in *b; the lanes nothing is written to in *skip (byte or
// mask 0; transparent before pixels where Multiply and Screen keep them).
// False when that is every lane.
template <int Op, int Set, bool Masked>
SPAN_INLINE bool SpanByteWeights(const SpanIL& k, float perByte, const uint8_t* before, const uint8_t* mask,
                                 SpanFL* w, SpanIL* b, int* skip) {
  *skip = SpanEqualBits(k, SpanIL{});
  *w = __builtin_convertvector(k, SpanFL) * perByte;
  if (Masked) {
    const SpanIL m = SpanByteLanes(mask);
    *skip |= SpanEqualBits(m, SpanIL{});
    *w = *w * __builtin_convertvector(m, SpanFL);
  }
  if (*skip == SPAN_ALL_LANES) return false;
  *w = *w < 1.0f ? *w : SpanSplatF(1.0f);
  std::memcpy(b, before, sizeof *b);
  if (Set == 0 && Op != SPANOP_PAINT) *skip |= SpanEqualBits(*b & 255, SpanIL{});  // transparent pixels stay
  return *skip != SPAN_ALL_LANES;
}

// Layer composites at other opacities, SPAN_FL pixels in float lanes. The
// weight w = L_a / 255 x opacity (x m / 255), held to 1, comes to within 3
// units of 2^-24 of the double formula's, the term g (SpanWeightTerm) to
// within 11; the colour terms E of the layer group divided by 255 (Paint's
// exact) within 2 more, so q = g E lies within 14 x 255 units of 2^-24
// < 2.2e-4 of t, inside an edge of 2^-11. The caller keeps the opacity
// between 2^-30 and 2^30, which a float carries.
template <int Op, int Set, bool Masked>
SPAN_INLINE int SpanLayerWeightGroup(const uint8_t* src, float perByte, const uint8_t* before, uint8_t* work,
                                const uint8_t* mask) {
  SpanIL l, b;
  std::memcpy(&l, src, sizeof l);
  SpanFL w;
  int skip;
  if (!SpanByteWeights<Op, Set, Masked>(l & 255, perByte, before, mask, &w, &b, &skip)) return 0;
  const SpanFL g = SpanWeightTerm<Set>(w, b);
  SpanFL q[3];
  SpanLayerTerms<Op>(l, b, g, 1.0f / 255.0f, q);
  const SpanFL qa = w * (255.0f - __builtin_convertvector(b & 255, SpanFL));
  return SpanStoreRounded<Op, Set>(q, qa, true, b, work, skip, 0, 1.0f / 2048.0f);
}

// Stores the composites of colours cf (floats, in lanes) at weights w over
// the before pixels b: the terms the colour rows below derive.
template <int Op, int Set>
SPAN_INLINE int SpanStoreColors(const SpanFL& w, const SpanFL* cf, const SpanIL& b, uint8_t* work, int skip,
                                int bad) {
  const SpanFL g = SpanWeightTerm<Set>(w, b);
  const SpanFL bc[3] = {SpanByteUnits<1>(b), SpanByteUnits<2>(b), SpanByteUnits<3>(b)};
  SpanFL q[3];
  for (int c = 0; c < 3; ++c) {
    if (Op == SPANOP_PAINT) q[c] = g * (255.0f * cf[c] - bc[c]);
    if (Op == SPANOP_MULTIPLY) q[c] = g * (bc[c] * (cf[c] - 1.0f));
    if (Op == SPANOP_SCREEN) q[c] = g * (cf[c] * (255.0f - bc[c]));
  }
  const SpanFL qa = w * (255.0f - __builtin_convertvector(b & 255, SpanFL));
  return SpanStoreRounded<Op, Set>(q, qa, true, b, work, skip, bad, 1.0f / 2048.0f);
}

// Rows of colours in float lanes, SPAN_FL pixels at a time.
//
// With colour C and weight w (coverage x opacity, x mask / 255, held to
// 0 .. 1, as the double formula makes it) each channel the double formula
// computes is, in bytes, B_c + t for
//   t = g E,  g = 255 w / (255 w + B_a (1 - w))  (RGB: g = w)
// Paint: E = 255 C - B_c; Multiply: E = B_c (C - 1); Screen: E = C (255 - B_c);
// and Paint's alpha is B_a + w (255 - B_a). Taken in floats from w and C
// rounded to floats, g is within 8 units of 2^-24 of its value and E within
// 800 (for C within 2^-10 of 0 .. 1), so q = g E is within 3100 x 2^-24
// < 1.9e-4 of t, inside an edge of 2^-11. Colours outside that range (not
// numbers included) and weights below 2^-60 other than 0, which a float
// cannot carry to that, are left to the double formula.
template <int Op, int Set, bool Masked>
SPAN_INLINE int SpanColorsFloatGroup(const double* colors, double opacity, const uint8_t* before, uint8_t* work,
                                const uint8_t* mask) {
  enum { QUADS = SPAN_FL / 4 };
  SpanV4 col[3][QUADS], w[QUADS];
  for (int h = 0; h < QUADS; ++h) {
    // Pixels to lanes: a 4 x 4 transpose.
    const double* p4 = colors + 16 * h;
    const SpanV4 p[4] = {SpanLoad(p4), SpanLoad(p4 + 4), SpanLoad(p4 + 8), SpanLoad(p4 + 12)};
    const SpanV4 t0 = __builtin_shufflevector(p[0], p[1], 0, 4, 2, 6);
    const SpanV4 t1 = __builtin_shufflevector(p[0], p[1], 1, 5, 3, 7);
    const SpanV4 t2 = __builtin_shufflevector(p[2], p[3], 0, 4, 2, 6);
    const SpanV4 t3 = __builtin_shufflevector(p[2], p[3], 1, 5, 3, 7);
    col[0][h] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    col[1][h] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    col[2][h] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    SpanV4 v = __builtin_shufflevector(t1, t3, 2, 3, 6, 7) * SpanSplat(opacity);
    if (Masked)
      v = v * SpanV4{kByteUnits.v[mask[4 * h]], kByteUnits.v[mask[4 * h + 1]], kByteUnits.v[mask[4 * h + 2]],
                     kByteUnits.v[mask[4 * h + 3]]};
    v = v > SpanSplat(0.0) ? v : SpanSplat(0.0);
    v = v > SpanSplat(1.0) ? SpanSplat(1.0) : v;
    // Weights too small for a float are marked with -1.
    w[h] = v > SpanSplat(0.0) && v < SpanSplat(0x1p-60) ? SpanSplat(-1.0) : v;
  }
  const SpanFL wf = SpanFloats(w);
  int skip = ~SpanAboveBits(wf, SpanFL{}) & SPAN_ALL_LANES;
  int bad = SpanAboveBits(SpanFL{}, wf);
  SpanFL cf[3];
  for (int c = 0; c < 3; ++c) {
    cf[c] = SpanFloats(col[c]);
    bad |= ~(SpanAtLeastBits(cf[c], SpanSplatF(-1.0f / 1024.0f)) &
             SpanAtLeastBits(SpanSplatF(1.0f + 1.0f / 1024.0f), cf[c])) &
           SPAN_ALL_LANES;
  }
  if (skip == SPAN_ALL_LANES) return 0;
  SpanIL b;
  std::memcpy(&b, before, sizeof b);
  if (Set == 0 && Op != SPANOP_PAINT) {
    skip |= SpanEqualBits(b & 255, SpanIL{});  // transparent pixels stay
    if (skip == SPAN_ALL_LANES) return 0;
  }
  return SpanStoreColors<Op, Set>(wf, cf, b, work, skip, bad);
}

// Rows of one colour under coverage bytes, SPAN_FL pixels at a time: the
// colour rows' terms (above) with the weight w = coverage / 255 x opacity
// (x m / 255), held to 1, taken in floats as the layer weight groups take
// theirs, to within 3 units of 2^-24; g then lies within 11 units, and
// q = g E within 11 x 256 + 800 + 256 units of 2^-24 < 2.3e-4 of t, inside
// the same edge of 2^-11. The caller keeps the opacity between 2^-30 and
// 2^30 and the colour within 2^-10 of 0 .. 1 (cf, as floats).
template <int Op, int Set, bool Masked>
SPAN_INLINE int SpanCoverageFloatGroup(const uint8_t* coverage, const SpanFL* cf, float perByte,
                                       const uint8_t* before, uint8_t* work, const uint8_t* mask) {
  SpanFL w;
  SpanIL b;
  int skip;
  if (!SpanByteWeights<Op, Set, Masked>(SpanByteLanes(coverage), perByte, before, mask, &w, &b, &skip)) return 0;
  return SpanStoreColors<Op, Set>(w, cf, b, work, skip, 0);
}

#if !defined(SPAN_COPY_SHORT)
SPAN_INLINE void SpanCopyShort(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }
#endif
#if !defined(SPAN_LOAD_PART)
// The first n bytes of from into the size bytes at to, the rest of them 0.
SPAN_INLINE void SpanLoadPart(void* to, size_t size, const void* from, size_t n) {
  std::memset(to, 0, size);
  std::memcpy(to, from, n);
}
#endif

// Runs a float group over the span, SPAN_FL pixels at a time (SrcBytes
// bytes of source a pixel from src on); the quarters or halves of a group
// (four pixels each) that hold a lane it
// left go through the double formulas. The last pixels run as a whole group
// on copies whose spare lanes hold zero bytes, which paint nothing.
template <int Op, int Set, int Source, bool Masked, size_t SrcBytes, bool Ahead = true, class Group>
inline void SpanFloatRow(const SpanArgs& a, const uint8_t* src, const uint8_t* beforeRow, uint8_t* workRow,
                         const uint8_t* maskRow, Group group) {
  // A before row that is the work row itself (a before-image owed its copy)
  // holds the group's results in its other lanes: the pixels left are redone
  // one at a time, from what they still hold.
  const bool inPlace = beforeRow == workRow;
  const auto doubles = [&](int i, int left, int lanes) {
    for (int h = 0; h < SPAN_FL && h < left; h += 4) {
      if (!(lanes >> h & 15)) continue;
      if (!inPlace) {
        SpanGroup<Op, Set, Source, Masked>(a, i + h, left - h < 4 ? left - h : 4, beforeRow, workRow, false, 0);
        continue;
      }
      for (int j = h; j < h + 4 && j < left; ++j)
        if (lanes >> j & 1) SpanGroup<Op, Set, Source, Masked>(a, i + j, 1, beforeRow, workRow, false, 0);
    }
  };
  int i = 0;
  for (; i + SPAN_FL <= a.count; i += SPAN_FL) {
    // Each group's arithmetic is long enough that the loads of the frame's
    // rows would wait on memory: they are asked for several groups ahead
    // (not where the caller expects the groups only to copy, a stream the
    // processor follows on its own).
    if (Ahead) {
      __builtin_prefetch(src + SrcBytes * size_t(i) + 512);
      __builtin_prefetch(beforeRow + 4 * i + 512);
      __builtin_prefetch(workRow + 4 * i + 512, 1);
    }
    if (const int lanes =
            group(src + SrcBytes * size_t(i), beforeRow + 4 * i, workRow + 4 * i, Masked ? maskRow + i : nullptr))
      doubles(i, SPAN_FL, lanes);
  }
  if (i == a.count) return;
  const int n = a.count - i;
  alignas(64) uint8_t part[SPAN_FL * SrcBytes];
  alignas(64) uint8_t before[SPAN_FL_BYTES], work[SPAN_FL_BYTES], mask[SPAN_FL];
  // Whole-width copies: the group's loads then take what these stores hold.
  SpanLoadPart(part, sizeof part, src + SrcBytes * size_t(i), SrcBytes * size_t(n));
  SpanLoadPart(before, sizeof before, beforeRow + 4 * i, 4 * size_t(n));
  SpanLoadPart(work, sizeof work, workRow + 4 * i, 4 * size_t(n));
  if (Masked)
    SpanLoadPart(mask, sizeof mask, maskRow + i, size_t(n));
  else
    std::memset(mask, 0, sizeof mask);
  const int lanes = group(part, before, work, mask);
  SpanCopyShort(workRow + 4 * i, work, 4 * size_t(n));
  doubles(i, n, lanes);
}

// Whether the layer group copies the span's first pixels (SpanCopiesLayer):
// rows of opaque footage do so throughout, and need neither the before
// pixels nor asking ahead.
template <int Op, int Set, bool Masked>
SPAN_INLINE bool SpanOpaqueCopy(const SpanArgs& a) {
  if (a.count < SPAN_FL) return false;
  SpanIL l;
  std::memcpy(&l, a.src, sizeof l);
  return SpanCopiesLayer<Op, Set, Masked>(l & 255);
}

// The mask's bytes for the span where its bitmap holds the whole span as
// bytes; else null (the double forms read the mask pixel by pixel).
inline const uint8_t* SpanMaskRow(const SpanArgs& a) {
  const SelectionMask* m = a.target->mask;
  const ZevBitmap* mb = m ? m->bitmap : nullptr;
  if (mb && mb->pixelStep == 1 && a.y < m->height && a.y < mb->height && a.x + a.count <= m->width &&
      a.x + a.count <= mb->width)
    return ZevPixel(mb, a.x, a.y);
  return nullptr;
}

// Whether a colour channel lies within 2^-10 of 0 .. 1, where the float
// groups carry it (not a number: no).
inline bool SpanFloatColour(double c) { return c >= -1.0 / 1024.0 && c <= 1.0 + 1.0 / 1024.0; }

template <int Op, int Set, int Source, bool Masked>
void SpanRow(const SpanArgs& a) {
  const PixelTarget& t = *a.target;
  const double* unit = kByteUnits.v;
  const int bStep = t.before->pixelStep, wStep = t.work->pixelStep;
  const uint8_t* beforeRow = PixelAt(t.before, a.x, a.y);
  uint8_t* workRow = ZevPixel(t.work, a.x, a.y);

  // Opacities a float carries to the weight groups' bounds.
  const bool floatOpacity = t.opacity >= 0x1p-30 && t.opacity <= 0x1p30;
  const float perByte = float(t.opacity / (Masked ? 65025.0 : 255.0));
  const uint8_t* maskRow = Masked && bStep == 4 && wStep == 4 ? SpanMaskRow(a) : nullptr;
  const bool floatRows = bStep == 4 && wStep == 4 && (!Masked || maskRow);
  if (floatRows && ((Source == SPAN_LAYER && floatOpacity && a.srcStep == 4) || Source == SPAN_COLORS)) {
    const auto layerGroup = [](const uint8_t* src, const uint8_t* before, uint8_t* work,
                               const uint8_t* mask) SPAN_INLINE_LAMBDA {
      return SpanLayerFloatGroup<Op, Set, Masked>(src, before, work, mask);
    };
    if (Source == SPAN_LAYER && t.opacity == 1.0 && SpanOpaqueCopy<Op, Set, Masked>(a))
      SpanFloatRow<Op, Set, Source, Masked, 4, false>(a, a.src, beforeRow, workRow, maskRow, layerGroup);
    else if (Source == SPAN_LAYER && t.opacity == 1.0)
      SpanFloatRow<Op, Set, Source, Masked, 4>(a, a.src, beforeRow, workRow, maskRow, layerGroup);
    else if (Source == SPAN_LAYER)
      SpanFloatRow<Op, Set, Source, Masked, 4>(
          a, a.src, beforeRow, workRow, maskRow,
          [perByte](const uint8_t* src, const uint8_t* before, uint8_t* work, const uint8_t* mask) SPAN_INLINE_LAMBDA {
            return SpanLayerWeightGroup<Op, Set, Masked>(src, perByte, before, work, mask);
          });
    else
      SpanFloatRow<Op, Set, Source, Masked, 32>(
          a, reinterpret_cast<const uint8_t*>(a.colors), beforeRow, workRow, maskRow,
          [&t](const uint8_t* src, const uint8_t* before, uint8_t* work, const uint8_t* mask) SPAN_INLINE_LAMBDA {
            return SpanColorsFloatGroup<Op, Set, Masked>(reinterpret_cast<const double*>(src), t.opacity, before,
                                                         work, mask);
          });
    return;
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

  // Pixels i .. end - 1 of a coverage row: in float lanes where the colour
  // and opacity allow, else through the double forms.
  const bool floatCoverage = Source == SPAN_COVERAGE && floatRows && floatOpacity && a.srcStep == 1 &&
                             SpanFloatColour(a.red) && SpanFloatColour(a.green) && SpanFloatColour(a.blue);
  const SpanFL colour[3] = {SpanSplatF(float(a.red)), SpanSplatF(float(a.green)), SpanSplatF(float(a.blue))};
  const auto coverageRun = [&](int i, int end) {
    if (!floatCoverage) {
      for (int g = i; g < end; g += 4)
        SpanGroup<Op, Set, Source, Masked>(a, g, end - g < 4 ? end - g : 4, beforeRow, workRow, fullIsConstant,
                                          fullPixel);
      return;
    }
    SpanArgs part = a;
    part.x += i;
    part.count = end - i;
    part.src += i;
    SpanFloatRow<Op, Set, Source, Masked, 1>(
        part, part.src, beforeRow + 4 * i, workRow + 4 * i, Masked ? maskRow + i : nullptr,
        [&colour, perByte](const uint8_t* src, const uint8_t* before, uint8_t* work,
                           const uint8_t* mask) SPAN_INLINE_LAMBDA {
          return SpanCoverageFloatGroup<Op, Set, Masked>(src, colour, perByte, before, work, mask);
        });
  };

  const int n = a.count;  // held in a local, which the stores cannot reach
  if (fullIsConstant && wStep == 4) {
    // Full-weight pixels take that pixel, a vector of it a store; the others
    // of a coverage row go through coverageRun.
    const SpanIL fill = SpanIL{} + int32_t(fullPixel);
    const auto fillRun = [&](int i, int end) {
      for (; i + SPAN_FL <= end; i += SPAN_FL) std::memcpy(workRow + 4 * size_t(i), &fill, sizeof fill);
      for (; i < end; ++i) std::memcpy(workRow + 4 * size_t(i), &fullPixel, 4);
    };
    if (Source == SPAN_SOLID) {
      fillRun(0, n);
      return;
    }
    const auto full = [&](int i) { return a.src[ptrdiff_t(i) * a.srcStep] == 255; };
    for (int i = 0; i < n;) {
      int end = i;
      while (end < n && full(end)) ++end;
      fillRun(i, end);
      for (i = end; end < n && !full(end);) ++end;
      coverageRun(i, end);
      i = end;
    }
    return;
  }
  if (Source == SPAN_COVERAGE) {
    coverageRun(0, n);
    return;
  }
  for (int i = 0; i < n; i += 4)
    SpanGroup<Op, Set, Source, Masked>(a, i, n - i < 4 ? n - i : 4, beforeRow, workRow, fullIsConstant, fullPixel);
}

#define SPAN_SETS(Source, Op) \
  { {SpanRow<Op, 0, Source, false>, SpanRow<Op, 0, Source, true>}, {SpanRow<Op, 1, Source, false>, SpanRow<Op, 1, Source, true>} }
#define SPAN_OPS(Source) \
  { SPAN_SETS(Source, SPANOP_PAINT), SPAN_SETS(Source, SPANOP_MULTIPLY), SPAN_SETS(Source, SPANOP_SCREEN) }
#undef SPAN_INLINE
#undef SPAN_INLINE_LAMBDA
#define SPAN_TABLE_BODY { SPAN_OPS(SPAN_LAYER), SPAN_OPS(SPAN_SOLID), SPAN_OPS(SPAN_COVERAGE), SPAN_OPS(SPAN_COLORS) }
