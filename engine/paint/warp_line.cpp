#include "warp_line.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WARP_LINE_AVX2 1
#endif

#include "avx2_region.h"
#include "pixel_spans.h"
#include "quad_lanes.h"

#if WARP_LINE_AVX2
VQ_AVX2_BEGIN
namespace avx2_lines {

// NextRun's blocks of four pixels, k = 0, 4, .. below count, for enlarging
// lines of packed pixels whose spans reach at most two source pixels: the
// same double operations, lane by lane and in the same order. A block's
// pixels start within four source pixels of its first (each span is under
// one source pixel long), so where the line goes on far enough one load of
// eight source pixels holds every pixel P and the one after it, Q, and one
// permutation puts them in place; near the line's end they are loaded one
// by one (P at most the last pixel, Q then the last pixel too).
void TwoPieceBlocks(const uint8_t* src, int32_t L, const double* edges, int32_t count, WarpRun& run) {
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d ends = _mm256_set1_pd(double(L));
  const __m256i bytes = _mm256_set1_epi32(255);
  const __m256i after = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  for (int32_t k = 0; k < count; k += 4) {
    const __m256d lo = _mm256_loadu_pd(edges + k), hi = _mm256_loadu_pd(edges + k + 1);
    const __m128i j = _mm256_cvttpd_epi32(lo);
    const int32_t j0 = _mm_cvtsi128_si32(j);
    __m256i pq;
    if (int64_t(j0) + 8 <= int64_t(L)) {
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * ptrdiff_t(j0)));
      const __m128i at = _mm_sub_epi32(j, _mm_set1_epi32(j0));
      pq = _mm256_permutevar8x32_epi32(eight, _mm256_add_epi32(_mm256_set_m128i(at, at), after));
    } else {
      alignas(16) int32_t index[4];
      alignas(32) uint32_t words[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(index), j);
      for (int i = 0; i < 4; ++i) {
        words[i] = PixelWord(src + 4 * ptrdiff_t(index[i] < L ? index[i] : L - 1));
        words[4 + i] = PixelWord(src + 4 * ptrdiff_t(index[i] + 1 < L ? index[i] + 1 : L - 1));
      }
      pq = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
    }
    const __m256i a8 = _mm256_and_si256(pq, bytes);
    const __m256i r8 = _mm256_and_si256(_mm256_srli_epi32(pq, 8), bytes);
    const __m256i g8 = _mm256_and_si256(_mm256_srli_epi32(pq, 16), bytes);
    const __m256i b8 = _mm256_srli_epi32(pq, 24);
    const __m256d PA = _mm256_cvtepi32_pd(_mm256_castsi256_si128(a8));
    const __m256d QA = _mm256_cvtepi32_pd(_mm256_extracti128_si256(a8, 1));
    const __m256d PR = _mm256_cvtepi32_pd(_mm256_castsi256_si128(r8));
    const __m256d QR = _mm256_cvtepi32_pd(_mm256_extracti128_si256(r8, 1));
    const __m256d PG = _mm256_cvtepi32_pd(_mm256_castsi256_si128(g8));
    const __m256d QG = _mm256_cvtepi32_pd(_mm256_extracti128_si256(g8, 1));
    const __m256d PB = _mm256_cvtepi32_pd(_mm256_castsi256_si128(b8));
    const __m256d QB = _mm256_cvtepi32_pd(_mm256_extracti128_si256(b8, 1));
    // The first piece: lo to min(edge, hi), P blended toward Q (f = 1 at
    // the last source pixel).
    const __m256d edge = _mm256_add_pd(_mm256_cvtepi32_pd(j), one);
    const __m256d len = _mm256_sub_pd(_mm256_min_pd(edge, hi), lo);
    const __m256d f = _mm256_blendv_pd(one, _mm256_sub_pd(edge, lo), _mm256_cmp_pd(edge, ends, _CMP_LT_OQ));
    const __m256d o = _mm256_sub_pd(one, f);
    const __m256d A = _mm256_add_pd(_mm256_mul_pd(f, PA), _mm256_mul_pd(o, QA));
    const __m256d R = _mm256_add_pd(_mm256_mul_pd(f, PR), _mm256_mul_pd(o, QR));
    const __m256d G = _mm256_add_pd(_mm256_mul_pd(f, PG), _mm256_mul_pd(o, QG));
    const __m256d B = _mm256_add_pd(_mm256_mul_pd(f, PB), _mm256_mul_pd(o, QB));
    const __m256d w = _mm256_mul_pd(A, len);
    // The second piece: edge to min(edge + 1, hi) of Q itself, or +0.
    const __m256d inside = _mm256_cmp_pd(edge, hi, _CMP_LT_OQ);
    const __m256d len2 =
        _mm256_blendv_pd(zero, _mm256_sub_pd(_mm256_min_pd(_mm256_add_pd(edge, one), hi), edge), inside);
    const __m256d w2 = _mm256_mul_pd(QA, len2);
    _mm256_storeu_pd(run.weight + k, _mm256_add_pd(w, w2));
    _mm256_storeu_pd(run.red + k, _mm256_add_pd(_mm256_mul_pd(R, w), _mm256_mul_pd(QR, w2)));
    _mm256_storeu_pd(run.green + k, _mm256_add_pd(_mm256_mul_pd(G, w), _mm256_mul_pd(QG, w2)));
    _mm256_storeu_pd(run.blue + k, _mm256_add_pd(_mm256_mul_pd(B, w), _mm256_mul_pd(QB, w2)));
  }
}

namespace {
#include "quad_lanes_avx2.h"
}  // namespace

// NextRun's pixel edges: edges[k + 1] for k below limit (rounded up to a
// multiple of 4) is where pixel d + k ends, WarpSnap of (d + k + 1 -
// start) x inverse, never past end; true when any of them reaches end.
// The values are never negative, so WarpSnap's nearest whole number is
// the rounding instruction's (ties to even, whole values kept), and
// min(v, end) is v < end ? v : end.
bool Edges(int64_t d, double start, double inverse, double end, int32_t limit, double* edges) {
  const __m256d four = _mm256_set1_pd(4.0), starts = _mm256_set1_pd(start), inverses = _mm256_set1_pd(inverse);
  const __m256d ends = _mm256_set1_pd(end), sign = _mm256_set1_pd(-0.0), snap = _mm256_set1_pd(5e-7);
  // Whole numbers below 2^53 add exactly.
  const double at = double(d);
  __m256d next = _mm256_add_pd(_mm256_set1_pd(at), _mm256_setr_pd(1, 2, 3, 4));
  __m256d stops = _mm256_setzero_pd();
  for (int32_t k = 0; k < limit; k += 4, next = _mm256_add_pd(next, four)) {
    const __m256d v = _mm256_mul_pd(_mm256_sub_pd(next, starts), inverses);
    const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d off = _mm256_andnot_pd(sign, _mm256_sub_pd(v, whole));
    const __m256d hi = _mm256_min_pd(_mm256_blendv_pd(v, whole, _mm256_cmp_pd(off, snap, _CMP_LT_OQ)), ends);
    _mm256_storeu_pd(edges + k + 1, hi);
    stops = _mm256_or_pd(stops, _mm256_cmp_pd(hi, ends, _CMP_NLT_UQ));
  }
  return AnyLane(stops);
}

// StoreRun's blocks of four pixels from k on below count; returns where it
// stopped.
// A block with a colour within 1e-9 of a rounding step is left to `exact`
// (the store of one pixel from its quotients).
int32_t StoreBlocks(const WarpRun& run, int32_t k, int32_t count, uint8_t* pixel, ptrdiff_t step,
                    void (*exact)(const WarpRun&, int32_t, uint8_t*)) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d scale = _mm256_set1_pd(run.scale), nudge = _mm256_set1_pd(1e-7);
  for (; k + 4 <= count; k += 4) {
    const __m256d W = _mm256_loadu_pd(run.weight + k);
    const __m256d some = _mm256_cmp_pd(W, zero, _CMP_GT_OQ);
    const __m256d inverse = _mm256_and_pd(some, _mm256_div_pd(one, _mm256_blendv_pd(one, W, some)));
    // WarpStoreByte of the alpha: + 1e-7, held to 0..255, truncated.
    const __m128i a =
        _mm256_cvttpd_epi32(HeldByteRange(_mm256_add_pd(_mm256_and_pd(some, _mm256_mul_pd(scale, W)), nudge)));
    __m256d near = zero;
    const __m128i r = HeldBytes4(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(run.red + k), inverse), nudge), near);
    const __m128i g = HeldBytes4(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(run.green + k), inverse), nudge), near);
    const __m128i b = HeldBytes4(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(run.blue + k), inverse), nudge), near);
    if (AnyLane(near)) {
      for (int i = 0; i < 4; ++i) exact(run, k + i, pixel + ptrdiff_t(k + i) * step);
      continue;
    }
    StorePixels4(PixelWords4(a, r, g, b), pixel + ptrdiff_t(k) * step, step);
  }
  return k;
}

}  // namespace avx2_lines
VQ_AVX2_END

VQ_AVX512_BEGIN
namespace avx512_lines {

// TwoPieceBlocks with eight pixels a block: a block's pixels start within
// eight source pixels of its first, so one load of sixteen source pixels
// holds every P and Q where the line goes on far enough. edges must hold
// count rounded up to eight values past the first.
void TwoPieceBlocks(const uint8_t* src, int32_t L, const double* edges, int32_t count, WarpRun& run) {
  const __m512d one = _mm512_set1_pd(1.0), ends = _mm512_set1_pd(double(L));
  const __m512i bytes = _mm512_set1_epi32(255);
  const __m512i after = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  for (int32_t k = 0; k < count; k += 8) {
    const __m512d lo = _mm512_loadu_pd(edges + k), hi = _mm512_loadu_pd(edges + k + 1);
    const __m256i j = _mm512_cvttpd_epi32(lo);
    const int32_t j0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(j));
    __m512i pq;
    if (int64_t(j0) + 16 <= int64_t(L)) {
      const __m512i sixteen = _mm512_loadu_si512(src + 4 * ptrdiff_t(j0));
      const __m256i at = _mm256_sub_epi32(j, _mm256_set1_epi32(j0));
      pq = _mm512_permutexvar_epi32(_mm512_add_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(at), at, 1), after),
                                    sixteen);
    } else {
      alignas(32) int32_t index[8];
      alignas(64) uint32_t words[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(index), j);
      for (int i = 0; i < 8; ++i) {
        words[i] = PixelWord(src + 4 * ptrdiff_t(index[i] < L ? index[i] : L - 1));
        words[8 + i] = PixelWord(src + 4 * ptrdiff_t(index[i] + 1 < L ? index[i] + 1 : L - 1));
      }
      pq = _mm512_load_si512(words);
    }
    const __m512i a16 = _mm512_and_si512(pq, bytes);
    const __m512i r16 = _mm512_and_si512(_mm512_srli_epi32(pq, 8), bytes);
    const __m512i g16 = _mm512_and_si512(_mm512_srli_epi32(pq, 16), bytes);
    const __m512i b16 = _mm512_srli_epi32(pq, 24);
    const __m512d PA = _mm512_cvtepi32_pd(_mm512_castsi512_si256(a16));
    const __m512d QA = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a16, 1));
    const __m512d PR = _mm512_cvtepi32_pd(_mm512_castsi512_si256(r16));
    const __m512d QR = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(r16, 1));
    const __m512d PG = _mm512_cvtepi32_pd(_mm512_castsi512_si256(g16));
    const __m512d QG = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(g16, 1));
    const __m512d PB = _mm512_cvtepi32_pd(_mm512_castsi512_si256(b16));
    const __m512d QB = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(b16, 1));
    const __m512d edge = _mm512_add_pd(_mm512_cvtepi32_pd(j), one);
    const __m512d len = _mm512_sub_pd(_mm512_min_pd(edge, hi), lo);
    const __m512d f = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(edge, ends, _CMP_LT_OQ), one, _mm512_sub_pd(edge, lo));
    const __m512d o = _mm512_sub_pd(one, f);
    const __m512d A = _mm512_add_pd(_mm512_mul_pd(f, PA), _mm512_mul_pd(o, QA));
    const __m512d R = _mm512_add_pd(_mm512_mul_pd(f, PR), _mm512_mul_pd(o, QR));
    const __m512d G = _mm512_add_pd(_mm512_mul_pd(f, PG), _mm512_mul_pd(o, QG));
    const __m512d B = _mm512_add_pd(_mm512_mul_pd(f, PB), _mm512_mul_pd(o, QB));
    const __m512d w = _mm512_mul_pd(A, len);
    // Without a second piece its length is +0.
    const __mmask8 inside = _mm512_cmp_pd_mask(edge, hi, _CMP_LT_OQ);
    const __m512d len2 = _mm512_maskz_sub_pd(inside, _mm512_min_pd(_mm512_add_pd(edge, one), hi), edge);
    const __m512d w2 = _mm512_mul_pd(QA, len2);
    _mm512_storeu_pd(run.weight + k, _mm512_add_pd(w, w2));
    _mm512_storeu_pd(run.red + k, _mm512_add_pd(_mm512_mul_pd(R, w), _mm512_mul_pd(QR, w2)));
    _mm512_storeu_pd(run.green + k, _mm512_add_pd(_mm512_mul_pd(G, w), _mm512_mul_pd(QG, w2)));
    _mm512_storeu_pd(run.blue + k, _mm512_add_pd(_mm512_mul_pd(B, w), _mm512_mul_pd(QB, w2)));
  }
}

namespace {
#include "lanes_avx512.h"
}  // namespace

// avx2_lines::Edges eight pixels at a time: limit is rounded up to a
// multiple of eight.
bool Edges(int64_t d, double start, double inverse, double end, int32_t limit, double* edges) {
  const __m512d eight = _mm512_set1_pd(8.0), starts = _mm512_set1_pd(start), inverses = _mm512_set1_pd(inverse);
  const __m512d ends = _mm512_set1_pd(end), snap = _mm512_set1_pd(5e-7);
  const double at = double(d);
  __m512d next = _mm512_add_pd(_mm512_set1_pd(at), _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, 8));
  __mmask8 stops = 0;
  for (int32_t k = 0; k < limit; k += 8, next = _mm512_add_pd(next, eight)) {
    const __m512d v = _mm512_mul_pd(_mm512_sub_pd(next, starts), inverses);
    const __m512d whole = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(v, whole));
    const __m512d hi = _mm512_min_pd(_mm512_mask_blend_pd(_mm512_cmp_pd_mask(off, snap, _CMP_LT_OQ), v, whole), ends);
    _mm512_storeu_pd(edges + k + 1, hi);
    stops = __mmask8(stops | _mm512_cmp_pd_mask(hi, ends, _CMP_NLT_UQ));
  }
  return stops != 0;
}

// avx2_lines::StoreBlocks with eight pixels a block.
int32_t StoreBlocks(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step,
                    void (*exact)(const WarpRun&, int32_t, uint8_t*)) {
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
  const __m512d scale = _mm512_set1_pd(run.scale), nudge = _mm512_set1_pd(1e-7);
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512d W = _mm512_loadu_pd(run.weight + k);
    const __mmask8 some = _mm512_cmp_pd_mask(W, zero, _CMP_GT_OQ);
    const __m512d inverse = _mm512_maskz_div_pd(some, one, _mm512_mask_blend_pd(some, one, W));
    const __m256i a = _mm512_cvttpd_epi32(HeldByteRange8(_mm512_add_pd(_mm512_maskz_mul_pd(some, scale, W), nudge)));
    __mmask8 near = 0;
    const __m256i r = HeldBytes8(_mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(run.red + k), inverse), nudge), near);
    const __m256i g = HeldBytes8(_mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(run.green + k), inverse), nudge), near);
    const __m256i b = HeldBytes8(_mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(run.blue + k), inverse), nudge), near);
    if (near) {
      for (int i = 0; i < 8; ++i) exact(run, k + i, pixel + ptrdiff_t(k + i) * step);
      continue;
    }
    StorePixels8(PixelWords8(a, r, g, b), pixel + ptrdiff_t(k) * step, step);
  }
  return k;
}

}  // namespace avx512_lines
VQ_AVX512_END
#endif

namespace {
// Whether the AVX-512 forms may run (they do where the processor has it).
bool g_WideLanes = true;
}  // namespace

bool WarpLine_Avx512() {
#if WARP_LINE_AVX2
  return g_WideLanes && PixelSpans_Isa() == SPAN_ISA_AVX2 && __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

namespace {

// WarpSnap of values that are never negative (positions past the line's
// start times a positive inverse), lane by lane. std::nearbyint in the
// default rounding mode: below 2^52, adding and taking away 2^52 rounds to
// the nearest whole number (ties to even), +0 staying +0; larger values are
// whole already.
LANES void SnapNonNegative(const Quad& v, Quad& out) {
  const QuadBits sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
  const Quad big = {4503599627370496.0, 4503599627370496.0, 4503599627370496.0, 4503599627370496.0};
  const Quad r = LANE_SELECT(v < big, (v + big) - big, v);
  const Quad off = (Quad)((QuadBits)(v - r) & ~sign);
  out = LANE_SELECT(off < 5e-7, r, v);
}

LANES void Gather(const uint8_t* src, ptrdiff_t step, const int32_t index[4], QuadBits& out) {
  out = QuadBits{PixelWord(src + ptrdiff_t(index[0]) * step), PixelWord(src + ptrdiff_t(index[1]) * step),
                 PixelWord(src + ptrdiff_t(index[2]) * step), PixelWord(src + ptrdiff_t(index[3]) * step)};
}

// The general piece walk of four lanes: each lane splits its span at
// source pixel edges and sums its pieces in order, as the plain form does.
LANES void WalkPieces(const uint8_t* src, ptrdiff_t step, int32_t L, bool magnify, const QuadBits& active,
                      const Quad& lo, const Quad& hi, Quad& weight, Quad& r, Quad& g, Quad& b) {
  QuadInt j = __builtin_convertvector(lo, QuadInt);
  Quad pos = lo;
  for (;;) {
    const QuadBits live = active & (pos < hi);
    if (!(live[0] | live[1] | live[2] | live[3])) break;
    const Quad jd = __builtin_convertvector(j, Quad);
    const Quad edge = jd + 1.0;
    const Quad pieceEnd = LANE_SELECT(edge < hi, edge, hi);
    const Quad len = pieceEnd - pos;
    int32_t at[4];
    for (int i = 0; i < 4; ++i) at[i] = live[i] ? j[i] : 0;
    Quad A, R, G, B;
    QuadBits px;
    Gather(src, step, at, px);
    PixelLanes(px, A, R, G, B);
    if (magnify) {
      QuadBits blend = {0, 0, 0, 0};
      int32_t after[4];
      for (int i = 0; i < 4; ++i) {
        const bool inside = live[i] && j[i] + 1 < L;
        blend[i] = inside ? -1 : 0;
        after[i] = inside ? j[i] + 1 : 0;
      }
      Quad QA, QR, QG, QB;
      Gather(src, step, after, px);
      PixelLanes(px, QA, QR, QG, QB);
      const Quad f = edge - pos, o = 1.0 - f;
      A = LANE_SELECT(blend, f * A + o * QA, A);
      R = LANE_SELECT(blend, f * R + o * QR, R);
      G = LANE_SELECT(blend, f * G + o * QG, G);
      B = LANE_SELECT(blend, f * B + o * QB, B);
    }
    const Quad w = A * len;
    weight = LANE_SELECT(live, weight + w, weight);
    r = LANE_SELECT(live, r + R * w, r);
    g = LANE_SELECT(live, g + G * w, g);
    b = LANE_SELECT(live, b + B * w, b);
    pos = LANE_SELECT(live, pieceEnd, pos);
    j = j - (__builtin_convertvector(live, QuadInt));
  }
}

// Lane i makes destination pixel k + i of the run exactly as the plain
// form does. The run's pixel edges come first, four at a time and each
// from its own index (pixel d ends where pixel d + 1 starts), so the
// blocks after depend on no block before them. When magnifying, a span
// shorter than one source pixel has at most two pieces: [lo, j + 1) of
// pixel j blended toward pixel j + 1, and [j + 1, hi) of pixel j + 1, whose
// blend weight toward the pixel after is exactly 0 (so it is that pixel
// unchanged); lanes take both, a missing second piece adding nothing.
// Blocks where a span reaches a third pixel take the general walk.
__attribute__((target_clones("avx2", "default"))) int32_t NextRun(const WarpLine& line, WarpWalk& walk,
                                                                   int64_t farEnd, WarpRun& run) {
  run.scale = line.scale;
  if (walk.done) return 0;
  const uint8_t* src = line.source;
  const ptrdiff_t step = line.step;
  const int32_t L = line.length;
  const double start = line.start, scale = line.scale, inverse = line.inverse;
  const double end = double(L);
  const Quad ends = {end, end, end, end};
  const bool magnify = scale > 1.0;
  // A span covers at most the inverse plus the snapping (1e-6) plus
  // rounding (far below 1e-5 for lines under 2^31 pixels) source pixels;
  // below 1 - 1e-4 it reaches at most two pixels.
  const bool twoPieces = magnify && inverse <= 1.0 - 1e-4;
  // Lines of packed pixels with at least two of them load pairs at once.
  const bool pairs = step == 4 && L >= 2;
  const Quad zero = {0, 0, 0, 0};
  const int64_t d = walk.next;
  // The plain walk goes on while d <= farEnd and lo < end.
  const int64_t room = farEnd - d + 1;
  if (room <= 0 || !(walk.from < end)) {
    walk.done = true;
    return 0;
  }
  const int32_t limit = room < WARP_RUN ? int32_t(room) : WARP_RUN;
  // edges[k] is where pixel d + k starts: the walk's position, then each
  // pixel's end, held to the line's end; the run stops after the first
  // pixel that reaches it.
  double edges[WARP_RUN + 8];
  edges[0] = walk.from;
  QuadBits stops = {0, 0, 0, 0};
#if WARP_LINE_AVX2
  const bool avx2 = PixelSpans_Isa() == SPAN_ISA_AVX2;
  // The AVX-512 blocks read edges up to a multiple of eight pixels, as
  // the AVX-512 edges are made.
  const bool wide = avx2 && twoPieces && step == 4 && WarpLine_Avx512();
  if (wide ? avx512_lines::Edges(d, start, inverse, end, limit, edges)
           : avx2 && avx2_lines::Edges(d, start, inverse, end, limit, edges))
    stops[0] = -1;
#else
  const bool avx2 = false;
#endif
  for (int32_t k = 0; !avx2 && k < limit; k += 4) {
    // Whole numbers below 2^53 add exactly.
    const double at = double(d + k);
    const Quad next = Quad{at, at, at, at} + (Quad{1, 2, 3, 4});
    Quad hi;
    SnapNonNegative((next - start) * inverse, hi);
    hi = LANE_SELECT(hi > end, ends, hi);
    std::memcpy(edges + k + 1, &hi, sizeof hi);
    stops = stops | ~(hi < end);
  }
  int32_t count = limit;
  if (ANY_LANE(stops))
    for (int32_t i = 1; i < limit; ++i)
      if (!(edges[i] < end)) {
        count = i;
        break;
      }
#if WARP_LINE_AVX2
  if (wide) {
    avx512_lines::TwoPieceBlocks(src, L, edges, count, run);
  } else if (twoPieces && step == 4 && avx2) {
    avx2_lines::TwoPieceBlocks(src, L, edges, count, run);
  } else
#endif
  for (int32_t k = 0; k < count; k += 4) {
    Quad lo, hi;
    std::memcpy(&lo, edges + k, sizeof lo);
    std::memcpy(&hi, edges + k + 1, sizeof hi);
    const int32_t left = count - k;
    const QuadBits active = {-1, left > 1 ? -1 : 0, left > 2 ? -1 : 0, left > 3 ? -1 : 0};
    Quad weight = zero, r = zero, g = zero, b = zero;
    bool general = !magnify;
    // Every lane's lo lies in 0..end, so its whole part is a pixel index.
    const QuadInt j = __builtin_convertvector(lo, QuadInt);
    const Quad edge = __builtin_convertvector(j, Quad) + 1.0;
    if (magnify && !twoPieces) {
      const QuadBits third = active & (edge < hi) & ((edge + 1.0) < hi);
      general = ANY_LANE(third);
    }
    if (general) {
      WalkPieces(src, step, L, magnify, active, lo, hi, weight, r, g, b);
    } else {
      // Pixel j and the one after it (any pixel where there is none: its
      // value then never counts).
      QuadBits px, qx;
      if (pairs) {
        // Neighbours in memory: one 8-byte load holds both, taken one pixel
        // early for the last pixel.
        QuadWide both;
        for (int i = 0; i < 4; ++i) {
          uint64_t v;
          std::memcpy(&v, src + 4 * ptrdiff_t(j[i] < L - 1 ? j[i] : L - 2), 8);
          both[i] = v;
        }
        const QuadWide low = both & 0xffffffffu, high = both >> 32;
        const QuadBits last = (QuadBits)__builtin_convertvector(j, QuadBits) == (QuadBits){L - 1, L - 1, L - 1, L - 1};
        px = (QuadBits)((last & (QuadBits)high) | (~last & (QuadBits)low));
        qx = (QuadBits)high;
      } else {
        int32_t at[4], after[4];
        for (int i = 0; i < 4; ++i) {
          at[i] = j[i] < L ? j[i] : L - 1;
          after[i] = j[i] + 1 < L ? j[i] + 1 : L - 1;
        }
        Gather(src, step, at, px);
        Gather(src, step, after, qx);
      }
      Quad PA, PR, PG, PB, QA, QR, QG, QB;
      PixelLanes(px, PA, PR, PG, PB);
      PixelLanes(qx, QA, QR, QG, QB);
      // The first piece: from lo to the pixel's edge or hi. Its weight and
      // sums are never negative, so they equal 0 plus themselves; a lane
      // without pieces (lo = hi) gets weight 0 as the plain form does.
      // The last source pixel has no next one to blend toward: there f = 1
      // and o = 0, so f x P + o x Q is P exactly.
      const Quad pieceEnd = LANE_SELECT(edge < hi, edge, hi);
      const Quad len = pieceEnd - lo;
      const Quad f = LANE_SELECT(edge < end, edge - lo, (Quad{1, 1, 1, 1})), o = 1.0 - f;
      const Quad A = f * PA + o * QA, R = f * PR + o * QR, G = f * PG + o * QG, B = f * PB + o * QB;
      const Quad w = A * len;
      weight = w;
      r = R * w;
      g = G * w;
      b = B * w;
      // The second piece: from the edge to hi. Without one its length is
      // taken as +0, which adds +0 and leaves every sum as it is.
      const Quad edge2 = edge + 1.0;
      const Quad len2 = LANE_SELECT(edge < hi, LANE_SELECT(edge2 < hi, edge2, hi) - edge, zero);
      const Quad w2 = QA * len2;
      weight = weight + w2;
      r = r + QR * w2;
      g = g + QG * w2;
      b = b + QB * w2;
    }
    // Weights and sums only ever add products of values that are never
    // negative, so a pixel without weight has every sum +0 already, as the
    // plain form gives it.
    std::memcpy(run.weight + k, &weight, sizeof weight);
    std::memcpy(run.red + k, &r, sizeof r);
    std::memcpy(run.green + k, &g, sizeof g);
    std::memcpy(run.blue + k, &b, sizeof b);
  }
  walk.next = d + count;
  walk.from = edges[count];
  walk.done = !(walk.next <= farEnd && walk.from < end);
  return count;
}

// WarpSnap of a value that is never negative: std::nearbyint taken by
// adding and taking away 2^52, as SnapNonNegative does per lane.
inline double SnapNonNegativeValue(double v) {
  const double big = 4503599627370496.0;
  const double r = v < big ? (v + big) - big : v;
  return std::fabs(v - r) < 5e-7 ? r : v;
}

// The plain walk resumed where a run ended, for shrinking lines: a pixel
// there takes a varying number of whole source pixels, which lanes would
// walk in step with the longest.
int32_t NextRunPlain(const WarpLine& line, WarpWalk& walk, int64_t farEnd, WarpRun& run) {
  run.scale = line.scale;
  if (walk.done) return 0;
  const uint8_t* src = line.source;
  const ptrdiff_t step = line.step;
  const double start = line.start, inverse = line.inverse;
  const double end = double(line.length);
  int64_t d = walk.next;
  double lo = walk.from;
  int32_t n = 0;
  for (; n < WARP_RUN; ++d, ++n) {
    if (!(d <= farEnd && lo < end)) {
      walk.done = true;
      break;
    }
    double hi = SnapNonNegativeValue((double(d + 1) - start) * inverse);
    if (hi > end) hi = end;
    double weight = 0, r = 0, g = 0, b = 0;
    int32_t j = int32_t(lo);
    double pos = lo;
    while (pos < hi) {
      const double pieceEnd = double(j) + 1.0 < hi ? double(j) + 1.0 : hi;
      const double len = pieceEnd - pos;
      const uint8_t* p = src + ptrdiff_t(j) * step;
      const double w = p[0] * len;
      weight += w;
      r += p[1] * w;
      g += p[2] * w;
      b += p[3] * w;
      pos = pieceEnd;
      ++j;
    }
    if (!(weight > 0)) weight = r = g = b = 0;
    run.weight[n] = weight, run.red[n] = r, run.green[n] = g, run.blue[n] = b;
    lo = hi;
  }
  walk.next = d;
  walk.from = lo;
  return n;
}

// WarpStoreByte on four lanes, as 32-bit integers.
LANES void StoreLanes(const Quad& v, QuadWord& out) {
  const Quad t = v + 1e-7;
  const Quad held = LANE_SELECT(t >= 255.0, (Quad{255, 255, 255, 255}), LANE_SELECT(t <= 0.0, (Quad{0, 0, 0, 0}), t));
  out = (QuadWord)__builtin_convertvector(held, QuadInt);
}

inline void StorePixelPlain(const WarpRun& run, int32_t k, uint8_t* p) {
  double A, R, G, B;
  WarpRun_Pixel(run, k, &A, &R, &G, &B);
  p[0] = WarpStoreByte(A);
  p[1] = WarpStoreByte(R);
  p[2] = WarpStoreByte(G);
  p[3] = WarpStoreByte(B);
}

__attribute__((target_clones("avx2", "default"))) void StoreRun(const WarpRun& run, int32_t count, uint8_t* pixel,
                                                                ptrdiff_t step) {
  const Quad zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    Quad W, R, G, B;
    LoadQuads(run.weight, run.red, run.green, run.blue, k, W, R, G, B);
    const QuadBits some = W > 0;
    const Quad inverse = LANE_SELECT(some, one / LANE_SELECT(some, W, one), zero);
    QuadWord a, r, g, b;
    StoreLanes(LANE_SELECT(some, run.scale * W, zero), a);
    // Colours from the sums and the weight's reciprocal, + 1e-7.
    QuadBits near = {0, 0, 0, 0};
    HeldBytes(R * inverse + 1e-7, r, near);
    HeldBytes(G * inverse + 1e-7, g, near);
    HeldBytes(B * inverse + 1e-7, b, near);
    if (ANY_LANE(near)) {
      for (int i = 0; i < 4; ++i) StorePixelPlain(run, k + i, pixel + ptrdiff_t(k + i) * step);
      continue;
    }
    const QuadWord word = a | (r << 8) | (g << 16) | (b << 24);
    StorePixels(word, pixel + ptrdiff_t(k) * step, step);
  }
  for (; k < count; ++k) StorePixelPlain(run, k, pixel + ptrdiff_t(k) * step);
}

}  // namespace

bool WarpLine_Fast(const WarpLine& line) { return line.scale > 0 && line.inverse > 0; }

void WarpLine_AllowAvx512(bool allowed) { g_WideLanes = allowed; }

WarpWalk WarpLine_Begin(const WarpLine& line, int64_t nearEnd, int64_t farEnd) {
  WarpWalk walk{0, 0.0, true};
  if (line.length <= 0 || nearEnd > farEnd) return walk;
  const int64_t first = int64_t(std::floor(line.start + 5e-7));
  const int64_t length = WarpLength(line.scale * double(line.length));
  if (first > farEnd || first + length < nearEnd) return walk;
  walk.next = first < nearEnd ? nearEnd : first;
  double lo = WarpSnap((double(walk.next) - line.start) * line.inverse);
  if (lo < 0) lo = 0;
  walk.from = lo;
  walk.done = false;
  return walk;
}

int32_t WarpLine_Next(const WarpLine& line, WarpWalk& walk, int64_t farEnd, WarpRun& run) {
  return line.scale > 1.0 ? NextRun(line, walk, farEnd, run) : NextRunPlain(line, walk, farEnd, run);
}

void WarpRun_Store(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step) {
#if WARP_LINE_AVX2
  if (PixelSpans_Isa() == SPAN_ISA_AVX2) {
    const int32_t wide = WarpLine_Avx512() ? avx512_lines::StoreBlocks(run, count, pixel, step, StorePixelPlain) : 0;
    const int32_t made = avx2_lines::StoreBlocks(run, wide, count, pixel, step, StorePixelPlain);
    for (int32_t k = made; k < count; ++k) StorePixelPlain(run, k, pixel + ptrdiff_t(k) * step);
    return;
  }
#endif
  StoreRun(run, count, pixel, step);
}

void WarpRun_StorePlain(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step) {
  for (int32_t k = 0; k < count; ++k) StorePixelPlain(run, k, pixel + ptrdiff_t(k) * step);
}

int64_t WarpLine_SumsPlain(const WarpLine& line, int64_t nearEnd, int64_t farEnd, double* sums, int64_t capacity,
                           int64_t* first) {
  int64_t n = 0;
  *first = 0;
  WarpLine_WalkSums(line, nearEnd, farEnd, [&](int64_t d, double weight, double r, double g, double b) {
    if (n == 0) *first = d;
    if (n < capacity) sums[4 * n] = weight, sums[4 * n + 1] = r, sums[4 * n + 2] = g, sums[4 * n + 3] = b;
    ++n;
  });
  return n;
}

int64_t WarpLine_SumsFast(const WarpLine& line, int64_t nearEnd, int64_t farEnd, double* sums, int64_t capacity,
                          int64_t* first) {
  WarpWalk walk = WarpLine_Begin(line, nearEnd, farEnd);
  *first = 0;
  WarpRun run;
  int64_t n = 0;
  while (!walk.done) {
    const int64_t next = walk.next;
    const int32_t got = WarpLine_Next(line, walk, farEnd, run);
    if (n == 0 && got > 0) *first = next;
    for (int32_t k = 0; k < got; ++k, ++n)
      if (n < capacity) {
        sums[4 * n] = run.weight[k], sums[4 * n + 1] = run.red[k];
        sums[4 * n + 2] = run.green[k], sums[4 * n + 3] = run.blue[k];
      }
  }
  return n;
}
