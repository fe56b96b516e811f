// Box Blur and Unconstrained Box Blur: running integer sums over a window
// of half-size r, rows first ('h'), then columns in place ('v'). Colours are
// weighted by alpha; results are truncated integer quotients, and the cost
// per pixel does not depend on the radius.
#include <algorithm>
#include <cstring>

#include "blur_run.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "lane_quotients.h"

namespace {

struct BoxBlurBlock {
  double radius;          // "Radius" or "Horizontal Radius"
  double verticalRadius;  // "Vertical Radius"
  double resize;          // "Resize Image"
  int32_t constrained;    // 1 for "Box Blur...", 0 for the unconstrained entry
};

const char* const kEntryNames[] = {"Box Blur...", "Unconstrained Box Blur..."};
const int32_t kEntryCount = 2;

// One run as alpha and premultiplied colours, four planes of n values.
struct BoxRun {
  int32_t* a;
  int32_t* r;
  int32_t* g;
  int32_t* b;
};

bool Run_Alloc(BoxRun* run, int32_t n) {
  uint64_t bytes = uint64_t(n) * 4 * sizeof(int32_t);
  if (bytes > 0xFFFFFFF0u) return false;
  run->a = static_cast<int32_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!run->a) return false;
  run->r = run->a + n;
  run->g = run->r + n;
  run->b = run->g + n;
  return true;
}

void Run_Free(BoxRun* run) { EffectFrame_FreeMemory(run->a); }

inline void Run_Put(BoxRun* run, int32_t i, const uint8_t* px) {
  int32_t a = px[0];
  run->a[i] = a;
  run->r[i] = a * px[1];
  run->g[i] = a * px[2];
  run->b[i] = a * px[3];
}

inline void Run_Clear(BoxRun* run, int32_t i) { run->a[i] = run->r[i] = run->g[i] = run->b[i] = 0; }

bool Run_Uniform(const BoxRun* run, int32_t n) {
  for (int32_t i = 1; i < n; ++i)
    if (run->a[i] != run->a[0]) return false;
  return true;
}

// The half-size of a window from a scaled radius. A window at least as wide
// as the run covers all of it wherever it stands, so larger ones are held
// to the run's length, which keeps every index in range.
int32_t HalfSize(double v, int32_t n) {
  if (!(v > 0)) return 0;
  if (v >= double(n)) return n;
  return RoundByte(v);
}

typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));
typedef int32_t Pair32 __attribute__((vector_size(8)));

// floor(n / d) in two lanes, for 0 <= n < 2^52 and d > 0 whole numbers with
// quotients below 2^31, from the reciprocals inv = 1 / d: the products are
// within one of the quotients, and the exact remainders (whole numbers
// below 2^53, so the double operations on them are exact) put them right.
// The result is the integer quotient, as an integer division gives it.
inline Pair32 Quotients(Pair n, Pair d, Pair inv) {
  Pair32 q = __builtin_convertvector(n * inv, Pair32);
  const Pair r = n - __builtin_convertvector(q, Pair) * d;
  q -= __builtin_convertvector(r >= d, Pair32);
  q += __builtin_convertvector(r < Pair{0, 0}, Pair32);
  return q;
}

// The window j - r .. j + r, cut to the run, slides along keeping its count
// and sums (64-bit, so no run length can overflow them). Each pixel divides
// once, for the reciprocal of its alpha sum (the count's changes only near
// the ends of the run), and takes its four quotients two at a time.
void BoxMean_RunningBox(const BoxRun* run, int32_t n, uint8_t* out, int32_t step, int32_t r, bool uniform) {
  int64_t sa = 0, sr = 0, sg = 0, sb = 0;
  int32_t count = 0;
  for (int32_t j = 0; j <= r && j < n; ++j) {
    sa += run->a[j];
    sr += run->r[j];
    sg += run->g[j];
    sb += run->b[j];
    ++count;
  }
  const int64_t a0 = run->a[0];
  int32_t invFor = 0;  // the count inv belongs to
  double inv = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    uint8_t* px = out + int64_t(j) * step;
    if (uniform) {
      if (a0 != 0) {
        const double d = double(a0 * count);
        if (invFor != count) {
          invFor = count;
          inv = 1.0 / d;
        }
        const Pair32 q01 = Quotients(Pair{0.0, double(sr)}, Pair{1.0, d}, Pair{1.0, inv});
        const Pair32 q23 = Quotients(Pair{double(sg), double(sb)}, Pair{d, d}, Pair{inv, inv});
        px[0] = uint8_t(a0);
        px[1] = uint8_t(q01[1]);
        px[2] = uint8_t(q23[0]);
        px[3] = uint8_t(q23[1]);
      } else {
        px[0] = 0;
      }
    } else {
      if (invFor != count) {
        invFor = count;
        inv = 1.0 / double(count);
      }
      const double da = sa > 0 ? double(sa) : 1.0;
      const double invA = 1.0 / da;
      const Pair32 q01 = Quotients(Pair{double(sa), double(sr)}, Pair{double(count), da}, Pair{inv, invA});
      const Pair32 q23 = Quotients(Pair{double(sg), double(sb)}, Pair{da, da}, Pair{invA, invA});
      px[0] = uint8_t(q01[0]);
      if (sa > 0) {
        px[1] = uint8_t(q01[1]);
        px[2] = uint8_t(q23[0]);
        px[3] = uint8_t(q23[1]);
      }
    }
    int32_t enter = j + 1 + r;
    if (enter < n) {
      sa += run->a[enter];
      sr += run->r[enter];
      sg += run->g[enter];
      sb += run->b[enter];
      ++count;
    }
    int32_t leave = j - r;
    if (leave >= 0) {
      sa -= run->a[leave];
      sr -= run->r[leave];
      sg -= run->g[leave];
      sb -= run->b[leave];
      --count;
    }
  }
}

// The lane helpers are inlined into the clones below and pass 32-byte
// vectors only between functions of this file.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Lanes __attribute__((vector_size(32)));
typedef int32_t Lanes32 __attribute__((vector_size(16)));
typedef uint32_t Words __attribute__((vector_size(16)));

// Four quotients floor(n / d) from the reciprocals inv = 1 / d, as Quotients
// does two. The lanes go by reference: passed by value, their register use
// would differ between the AVX2 and default clones of the callers.
__attribute__((always_inline)) inline void LaneQuotients(const Lanes& n, const Lanes& d, const Lanes& inv,
                                                         Lanes* quotients) {
  const Lanes q = __builtin_convertvector(__builtin_convertvector(n * inv, Lanes32), Lanes);
  const Lanes r = n - q * d;
  const Lanes one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
  *quotients = q + (r >= d ? one : zero) - (r < zero ? one : zero);
}

// Four neighbouring columns of a tile (stride bytes from one row to the
// next) through the running box at once: the same window, sums and integer
// quotients as BoxMean_RunningBox for each column. A run whose alphas are
// all equal needs no path of its own here: its alpha sum is that alpha times
// the count, which gives the same quotients. The sums are whole numbers
// below 2^53, exact in doubles. planes holds 4 n lanes of scratch.
__attribute__((target_clones("avx2", "default"))) void BoxMean_FourColumns(uint8_t* column, int32_t stride,
                                                                            int32_t n, int32_t r, Lanes* planes) {
  Lanes* A = planes;
  Lanes* R = planes + n;
  Lanes* G = planes + 2 * int64_t(n);
  Lanes* B = planes + 3 * int64_t(n);
  for (int32_t i = 0; i < n; ++i) {
    Words w;  // the four pixels as words, byte A lowest
    std::memcpy(&w, column + int64_t(i) * stride, 16);
    const Lanes a = __builtin_convertvector((Lanes32)(w & 255u), Lanes);
    A[i] = a;
    R[i] = a * __builtin_convertvector((Lanes32)((w >> 8) & 255u), Lanes);
    G[i] = a * __builtin_convertvector((Lanes32)((w >> 16) & 255u), Lanes);
    B[i] = a * __builtin_convertvector((Lanes32)(w >> 24), Lanes);
  }
  Lanes sa = {0, 0, 0, 0}, sr = sa, sg = sa, sb = sa;
  int32_t count = 0;
  for (int32_t j = 0; j <= r && j < n; ++j) {
    sa += A[j];
    sr += R[j];
    sg += G[j];
    sb += B[j];
    ++count;
  }
  const Lanes zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  int32_t invFor = 0;
  Lanes countV = zero, invCount = zero;
  for (int32_t j = 0; j < n; ++j) {
    if (invFor != count) {
      invFor = count;
      const double c = count, ic = 1.0 / c;
      countV = Lanes{c, c, c, c};
      invCount = Lanes{ic, ic, ic, ic};
    }
    Lanes qa, qr, qg, qb;
    LaneQuotients(sa, countV, invCount, &qa);
    const Lanes d = sa > zero ? sa : one;
    const Lanes invA = one / d;
    LaneQuotients(sr, d, invA, &qr);
    LaneQuotients(sg, d, invA, &qg);
    LaneQuotients(sb, d, invA, &qb);
    // Whole words put together; where the window holds no alpha only the
    // alpha byte is written.
    uint8_t* px = column + int64_t(j) * stride;
    Words old;
    std::memcpy(&old, px, 16);
    const Words alpha = (Words)__builtin_convertvector(qa, Lanes32);
    const Words made = alpha | (Words)__builtin_convertvector(qr, Lanes32) << 8 |
                       (Words)__builtin_convertvector(qg, Lanes32) << 16 | (Words)__builtin_convertvector(qb, Lanes32) << 24;
    const Words any = (Words)__builtin_convertvector(sa > zero, Lanes32);
    const Words word = (made & any) | (((old & ~255u) | alpha) & ~any);
    std::memcpy(px, &word, 16);
    const int32_t enter = j + 1 + r;
    if (enter < n) {
      sa += A[enter];
      sr += R[enter];
      sg += G[enter];
      sb += B[enter];
      ++count;
    }
    const int32_t leave = j - r;
    if (leave >= 0) {
      sa -= A[leave];
      sr -= R[leave];
      sg -= G[leave];
      sb -= B[leave];
      --count;
    }
  }
}

// Eight runs side by side in single-precision lanes, for windows of at most
// kEightLaneWindow pixels. Every sum of the window is then a whole number
// below 2^24 (a colour sum is at most 255 x 255 x 257), so it and every
// product and difference below are exact in floats, and the quotients come
// out as the integer divisions give them.
constexpr int32_t kEightLaneWindow = 257;
// Wider windows, of up to kLaneWindow pixels, keep their sums in the 32-bit
// integer lanes (a colour sum, with the pixel that enters counted before
// the one that leaves, is at most 255 x 255 x 33025, below 2^31) and take
// the quotients from rounded floats, made exact in the integers.
constexpr int32_t kLaneWindow = 33024;

// The most pixels a window of half-size r holds in a run of n.
int64_t WindowSize(int32_t n, int32_t r) { return int64_t(r) * 2 + 1 < n ? int64_t(r) * 2 + 1 : n; }

// The lane paths are written once for L lanes (8 for the baseline and AVX2,
// 16 for AVX-512) and built for each instruction set below.
#define BOX_LANE_TYPES(L)                                   \
  using Floats [[maybe_unused]] = typename LaneTypes<L>::F; \
  using Ints [[maybe_unused]] = typename LaneTypes<L>::I;   \
  using Words [[maybe_unused]] = typename LaneTypes<L>::W;  \
  using Halves [[maybe_unused]] = typename LaneTypes<L>::H

// One pixel word of each lane into the alpha and premultiplied sums, or
// with take out of them again.
template <int L>
__attribute__((always_inline)) inline void AddWords(const uint32_t* at, typename LaneTypes<L>::I* sa,
                                                    typename LaneTypes<L>::I* sr, typename LaneTypes<L>::I* sg,
                                                    typename LaneTypes<L>::I* sb, bool take) {
  BOX_LANE_TYPES(L);
  Words w;
  std::memcpy(&w, at, sizeof w);
  Ints a, r, g, b;
  PremultiplyWords<L>(w, &a, &r, &g, &b);
  if (take) {
    *sa -= a;
    *sr -= r;
    *sg -= g;
    *sb -= b;
  } else {
    *sa += a;
    *sr += r;
    *sg += g;
    *sb += b;
  }
}

// The running box of BoxMean_RunningBox over L runs of n pixel words at
// once, for the outputs lo .. hi - 1: lane c of position i is
// in[(i - first) * inStride + c] (held for every position those outputs'
// windows reach), its result goes to out[(i - lo) * outStride + c]. The same
// window, sums and integer quotients for each lane; where a window holds no
// alpha, the output keeps the input word's colour bytes with alpha 0 (its
// own pixel has no alpha, so the one-run form leaves its destination bytes
// there, which the input word carries). min(2 r + 1, n) is at most
// kEightLaneWindow, or kLaneWindow for the wide quotients.
enum LaneQuotient { kHalfwayLanes, kFloatLanes, kWideLanes };

template <int L, LaneQuotient kQuotient>
__attribute__((always_inline)) inline void RunLanes(const uint32_t* in, int64_t inStride, int32_t first,
                                                    uint32_t* out, int64_t outStride, int32_t n, int32_t r,
                                                    int32_t lo, int32_t hi) {
  BOX_LANE_TYPES(L);
  Ints sa = {}, sr = sa, sg = sa, sb = sa;
  int32_t count = 0;
  for (int32_t j = lo - r > 0 ? lo - r : 0; j <= lo + r && j < n; ++j) {
    AddWords<L>(in + (j - first) * inStride, &sa, &sr, &sg, &sb, false);
    ++count;
  }
  const Ints zero = {};
  const Floats one = Floats{} + 1.0f;
  int32_t invFor = 0;
  Floats countV = one, invCount = one;
  Ints countI = zero;
  for (int32_t j = lo; j < hi; ++j) {
    if (invFor != count) {
      invFor = count;
      const float c = float(count), ic = 1.0f / c;
      countV = Floats{} + c;
      invCount = Floats{} + ic;
      countI = Ints{} + count;
    }
    const Floats fa = __builtin_convertvector(sa, Floats);
    Ints qa, qr, qg, qb;
    const Ints any = sa > zero;
    const Floats d = any ? fa : one;
    const Floats invA = one / d;
    if (kQuotient == kWideLanes) {
      const Ints di = any ? sa : Ints{} + 1;
      WideQuotients(sa, countI, fa, invCount, &qa);
      WideQuotients(sr, di, __builtin_convertvector(sr, Floats), invA, &qr);
      WideQuotients(sg, di, __builtin_convertvector(sg, Floats), invA, &qg);
      WideQuotients(sb, di, __builtin_convertvector(sb, Floats), invA, &qb);
    } else if (kQuotient == kHalfwayLanes) {
      HalfwayQuotients(fa, invCount, &qa);
      HalfwayQuotients(__builtin_convertvector(sr, Floats), invA, &qr);
      HalfwayQuotients(__builtin_convertvector(sg, Floats), invA, &qg);
      HalfwayQuotients(__builtin_convertvector(sb, Floats), invA, &qb);
    } else {
      FloatQuotients(fa, countV, invCount, &qa);
      FloatQuotients(__builtin_convertvector(sr, Floats), d, invA, &qr);
      FloatQuotients(__builtin_convertvector(sg, Floats), d, invA, &qg);
      FloatQuotients(__builtin_convertvector(sb, Floats), d, invA, &qb);
    }
    Words old;
    std::memcpy(&old, in + (j - first) * inStride, sizeof old);
    const Words made = (Words)qa | (Words)qr << 8 | (Words)qg << 16 | (Words)qb << 24;
    const Words word = any ? made : (old & ~255u);
    std::memcpy(out + (j - lo) * outStride, &word, sizeof word);
    const int32_t enter = j + 1 + r;
    if (enter < n) {
      AddWords<L>(in + (enter - first) * inStride, &sa, &sr, &sg, &sb, false);
      ++count;
    }
    const int32_t leave = j - r;
    if (leave >= 0) {
      AddWords<L>(in + (leave - first) * inStride, &sa, &sr, &sg, &sb, true);
      --count;
    }
  }
}

template <int L>
__attribute__((always_inline)) inline void BoxMean_Lanes(const uint32_t* in, int64_t inStride, int32_t first,
                                                         uint32_t* out, int64_t outStride, int32_t n, int32_t r,
                                                         int32_t lo, int32_t hi) {
  // Windows of up to 48 pixels keep every alpha sum within kHalfwayDivisor.
  const int64_t window = WindowSize(n, r);
  if (window * 255 <= kHalfwayDivisor)
    RunLanes<L, kHalfwayLanes>(in, inStride, first, out, outStride, n, r, lo, hi);
  else if (window <= kEightLaneWindow)
    RunLanes<L, kFloatLanes>(in, inStride, first, out, outStride, n, r, lo, hi);
  else
    RunLanes<L, kWideLanes>(in, inStride, first, out, outStride, n, r, lo, hi);
}

// Whether a run of n with half-size r goes through the lanes.
bool InLanes(int32_t n, int32_t r) { return WindowSize(n, r) <= kLaneWindow; }

// Rows of small windows run along the row instead: L neighbouring
// outputs at once, each window summed whole from the row's alpha and
// premultiplied planes (padded with zeros, which add nothing), so a band of
// a few rows needs no lanes of other rows. The sums, counts and quotients
// are those of RunLanes, so are the words.
constexpr int32_t kAlongRowReach = 4;
// Spare words after a row, and spare positions after its planes, for the
// widest lanes.
constexpr int32_t kAlongRowSpare = 16;

// The row's words (W of them, then kAlongRowSpare spare words of 0) to out.
// planes holds 4 (W + 2 h + kAlongRowSpare) ints of scratch.
// kH, when not 0, is h, known when built (the window's loop then unrolls).
// With kFrom the words are made on the way in, as BoxMean_RowWords makes
// them, from src (W source pixel words, 4 bytes apart) and words, which is
// then the destination row itself (out, with no spare words), and the
// words without alpha are those of the destination with alpha 0: where a
// window holds no alpha, its own source pixel has none.
template <int L, int kH, bool kFrom>
__attribute__((always_inline)) inline void AlongRowBody(const uint8_t* src, const uint32_t* words, int32_t W, int32_t h,
                                                        int32_t* planes, uint32_t* out) {
  BOX_LANE_TYPES(L);
  if (kH) h = kH;
  const int64_t padded = int64_t(W) + 2 * h + kAlongRowSpare;
  int32_t* A = planes;
  int32_t* R = A + padded;
  int32_t* G = R + padded;
  int32_t* B = G + padded;
  for (int64_t i = 0; i < h; ++i) A[i] = R[i] = G[i] = B[i] = 0;
  for (int64_t i = int64_t(h) + W; i < padded; ++i) A[i] = R[i] = G[i] = B[i] = 0;
  int32_t* a0 = A + h;
  int32_t* r0 = R + h;
  int32_t* g0 = G + h;
  int32_t* b0 = B + h;
  // L words at a time: the spare words after the row are 0, and so is
  // what they give.
  for (int32_t i = 0; i < W; i += L) {
    Words w;
    if (kFrom) {
      Words sw, dw;
      if (W - i >= L) {
        std::memcpy(&sw, src + 4 * int64_t(i), sizeof sw);
        std::memcpy(&dw, words + i, sizeof dw);
      } else {
        uint32_t sb[L] = {}, db[L] = {};
        std::memcpy(sb, src + 4 * int64_t(i), size_t(W - i) * 4);
        std::memcpy(db, words + i, size_t(W - i) * 4);
        std::memcpy(&sw, sb, sizeof sw);
        std::memcpy(&dw, db, sizeof dw);
      }
      w = (sw & 255u) != 0u ? sw : dw & ~255u;
    } else {
      std::memcpy(&w, words + i, sizeof w);
    }
    Ints a, r, g, b;
    PremultiplyWords<L>(w, &a, &r, &g, &b);
    std::memcpy(a0 + i, &a, sizeof a);
    std::memcpy(r0 + i, &r, sizeof r);
    std::memcpy(g0 + i, &g, sizeof g);
    std::memcpy(b0 + i, &b, sizeof b);
  }
  const Ints zero = {}, ones = Ints{} + 1;
  Ints iota;
  for (int c = 0; c < L; ++c) iota[c] = c;
  const Floats one = Floats{} + 1.0f;
  const float full = 1.0f / float(2 * h + 1);
  const Floats invFull = Floats{} + full;
  for (int32_t j0 = 0; j0 < W; j0 += L) {
    Ints sa = zero, sr = zero, sg = zero, sb = zero;
    for (int32_t k = 0; k <= 2 * (kH ? kH : h); ++k) {
      Ints v;
      std::memcpy(&v, A + j0 + k, sizeof v);
      sa += v;
      std::memcpy(&v, R + j0 + k, sizeof v);
      sr += v;
      std::memcpy(&v, G + j0 + k, sizeof v);
      sg += v;
      std::memcpy(&v, B + j0 + k, sizeof v);
      sb += v;
    }
    Floats invCount = invFull;
    if (j0 < h || j0 + L - 1 + h > W - 1) {
      // Near the ends the window is cut to the row.
      const Ints j = iota + j0;
      Ints first = j - h, last = j + h;
      first = first < zero ? zero : first;
      last = last > W - 1 ? W - 1 : last;
      Ints count = last - first + 1;
      count = count < ones ? ones : count;
      invCount = one / __builtin_convertvector(count, Floats);
    }
    const Floats fa = __builtin_convertvector(sa, Floats);
    const Ints any = sa > zero;
    const Floats invA = one / (any ? fa : one);
    Ints qa, qr, qg, qb;
    HalfwayQuotients(fa, invCount, &qa);
    HalfwayQuotients(__builtin_convertvector(sr, Floats), invA, &qr);
    HalfwayQuotients(__builtin_convertvector(sg, Floats), invA, &qg);
    HalfwayQuotients(__builtin_convertvector(sb, Floats), invA, &qb);
    Words old;
    if (!kFrom || W - j0 >= L) {
      std::memcpy(&old, words + j0, sizeof old);
    } else {
      uint32_t ob[L] = {};
      std::memcpy(ob, words + j0, size_t(W - j0) * 4);
      std::memcpy(&old, ob, sizeof old);
    }
    const Words made = (Words)qa | (Words)qr << 8 | (Words)qg << 16 | (Words)qb << 24;
    const Words word = any ? made : (old & ~255u);
    if (W - j0 >= L) {
      std::memcpy(out + j0, &word, sizeof word);
      continue;
    }
    // The row's last words through memory: taken out of the register one
    // by one, they would have the compiler work out the whole select lane
    // by lane.
    uint32_t last[L];
    std::memcpy(last, &word, sizeof last);
    std::memcpy(out + j0, last, size_t(W - j0) * 4);
  }
}

template <int L, bool kFrom>
__attribute__((always_inline)) inline void BoxMean_AlongRow(const uint8_t* src, const uint32_t* words, int32_t W,
                                                            int32_t h, int32_t* planes, uint32_t* out) {
  switch (h) {
    case 1: return AlongRowBody<L, 1, kFrom>(src, words, W, h, planes, out);
    case 2: return AlongRowBody<L, 2, kFrom>(src, words, W, h, planes, out);
    case 3: return AlongRowBody<L, 3, kFrom>(src, words, W, h, planes, out);
    case 4: return AlongRowBody<L, 4, kFrom>(src, words, W, h, planes, out);
    default: return AlongRowBody<L, 0, kFrom>(src, words, W, h, planes, out);
  }
}

// A row's words for the lanes, in one pass: the destination row's words
// (W pixels destStep bytes apart) with alpha 0, except where the source
// pixel (count of them from src, srcStep bytes apart, for positions lead
// on) has alpha: there the source pixel's word. Either row may be the
// other; only words is written.
template <bool kSteps4>
__attribute__((always_inline)) inline void RowWordsIn(const uint8_t* dest, int32_t destStep, const uint8_t* src,
                                                      int32_t srcStep, int32_t lead, int32_t count, uint32_t* words,
                                                      int32_t W) {
  auto word = [](const uint8_t* p, int64_t i, int32_t step) {
    uint32_t w;
    std::memcpy(&w, p + (kSteps4 ? 4 * i : i * step), 4);
    return w;
  };
  for (int32_t i = 0; i < lead; ++i) words[i] = word(dest, i, destStep) & ~255u;
  const uint8_t* d = dest + (kSteps4 ? 4 * int64_t(lead) : int64_t(lead) * destStep);
  uint32_t* at = words + lead;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t sw = word(src, i, srcStep), dw = word(d, i, destStep) & ~255u;
    at[i] = sw & 255u ? sw : dw;
  }
  for (int32_t i = lead + count; i < W; ++i) words[i] = word(dest, i, destStep) & ~255u;
}

__attribute__((always_inline)) inline void BoxMean_RowWords(const uint8_t* dest, int32_t destStep, const uint8_t* src,
                                                            int32_t srcStep, int32_t lead, int32_t count,
                                                            uint32_t* words, int32_t W) {
  if (destStep == 4 && (srcStep == 4 || count == 0))
    RowWordsIn<true>(dest, 4, src, 4, lead, count, words, W);
  else
    RowWordsIn<false>(dest, destStep, src, srcStep, lead, count, words, W);
}

// The lane paths built for one instruction set: the box over `width` runs
// side by side (BoxMean_Lanes), along a row, and a row's words.
struct BoxLaneKernels {
  int32_t width;
  void (*lanes)(const uint32_t* in, int64_t inStride, int32_t first, uint32_t* out, int64_t outStride, int32_t n,
                int32_t r, int32_t lo, int32_t hi);
  void (*alongRow)(const uint32_t* words, int32_t W, int32_t h, int32_t* planes, uint32_t* out);
  // BoxMean_AlongRow with the words made on the way in (kFrom), in place.
  void (*alongRowFrom)(const uint8_t* src, uint32_t* row, int32_t W, int32_t h, int32_t* planes);
  void (*rowWords)(const uint8_t* dest, int32_t destStep, const uint8_t* src, int32_t srcStep, int32_t lead,
                   int32_t count, uint32_t* words, int32_t W);
};

#define BOX_LANE_KERNELS(name, target, L)                                                                           \
  target void name##Lanes(const uint32_t* in, int64_t inStride, int32_t first, uint32_t* out, int64_t outStride,   \
                          int32_t n, int32_t r, int32_t lo, int32_t hi) {                                           \
    BoxMean_Lanes<L>(in, inStride, first, out, outStride, n, r, lo, hi);                                            \
  }                                                                                                                 \
  target void name##AlongRow(const uint32_t* words, int32_t W, int32_t h, int32_t* planes, uint32_t* out) {        \
    BoxMean_AlongRow<L, false>(nullptr, words, W, h, planes, out);                                                  \
  }                                                                                                                 \
  target void name##AlongRowFrom(const uint8_t* src, uint32_t* row, int32_t W, int32_t h, int32_t* planes) {       \
    BoxMean_AlongRow<L, true>(src, row, W, h, planes, row);                                                         \
  }                                                                                                                 \
  target void name##RowWords(const uint8_t* dest, int32_t destStep, const uint8_t* src, int32_t srcStep,           \
                             int32_t lead, int32_t count, uint32_t* words, int32_t W) {                             \
    BoxMean_RowWords(dest, destStep, src, srcStep, lead, count, words, W);                                          \
  }                                                                                                                 \
  const BoxLaneKernels k##name = {L, name##Lanes, name##AlongRow, name##AlongRowFrom, name##RowWords};

BOX_LANE_KERNELS(Baseline, , 8)
#if defined(__x86_64__) || defined(__i386__)
BOX_LANE_KERNELS(Avx2, BLUR_RUN_AVX2_TARGET, 8)
BOX_LANE_KERNELS(Avx512, BLUR_RUN_AVX512_TARGET, 16)
#endif

// The lane paths for the instruction set in use.
const BoxLaneKernels& LaneKernels() {
#if defined(__x86_64__) || defined(__i386__)
  return BlurRun_ForIsa(kBaseline, kAvx2, kAvx512);
#else
  return kBaseline;
#endif
}

// Eight-lane paths of the same instruction set, for work laid out eight
// runs wide.
const BoxLaneKernels& EightLaneKernels(const BoxLaneKernels& k) {
#if defined(__x86_64__) || defined(__i386__)
  if (k.width == 16) return kAvx2;
#endif
  return k;
}

// Eight rows of W words (row c at rows + c W) to W positions of eight lanes,
// and back.
__attribute__((target_clones("avx2", "default"))) void BoxMean_ToLanes(const uint32_t* rows, int32_t W,
                                                                        uint32_t* lanes) {
  for (int64_t i = 0; i < W; ++i)
    for (int c = 0; c < 8; ++c) lanes[8 * i + c] = rows[c * int64_t(W) + i];
}

__attribute__((target_clones("avx2", "default"))) void BoxMean_FromLanes(const uint32_t* lanes, int32_t W,
                                                                          uint32_t* rows) {
  for (int64_t i = 0; i < W; ++i)
    for (int c = 0; c < 8; ++c) rows[c * int64_t(W) + i] = lanes[8 * i + c];
}

// The row pass eight rows at a time through the eight-lane box: each
// position holds the rows' pixel words side by side (spare lanes hold
// nothing). Where a source pixel is transparent it adds nothing to any sum,
// and every output whose window holds no alpha has such a pixel in its own
// place; that place carries the destination's colour bytes, which the box
// then leaves as they are, as the one-row form leaves the destination's. A
// row without source pixels is all such places. The rows are read before
// any is written, which is what the one-row form sees too as long as no row
// reads another row of the bitmap it writes.
int32_t BoxMean_RowsInLanes(EffectRecord* record, int32_t h) {
  const ZevBitmap* dst = record->destination;
  const int32_t W = record->area.width;
  const ZevRect& band = record->band;
  const uint64_t laneBytes = uint64_t(W) * 8 * sizeof(uint32_t);
  if (3 * laneBytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  auto* in = static_cast<uint32_t*>(EffectFrame_Alloc(uint32_t(3 * laneBytes), 0));
  if (!in) return EFFECT_NO_MEMORY;
  uint32_t* out = in + int64_t(W) * 8;
  uint32_t* rows = out + int64_t(W) * 8;  // eight rows of W words, one after another
  const int32_t step = dst->pixelStep;
  const BoxLaneKernels& k = EightLaneKernels(LaneKernels());
  for (int32_t y = band.y; y < band.y + band.height; y += 8) {
    const int32_t group = band.y + band.height - y < 8 ? band.y + band.height - y : 8;
    for (int32_t c = 0; c < 8; ++c) {
      uint32_t* words = rows + int64_t(c) * W;
      if (c >= group) {
        std::memset(words, 0, size_t(W) * 4);
        continue;
      }
      BlurRowSource row;
      if (!BlurRun_RowSource(record, y + c, W, &row)) row.lead = row.count = 0;
      k.rowWords(ZevPixel(dst, band.x, y + c), step, row.first, row.step, row.lead, row.count, words, W);
    }
    BoxMean_ToLanes(rows, W, in);
    k.lanes(in, 8, 0, out, 8, W, h, 0, W);
    BoxMean_FromLanes(out, W, rows);
    for (int32_t c = 0; c < group; ++c) {
      uint8_t* d = ZevPixel(dst, band.x, y + c);
      const uint32_t* words = rows + int64_t(c) * W;
      if (step == 4) {
        std::memcpy(d, words, size_t(W) * 4);
        continue;
      }
      for (int32_t i = 0; i < W; ++i) std::memcpy(d + int64_t(i) * step, words + i, 4);
    }
  }
  EffectFrame_FreeMemory(in);
  return EFFECT_OK;
}

// The row pass along each row, for half-sizes up to kAlongRowReach on
// bitmaps of 4-byte pixels; the words are made as for the lanes.
int32_t BoxMean_RowsAlong(EffectRecord* record, int32_t h) {
  const ZevBitmap* dst = record->destination;
  const int32_t W = record->area.width;
  const ZevRect& band = record->band;
  const uint64_t wordBytes = (uint64_t(W) + kAlongRowSpare) * 4;
  const uint64_t planeBytes = (uint64_t(W) + 2 * uint64_t(h) + kAlongRowSpare) * 16;
  if (wordBytes + planeBytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  auto* words = static_cast<uint32_t*>(EffectFrame_Alloc(uint32_t(wordBytes + planeBytes), 0));
  if (!words) return EFFECT_NO_MEMORY;
  auto* planes = reinterpret_cast<int32_t*>(words + W + kAlongRowSpare);
  for (int32_t i = W; i < W + kAlongRowSpare; ++i) words[i] = 0;
  const BoxLaneKernels& k = LaneKernels();
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* d = ZevPixel(dst, band.x, y);
    BlurRowSource row;
    if (!BlurRun_RowSource(record, y, W, &row)) row.lead = row.count = 0;
    if (row.lead == 0 && row.count == W && row.step == 4 && record->source->data != dst->data) {
      // The whole row from another bitmap: its words are made on the way.
      k.alongRowFrom(row.first, reinterpret_cast<uint32_t*>(d), W, h, planes);
      continue;
    }
    k.rowWords(d, 4, row.first, row.step, row.lead, row.count, words, W);
    k.alongRow(words, W, h, planes, reinterpret_cast<uint32_t*>(d));
  }
  EffectFrame_FreeMemory(words);
  return EFFECT_OK;
}

// n pixels step bytes apart to or from n words side by side.
inline void WordsIn(uint32_t* to, const uint8_t* from, int32_t n, int32_t step) {
  if (step == 4) {
    for (int32_t c = 0; c < n; ++c) std::memcpy(to + c, from + 4 * c, 4);
    return;
  }
  for (int32_t c = 0; c < n; ++c) std::memcpy(to + c, from + int64_t(c) * step, 4);
}

inline void WordsOut(uint8_t* to, const uint32_t* from, int32_t n, int32_t step) {
  if (step == 4) {
    for (int32_t c = 0; c < n; ++c) std::memcpy(to + 4 * c, from + c, 4);
    return;
  }
  for (int32_t c = 0; c < n; ++c) std::memcpy(to + int64_t(c) * step, from + c, 4);
}

// The column pass through the lanes' box on tiles of kBlurColumnTile
// columns, as many at a time as the lanes take (the tile's spare columns
// hold nothing; a tile of up to eight takes eight lanes), a chunk
// of rows at a time: the chunk's rows and the v rows on each side come in,
// its outputs go back while their rows are still close at hand. The rows a
// later chunk reads above its own were written already, so they stay in the
// tile from the chunk before, as they were.
int32_t BoxMean_ColumnsInLanes(EffectRecord* record, int32_t v) {
  const ZevBitmap* dst = record->destination;
  const int32_t H = record->area.height;
  const int32_t y0 = record->area.y;
  // A chunk as long as the run does it all at once.
  const int32_t chunk = int32_t(std::min<int64_t>(std::max<int64_t>(4 * int64_t(v), 64), H));
  const uint64_t rows = uint64_t(chunk) + 2 * uint64_t(v) + uint64_t(chunk);  // the held rows, then the outputs
  const uint64_t bytes = rows * kBlurColumnTile * sizeof(uint32_t);
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  auto* tile = static_cast<uint32_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!tile) return EFFECT_NO_MEMORY;
  uint32_t* out = tile + (int64_t(chunk) + 2 * int64_t(v)) * kBlurColumnTile;
  const ZevRect& band = record->band;
  const int32_t step = dst->pixelStep;
  const BoxLaneKernels& wide = LaneKernels();
  const BoxLaneKernels& narrow = EightLaneKernels(wide);
  for (int32_t x0 = band.x; x0 < band.x + band.width; x0 += kBlurColumnTile) {
    const int32_t n = band.x + band.width - x0 < kBlurColumnTile ? band.x + band.width - x0 : kBlurColumnTile;
    const BoxLaneKernels& k = n <= 8 ? narrow : wide;
    const int32_t lanes = (n + k.width - 1) & -k.width;  // the tile's words from one row to the next
    int32_t first = 0, end = 0;          // rows first .. end - 1 are held, row first at the tile's start
    for (int32_t lo = 0; lo < H; lo += chunk) {
      const int32_t hi = H - lo < chunk ? H : lo + chunk;
      const int32_t keep = lo - v > 0 ? lo - v : 0;
      if (keep > first) {
        std::memmove(tile, tile + int64_t(keep - first) * lanes, size_t(end - keep) * lanes * 4);
        first = keep;
      }
      const int32_t need = H - hi < v ? H : hi + v;
      for (int32_t i = end; i < need; ++i) {
        // Each row is a step of a whole bitmap row, which the processor's
        // own prefetching does not follow: the rows a little further down
        // are asked for ahead.
        if (i + kBlurPrefetchRows < H) BlurRun_PrefetchRow(dst, x0, y0 + i + kBlurPrefetchRows, n);
        uint32_t* t = tile + int64_t(i - first) * lanes;
        const uint8_t* p = ZevPixel(dst, x0, y0 + i);
        if (step == 4 && n >= 4 && lanes == 8) {
          // A narrow band's row in two overlapping copies of four words.
          std::memset(t, 0, 32);
          std::memcpy(t, p, 16);
          std::memcpy(t + n - 4, p + 4 * (n - 4), 16);
          continue;
        }
        WordsIn(t, p, n, step);
        for (int32_t c = n; c < lanes; ++c) t[c] = 0;
      }
      end = need;
      for (int32_t c = 0; c < lanes; c += k.width) k.lanes(tile + c, lanes, first, out + c, lanes, H, v, lo, hi);
      for (int32_t i = lo; i < hi; ++i) {
        uint8_t* p = ZevPixel(dst, x0, y0 + i);
        const uint32_t* o = out + int64_t(i - lo) * lanes;
        if (step == 4 && n >= 4 && lanes == 8) {
          std::memcpy(p, o, 16);
          std::memcpy(p + 4 * (n - 4), o + n - 4, 16);
          continue;
        }
        WordsOut(p, o, n, step);
      }
    }
  }
  EffectFrame_FreeMemory(tile);
  return EFFECT_OK;
}

int32_t BoxMean_Rows(EffectRecord* record, const BoxBlurBlock* b) {
  const ZevBitmap* dst = record->destination;
  const int32_t W = record->area.width;
  const ZevRect& band = record->band;
  if (int64_t(band.x) + W > dst->width) return EFFECT_BAD_INDEX;
  const int32_t h = HalfSize(record->xScale * b->radius / record->pixelAspect, W);
  const bool ownRows = record->source->data != dst->data || record->sourceOffsetY == 0;
  if (h > 0 && h <= kAlongRowReach && ownRows && dst->pixelStep == 4) return BoxMean_RowsAlong(record, h);
  if (h > 0 && ownRows && InLanes(W, h)) return BoxMean_RowsInLanes(record, h);
  BoxRun run = {};
  if (!Run_Alloc(&run, W)) return EFFECT_NO_MEMORY;
  // Up to four rows at a time go through the four-lane box side by side:
  // each position holds the rows' pixels (spare lanes hold nothing). Where a
  // source pixel is transparent it adds nothing to any sum, and every output
  // whose window holds no alpha has such a pixel in its own place; that
  // place carries the destination's colour bytes, which the box then leaves
  // as they are, as the one-row form leaves the destination's. The rows are
  // read before any is written, which is what the one-row form sees too as
  // long as no row reads another row of the bitmap it writes.
  const uint64_t quadBytes = uint64_t(W) * 16, planeBytes = uint64_t(W) * 4 * sizeof(Lanes);
  void* block = nullptr;
  if (h > 0 && ownRows && quadBytes + planeBytes + sizeof(Lanes) <= 0xFFFFFFF0u)
    block = EffectFrame_Alloc(uint32_t(quadBytes + planeBytes + sizeof(Lanes)), 0);
  Lanes* planes = nullptr;
  uint8_t* quads = nullptr;
  if (block) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + sizeof(Lanes) - 1) & ~uintptr_t(sizeof(Lanes) - 1);
    planes = reinterpret_cast<Lanes*>(at);
    quads = reinterpret_cast<uint8_t*>(planes + 4 * int64_t(W));
  }
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* out = ZevPixel(dst, band.x, y);
    const int32_t step = dst->pixelStep;
    BlurRowSource rows[4];
    int32_t group = 0;
    if (block)
      while (group < 4 && y + group < band.y + band.height && BlurRun_RowSource(record, y + group, W, &rows[group]))
        ++group;
    if (group > 1) {
      for (int c = 0; c < 4; ++c) {
        if (c >= group) {
          for (int32_t i = 0; i < W; ++i) std::memset(quads + 16 * int64_t(i) + 4 * c, 0, 4);
          continue;
        }
        const uint8_t* d = ZevPixel(dst, band.x, y + c);
        const BlurRowSource& row = rows[c];
        for (int32_t i = 0; i < W; ++i) {
          uint8_t* q = quads + 16 * int64_t(i) + 4 * c;
          const uint8_t* sp = i >= row.lead && i < row.lead + row.count ? row.first + int64_t(i - row.lead) * row.step : nullptr;
          if (sp && sp[0]) {
            std::memcpy(q, sp, 4);
          } else {
            q[0] = 0;
            std::memcpy(q + 1, d + int64_t(i) * step + 1, 3);
          }
        }
      }
      BoxMean_FourColumns(quads, 16, W, h, planes);
      for (int c = 0; c < group; ++c) {
        uint8_t* d = ZevPixel(dst, band.x, y + c);
        for (int32_t i = 0; i < W; ++i) std::memcpy(d + int64_t(i) * step, quads + 16 * int64_t(i) + 4 * c, 4);
      }
      y += group - 1;
      continue;
    }
    BlurRowSource row;
    if (!BlurRun_RowSource(record, y, W, &row)) {
      for (int32_t i = 0; i < W; ++i) out[int64_t(i) * step] = 0;
      continue;
    }
    if (h == 0) {
      // The row is read whole before it is written, in case the source is
      // the destination.
      auto* pixels = reinterpret_cast<uint8_t*>(run.a);
      for (int32_t i = 0; i < row.count; ++i) std::memcpy(pixels + 4 * i, row.first + int64_t(i) * row.step, 4);
      for (int32_t i = 0; i < W; ++i) out[int64_t(i) * step] = 0;
      for (int32_t i = 0; i < row.count; ++i) std::memcpy(out + int64_t(row.lead + i) * step, pixels + 4 * i, 4);
      continue;
    }
    for (int32_t i = 0; i < row.lead; ++i) Run_Clear(&run, i);
    for (int32_t i = 0; i < row.count; ++i) Run_Put(&run, row.lead + i, row.first + int64_t(i) * row.step);
    for (int32_t i = row.lead + row.count; i < W; ++i) Run_Clear(&run, i);
    BoxMean_RunningBox(&run, W, out, step, h, Run_Uniform(&run, W));
  }
  if (block) EffectFrame_FreeMemory(block);
  Run_Free(&run);
  return EFFECT_OK;
}

// The column pass for half-sizes up to kAlongRowReach: a tile's columns
// laid out one after another (each followed by kAlongRowSpare words of 0),
// each run through the row paths' box along it, in place, which gives the
// bytes of BoxMean_RunningBox: its words are the column's pixels, and
// where a window holds no alpha its own pixel has none, so its word keeps
// its colour bytes as they are.
int32_t BoxMean_ColumnsAlong(EffectRecord* record, int32_t v) {
  const ZevBitmap* dst = record->destination;
  const int32_t H = record->area.height;
  const int64_t column = int64_t(H) + kAlongRowSpare;  // words from one column to the next
  const uint64_t tileBytes = uint64_t(column) * kBlurColumnTile * 4;
  const uint64_t planeBytes = (uint64_t(H) + 2 * uint64_t(v) + kAlongRowSpare) * 16;
  if (tileBytes + planeBytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  auto* tile = static_cast<uint32_t*>(EffectFrame_Alloc(uint32_t(tileBytes + planeBytes), 0));
  if (!tile) return EFFECT_NO_MEMORY;
  auto* planes = reinterpret_cast<int32_t*>(tile + column * kBlurColumnTile);
  for (int32_t c = 0; c < kBlurColumnTile; ++c)
    for (int64_t i = H; i < column; ++i) tile[column * c + i] = 0;
  const BoxLaneKernels& k = LaneKernels();
  const ZevRect& band = record->band;
  for (int32_t x0 = band.x; x0 < band.x + band.width; x0 += kBlurColumnTile) {
    const int32_t n = band.x + band.width - x0 < kBlurColumnTile ? band.x + band.width - x0 : kBlurColumnTile;
    auto* bytes = reinterpret_cast<uint8_t*>(tile);
    BlurRun_ColumnsIn(dst, x0, record->area.y, n, H, bytes, column * 4);
    for (int32_t c = 0; c < n; ++c) k.alongRow(tile + column * c, H, v, planes, tile + column * c);
    BlurRun_ColumnsOut(dst, x0, record->area.y, n, H, bytes, column * 4);
  }
  EffectFrame_FreeMemory(tile);
  return EFFECT_OK;
}

int32_t BoxMean_Columns(EffectRecord* record, const BoxBlurBlock* b) {
  const ZevBitmap* dst = record->destination;
  const int32_t H = record->area.height;
  const int32_t v = HalfSize(record->yScale * (b->constrained ? b->radius : b->verticalRadius), H);
  if (v == 0) return EFFECT_OK;
  if (v <= kAlongRowReach) return BoxMean_ColumnsAlong(record, v);
  if (InLanes(H, v)) return BoxMean_ColumnsInLanes(record, v);
  const uint64_t tileBytes = uint64_t(H) * kBlurColumnTile * 4;
  const uint64_t planeBytes = uint64_t(H) * 4 * sizeof(Lanes), quadBytes = uint64_t(H) * 16;
  if (tileBytes + planeBytes + quadBytes + sizeof(Lanes) > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  void* block = EffectFrame_Alloc(uint32_t(tileBytes + planeBytes + quadBytes + sizeof(Lanes)), 0);
  if (!block) return EFFECT_NO_MEMORY;
  // The lanes first, on a boundary of their own size.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + sizeof(Lanes) - 1) & ~uintptr_t(sizeof(Lanes) - 1);
  Lanes* planes = reinterpret_cast<Lanes*>(at);
  uint8_t* tile = reinterpret_cast<uint8_t*>(planes + 4 * int64_t(H));
  uint8_t* quads = tile + tileBytes;
  const ZevRect& band = record->band;
  for (int32_t x0 = band.x; x0 < band.x + band.width; x0 += kBlurColumnTile) {
    const int32_t n = band.x + band.width - x0 < kBlurColumnTile ? band.x + band.width - x0 : kBlurColumnTile;
    BlurRun_TileIn(dst, x0, record->area.y, n, H, tile);
    int32_t c = 0;
    for (; c + 4 <= n; c += 4) BoxMean_FourColumns(tile + 4 * c, n * 4, H, v, planes);
    if (c < n) {
      // The last one to three columns, with spare lanes that hold nothing.
      const int32_t k = n - c;
      for (int32_t i = 0; i < H; ++i) {
        std::memset(quads + 16 * int64_t(i), 0, 16);
        std::memcpy(quads + 16 * int64_t(i), tile + (int64_t(i) * n + c) * 4, size_t(k) * 4);
      }
      BoxMean_FourColumns(quads, 16, H, v, planes);
      for (int32_t i = 0; i < H; ++i) std::memcpy(tile + (int64_t(i) * n + c) * 4, quads + 16 * int64_t(i), size_t(k) * 4);
    }
    BlurRun_TileOut(dst, x0, record->area.y, n, H, tile);
  }
  EffectFrame_FreeMemory(block);
  return EFFECT_OK;
}

int32_t BoxMean_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, kEntryCount, "Blur/Sharpen", 1, 0);
}

int32_t BoxMean_Init(EffectRecord* record) {
  int32_t index = record->entryIndex;
  if (index < 0 || index >= kEntryCount) return EFFECT_BAD_INDEX;
  auto* b = static_cast<BoxBlurBlock*>(EffectFrame_Alloc(sizeof(BoxBlurBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "hv";
  b->constrained = index == 0 ? 1 : 0;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SLIDER, 0, 0};
  static const uintptr_t kAxisTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SLIDER, 0, PTAG_DECIMALS, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  if (b->constrained) {
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Radius", kRadiusTags);
  } else {
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Horizontal Radius", kAxisTags);
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->verticalRadius, "Vertical Radius", kAxisTags);
  }
  if (EffectHost()->hostCaps & HOSTCAP_RESIZE)
    EffectFrame_AddParameter(record, EPT_CHECK, &b->resize, "Resize Image", kNoTags);
  return EFFECT_OK;
}

int32_t BoxMean_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<BoxBlurBlock*>(block);
  if (!b || record->entryIndex < 0 || record->entryIndex >= kEntryCount) return EFFECT_BAD_INDEX;
  if (record->passIndex != 0 && record->passIndex != 1) return EFFECT_BAD_INDEX;
  if (!BlurRun_GeometryOk(record)) return EFFECT_BAD_INDEX;
  return record->passIndex == 0 ? BoxMean_Rows(record, b) : BoxMean_Columns(record, b);
}

// The reach of the box on each side, held to a sane span so the rectangle
// arithmetic cannot overflow.
int32_t Reach(double v) {
  if (!(v > 0)) return 0;
  if (v > double(1 << 20)) return 1 << 20;
  return RoundByte(v);
}

int32_t BoxMean_Bounds(EffectRecord* record) {
  auto* b = static_cast<BoxBlurBlock*>(record->privateBlock);
  if (!b || b->resize == 0) return EFFECT_OK;
  int32_t h = Reach(b->radius / record->pixelAspect);
  int32_t v = Reach(b->constrained ? b->radius : b->verticalRadius);
  return EffectFrame_GrowOutput(record, h, v);
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    BoxMean_Describe, BoxMean_Init, BoxMean_Render, EffectFrame_NoOpBlock, BoxMean_Bounds,
    EffectFrame_NoOp, EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
