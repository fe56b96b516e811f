// The one-pass clone composites of clone_spans.h as one body that each
// instruction-set file compiles for its own target, inside an anonymous
// namespace, after defining CLONE_SPAN_LANES (pixels a group), CsLaneBits
// (the lanes of a comparison result as bits, lane j in bit j) and CsOneOn
// (lanes 1 .. of a, then lane 0 of b) for its vectors, and CsMulAdd
// (a b + c) and CsMulSub (c - a b), fused or not (clone_spans.h), and
// optionally CsBytePlane (CsBytes) and CS_MASK_BITS with the comparisons
// as lane bits (CsMask).

enum { CS_LANES = CLONE_SPAN_LANES, CS_ALL = (1 << CLONE_SPAN_LANES) - 1 };
typedef float CsF __attribute__((vector_size(4 * CS_LANES)));
typedef int32_t CsI __attribute__((vector_size(4 * CS_LANES)));
typedef uint32_t CsU __attribute__((vector_size(4 * CS_LANES)));

#define CS_INLINE inline __attribute__((always_inline))

#if !defined(CS_MASK_BITS)
// A comparison's lanes: all bits set where it holds. (Where the file
// defines CS_MASK_BITS it gives CsMask as lane bits, with these five.)
typedef CsI CsMask;
CS_INLINE CsMask CsEqual(const CsF& a, const CsF& b) { return a == b; }
CS_INLINE CsMask CsEqual(const CsI& a, const CsI& b) { return a == b; }
CS_INLINE CsMask CsAtLeast(const CsF& a, const CsF& b) { return a >= b; }
CS_INLINE int CsBits(const CsMask& m) { return CsLaneBits(m); }
// Lanes of a where m holds, else of b.
CS_INLINE CsI CsSelect(const CsMask& m, const CsI& a, const CsI& b) { return m ? a : b; }
#endif

// A vector of type V from memory at any address.
template <class V>
CS_INLINE V CsLoadAs(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
CS_INLINE CsI CsLoad(const void* p) { return CsLoadAs<CsI>(p); }

// Byte C of each word, the other bytes 0 (bytes 1 and 2 by the file's
// CsBytePlane where it gives one, CS_BYTE_PLANES).
template <int C>
CS_INLINE CsI CsBytes(const CsI& words) {
#if defined(CS_BYTE_PLANES)
  if (C == 1 || C == 2) return CsBytePlane<C>(words);
#endif
  return C == 3 ? (CsI)((CsU)words >> 24) : (words >> (8 * C)) & 255;
}

// Byte C of each word as a float.
template <int C>
CS_INLINE CsF CsByte(const CsI& words) {
  return __builtin_convertvector(CsBytes<C>(words), CsF);
}

// A span's factors in every lane.
struct CsConsts {
  CsF h0, h1, v0, v1, s, sPerByte, perWeight;
};

// The column sums V = v0 P(upper) + v1 P(lower) of the planes a, a c_R,
// a c_G, a c_B (whole numbers below 2^16, exact in floats) of the words at
// upper and lower.
CS_INLINE void CsColumns(const CsConsts& r, const uint32_t* upper, const uint32_t* lower, CsF v[4]) {
  const CsI u = CsLoad(upper), l = CsLoad(lower);
  const CsF ua = CsByte<0>(u), la = CsByte<0>(l);
  v[0] = CsMulAdd(r.v0, ua, r.v1 * la);
  v[1] = CsMulAdd(r.v0, ua * CsByte<1>(u), r.v1 * (la * CsByte<1>(l)));
  v[2] = CsMulAdd(r.v0, ua * CsByte<2>(u), r.v1 * (la * CsByte<2>(l)));
  v[3] = CsMulAdd(r.v0, ua * CsByte<3>(u), r.v1 * (la * CsByte<3>(l)));
}

// h0 V + h1 V' of plane k, from the column sums v at a group's columns and
// next at the next group's, V' the sums one column on (CsOneOn: lanes 1 ..
// of a, then the first of b): sum w_k P_k over each lane's neighbours.
CS_INLINE CsF CsSum(const CsConsts& r, const CsF* v, const CsF* next, int k) {
  return CsMulAdd(r.h0, v[k], r.h1 * CsOneOn(v[k], next[k]));
}

// The byte B + k for the whole number k nearest q, with base the float
// 2^23 + B: their sum rounds to the whole number 2^23 + B + k, whose bits
// are returned: 0x4B000000 + B + k for a byte B + k (the kept lanes'), so
// that its low byte is B + k and a shift by 8 or more leaves B + k alone.
// *worst keeps the largest |q - k| (exact; where the file gives
// CsKeepWorst, that takes it from q itself).
CS_INLINE CsI CsNearest(const CsF& q, const CsI& base, CsF* worst) {
  const CsF b = (CsF)base, z = q + b;
#if defined(CS_KEEP_WORST)
  CsKeepWorst(q, worst);
#else
  const CsF off = (CsF)((CsI)(q - (z - b)) & 0x7FFFFFFF);
  *worst = off > *worst ? off : *worst;
#endif
  return (CsI)z;
}

// One group of pixels (clone_spans.h): returns the lanes left for the
// double formula as bits, and above them those of which only Paint's alpha
// is left (their colour bytes are written). Skipped lanes (nothing
// written) and left ones keep their work pixels.
template <int Op, int Set, bool Masked>
CS_INLINE int CsGroup(const CsConsts& r, const CsF* v, const CsF* next, const uint8_t* before, uint8_t* work,
                      const uint8_t* mask) {
  const CsF na = CsSum(r, v, next, 0);
  CsMask skip = CsEqual(na, CsF{});
  CsF w = na * r.perWeight, S = r.s, perByte = r.perWeight;
  if (Masked) {
    CsI m;
    for (int j = 0; j < CS_LANES; ++j) m[j] = mask[j];
    skip |= CsEqual(m, CsI{});
    const CsF mf = __builtin_convertvector(m, CsF);
    w = w * mf;
    S = r.sPerByte * mf;
    perByte = r.perWeight * mf;
  }
  if (CsBits(skip) == CS_ALL) return 0;
  const CsI b = CsLoad(before);
  if (Set == 0 && Op != 0) {
    skip |= CsEqual(b & 255, CsI{});  // transparent pixels stay
    if (CsBits(skip) == CS_ALL) return 0;
  }
  const CsF ba = CsByte<0>(b);
  const CsF D = Set == 0 ? ba + w * (255.0f - ba) : CsF{} + 255.0f;
  const CsF K = Set == 0 ? S / D : perByte;  // Paint's (RGB: S / 255)
  const CsF K255 = S / (D * 255.0f);  // Multiply's and Screen's, one division
  const CsI o = CsLoad(work);
  CsF worst = {}, worstAlpha = {};
  CsI made;
  if (Set == 1)
    made = o & 255;  // RGB keeps the work alpha
  else if (Op == 0)
    made = CsNearest(w * (255.0f - ba), (b & 255) | 0x4B000000, &worstAlpha) & 255;
  else
    made = b & 255;  // the colour writer keeps the before alpha
  const CsI bws[3] = {CsBytes<1>(b), CsBytes<2>(b), CsBytes<3>(b)};
  for (int c = 0; c < 3; ++c) {
    const CsF np = CsSum(r, v, next, c + 1);
    const CsI bw = bws[c];
    const CsF bc = __builtin_convertvector(bw, CsF);
    CsF q;
    if (Op == 0) q = K * CsMulSub(np, bc, na);
    if (Op == 1) q = K255 * (bc * CsMulSub(np, CsF{} + 255.0f, na));
    if (Op == 2) q = K255 * ((255.0f - bc) * np);
    made |= (CsI)((CsU)CsNearest(q, bw | 0x4B000000, &worst) << (8 * (c + 1)));
  }
  const float limit = 0.5f - (Op == 1 ? 1.0f / 1024.0f : 1.0f / 2048.0f), alphaLimit = 0.5f - 1.0f / 4096.0f;
  const CsMask bad = CsAtLeast(worst, CsF{} + limit);
  const int skipped = CsBits(skip), left = CsBits(bad) & ~skipped;
  const int alphaLeft = CsBits(CsAtLeast(worstAlpha, CsF{} + alphaLimit)) & ~skipped & ~left;
  const CsI result = CsSelect(skip | bad, o, made);
  std::memcpy(work, &result, sizeof result);
  return left | alphaLeft << CS_LANES;
}

// Paint over RGBA finishes the pixels its groups leave in doubles,
// CS_DLANES pixels to a vector: the sampler's weighted sums and division,
// then the writer's weight, "over" and bytes, each lane doing the per-pixel
// code's operations on the same operands in the same order (the build keeps
// multiplies and adds apart), so that each rounds alike.
enum { CS_DLANES = CS_LANES / 2 };
typedef double CsD __attribute__((vector_size(8 * CS_DLANES)));
typedef int32_t CsDI __attribute__((vector_size(4 * CS_DLANES)));
typedef uint32_t CsDU __attribute__((vector_size(4 * CS_DLANES)));
typedef uint8_t CsDB __attribute__((vector_size(CS_DLANES)));

#if !defined(CS_DUNITS)
// byte / 255 for bytes in lanes, as the division gives it (pixel_writers.h).
// (A file whose processor fuses multiplies and adds gives the fused form,
// CS_DUNITS.)
CS_INLINE CsD CsDUnits(const CsDI& bytes) {
  const CsD v = __builtin_convertvector(bytes, CsD);
  return v * kByteUnitHi + v * kByteUnitLo;
}
#endif

// Byte P of each word as a unit.
template <int P>
CS_INLINE CsD CsDPlane(const CsDI& words) {
  return CsDUnits(P == 3 ? (CsDI)((CsDU)words >> 24) : (words >> (8 * P)) & 255);
}

// trunc(s + 0.5) held to 0 .. 255, not a number giving 0 (ScaledToByte).
CS_INLINE CsDI CsDByte(const CsD& s) {
  CsD t = s + 0.5;
  t = t > 0.0 ? t : CsD{};
  t = t >= 255.0 ? CsD{} + 255.0 : t;
  return __builtin_convertvector(t, CsDI);
}

// The double formula on CS_DLANES pixels from their cache words (p00 and
// p10 above, p01 and p11 below), before and work pixels and mask units
// (1 unmasked): the lanes set in isColour take the whole pixel where the
// weight is above 0, those in isAlpha their alpha; the others keep their
// work pixel, which is returned for them.
template <bool Masked>
CS_INLINE CsDI CsPaintWords(const CloneSpanRow& r, const CsDI& p00, const CsDI& p10, const CsDI& p01, const CsDI& p11,
                            const CsDI& b, const CsDI& o, const CsD& maskUnits, const CsDI& isColour,
                            const CsDI& isAlpha) {
  // The sampler: a_k = w_k x alpha_k, A their sum, each colour its weighted
  // sum over A.
  const CsD a00 = r.w00 * CsDPlane<0>(p00), a10 = r.w10 * CsDPlane<0>(p10), a01 = r.w01 * CsDPlane<0>(p01),
            a11 = r.w11 * CsDPlane<0>(p11);
  const CsD A = a00 + a10 + a01 + a11;
  // The writer's weight: nothing written unless above 0, at most 1.
  CsD w = A * r.factor * r.opacity;
  if (Masked) w = w * maskUnits;
  const CsDI written = __builtin_convertvector(w > 0.0, CsDI);
  w = w > 0.0 ? w : CsD{};
  w = w > 1.0 ? CsD{} + 1.0 : w;
  const CsD a1 = CsDPlane<0>(b) * (1.0 - w);
  const CsD alpha = w + a1;
  const CsD k = 255.0 / alpha;
  const CsD red = (a00 * CsDPlane<1>(p00) + a10 * CsDPlane<1>(p10) + a01 * CsDPlane<1>(p01) + a11 * CsDPlane<1>(p11)) / A;
  const CsD green =
      (a00 * CsDPlane<2>(p00) + a10 * CsDPlane<2>(p10) + a01 * CsDPlane<2>(p01) + a11 * CsDPlane<2>(p11)) / A;
  const CsD blue =
      (a00 * CsDPlane<3>(p00) + a10 * CsDPlane<3>(p10) + a01 * CsDPlane<3>(p01) + a11 * CsDPlane<3>(p11)) / A;
  const CsDI alphaByte = CsDByte(alpha * 255.0);
  const CsDI made = alphaByte | CsDByte(k * (w * red + a1 * CsDPlane<1>(b))) << 8 |
                    CsDByte(k * (w * green + a1 * CsDPlane<2>(b))) << 16 |
                    (CsDI)((CsDU)CsDByte(k * (w * blue + a1 * CsDPlane<3>(b))) << 24);
  const CsDI result = isColour & written ? made : o;
  return isAlpha ? (o & ~255) | alphaByte : result;
}

// CsPaintWords on the CS_DLANES pixels from column i of the row: the lanes
// of colour (bit j for pixel i + j) and those of alphaOnly.
template <bool Masked>
void CsPaintRun(const CloneSpanRow& r, int i, int colour, int alphaOnly) {
  CsDI lanes;
  for (int j = 0; j < CS_DLANES; ++j) lanes[j] = 1 << j;
  CsD maskUnits = CsD{} + 1.0;
  if (Masked) {
    CsDB m;
    std::memcpy(&m, r.mask + i, sizeof m);
    maskUnits = CsDUnits(__builtin_convertvector(m, CsDI));
  }
  const CsDI result = CsPaintWords<Masked>(
      r, CsLoadAs<CsDI>(r.upper + i), CsLoadAs<CsDI>(r.upper + i + 1), CsLoadAs<CsDI>(r.lower + i),
      CsLoadAs<CsDI>(r.lower + i + 1), CsLoadAs<CsDI>(r.before + 4 * i), CsLoadAs<CsDI>(r.work + 4 * i), maskUnits,
      ((CsDI{} + colour) & lanes) != 0, ((CsDI{} + alphaOnly) & lanes) != 0);
  std::memcpy(r.work + 4 * i, &result, sizeof result);
}

// Paint over RGBA, unmasked, at whole weight (r.wholeWeight) where every
// cache word the span reads is opaque, the double formula is simpler:
// a_k = w_k x 1, A = 1 and w = 1, so a1 = B_a x 0 = 0 and alpha is 1, and
// each byte is byte(255 x (1 x C + 0 x B_c)) for C = (sum w_k C_k) / 1,
// which is byte(255 x sum w_k C_k); the alpha is 255. Here for the whole
// span in doubles without the float lanes (which leave most pixels of such
// rows on exact halves): each column's units are made once, for the pixel
// on its left and the pixel on it. False, having written nothing, where a
// word is not opaque.
bool CsOpaqueRow(const CloneSpanRow& r) {
  const int n = r.count;
  // Words 0 .. n of both rows.
  for (int i = 0; i <= n; i += CS_LANES) {
    const CsI both = CsLoad(r.upper + i) & CsLoad(r.lower + i);
    const int count = n + 1 - i < CS_LANES ? n + 1 - i : CS_LANES;
    const int opaque = CsBits(CsEqual(both & 255, CsI{} + 255));
    if ((opaque & ((1 << count) - 1)) != (1 << count) - 1) return false;
  }
  // The units of the colour planes of both rows, columns 0 .. the last a
  // run reads, made first: the sums below then load each pixel's and its
  // right neighbour's.
  const int columns = (n + CS_DLANES - 1) / CS_DLANES * CS_DLANES + 1;
  alignas(64) double units[2][3][COLOR_ROW_MAX + 2 * CS_DLANES];
  for (int i = 0; i < columns; i += CS_DLANES) {
    const CsDI up = CsLoadAs<CsDI>(r.upper + i), low = CsLoadAs<CsDI>(r.lower + i);
    const CsD planes[2][3] = {{CsDPlane<1>(up), CsDPlane<2>(up), CsDPlane<3>(up)},
                              {CsDPlane<1>(low), CsDPlane<2>(low), CsDPlane<3>(low)}};
    for (int row = 0; row < 2; ++row)
      for (int c = 0; c < 3; ++c) std::memcpy(&units[row][c][i], &planes[row][c], sizeof(CsD));
  }
  const CsD w00 = CsD{} + r.w00, w10 = CsD{} + r.w10, w01 = CsD{} + r.w01, w11 = CsD{} + r.w11;
  for (int i = 0; i < n; i += CS_DLANES) {
    CsDI made = CsDI{} + 255;
    for (int c = 0; c < 3; ++c) {
      const double* up = &units[0][c][i];
      const double* low = &units[1][c][i];
      const CsD sum = w00 * CsLoadAs<CsD>(up) + w10 * CsLoadAs<CsD>(up + 1) + w01 * CsLoadAs<CsD>(low) +
                      w11 * CsLoadAs<CsD>(low + 1);
      // Weights of sum 1 on units of 0 .. 1: 255 x sum + 0.5 lies within
      // 1e-12 of 0.5 .. 255.5, where ScaledToByte's limits change nothing.
      made |= (CsDI)((CsDU)__builtin_convertvector(255.0 * sum + 0.5, CsDI) << (8 * (c + 1)));
    }
    if (n - i >= CS_DLANES)
      std::memcpy(r.work + 4 * i, &made, sizeof made);
    else
      std::memcpy(r.work + 4 * i, &made, 4 * size_t(n - i));
  }
  return true;
}

template <int Op, int Set, bool Masked>
int CsRow(const CloneSpanRow& row) {
  // Held in registers, whatever the stores alias; field by field, each
  // loaded alone (the caller has only just stored them one by one, and a
  // load spanning several would wait for them all).
  CloneSpanRow r = {};
#define CS_FIELD(f) r.f = __atomic_load_n(&row.f, __ATOMIC_RELAXED)
  CS_FIELD(upper);
  CS_FIELD(lower);
  CS_FIELD(before);
  CS_FIELD(work);
  CS_FIELD(mask);
  CS_FIELD(count);
  CS_FIELD(left);
  CS_FIELD(alphaLeft);
#undef CS_FIELD
  const CsConsts k = {CsF{} + row.h0, CsF{} + row.h1, CsF{} + row.v0,       CsF{} + row.v1,
                      CsF{} + row.s,  CsF{} + row.sPerByte, CsF{} + row.perWeight};
  const int n = r.count;
  std::memset(r.left, 0, sizeof(uint32_t) * size_t((n + 31) / 32));
  std::memset(r.alphaLeft, 0, sizeof(uint32_t) * size_t((n + 31) / 32));
  int neighbours = 0;
  const auto mark = [&](int i, int bits) {
    if (!bits) return;
    const int lanes = (bits | bits >> CS_LANES) & CS_ALL;  // colour or alpha left
    neighbours |= lanes & lanes >> 1;
    r.left[i / 32] |= uint32_t(bits & CS_ALL) << (i % 32);
    r.alphaLeft[i / 32] |= uint32_t(bits >> CS_LANES & CS_ALL) << (i % 32);
  };
  // The groups from column i with the sums v at theirs, each making next
  // at the next group's (two at a time, so that the sums swap places
  // rather than move). The last pixels run as a whole group on copies, of
  // which only theirs are kept. False after the last.
  int i = 0;
  const auto group = [&](const CsF* v, CsF* next) __attribute__((always_inline)) {
    CsColumns(k, r.upper + i + CS_LANES, r.lower + i + CS_LANES, next);
    if (i + CS_LANES <= n) {
      mark(i, CsGroup<Op, Set, Masked>(k, v, next, r.before + 4 * i, r.work + 4 * i, Masked ? r.mask + i : nullptr));
      i += CS_LANES;
      return i < n;
    }
    const int rest = n - i;
    uint8_t before[4 * CS_LANES] = {}, work[4 * CS_LANES] = {}, mask[CS_LANES] = {};
    std::memcpy(before, r.before + 4 * i, 4 * size_t(rest));
    std::memcpy(work, r.work + 4 * i, 4 * size_t(rest));
    if (Masked) std::memcpy(mask, r.mask + i, size_t(rest));
    const int bits = CsGroup<Op, Set, Masked>(k, v, next, before, work, mask);
    std::memcpy(r.work + 4 * i, work, 4 * size_t(rest));
    const int kept = (1 << rest) - 1;
    mark(i, (bits & kept) | (bits & kept << CS_LANES));
    return false;
  };
  CsF a[4], b[4];
  CsColumns(k, r.upper, r.lower, a);
  while (group(a, b) && group(b, a)) {
  }
  return neighbours;
}

#undef CS_INLINE

#define CS_SETS(Op) \
  { {CsRow<Op, 0, false>, CsRow<Op, 0, true>}, {CsRow<Op, 1, false>, CsRow<Op, 1, true>} }
#define CLONE_SPANS_BODY { CS_SETS(0), CS_SETS(1), CS_SETS(2) }
#define CLONE_PAINT_RUN_BODY { {CsPaintRun<false>, CS_DLANES, CsOpaqueRow}, {CsPaintRun<true>, CS_DLANES, CsOpaqueRow} }
