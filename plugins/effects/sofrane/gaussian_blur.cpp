// Gaussian Blur and Unconstrained Gaussian Blur: a normalised Gaussian
// kernel run over the rows, then over the columns, colours weighted by
// alpha so that transparent pixels do not darken their neighbours.
//
// Pass 0 ('c') builds the two kernels, pass 1 ('h') filters bands of rows
// from the source into the destination, pass 2 ('v') filters bands of
// columns of the destination in place.
#include <cstring>
#include <initializer_list>

#include "blur_run.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"
#include "lane_quotients.h"

namespace {

struct RunWindows;

struct GaussianBlurBlock {
  double radius;          // "Radius" or "Horizontal Radius"
  double verticalRadius;  // "Vertical Radius"
  double resize;          // "Resize Image"
  int32_t constrained;    // 1 for "Gaussian Blur...", 0 for the unconstrained entry
  GaussKernel* horizontal;
  GaussKernel* vertical;
  RunWindows* rows;     // per frame: the windows of the area's rows
  RunWindows* columns;  // and of its columns
};

const char* const kEntryNames[] = {"Gaussian Blur...", "Unconstrained Gaussian Blur..."};
const int32_t kEntryCount = 2;

// For every position of a run of n: the kernel's sum over its window (cut
// to the run) and whether the window was cut. The same for every band of a
// pass, so it is made once per frame.
struct RunWindows {
  int32_t n;
  double* sum;
  float* sumF;      // sum and 1 / sum, rounded to floats
  float* inverseF;
  uint8_t* cut;
};

// Working arrays of one Render call: the run laid out as four interleaved
// values per position (alpha, alpha x red, alpha x green, alpha x blue) with
// RunReach zero positions on each side, and the sums.
struct FilterScratch {
  double* padded;
  double* sums;
};

bool Scratch_Alloc(FilterScratch* s, int32_t n, int32_t r) {
  uint64_t positions = uint64_t(n) + 2 * uint64_t(r);
  uint64_t bytes = (positions + uint64_t(n)) * 4 * sizeof(double);
  if (bytes > 0xFFFFFFF0u) return false;
  s->padded = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!s->padded) return false;
  s->sums = s->padded + positions * 4;
  return true;
}

void Scratch_Free(FilterScratch* s) { EffectFrame_FreeMemory(s->padded); }

// Taps farther out than the run is long never meet a pixel of it; leaving
// them out changes no sum (they would only add zeros) and keeps the work and
// the padding within the run's size however wide the kernel is.
int32_t RunReach(const GaussKernel* k, int32_t n) { return k->radius < n - 1 ? k->radius : n - 1; }

// The kernel's sum over each position's window, cut to 0 .. n - 1.
RunWindows* GaussianBlur_WindowSums(const GaussKernel* k, int32_t n) {
  uint64_t bytes = sizeof(RunWindows) + uint64_t(n) * (sizeof(double) + 2 * sizeof(float) + 1);
  if (n < 1 || bytes > 0xFFFFFFF0u) return nullptr;
  auto* w = static_cast<RunWindows*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!w) return nullptr;
  w->n = n;
  w->sum = reinterpret_cast<double*>(w + 1);
  w->sumF = reinterpret_cast<float*>(w->sum + n);
  w->inverseF = w->sumF + n;
  w->cut = reinterpret_cast<uint8_t*>(w->inverseF + n);
  const int32_t r = k->radius;
  double full = 0.0;
  for (int32_t t = 0; t <= 2 * r; ++t) full += k->taps[t];
  for (int32_t i = 0; i < n; ++i) {
    bool cut = i - r < 0 || i > n - 1 - r;
    w->cut[i] = cut;
    if (!cut) {
      w->sum[i] = full;
      continue;
    }
    int32_t lo = i - r < 0 ? 0 : i - r;
    int32_t hi = i > n - 1 - r ? n - 1 : i + r;
    double sum = 0.0;
    for (int32_t j = lo; j <= hi; ++j) sum += k->taps[j - i + r];
    w->sum[i] = sum;
  }
  for (int32_t i = 0; i < n; ++i) {
    w->sumF[i] = float(w->sum[i]);
    w->inverseF[i] = float(1.0 / w->sum[i]);
  }
  return w;
}

// Stores one position's alpha and premultiplied colours; bytes are A, R, G, B.
inline void PutPosition(double* p, const uint8_t* px) {
  double a = px[0];
  p[0] = a;
  p[1] = a * px[1];
  p[2] = a * px[2];
  p[3] = a * px[3];
}

// One position's four values (alpha and the three premultiplied colours).
typedef double Quad __attribute__((vector_size(32)));

// Quads travel by pointer: passing them by value would depend on whether
// the caller was built for AVX.
inline void AddProduct(Quad* sum, const Quad* k, const double* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  *sum += *k * v;
}

inline void StoreQuad(double* p, const Quad* v) { std::memcpy(p, v, sizeof *v); }

// sums[4 i + c] = sum over t of taps[t] * in[4 (i + t) + c], added in tap
// order. Four positions at a time are kept in registers. Every sum sees the
// same multiplications and additions in the same order whichever clone
// runs (AVX where the processor has it), so the bytes never depend on the
// machine or on how the work is split.
__attribute__((target_clones("avx2", "default"))) void Convolve(const double* in, const double* taps,
                                                                  int32_t count, int32_t n, double* sums) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Quad a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    const double* p = in + int64_t(i) * 4;
    for (int32_t t = 0; t < count; ++t, p += 4) {
      const double kt = taps[t];
      const Quad k = {kt, kt, kt, kt};
      AddProduct(&a0, &k, p);
      AddProduct(&a1, &k, p + 4);
      AddProduct(&a2, &k, p + 8);
      AddProduct(&a3, &k, p + 12);
    }
    double* o = sums + int64_t(i) * 4;
    StoreQuad(o, &a0);
    StoreQuad(o + 4, &a1);
    StoreQuad(o + 8, &a2);
    StoreQuad(o + 12, &a3);
  }
  for (; i < n; ++i) {
    Quad a0 = {0, 0, 0, 0};
    const double* p = in + int64_t(i) * 4;
    for (int32_t t = 0; t < count; ++t, p += 4) {
      const double kt = taps[t];
      const Quad k = {kt, kt, kt, kt};
      AddProduct(&a0, &k, p);
    }
    StoreQuad(sums + int64_t(i) * 4, &a0);
  }
}

typedef int32_t Quad32 __attribute__((vector_size(16)));

// RoundByte in four lanes: NaN counts as 0, values held inside the 32-bit
// range, then the truncation of v + 0.5.
inline Quad32 RoundBytes(const Quad* value) {
  const Quad lo = {-2147483000.0, -2147483000.0, -2147483000.0, -2147483000.0};
  const Quad hi = {2147483000.0, 2147483000.0, 2147483000.0, 2147483000.0};
  const Quad zero = {0, 0, 0, 0}, half = {0.5, 0.5, 0.5, 0.5};
  Quad v = *value == *value ? *value : zero;
  v = v > hi ? hi : v;
  v = v < lo ? lo : v;
  return __builtin_convertvector(v + half, Quad32);
}

// The output bytes of n positions from their sums: alpha from the alpha sum
// over the window's weight (or the run's one alpha when it is uniform), the
// colours from the premultiplied sums over the alpha sum (or over weight x
// alpha). The four quotients of a pixel are one vector division, the same
// IEEE divisions as one at a time.
__attribute__((target_clones("avx2", "default"))) void StoreBytes(const double* sums, const double* windowSum,
                                                                    const uint8_t* cut, int32_t n, bool uniform,
                                                                    double a0, uint8_t* out, int32_t step) {
  for (int32_t i = 0; i < n; ++i) {
    const double* sm = sums + int64_t(i) * 4;
    uint8_t* px = out + int64_t(i) * step;
    Quad num, den;
    if (uniform) {
      const double d = (cut[i] ? windowSum[i] : 1.0) * a0;
      num = Quad{a0, sm[1], sm[2], sm[3]};
      den = Quad{1.0, d, d, d};
    } else {
      num = Quad{sm[0], sm[1], sm[2], sm[3]};
      den = Quad{windowSum[i], sm[0], sm[0], sm[0]};
    }
    const Quad q = num / den;
    const Quad32 b = RoundBytes(&q);
    px[0] = uint8_t(b[0]);
    if (uniform || sm[0] > 0) {
      px[1] = uint8_t(b[1]);
      px[2] = uint8_t(b[2]);
      px[3] = uint8_t(b[3]);
    }
  }
}

// Filters the n laid-out positions into the output pixels (step bytes
// apart). For each position the window is cut to the run, and its sums run
// over the window in order; the zero padding adds nothing to them.
void GaussianBlur_FilterRun(const GaussKernel* k, int32_t n, const FilterScratch* s, const RunWindows* w,
                            bool uniform, uint8_t* out, int32_t step) {
  const int32_t reach = RunReach(k, n);
  const double* in = s->padded;
  double* sums = s->sums;
  Convolve(in, k->taps + (k->radius - reach), 2 * reach + 1, n, sums);
  double a0 = in[int64_t(reach) * 4];
  if (uniform && a0 == 0.0) {
    for (int32_t i = 0; i < n; ++i) out[int64_t(i) * step] = 0;
    return;
  }
  StoreBytes(sums, w->sum, w->cut, n, uniform, a0, out, step);
}

// Lays out n positions from the pixels (step bytes apart) after the
// padding; answers whether every alpha equals the first.
bool LayOut(double* padded, int32_t r, const uint8_t* px, int32_t count, int32_t step, int32_t lead, int32_t n) {
  double* p = padded;
  std::memset(p, 0, sizeof(double) * 4 * (size_t(r) + lead));
  p += (int64_t(r) + lead) * 4;
  for (int32_t i = 0; i < count; ++i, p += 4) PutPosition(p, px + int64_t(i) * step);
  std::memset(p, 0, sizeof(double) * 4 * (size_t(n - lead - count) + r));
  const double* a = padded + int64_t(r) * 4;
  for (int32_t i = 1; i < n; ++i)
    if (a[int64_t(i) * 4] != a[0]) return false;
  return true;
}

// --- Single precision, settled against the double formula ------------------
//
// For kernels of at most kFloatTaps taps the sums are first taken in
// single-precision lanes, eight positions at a time. Every value laid out is
// a whole number below 2^16 and every tap is positive, so each float sum of
// m products lies within (m + 1) 2^-24 (relatively, to first order) of the
// exact sum, as the double sums do within far less; a quotient of two such
// sums, through a rounded reciprocal, lies within (2 m + 4) 2^-24 of the
// exact quotient, and so of the double formula's. Where the float quotient
// plus one half lies farther than that (with room to spare) from every
// whole number, the double formula's byte is the whole number below it. Any
// other pixel, and the last few of a run, take the double formula itself:
// the same sums in the same order and the same divisions as the path above.
constexpr int32_t kFloatTaps = 99;

// The lane helpers are inlined into the clones below; 32-byte vectors pass
// between functions of this file only by reference.
#pragma GCC diagnostic ignored "-Wpsabi"

// The lane paths are written once for L lanes (8 for the baseline and AVX2,
// 16 for AVX-512) and built for each instruction set further down.
#define GAUSS_LANE_TYPES(L)                                 \
  using Floats [[maybe_unused]] = typename LaneTypes<L>::F; \
  using Ints [[maybe_unused]] = typename LaneTypes<L>::I;   \
  using Words [[maybe_unused]] = typename LaneTypes<L>::W

struct FloatScratch {
  float* padded;   // four planes (alpha and the premultiplied colours) of n + 2 reach
  float* sums;     // four planes of n
  float* taps;     // the 2 reach + 1 taps the run meets, rounded to floats
  int64_t stride;  // from one padded plane to the next
};

// Whether runs of n take the float path.
bool FloatPath(const GaussKernel* k, int32_t n) { return 2 * RunReach(k, n) + 1 <= kFloatTaps; }

bool FloatScratch_Alloc(FloatScratch* s, const GaussKernel* k, int32_t n) {
  const int32_t r = RunReach(k, n);
  uint64_t positions = uint64_t(n) + 2 * uint64_t(r);
  uint64_t bytes = ((positions + uint64_t(n)) * 4 + 2 * uint64_t(r) + 1) * sizeof(float);
  if (bytes > 0xFFFFFFF0u) return false;
  s->padded = static_cast<float*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!s->padded) return false;
  s->stride = int64_t(positions);
  s->sums = s->padded + positions * 4;
  s->taps = s->sums + int64_t(n) * 4;
  for (int32_t t = 0; t <= 2 * r; ++t) s->taps[t] = float(k->taps[k->radius - r + t]);
  return true;
}

template <typename F>
__attribute__((always_inline)) inline void LoadFloats(F* v, const float* p) {
  std::memcpy(v, p, sizeof *v);
}

// acc += k (values at a + values at b), in every lane.
template <typename F>
__attribute__((always_inline)) inline void AddPair(F* acc, const F& k, const float* a, const float* b) {
  F x, y;
  LoadFloats(&x, a);
  LoadFloats(&y, b);
  *acc += k * (x + y);
}

// Lays out the n positions of a run (count pixels step bytes apart after
// lead empty ones) as four planes after reach zeros; answers whether every
// alpha equals the first (the empty positions count as alpha 0), which is
// so when the alphas' AND equals their OR.
template <int L>
__attribute__((always_inline)) inline bool FloatLayOut(const FloatScratch* s, int32_t r, const uint8_t* px,
                                                       int32_t count, int32_t step, int32_t lead, int32_t n) {
  GAUSS_LANE_TYPES(L);
  const int64_t before = int64_t(r) + lead, after = int64_t(n) - lead - count + r;
  for (int c = 0; c < 4; ++c) {
    float* plane = s->padded + s->stride * c;
    std::memset(plane, 0, sizeof(float) * size_t(before));
    std::memset(plane + before + count, 0, sizeof(float) * size_t(after));
  }
  float* pa = s->padded + before;
  float* pr = pa + s->stride;
  float* pg = pr + s->stride;
  float* pb = pg + s->stride;
  Words seen8 = {}, all8 = Words{} + 255u;
  int32_t i = 0;
  for (; i + L <= count; i += L) {
    Words w;  // L pixels as words, byte A lowest
    if (step == 4) {
      std::memcpy(&w, px + int64_t(i) * 4, sizeof w);
    } else {
      uint32_t words[L];
      for (int j = 0; j < L; ++j) std::memcpy(words + j, px + int64_t(i + j) * step, 4);
      std::memcpy(&w, words, sizeof w);
    }
    const Words a = w & 255u;
    Ints ai, ar, ag, ab;
    PremultiplyWords<L>(w, &ai, &ar, &ag, &ab);
    const Floats v[4] = {__builtin_convertvector(ai, Floats), __builtin_convertvector(ar, Floats),
                         __builtin_convertvector(ag, Floats), __builtin_convertvector(ab, Floats)};
    std::memcpy(pa + i, &v[0], sizeof(Floats));
    std::memcpy(pr + i, &v[1], sizeof(Floats));
    std::memcpy(pg + i, &v[2], sizeof(Floats));
    std::memcpy(pb + i, &v[3], sizeof(Floats));
    seen8 |= a;
    all8 &= a;
  }
  uint32_t seen = 0, all = 255;
  for (int j = 0; j < L; ++j) {
    seen |= seen8[j];
    all &= all8[j];
  }
  for (; i < count; ++i) {
    const uint8_t* q = px + int64_t(i) * step;
    const int32_t a = q[0];
    pa[i] = float(a);
    pr[i] = float(a * q[1]);
    pg[i] = float(a * q[2]);
    pb[i] = float(a * q[3]);
    seen |= uint32_t(a);
    all &= uint32_t(a);
  }
  if (count < n) all = 0;
  return count > 0 ? all == seen : true;
}

// Plane by plane, sums[n c + i] = sum over t of taps[t] * in[stride c + i + t]
// for the count = 2 m + 1 taps, which are symmetric: the two values under
// each pair of equal taps are added first (whole numbers below 2^24, so
// exactly), which leaves m + 1 products and m additions per sum.
template <int L>
__attribute__((always_inline)) inline void FloatConvolve(const float* in, int64_t stride, const float* taps,
                                                         int32_t count, int32_t n, float* sums) {
  GAUSS_LANE_TYPES(L);
  const int32_t m = count / 2;
  for (int c = 0; c < 4; ++c) {
    const float* plane = in + stride * c;
    float* out = sums + int64_t(n) * c;
    int32_t i = 0;
    for (; i + 4 * L <= n; i += 4 * L) {
      const float* p = plane + i;
      const Floats km = Floats{} + taps[m];
      Floats a0, a1, a2, a3;
      LoadFloats(&a0, p + m);
      LoadFloats(&a1, p + m + L);
      LoadFloats(&a2, p + m + 2 * L);
      LoadFloats(&a3, p + m + 3 * L);
      a0 *= km;
      a1 *= km;
      a2 *= km;
      a3 *= km;
      for (int32_t t = 0; t < m; ++t) {
        const Floats k = Floats{} + taps[t];
        const float* q = p + count - 1 - t;
        AddPair(&a0, k, p + t, q);
        AddPair(&a1, k, p + t + L, q + L);
        AddPair(&a2, k, p + t + 2 * L, q + 2 * L);
        AddPair(&a3, k, p + t + 3 * L, q + 3 * L);
      }
      std::memcpy(out + i, &a0, sizeof a0);
      std::memcpy(out + i + L, &a1, sizeof a1);
      std::memcpy(out + i + 2 * L, &a2, sizeof a2);
      std::memcpy(out + i + 3 * L, &a3, sizeof a3);
    }
    // The rest a vector at a time, the last one ending at the run's end
    // (positions it takes again get the same sums).
    for (; i < n && n >= L; i += L) {
      if (i + L > n) i = n - L;
      const float* p = plane + i;
      Floats a;
      LoadFloats(&a, p + m);
      a *= Floats{} + taps[m];
      for (int32_t t = 0; t < m; ++t) AddPair(&a, Floats{} + taps[t], p + t, p + count - 1 - t);
      std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < n; ++i) {
      const float* p = plane + i;
      float a = taps[m] * p[m];
      for (int32_t t = 0; t < m; ++t) a += taps[t] * (p[t] + p[count - 1 - t]);
      out[i] = a;
    }
  }
}

// The byte of a float quotient p, if settled: t = p + 0.5 (below 512)
// lies farther than t * scale + 2^-20 from every whole number, that is
// |frac(t) - 1/2| + t * scale < 1/2 - 2^-20. The margin, the right side
// less the left (positive just when the byte is settled, the difference of
// two finite floats having the sign of their exact difference), takes the
// smaller of itself and this byte's, so that one comparison at the end
// tells the lanes whose bytes all settled.
template <typename Floats, typename Ints>
__attribute__((always_inline)) inline void SettleBytes(const Floats& p, const Floats& scale, Floats* margin,
                                                       Ints* bytes) {
  const Floats half = Floats{} + 0.5f, top = Floats{} + 512.0f;
  const Floats t = p + half;
  const Floats held = t < top ? t : top;  // 512 and not a number: never settled
  const Ints k = __builtin_convertvector(held, Ints);
  const Floats f = held - __builtin_convertvector(k, Floats) - half;
  const Ints magnitude = (Ints)f & 0x7FFFFFFF;  // |f|
  const Floats limit = Floats{} + (0.5f - 0x1p-20f);
  const Floats own = limit - ((Floats)magnitude + held * scale);
  *margin = own < *margin ? own : *margin;
  *bytes = k;
}

// One pixel by the double formula: its sums over the window, in tap order,
// from the laid-out planes (whole numbers, the same in floats and doubles),
// then its four quotients.
void ExactPosition(const FloatScratch* s, const double* taps, int32_t count, int32_t i, const RunWindows* w,
                   bool uniform, double a0, uint8_t* px) {
  double sums[4];
  for (int c = 0; c < 4; ++c) {
    const float* p = s->padded + s->stride * c + i;
    double a = 0.0;
    for (int32_t t = 0; t < count; ++t) a += taps[t] * double(p[t]);
    sums[c] = a;
  }
  double q[4];
  if (uniform) {
    const double d = (w->cut[i] ? w->sum[i] : 1.0) * a0;
    q[0] = a0 / 1.0;
    for (int c = 1; c < 4; ++c) q[c] = sums[c] / d;
  } else {
    q[0] = sums[0] / w->sum[i];
    for (int c = 1; c < 4; ++c) q[c] = sums[c] / sums[0];
  }
  px[0] = uint8_t(RoundByte(q[0]));
  if (uniform || sums[0] > 0) {
    for (int c = 1; c < 4; ++c) px[c] = uint8_t(RoundByte(q[c]));
  }
}

// Whether every lane of v is set, folded in halves within the vector (lanes
// taken out one by one have the compiler work out what made them lane by
// lane too).
template <int L>
__attribute__((always_inline)) inline bool AllLanes(const typename LaneTypes<L>::I& v) {
  typedef typename LaneTypes<L>::I I;
  I x = v;
  if constexpr (L == 16) x &= __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  if constexpr (L == 16) {
    x &= __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    x &= __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    x &= __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  } else {
    x &= __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3);
    x &= __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5);
    x &= __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
  }
  return x[0] == -1;
}

// L words to pixels step bytes apart: whole where full, else the alpha
// byte alone. Out of line, so the words reach it through memory.
template <int L>
__attribute__((noinline)) void ScatterWords(const uint32_t* words, const int32_t* full, uint8_t* out, int32_t step) {
  for (int j = 0; j < L; ++j) {
    uint8_t* px = out + int64_t(j) * step;
    if (full[j])
      std::memcpy(px, words + j, 4);
    else
      px[0] = uint8_t(words[j]);
  }
}

// The L positions from i on that the floats did not all settle: the
// settled ones from their bytes (lanes: sure, has, then the four bytes'
// values, L each), the others by ExactPosition. Out of line, so the lanes
// reach it through memory.
template <int L>
__attribute__((noinline)) void SettleLanes(const int32_t* lanes, const FloatScratch* s, const double* taps,
                                           int32_t count, int32_t i, const RunWindows* w, bool uniform, double a0,
                                           uint8_t* out, int32_t step) {
  for (int j = 0; j < L; ++j) {
    uint8_t* px = out + int64_t(i + j) * step;
    if (!lanes[j]) {
      ExactPosition(s, taps, count, i + j, w, uniform, a0, px);
      continue;
    }
    px[0] = uint8_t(lanes[2 * L + j]);
    if (lanes[L + j]) {
      px[1] = uint8_t(lanes[3 * L + j]);
      px[2] = uint8_t(lanes[4 * L + j]);
      px[3] = uint8_t(lanes[5 * L + j]);
    }
  }
}

// The output bytes of the n positions from the float sums, settled L at a
// time (the last L end at the run's end, and the positions they take again
// get the same bytes), or by ExactPosition. Where a window holds no alpha
// only the alpha byte is written.
template <int L>
__attribute__((always_inline)) inline void FloatStoreBytes(const FloatScratch* s, const double* taps, int32_t count,
                                                           int32_t n, const RunWindows* w, bool uniform, double a0,
                                                           uint8_t* out, int32_t step) {
  GAUSS_LANE_TYPES(L);
  const float* sa = s->sums;
  const float* sr = sa + n;
  const float* sg = sr + n;
  const float* sb = sg + n;
  const Floats one = Floats{} + 1.0f, zero = {};
  const Floats scale = Floats{} + float((2.0 * count + 8) * 0x1p-24 * 1.25);
  const Floats a0v = Floats{} + float(a0);
  const Ints all = Ints{} - 1;
  for (int32_t i = 0; i < n && n >= L; i += L) {
    if (i + L > n) i = n - L;
    Floats A, R, G, B;
    LoadFloats(&A, sa + i);
    LoadFloats(&R, sr + i);
    LoadFloats(&G, sg + i);
    LoadFloats(&B, sb + i);
    Floats den, margin = one;
    Ints has = all, ka;
    if (uniform) {
      Ints cut = {};
      for (int j = 0; j < L; ++j) cut[j] = w->cut[i + j] ? -1 : 0;
      Floats weight;
      LoadFloats(&weight, w->sumF + i);
      den = (cut ? weight : one) * a0v;
      ka = Ints{} + int32_t(a0);
    } else {
      has = A > zero;
      den = has ? A : one;
      Floats inverse;
      LoadFloats(&inverse, w->inverseF + i);
      SettleBytes(A * inverse, scale, &margin, &ka);
    }
    const Floats inv = one / den;
    Ints kr, kg, kb;
    SettleBytes(R * inv, scale, &margin, &kr);
    SettleBytes(G * inv, scale, &margin, &kg);
    SettleBytes(B * inv, scale, &margin, &kb);
    const Ints sure = margin > zero;
    if (AllLanes<L>(sure)) {
      const Words byte = Words{} + 255u;
      const Words alpha = (Words)ka & byte;
      const Words word = alpha | ((Words)kr & byte) << 8 | ((Words)kg & byte) << 16 | (Words)kb << 24;
      if (step == 4) {
        Words old;
        std::memcpy(&old, out + int64_t(i) * 4, sizeof old);
        const Words put = has ? word : (old & ~255u) | alpha;
        std::memcpy(out + int64_t(i) * 4, &put, sizeof put);
      } else {
        uint32_t words[L];
        int32_t full[L];
        std::memcpy(words, &word, sizeof words);
        std::memcpy(full, &has, sizeof full);
        ScatterWords<L>(words, full, out + int64_t(i) * step, step);
      }
      continue;
    }
    int32_t lanes[6 * L];
    std::memcpy(lanes, &sure, sizeof sure);
    std::memcpy(lanes + L, &has, sizeof has);
    std::memcpy(lanes + 2 * L, &ka, sizeof ka);
    std::memcpy(lanes + 3 * L, &kr, sizeof kr);
    std::memcpy(lanes + 4 * L, &kg, sizeof kg);
    std::memcpy(lanes + 5 * L, &kb, sizeof kb);
    SettleLanes<L>(lanes, s, taps, count, i, w, uniform, a0, out, step);
  }
  if (n < L)
    for (int32_t i = 0; i < n; ++i) ExactPosition(s, taps, count, i, w, uniform, a0, out + int64_t(i) * step);
}

// The lane paths built for one instruction set.
struct GaussLaneKernels {
  bool (*layOut)(const FloatScratch* s, int32_t r, const uint8_t* px, int32_t count, int32_t step, int32_t lead,
                 int32_t n);
  void (*convolve)(const float* in, int64_t stride, const float* taps, int32_t count, int32_t n, float* sums);
  void (*storeBytes)(const FloatScratch* s, const double* taps, int32_t count, int32_t n, const RunWindows* w,
                     bool uniform, double a0, uint8_t* out, int32_t step);
};

// The bytes are stored eight lanes at a time (S) on every instruction set:
// built for sixteen, the comparisons of SettleBytes come out lane by lane.
#define GAUSS_LANE_KERNELS(name, target, L, S)                                                                         \
  target bool name##LayOut(const FloatScratch* s, int32_t r, const uint8_t* px, int32_t count, int32_t step,       \
                           int32_t lead, int32_t n) {                                                               \
    return FloatLayOut<L>(s, r, px, count, step, lead, n);                                                          \
  }                                                                                                                 \
  target void name##Convolve(const float* in, int64_t stride, const float* taps, int32_t count, int32_t n,         \
                             float* sums) {                                                                         \
    FloatConvolve<L>(in, stride, taps, count, n, sums);                                                             \
  }                                                                                                                 \
  target void name##StoreBytes(const FloatScratch* s, const double* taps, int32_t count, int32_t n,                 \
                               const RunWindows* w, bool uniform, double a0, uint8_t* out, int32_t step) {          \
    FloatStoreBytes<S>(s, taps, count, n, w, uniform, a0, out, step);                                               \
  }                                                                                                                 \
  const GaussLaneKernels k##name = {name##LayOut, name##Convolve, name##StoreBytes};

GAUSS_LANE_KERNELS(Baseline, , 8, 8)
#if defined(__x86_64__) || defined(__i386__)
GAUSS_LANE_KERNELS(Avx2, BLUR_RUN_AVX2_TARGET, 8, 8)
GAUSS_LANE_KERNELS(Avx512, BLUR_RUN_AVX512_TARGET, 16, 16)
#endif

// The lane paths for the instruction set in use.
const GaussLaneKernels& LaneKernels() {
#if defined(__x86_64__) || defined(__i386__)
  return BlurRun_ForIsa(kBaseline, kAvx2, kAvx512);
#else
  return kBaseline;
#endif
}

// The float path for one run: lays it out, filters it and stores its bytes.
void FloatFilterRun(const GaussLaneKernels& lanes, const GaussKernel* k, int32_t n, const FloatScratch* s,
                    const RunWindows* w, const uint8_t* px, int32_t count, int32_t step, int32_t lead, uint8_t* out,
                    int32_t outStep) {
  const int32_t reach = RunReach(k, n);
  const bool uniform = lanes.layOut(s, reach, px, count, step, lead, n);
  const double a0 = s->padded[reach];
  if (uniform && a0 == 0.0) {
    for (int32_t i = 0; i < n; ++i) out[int64_t(i) * outStep] = 0;
    return;
  }
  const int32_t taps = 2 * reach + 1;
  lanes.convolve(s->padded, s->stride, s->taps, taps, n, s->sums);
  lanes.storeBytes(s, k->taps + (k->radius - reach), taps, n, w, uniform, a0, out, outStep);
}

void FreeKernel(GaussKernel** k) {
  if (!*k) return;
  GaussKernel_Free(*k);
  EffectFrame_FreeMemory(*k);
  *k = nullptr;
}

int32_t BuildKernel(GaussKernel** out, double sigma) {
  auto* k = static_cast<GaussKernel*>(EffectFrame_Alloc(sizeof(GaussKernel), EFFECT_ALLOC_CLEAR));
  if (!k) return EFFECT_NO_MEMORY;
  if (GaussKernel_Build(k, sigma, 0.001) != EFFECT_OK) {
    EffectFrame_FreeMemory(k);
    return EFFECT_NO_MEMORY;
  }
  GaussKernel_Normalize(k);
  *out = k;
  return EFFECT_OK;
}

int32_t GaussianBlur_FrameSetdown(EffectRecord*, void* block) {
  auto* b = static_cast<GaussianBlurBlock*>(block);
  if (!b) return EFFECT_OK;
  FreeKernel(&b->horizontal);
  FreeKernel(&b->vertical);
  EffectFrame_FreeMemory(b->rows);
  EffectFrame_FreeMemory(b->columns);
  b->rows = b->columns = nullptr;
  return EFFECT_OK;
}

int32_t GaussianBlur_Kernels(EffectRecord* record, GaussianBlurBlock* b) {
  GaussianBlur_FrameSetdown(record, b);
  double vertical = b->constrained ? b->radius : b->verticalRadius;
  int32_t result = BuildKernel(&b->horizontal, record->xScale * b->radius / record->pixelAspect);
  if (result == EFFECT_OK) result = BuildKernel(&b->vertical, record->yScale * vertical);
  if (result == EFFECT_OK) {
    b->rows = GaussianBlur_WindowSums(b->horizontal, record->area.width);
    b->columns = GaussianBlur_WindowSums(b->vertical, record->area.height);
    if (!b->rows || !b->columns) result = EFFECT_NO_MEMORY;
  }
  if (result != EFFECT_OK) {
    GaussianBlur_FrameSetdown(record, b);
    return result;
  }
  for (const GaussKernel* k : {b->horizontal, b->vertical})
    for (int32_t t = 0; t <= 2 * k->radius; ++t)
      if (EffectFrame_CheckAbort()) return EFFECT_ABORTED;
  return EFFECT_OK;
}

int32_t GaussianBlur_Rows(EffectRecord* record, const GaussianBlurBlock* b) {
  const GaussKernel* k = b->horizontal;
  const ZevBitmap* dst = record->destination;
  const int32_t W = record->area.width;
  const ZevRect& band = record->band;
  if (int64_t(band.x) + W > dst->width) return EFFECT_BAD_INDEX;
  if (b->rows->n != W) return EFFECT_BAD_INDEX;
  const bool fast = k->radius > 0 && FloatPath(k, W);
  const GaussLaneKernels& lanes = LaneKernels();
  FilterScratch s = {};
  FloatScratch f = {};
  if (fast ? !FloatScratch_Alloc(&f, k, W) : k->radius > 0 && !Scratch_Alloc(&s, W, RunReach(k, W)))
    return EFFECT_NO_MEMORY;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* out = ZevPixel(dst, band.x, y);
    BlurRowSource row;
    if (!BlurRun_RowSource(record, y, W, &row)) {
      for (int32_t i = 0; i < W; ++i) out[int64_t(i) * dst->pixelStep] = 0;
      continue;
    }
    if (k->radius == 0) {
      for (int32_t i = 0; i < row.count; ++i)
        std::memmove(out + int64_t(i) * dst->pixelStep, row.first + int64_t(i) * row.step, 4);
      continue;
    }
    if (fast) {
      FloatFilterRun(lanes, k, W, &f, b->rows, row.first, row.count, row.step, row.lead, out, dst->pixelStep);
      continue;
    }
    bool uniform = LayOut(s.padded, RunReach(k, W), row.first, row.count, row.step, row.lead, W);
    GaussianBlur_FilterRun(k, W, &s, b->rows, uniform, out, dst->pixelStep);
  }
  Scratch_Free(&s);
  EffectFrame_FreeMemory(f.padded);
  return EFFECT_OK;
}

int32_t GaussianBlur_Columns(EffectRecord* record, const GaussianBlurBlock* b) {
  const GaussKernel* k = b->vertical;
  if (k->radius == 0) return EFFECT_OK;
  const ZevBitmap* dst = record->destination;
  const int32_t H = record->area.height;
  if (b->columns->n != H) return EFFECT_BAD_INDEX;
  const ZevRect& band = record->band;
  const int32_t tileWidth = band.width < kBlurColumnTile ? band.width : kBlurColumnTile;
  const uint64_t tileBytes = uint64_t(H) * tileWidth * 4;
  if (tileBytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  const bool fast = FloatPath(k, H);
  const GaussLaneKernels& lanes = LaneKernels();
  FilterScratch s = {};
  FloatScratch f = {};
  if (fast ? !FloatScratch_Alloc(&f, k, H) : !Scratch_Alloc(&s, H, RunReach(k, H))) return EFFECT_NO_MEMORY;
  auto* tile = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(tileBytes), 0));
  if (!tile) {
    Scratch_Free(&s);
    EffectFrame_FreeMemory(f.padded);
    return EFFECT_NO_MEMORY;
  }
  for (int32_t x0 = band.x; x0 < band.x + band.width; x0 += kBlurColumnTile) {
    const int32_t n = band.x + band.width - x0 < kBlurColumnTile ? band.x + band.width - x0 : kBlurColumnTile;
    // Column by column, so that each column's pixels lie side by side.
    BlurRun_ColumnsIn(dst, x0, record->area.y, n, H, tile, int64_t(H) * 4);
    for (int32_t c = 0; c < n; ++c) {
      uint8_t* column = tile + int64_t(H) * 4 * c;
      // The column is laid out whole before any of it is written, so its
      // bytes go back into its own place in the tile.
      if (fast) {
        FloatFilterRun(lanes, k, H, &f, b->columns, column, H, 4, 0, column, 4);
        continue;
      }
      bool uniform = LayOut(s.padded, RunReach(k, H), column, H, 4, 0, H);
      GaussianBlur_FilterRun(k, H, &s, b->columns, uniform, column, 4);
    }
    // Each destination row is written once, in one short burst: a narrow
    // band's rows share their cache lines with the bands beside it, which
    // other processors are filtering at the same time.
    BlurRun_ColumnsOut(dst, x0, record->area.y, n, H, tile, int64_t(H) * 4);
  }
  EffectFrame_FreeMemory(tile);
  Scratch_Free(&s);
  EffectFrame_FreeMemory(f.padded);
  return EFFECT_OK;
}

int32_t GaussianBlur_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, kEntryCount, "Blur/Sharpen", 1, 1);
}

int32_t GaussianBlur_Init(EffectRecord* record) {
  int32_t index = record->entryIndex;
  if (index < 0 || index >= kEntryCount) return EFFECT_BAD_INDEX;
  auto* b = static_cast<GaussianBlurBlock*>(EffectFrame_Alloc(sizeof(GaussianBlurBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "chv";
  b->constrained = index == 0 ? 1 : 0;

  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SLIDER, 0, 0};
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kResizeTags[] = {PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  if (b->constrained) {
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Radius", kRadiusTags);
  } else {
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Horizontal Radius", kRadiusTags);
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->verticalRadius, "Vertical Radius", kRadiusTags);
  }
  if (EffectHost()->hostCaps & HOSTCAP_RESIZE)
    EffectFrame_AddParameter(record, EPT_CHECK, &b->resize, "Resize Image", kResizeTags);
  return EFFECT_OK;
}

int32_t GaussianBlur_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<GaussianBlurBlock*>(block);
  if (!b || record->entryIndex < 0 || record->entryIndex >= kEntryCount) return EFFECT_BAD_INDEX;
  switch (record->passIndex) {
    case 0:
      return GaussianBlur_Kernels(record, b);
    case 1:
    case 2:
      if (!b->horizontal || !b->vertical || !b->rows || !b->columns) return EFFECT_NO_MEMORY;
      if (!BlurRun_GeometryOk(record)) return EFFECT_BAD_INDEX;
      return record->passIndex == 1 ? GaussianBlur_Rows(record, b) : GaussianBlur_Columns(record, b);
    default:
      return EFFECT_BAD_INDEX;
  }
}

// How far the blur reaches, held to a sane span so the rectangle arithmetic
// cannot overflow.
int32_t Reach(double v) {
  int32_t r = CeilIndex(v);
  return r < 0 ? 0 : (r > kGaussMaxRadius ? kGaussMaxRadius : r);
}

int32_t GaussianBlur_Bounds(EffectRecord* record) {
  auto* b = static_cast<GaussianBlurBlock*>(record->privateBlock);
  if (!b || b->resize == 0) return EFFECT_OK;
  int32_t h = Reach(2.0 * b->radius / record->pixelAspect);
  int32_t v = Reach(2.0 * (b->constrained ? b->radius : b->verticalRadius));
  return EffectFrame_GrowOutput(record, h, v);
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    GaussianBlur_Describe, GaussianBlur_Init, GaussianBlur_Render, GaussianBlur_FrameSetdown, GaussianBlur_Bounds,
    EffectFrame_NoOp,      EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
