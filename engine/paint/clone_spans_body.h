// The one-pass clone composites of clone_spans.h as one body that each
// instruction-set file compiles for its own target, inside an anonymous
// namespace, after defining CLONE_SPAN_LANES (pixels a group) and
// CsLaneBits (the lanes of a comparison result as bits, lane j in bit j)
// for its vectors.

enum { CS_LANES = CLONE_SPAN_LANES, CS_ALL = (1 << CLONE_SPAN_LANES) - 1 };
typedef float CsF __attribute__((vector_size(4 * CS_LANES)));
typedef int32_t CsI __attribute__((vector_size(4 * CS_LANES)));

#define CS_INLINE inline __attribute__((always_inline))

CS_INLINE CsI CsLoad(const void* p) {
  CsI v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Byte C of each word as a float.
template <int C>
CS_INLINE CsF CsByte(const CsI& words) {
  return __builtin_convertvector((words >> (8 * C)) & 255, CsF);
}

// The row sums H = h0 P(x) + h1 P(x + 1) of the planes a, a c_R, a c_G,
// a c_B of the words at row and row + 1.
CS_INLINE void CsRowPlanes(const uint32_t* row, float h0, float h1, CsF h[4]) {
  const CsI w0 = CsLoad(row), w1 = CsLoad(row + 1);
  const CsF a0 = CsByte<0>(w0), a1 = CsByte<0>(w1);
  h[0] = h0 * a0 + h1 * a1;
  h[1] = h0 * (a0 * CsByte<1>(w0)) + h1 * (a1 * CsByte<1>(w1));
  h[2] = h0 * (a0 * CsByte<2>(w0)) + h1 * (a1 * CsByte<2>(w1));
  h[3] = h0 * (a0 * CsByte<3>(w0)) + h1 * (a1 * CsByte<3>(w1));
}

// The byte B + k for the whole number k nearest q, with base the float
// 2^23 + B: their sum rounds to a whole number whose low byte it is.
// *worst keeps the largest |q - k| (exact).
CS_INLINE CsI CsNearest(const CsF& q, const CsI& base, CsF* worst) {
  const CsF b = (CsF)base, z = q + b;
  const CsF off = (CsF)((CsI)(q - (z - b)) & 0x7FFFFFFF);
  *worst = off > *worst ? off : *worst;
  return (CsI)z & 255;
}

// One group of pixels (clone_spans.h): returns the lanes left for the
// double formula as bits. Skipped lanes (nothing written) and left ones
// keep their work pixels.
template <int Op, int Set, bool Masked>
CS_INLINE int CsGroup(const CloneSpanRow& r, const uint32_t* upper, const uint32_t* lower, const uint8_t* before,
                      uint8_t* work, const uint8_t* mask, float edge) {
  CsF hu[4], hl[4];
  CsRowPlanes(upper, r.h0, r.h1, hu);
  CsRowPlanes(lower, r.h0, r.h1, hl);
  const CsF na = r.v0 * hu[0] + r.v1 * hl[0];
  CsI skip = na == 0.0f;
  CsF w = na * r.perWeight, S = CsF{} + r.s;
  if (Masked) {
    CsI m;
    for (int j = 0; j < CS_LANES; ++j) m[j] = mask[j];
    skip |= m == 0;
    const CsF mf = __builtin_convertvector(m, CsF);
    w = w * mf;
    S = r.sPerByte * mf;
  }
  if (CsLaneBits(skip) == CS_ALL) return 0;
  const CsI b = CsLoad(before);
  if (Set == 0 && Op != 0) {
    skip |= (b & 255) == 0;  // transparent pixels stay
    if (CsLaneBits(skip) == CS_ALL) return 0;
  }
  const CsF ba = CsByte<0>(b);
  const CsF K = Set == 0 ? S / (ba + w * (255.0f - ba)) : S / 255.0f;
  const CsF K255 = K / 255.0f;
  const CsI o = CsLoad(work);
  CsF worst = {};
  CsI made;
  if (Set == 1)
    made = o & 255;  // RGB keeps the work alpha
  else if (Op == 0)
    made = CsNearest(w * (255.0f - ba), (b & 255) | 0x4B000000, &worst);
  else
    made = b & 255;  // the colour writer keeps the before alpha
  for (int c = 0; c < 3; ++c) {
    const CsF np = r.v0 * hu[c + 1] + r.v1 * hl[c + 1];
    const CsI bw = (b >> (8 * (c + 1))) & 255;
    const CsF bc = __builtin_convertvector(bw, CsF);
    CsF q;
    if (Op == 0) q = K * (np - bc * na);
    if (Op == 1) q = K255 * (bc * (np - 255.0f * na));
    if (Op == 2) q = K255 * ((255.0f - bc) * np);
    made |= CsNearest(q, bw | 0x4B000000, &worst) << (8 * (c + 1));
  }
  const CsI bad = worst >= 0.5f - edge;
  const int skipped = CsLaneBits(skip), left = CsLaneBits(bad) & ~skipped;
  const CsI result = (skip | bad) ? o : made;
  std::memcpy(work, &result, sizeof result);
  return left;
}

template <int Op, int Set, bool Masked>
void CsRow(const CloneSpanRow& r) {
  const float edge = Op == 1 || Masked ? 1.0f / 1024.0f : 1.0f / 2048.0f;
  const int n = r.count;
  std::memset(r.left, 0, sizeof(uint32_t) * size_t((n + 31) / 32));
  const auto mark = [&](int i, int bits) {
    if (bits) r.left[i / 32] |= uint32_t(bits) << (i % 32);
  };
  int i = 0;
  for (; i + CS_LANES <= n; i += CS_LANES)
    mark(i, CsGroup<Op, Set, Masked>(r, r.upper + i, r.lower + i, r.before + 4 * i, r.work + 4 * i,
                                     Masked ? r.mask + i : nullptr, edge));
  if (i == n) return;
  // The last pixels as a whole group on copies, of which only theirs are
  // kept.
  const int rest = n - i;
  uint8_t before[4 * CS_LANES] = {}, work[4 * CS_LANES] = {}, mask[CS_LANES] = {};
  std::memcpy(before, r.before + 4 * i, 4 * size_t(rest));
  std::memcpy(work, r.work + 4 * i, 4 * size_t(rest));
  if (Masked) std::memcpy(mask, r.mask + i, size_t(rest));
  const int bits = CsGroup<Op, Set, Masked>(r, r.upper + i, r.lower + i, before, work, mask, edge);
  std::memcpy(r.work + 4 * i, work, 4 * size_t(rest));
  mark(i, bits & ((1 << rest) - 1));
}

#undef CS_INLINE

#define CS_SETS(Op) \
  { {CsRow<Op, 0, false>, CsRow<Op, 0, true>}, {CsRow<Op, 1, false>, CsRow<Op, 1, true>} }
#define CLONE_SPANS_BODY { CS_SETS(0), CS_SETS(1), CS_SETS(2) }
