// The built-in Stabilize effects.
#include "stabilize.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds; the AVX2 and AVX-512 block functions below, and the vector dispatch
// in EdgeBlendRun, are compiled only when it is set.
#define STABILIZE_AVX2 1
#endif

#include "avx2_region.h"
#include "pixel_spans.h"
#include "quad_lanes.h"
#include "warp_job.h"
#include "zevlib.h"

#if STABILIZE_AVX2
VQ_AVX2_BEGIN
namespace avx2_blend {
namespace {
#include "quad_lanes_avx2.h"
}  // namespace

// EdgeBlendRun's blocks of four pixels from k on below count for border
// colours within -2..2, the same double operations lane by lane; returns
// where it stopped. A block with a byte within 1e-9 of a rounding step (or a colour
// that would need holding) is left to `exact` (one pixel's blend).
int32_t EdgeBlendBlocks(const WarpRun& run, int32_t k, int32_t count, uint8_t* pixel, ptrdiff_t step,
                        const double border[3], uintptr_t user,
                        void (*exact)(const WarpRun&, int32_t, uint8_t*, uintptr_t)) {
  // Constants shared by all four lanes. mostFactor times a lane's weight is the largest colour sum
  // whose colour stays within 255 beyond rounding. sumScale folds the run's scale and 1/255
  // together, so the partly covered path needs no division.
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d scale = _mm256_set1_pd(run.scale), unit = _mm256_set1_pd(1.0 / 255.0);
  const __m256d bytes = _mm256_set1_pd(255.0), mostFactor = _mm256_set1_pd(255.0 * (1.0 + 1e-9));
  const __m256d sumScale = _mm256_set1_pd(run.scale / 255.0);
  __m256d borders[3], borderBytes[3];
  for (int i = 0; i < 3; ++i) {
    borders[i] = _mm256_set1_pd(border[i]);
    borderBytes[i] = _mm256_set1_pd(border[i] * 255.0);
  }
  // Every output pixel is opaque, as in Stabilize_EdgeBlend, so the alpha byte is 255 in each
  // lane.
  const __m128i alpha = _mm_set1_epi32(255);
  for (; k + 4 <= count; k += 4) {
    const __m256d W = _mm256_loadu_pd(run.weight + k);
    const __m256d sums[3] = {_mm256_loadu_pd(run.red + k), _mm256_loadu_pd(run.green + k),
                             _mm256_loadu_pd(run.blue + k)};
    // Lanes with positive weight. Zero, negative or NaN weights fail the ordered compare, so the
    // and below forces their coverage to 0.
    const __m256d some = _mm256_cmp_pd(W, zero, _CMP_GT_OQ);
    __m256d w = _mm256_mul_pd(_mm256_mul_pd(scale, W), unit);
    // Coverage w = scale × W / 255, held to 0..1. For example, scale 1 and W 510 give 2, which is
    // held to 1.
    w = _mm256_blendv_pd(w, zero, _mm256_cmp_pd(w, zero, _CMP_LT_OQ));
    w = _mm256_and_pd(some, _mm256_blendv_pd(w, one, _mm256_cmp_pd(w, one, _CMP_GT_OQ)));
    // The movemask gives one bit per lane. 15 means all four lanes are covered and 0 means none;
    // any other value takes the mixed path.
    const __m256d coveredLanes = _mm256_cmp_pd(w, one, _CMP_GE_OQ);
    const int covered = _mm256_movemask_pd(coveredLanes);
    __m256d near = zero;
    __m128i c[3];
    // All lanes covered: each colour is sum / W + 0.5 before truncation. HeldBytes4 may flag lanes
    // in `near`, which sends the whole block to `exact`.
    if (covered == 15) {
      const __m256d inverse = _mm256_div_pd(one, W);
      for (int i = 0; i < 3; ++i) c[i] = HeldBytes4(_mm256_add_pd(_mm256_mul_pd(sums[i], inverse), half), near);
    } else if (covered == 0) {
      const __m256d rest = _mm256_sub_pd(one, w);
      const __m256d most = _mm256_mul_pd(W, mostFactor);
      for (int i = 0; i < 3; ++i) {
        near = _mm256_or_pd(near, _mm256_or_pd(_mm256_cmp_pd(sums[i], zero, _CMP_LT_OQ),
                                               _mm256_cmp_pd(sums[i], most, _CMP_GT_OQ)));
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(sums[i], sumScale),
                                        _mm256_add_pd(_mm256_mul_pd(rest, borderBytes[i]), half));
        c[i] = HeldBytes4(y, near);
      }
    } else {
      // Mixed block: weightless lanes divide by 1 instead of W to avoid a zero divide, and their
      // reciprocal is then masked to 0, so their colour u is 0.
      const __m256d inverse =
          _mm256_and_pd(some, _mm256_mul_pd(_mm256_div_pd(one, _mm256_blendv_pd(one, W, some)), unit));
      for (int i = 0; i < 3; ++i) {
        __m256d u = _mm256_mul_pd(sums[i], inverse);
        u = _mm256_blendv_pd(_mm256_blendv_pd(u, zero, _mm256_cmp_pd(u, zero, _CMP_LT_OQ)), one,
                             _mm256_cmp_pd(u, one, _CMP_GT_OQ));
        const __m256d own = _mm256_add_pd(_mm256_mul_pd(u, bytes), half);
        const __m256d mixed = _mm256_add_pd(
            _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(w, u), _mm256_mul_pd(_mm256_sub_pd(one, w), borders[i])),
                          bytes),
            half);
        // Covered lanes take their own colour; the others take the linear mix of u with the border
        // colour by coverage w.
        c[i] = HeldBytes4(_mm256_blendv_pd(mixed, own, coveredLanes), near);
      }
    }
    // If any lane is flagged, all four pixels of the block go through `exact`, and `continue`
    // skips the vector store.
    if (AnyLane(near)) {
      for (int i = 0; i < 4; ++i) exact(run, k + i, pixel + ptrdiff_t(k + i) * step, user);
      continue;
    }
    // Packs alpha and the three colour bytes of each lane into one word and writes the four pixels
    // `step` bytes apart.
    StorePixels4(PixelWords4(alpha, c[0], c[1], c[2]), pixel + ptrdiff_t(k) * step, step);
  }
  // The first pixel not yet made; fewer than four remain from here, and the caller finishes them.
  return k;
}

}  // namespace avx2_blend
VQ_AVX2_END

VQ_AVX512_BEGIN
namespace avx512_blend {
namespace {
#include "lanes_avx512.h"
}  // namespace

// avx2_blend::EdgeBlendBlocks with eight pixels a block, from the first.
int32_t EdgeBlendBlocks(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step, const double border[3],
                        uintptr_t user, void (*exact)(const WarpRun&, int32_t, uint8_t*, uintptr_t)) {
  // Same constants as the AVX2 version, eight lanes wide. Lane conditions here are __mmask8 bit
  // masks rather than compare vectors.
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
  const __m512d scale = _mm512_set1_pd(run.scale), unit = _mm512_set1_pd(1.0 / 255.0);
  const __m512d bytes = _mm512_set1_pd(255.0), mostFactor = _mm512_set1_pd(255.0 * (1.0 + 1e-9));
  const __m512d sumScale = _mm512_set1_pd(run.scale / 255.0);
  __m512d borders[3], borderBytes[3];
  for (int i = 0; i < 3; ++i) {
    borders[i] = _mm512_set1_pd(border[i]);
    borderBytes[i] = _mm512_set1_pd(border[i] * 255.0);
  }
  const __m256i alpha = _mm256_set1_epi32(255);
  // Starts at pixel 0 and returns a multiple of 8; EdgeBlendRun hands that index to
  // avx2_blend::EdgeBlendBlocks.
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512d W = _mm512_loadu_pd(run.weight + k);
    const __m512d sums[3] = {_mm512_loadu_pd(run.red + k), _mm512_loadu_pd(run.green + k),
                             _mm512_loadu_pd(run.blue + k)};
    // Bit i is set when weight i is positive; NaN and non-positive weights leave it clear.
    const __mmask8 some = _mm512_cmp_pd_mask(W, zero, _CMP_GT_OQ);
    __m512d w = _mm512_mul_pd(_mm512_mul_pd(scale, W), unit);
    w = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(w, zero, _CMP_LT_OQ), w, zero);
    // Holds coverage at 1, and maskz_mov zeroes the coverage of lanes without weight.
    w = _mm512_maskz_mov_pd(some, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(w, one, _CMP_GT_OQ), w, one));
    const __mmask8 covered = _mm512_cmp_pd_mask(w, one, _CMP_GE_OQ);
    __mmask8 near = 0;
    __m256i c[3];
    // 0xff means all eight lanes are covered.
    if (covered == 0xff) {
      const __m512d inverse = _mm512_div_pd(one, W);
      for (int i = 0; i < 3; ++i) c[i] = HeldBytes8(_mm512_add_pd(_mm512_mul_pd(sums[i], inverse), half), near);
    } else if (covered == 0) {
      const __m512d rest = _mm512_sub_pd(one, w);
      const __m512d most = _mm512_mul_pd(W, mostFactor);
      for (int i = 0; i < 3; ++i) {
        // A lane is flagged when its sum would push u outside 0..1 beyond rounding; this is the
        // mask form of the AVX2 test.
        near = __mmask8(near | _mm512_cmp_pd_mask(sums[i], zero, _CMP_LT_OQ) |
                        _mm512_cmp_pd_mask(sums[i], most, _CMP_GT_OQ));
        const __m512d y = _mm512_add_pd(_mm512_mul_pd(sums[i], sumScale),
                                        _mm512_add_pd(_mm512_mul_pd(rest, borderBytes[i]), half));
        c[i] = HeldBytes8(y, near);
      }
    } else {
      const __m512d inverse =
          _mm512_maskz_mul_pd(some, _mm512_div_pd(one, _mm512_mask_blend_pd(some, one, W)), unit);
      for (int i = 0; i < 3; ++i) {
        __m512d u = _mm512_mul_pd(sums[i], inverse);
        u = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(u, one, _CMP_GT_OQ),
                                 _mm512_mask_blend_pd(_mm512_cmp_pd_mask(u, zero, _CMP_LT_OQ), u, zero), one);
        const __m512d own = _mm512_add_pd(_mm512_mul_pd(u, bytes), half);
        const __m512d mixed = _mm512_add_pd(
            _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(w, u), _mm512_mul_pd(_mm512_sub_pd(one, w), borders[i])),
                          bytes),
            half);
        // Covered lanes take `own` and the rest take `mixed`, as in the AVX2 version.
        c[i] = HeldBytes8(_mm512_mask_blend_pd(covered, mixed, own), near);
      }
    }
    // A non-zero mask sends all eight pixels to `exact`.
    if (near) {
      for (int i = 0; i < 8; ++i) exact(run, k + i, pixel + ptrdiff_t(k + i) * step, user);
      continue;
    }
    StorePixels8(PixelWords8(alpha, c[0], c[1], c[2]), pixel + ptrdiff_t(k) * step, step);
  }
  return k;
}

}  // namespace avx512_blend
VQ_AVX512_END
#endif

namespace {

// Used by Stabilize_FitScale to fold the frame's angle into (-π/2, π/2].
constexpr double kPi = 3.14159265358979323846;

// Infinities and NaN become 0, so a bad parameter value cannot spread through the transform
// arithmetic.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// A whole number from a double held inside the 32-bit range (NaN as 0).
int32_t Whole(double v) { return int32_t(v > -2147483648.0 ? (v < 2147483647.0 ? v : 2147483647.0) : v == v ? -2147483648.0 : 0.0); }

// Holds the value to 0..255 and truncates it; NaN fails both compares and gives 0. For example,
// 12.9 gives 12, 300 gives 255 and -3 gives 0.
uint8_t ByteOf(double v) { return uint8_t(v > 0.0 ? (v < 255.0 ? v : 255.0) : 0.0); }

// Null when there is no record; otherwise the record's private block, which is set at EFFECT_INIT.
StabilizeBlock* BlockOf(EffectRecord* record) {
  return record ? static_cast<StabilizeBlock*>(record->privateBlock) : nullptr;
}

// Forwards up to three tag/value pairs, plus a trailing zero tag, to the host's AddParameter. It
// returns null when the host has no such entry; the callers here ignore the result.
Channel* Add(EffectRecord* record, int32_t type, void* value, const char* name, uintptr_t t1 = 0, uintptr_t v1 = 0,
             uintptr_t t2 = 0, uintptr_t v2 = 0, uintptr_t t3 = 0, uintptr_t v3 = 0) {
  EffectHostTable* h = record->host;
  if (!h || !h->AddParameter) return nullptr;
  return h->AddParameter(record, type, value, name, t1, v1, t2, v2, t3, v3, uintptr_t(0));
}

// The record's entryIndex selects which of the two effects (one point or two points) this instance
// is.
bool TwoPoints(const EffectRecord* record) { return record->entryIndex == STABILIZE_TWO_POINTS; }

int32_t Popup(double v) { return Whole(v); }

// Reads the point's animated value at `time` from the host when it can, otherwise the stored
// value; non-finite values become 0. Then converts document coordinates to effect coordinates when
// the host offers that. `b` is not used.
void PointsAt(EffectRecord* record, StabilizeBlock* b, double* point, double time, double out[2]) {
  EffectHostTable* h = record->host;
  if (h && h->ParameterValueAt) {
    out[0] = Finite(h->ParameterValueAt(record, &point[0], time));
    out[1] = Finite(h->ParameterValueAt(record, &point[1], time));
  } else {
    out[0] = Finite(point[0]);
    out[1] = Finite(point[1]);
  }
  if (h && h->DocumentToEffect) h->DocumentToEffect(record, &out[0], &out[1]);
  (void)b;
}

// The point's stored value now, made finite and converted like PointsAt, with no lookup at another
// time.
void Current(EffectRecord* record, const double* point, double out[2]) {
  out[0] = Finite(point[0]);
  out[1] = Finite(point[1]);
  EffectHostTable* h = record->host;
  if (h && h->DocumentToEffect) h->DocumentToEffect(record, &out[0], &out[1]);
}

// The frame's stabilizing transform: per-axis scale and angle in radians, applied about `ref` to
// points measured from `cur`. The defaults are the identity.
struct Transform {
  double sx = 1, sy = 1, angle = 0;
  double ref[2] = {0, 0}, cur[2] = {0, 0};
};

void SourceSize(const EffectRecord* record, double* w, double* h) {
  *w = record->sourceRect.width;
  *h = record->sourceRect.height;
}

// Step 2 of the frame's transform, from the points' reference and current
// positions.
Transform BuildTransform(EffectRecord* record, const StabilizeBlock* b, const double r1[2], const double c1[2],
                         const double r2[2], const double c2[2]) {
  // One point: `ref` and `cur` are point 1 at the reference time and now. Two points: rotation,
  // scale and optional recentring come from the pair at both times.
  Transform t;
  std::memcpy(t.ref, r1, sizeof t.ref);
  std::memcpy(t.cur, c1, sizeof t.cur);
  double w, h;
  SourceSize(record, &w, &h);
  if (TwoPoints(record)) {
    double ra, rd, ca, cd;
    // Angle and length of the point1→point2 vector at the reference time and in the current frame.
    Stabilize_PointPair(r1, r2, &ra, &rd);
    Stabilize_PointPair(c1, c2, &ca, &cd);
    const bool rotation = b->rotation != 0, scale = b->scale != 0;
    // Rotating by reference angle minus current angle turns the current pair back to its reference
    // direction.
    if (rotation) t.angle = ra - ca;
    // Uniform scale is reference length / current length; for example, 100 and 80 give 1.25. A
    // zero current length (points within 0.01) leaves scale 1.
    if (scale && rotation) {
      if (cd != 0) t.sx = t.sy = rd / cd;
    } else if (scale) {
      const double dx = c2[0] - c1[0], dy = c2[1] - c1[1];
      if (dx != 0) t.sx = (r2[0] - r1[0]) / dx;
      if (dy != 0) t.sy = (r2[1] - r1[1]) / dy;
    }
    // With Position off, both pivots sit at the source centre, so the transform keeps no
    // translation.
    if (b->position == 0) {
      t.ref[0] = t.cur[0] = w / 2;
      t.ref[1] = t.cur[1] = h / 2;
    }
  } else if (b->invert != 0) {
    // Invert mirrors the current point about the reference, so the motion is applied rather than
    // removed: ref (10,10) and cur (14,8) give (6,12). In this branch scale and angle still hold
    // their defaults, so only the mirror changes the result.
    t.cur[0] = 2 * t.ref[0] - t.cur[0];
    t.cur[1] = 2 * t.ref[1] - t.cur[1];
    t.sx = 1 / t.sx;
    t.sy = 1 / t.sy;
    t.angle = -t.angle;
  }
  return t;
}

// The images of the source corners (0, 0), (w, 0), (w, h), (0, h).
void Corners(const EffectRecord* record, const Transform& t, double out[8]) {
  double w, h;
  SourceSize(record, &w, &h);
  // Pixel aspect falls back to 1 when it is non-positive or not finite.
  const double a = record->pixelAspect > 0 && std::isfinite(record->pixelAspect) ? record->pixelAspect : 1.0;
  const double c = std::cos(t.angle), s = std::sin(t.angle);
  // Rotation combined with scale; the off-diagonal terms divide or multiply by the aspect, so
  // rotation is done in square units.
  const double m00 = c * t.sx, m01 = -s * t.sy / a, m10 = s * t.sx * a, m11 = c * t.sy;
  // The source origin relative to the current point, less the source offset. The matrix maps it,
  // and it is then placed at `ref`, so the image turns and scales about `ref`. For example,
  // identity with cur (5,0) and ref (0,0) puts corner (0,0) at (-5,0).
  const double x0 = -t.cur[0] - record->sourceOffsetX, y0 = -t.cur[1] - record->sourceOffsetY;
  const double ox = x0 * m00 + y0 * m01 + t.ref[0], oy = x0 * m10 + y0 * m11 + t.ref[1];
  out[0] = ox, out[1] = oy;
  // The other corners add w times the first matrix column, h times the second, or both.
  out[2] = ox + w * m00, out[3] = oy + w * m10;
  out[4] = ox + w * m00 + h * m01, out[5] = oy + w * m10 + h * m11;
  out[6] = ox + h * m01, out[7] = oy + h * m11;
}

struct FitShift {
  double factor = 1, centre[2] = {0, 0};
};

// Scans point 1's offset from its reference position over up to 100000 frames. The centre is the
// midpoint of each axis's offset range. The factor is the largest of (size + |centre| + 2·largest
// |offset|) / size over the two axes. For example, w 100 with x offsets from -4 to 10 gives centre
// 3 and 100 + 3 + 20 = 123, so 1.23.
FitShift Stabilize_FitShift(EffectRecord* record, StabilizeBlock* b) {
  FitShift f;
  const int32_t frames = Whole(record->frameCount);
  // With no frames or Position off, the result is the identity: factor 1 and centre 0.
  if (frames <= 0 || b->position == 0) return f;
  double ref[2];
  PointsAt(record, b, b->point1, b->referenceTime, ref);
  double mn[2] = {0, 0}, mx[2] = {0, 0}, big[2] = {0, 0};
  const int32_t first = Whole(record->firstFrame);
  const int32_t count = frames > 100000 ? 100000 : frames;
  for (int32_t i = 0; i < count; ++i) {
    double p[2];
    PointsAt(record, b, b->point1, double(first) + i, p);
    for (int k = 0; k < 2; ++k) {
      double d = p[k] - ref[k];
      if (b->invert != 0) d = -d;
      // The first frame seeds min and max, so the range does not have to include 0.
      if (i == 0 || d < mn[k]) mn[k] = d;
      if (i == 0 || d > mx[k]) mx[k] = d;
      if (std::fabs(d) > big[k]) big[k] = std::fabs(d);
    }
  }
  f.centre[0] = (mn[0] + mx[0]) / 2;
  f.centre[1] = (mn[1] + mx[1]) / 2;
  double w, h;
  SourceSize(record, &w, &h);
  const double ax = w + std::fabs(f.centre[0]) + 2 * big[0], ay = h + std::fabs(f.centre[1]) + 2 * big[1];
  // Zero or negative sizes keep factor 1, but the centre found above is still returned.
  if (ax < 0 || ay < 0 || w <= 0 || h <= 0) return f;
  f.factor = std::fmax(ax / w, ay / h);
  return f;
}

// Fit mode only; otherwise the result is 1. For each frame it builds that frame's transform and
// finds the smallest enlargement about `ref` that makes the transformed source cover every output
// corner. It returns the largest such factor over all frames, and never less than 1.
double Stabilize_FitScale(EffectRecord* record, StabilizeBlock* b) {
  const int32_t frames = Whole(record->frameCount);
  if (Popup(b->mode) != STABILIZE_FIT || frames <= 0) return 1.0;
  double w, h;
  SourceSize(record, &w, &h);
  double r1[2], r2[2];
  PointsAt(record, b, b->point1, b->referenceTime, r1);
  PointsAt(record, b, b->point2, b->referenceTime, r2);
  const double outCorners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  double best = 1.0;
  const int32_t first = Whole(record->firstFrame);
  const int32_t count = frames > 100000 ? 100000 : frames;
  for (int32_t i = 0; i < count; ++i) {
    double c1[2], c2[2];
    PointsAt(record, b, b->point1, double(first) + i, c1);
    PointsAt(record, b, b->point2, double(first) + i, c2);
    Transform t = BuildTransform(record, b, r1, c1, r2, c2);
    while (t.angle > kPi / 2) t.angle -= kPi;
    while (t.angle <= -kPi / 2) t.angle += kPi;
    // NaN survives the folding loops unchanged, so it is set to 0 here.
    if (!std::isfinite(t.angle)) t.angle = 0;
    double q[8];
    Corners(record, t, q);
    double frameFactor = 1.0;
    for (int e = 0; e < 4; ++e) {
      // Edge e runs from corner e to corner e+1, and the index wraps from the last corner back to
      // the first.
      const double ax = q[2 * e], ay = q[2 * e + 1], bx = q[(2 * e + 2) % 8], by = q[(2 * e + 3) % 8];
      const double dref = Stabilize_LineDistance(ax, ay, bx, by, t.ref[0], t.ref[1]);
      // Skips edges on which `ref` lies, degenerate edges, and NaN distances, all of which would
      // make the ratio below meaningless.
      if (!(dref > 0)) continue;
      // Which side of the edge is inside: the side the reference point is on.
      const double sideRef = (bx - ax) * (t.ref[1] - ay) - (by - ay) * (t.ref[0] - ax);
      for (const auto& oc : outCorners) {
        const double side = (bx - ax) * (oc[1] - ay) - (by - ay) * (oc[0] - ax);
        if (side * sideRef >= 0) continue;  // on the inner side
        const double dc = Stabilize_LineDistance(ax, ay, bx, by, oc[0], oc[1]);
        // Scaling by f about `ref` moves this edge from distance dref to f·dref. Setting that
        // equal to dref + dc puts the edge through the corner. For example, dref 50 and dc 10 give
        // 1.2.
        const double f = (dref + dc) / dref;
        if (f > frameFactor) frameFactor = f;
      }
    }
    if (frameFactor > best) best = frameFactor;
  }
  return best;
}

// The border colour, each channel finite.
void BorderColour(const StabilizeBlock* b, double border[3]) {
  for (int k = 0; k < 3; ++k) border[k] = Finite(b->borderColor[k]);
}

// Stabilize_EdgeBlend for pixel k of a run.
void EdgeBlendPixel(const WarpRun& run, int32_t k, uint8_t* pixel, uintptr_t user) {
  // Reads pixel k's resampled alpha and colours and passes them as rgba, with alpha last;
  // Stabilize_EdgeBlend treats that last value as the coverage.
  double A, R, G, B;
  WarpRun_Pixel(run, k, &A, &R, &G, &B);
  const double rgba[4] = {WarpUnit(R), WarpUnit(G), WarpUnit(B), WarpUnit(A)};
  Stabilize_EdgeBlend(0, 0, pixel, rgba, user);
}

// Stabilize_EdgeBlend over a run of the warp's pixels. The exact form
// divides every sum by the weight and every value by 255; here the sums
// are multiplied by the weight's reciprocal and 1/255 instead. The two
// differ by a few units in the last place (far below 1e-9 for border
// colours within -2..2), so where the value before truncation lies more
// than 1e-9 from a whole number both give the same byte; elsewhere the
// exact form decides.
__attribute__((target_clones("avx2", "default"))) void EdgeBlendRun(const WarpRun& run, int32_t count, uint8_t* pixel,
                                                                    ptrdiff_t step, uintptr_t user) {
  // `user` is the block pointer that Stabilize_FrameSetup stores in the job, so the border colour
  // comes from the current parameters.
  const auto* b = reinterpret_cast<const StabilizeBlock*>(user);
  double border[3];
  BorderColour(b, border);
  int32_t k = 0;
  // The vector paths are used only for border channels within -2..2, the range the 1e-9 margin is
  // stated for; other colours go pixel by pixel.
  const bool bounded = std::fabs(border[0]) <= 2 && std::fabs(border[1]) <= 2 && std::fabs(border[2]) <= 2;
#if STABILIZE_AVX2
  // AVX-512 first covers whole blocks of eight when available. AVX2 continues from where it
  // stopped in fours, and the last 0–3 pixels are done one at a time.
  if (bounded && PixelSpans_Isa() == SPAN_ISA_AVX2) {
    if (WarpLine_Avx512()) k = avx512_blend::EdgeBlendBlocks(run, count, pixel, step, border, user, EdgeBlendPixel);
    k = avx2_blend::EdgeBlendBlocks(run, k, count, pixel, step, border, user, EdgeBlendPixel);
    for (; k < count; ++k) EdgeBlendPixel(run, k, pixel + ptrdiff_t(k) * step, user);
    return;
  }
#endif
  // Portable four-lane form of the same three cases, used when the AVX2 dispatch does not apply.
  if (bounded) {
    const Quad zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    for (; k + 4 <= count; k += 4) {
      Quad W, R, G, B;
      LoadQuads(run.weight, run.red, run.green, run.blue, k, W, R, G, B);
      // The coverage, held to 0..1 as the exact form holds it; a pixel
      // without weight has coverage 0.
      const QuadBits some = W > 0;
      Quad w = run.scale * W * (1.0 / 255.0);
      w = LANE_SELECT(some, LANE_SELECT(w > 1.0, one, LANE_SELECT(w < 0.0, zero, w)), zero);
      const QuadBits covered = w >= 1.0;
      QuadBits near = {0, 0, 0, 0};
      QuadWord c[3];
      const Quad sums[3] = {R, G, B};
      // All four lanes are covered.
      if (covered[0] & covered[1] & covered[2] & covered[3]) {
        // Fully covered pixels keep their colour: sum / weight + 0.5 (the
        // exact form's divide by 255, hold to 0..1 and multiply by 255 move
        // it by rounding only, or hold it where the byte is 0 or 255
        // anyway).
        const Quad inverse = one / W;
        for (int i = 0; i < 3; ++i) HeldBytes(sums[i] * inverse + 0.5, c[i], near);
      } else if (!ANY_LANE(covered)) {
        // Partly covered pixels: w x u x 255 is scale x sum / 255 (the
        // weight cancels), so no division is needed. Lanes whose colour
        // would need holding to 0..1 (a sum below 0 or above 255 x the
        // weight, beyond rounding) take the exact form.
        const Quad rest = 1.0 - w;
        // 255·W·(1+1e-9) is the largest sum whose colour needs no holding beyond rounding.
        const Quad most = W * (255.0 * (1.0 + 1e-9));
        for (int i = 0; i < 3; ++i) {
          near = near | (sums[i] < 0.0) | (sums[i] > most);
          HeldBytes(sums[i] * (run.scale / 255.0) + (rest * (border[i] * 255.0) + 0.5), c[i], near);
        }
      } else {
        // Colours held to 0..1; a pixel without weight has colour 0.
        const Quad inverse = LANE_SELECT(some, (one / LANE_SELECT(some, W, one)) * (1.0 / 255.0), zero);
        for (int i = 0; i < 3; ++i) {
          Quad u = sums[i] * inverse;
          u = LANE_SELECT(u > 1.0, one, LANE_SELECT(u < 0.0, zero, u));
          // Covered lanes keep their own colour; the others mix with the border by coverage, as
          // Stabilize_EdgeBlend does.
          const Quad y = LANE_SELECT(covered, u * 255.0 + 0.5, (w * u + (1.0 - w) * border[i]) * 255.0 + 0.5);
          HeldBytes(y, c[i], near);
        }
      }
      // Any flagged lane sends all four pixels through the exact single-pixel form.
      if (ANY_LANE(near)) {
        for (int i = 0; i < 4; ++i) EdgeBlendPixel(run, k + i, pixel + ptrdiff_t(k + i) * step, user);
        continue;
      }
      // Alpha 255 goes in bits 0–7, then red, green and blue in the next three bytes.
      const QuadWord word = 255u | (c[0] << 8) | (c[1] << 16) | (c[2] << 24);
      StorePixels(word, pixel + ptrdiff_t(k) * step, step);
    }
  }
  // Finishes the pixels after the last whole block, or every pixel when the border is outside
  // -2..2.
  for (; k < count; ++k) EdgeBlendPixel(run, k, pixel + ptrdiff_t(k) * step, user);
}

// The warp's row function with "Use Color": rows resampled a run at a time
// and blended over the border colour.
void EdgeBlendRow(WarpJob* job, ZevBitmap* inter, ZevBitmap* dst, uint8_t* interRow, uint8_t* dstRow, double x,
                  int clipLeft, int clipRight, int row) {
  // Resamples the row and hands each run of pixels to Stabilize_EdgeBlendRun, with the block
  // pointer stored in the job.
  Warp_ResampleRow(job, inter, dst, interRow, dstRow, x, clipLeft, clipRight, row, Stabilize_EdgeBlendRun, job->user);
}

// Use Color gives an opaque pixel of the border colour; Transparent gives four zero bytes.
// `rounding` is 0 in Stabilize_FrameSetup and 0.5 in ShiftBand, so a channel of 0.5 becomes 127 or
// 128 respectively.
void BorderPixel(const StabilizeBlock* b, uint8_t px[4], double rounding) {
  if (Popup(b->borders) == STABILIZE_USE_COLOR) {
    px[0] = 255;
    for (int k = 0; k < 3; ++k) px[1 + k] = ByteOf(Finite(b->borderColor[k]) * 255 + rounding);
  } else {
    std::memset(px, 0, 4);
  }
}

// Alpha-weighted bilinear sample of four taps, sums in tap order, rounded
// half up (the values are never negative, so ByteOf's truncation is the
// floor).
void Blend(const uint8_t* taps[4], const double w[4], uint8_t* out) {
  // Weights each tap by its alpha, so the colour is the alpha-weighted mean. For example, weights
  // 0.5/0.5 with alphas 255/0 and red 200/50 give a of 127.5, alpha 128 and red 200.
  double a = 0, c[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const double wa = w[i] * taps[i][0];
    a += wa;
    for (int k = 0; k < 3; ++k) c[k] += wa * taps[i][1 + k];
  }
  // Zero alpha, or NaN, gives a transparent pixel and avoids dividing by zero.
  if (!(a > 0)) {
    std::memset(out, 0, 4);
    return;
  }
  out[0] = ByteOf(a + 0.5);
  for (int k = 0; k < 3; ++k) out[1 + k] = ByteOf(c[k] / a + 0.5);
}

// The sample of four opaque taps: the weights times 255, their sum and its
// reciprocal are the frame's. c / a is taken as c times the reciprocal
// unless that lands within 1e-9 of a rounding step, where the quotient
// itself decides, so the bytes are those of Blend.
struct OpaqueBlend {
  // Each tap's weight times 255, the alpha every opaque tap has.
  double wa[4];
  double a, inverse;
  uint8_t alpha;

  explicit OpaqueBlend(const double w[4]) {
    a = 0;
    for (int i = 0; i < 4; ++i) {
      wa[i] = w[i] * 255.0;
      a += wa[i];
    }
    // With no weight, the reciprocal and alpha are 0.
    inverse = a > 0 ? 1.0 / a : 0.0;
    alpha = a > 0 ? ByteOf(a + 0.5) : 0;
  }

  // The fraction of c·inverse + 0.5 decides the result. Away from whole numbers, truncation gives
  // Blend's byte; for example, 37.6 gives 37. Within 1e-9 of a whole number, such as
  // 38.0000000001, the true quotient c / a decides.
  uint8_t Colour(double c) const {
    const double q = c * inverse + 0.5;
    const double whole = double(int64_t(q));
    const double rest = q - whole;
    if (rest > 1e-9 && rest < 1.0 - 1e-9) return ByteOf(whole);
    return ByteOf(c / a + 0.5);
  }

  // Sums the taps in the same order as Blend, so the colour sums match Blend's bit for bit.
  void Sample(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, uint8_t* out) const {
    out[0] = alpha;
    for (int k = 1; k < 4; ++k) {
      double c = wa[0] * p0[k];
      c += wa[1] * p1[k];
      c += wa[2] * p2[k];
      c += wa[3] * p3[k];
      out[k] = Colour(c);
    }
  }
};

// Adds one tap of four pixels, as Blend does: weight x alpha to the alpha
// sum, that times each colour to the colour sums.
LANES void AddTap(const uint8_t* p, ptrdiff_t ps, double weight, Quad& a, Quad& r, Quad& g, Quad& b) {
  // The same byte of four pixels `ps` apart, split into alpha and colour lanes.
  const QuadBits px = {PixelWord(p), PixelWord(p + ps), PixelWord(p + 2 * ps), PixelWord(p + 3 * ps)};
  Quad A, R, G, B;
  PixelLanes(px, A, R, G, B);
  const Quad wa = weight * A;
  a = a + wa;
  r = r + wa * R;
  g = g + wa * G;
  b = b + wa * B;
}

// A colour byte of four pixels from its sum and the alpha sum's
// reciprocal: false when sum x reciprocal + 0.5 lies within 1e-9 of a
// whole number, where the quotient itself must decide.
// Blend over `count` neighbouring output pixels whose taps all lie inside
// (p0 and p2 the top left taps of the first, rows y and y + 1), four at a
// time; returns how many it made (a multiple of 4). Each lane sums its
// taps in Blend's order; colours come from the alpha sum's reciprocal
// unless that lands within 1e-9 of a rounding step (the two differ by far
// less), where Blend itself makes the pixel.
__attribute__((target_clones("avx2", "default"))) int64_t ShiftRun(const uint8_t* p0, const uint8_t* p2, ptrdiff_t ps,
                                                                   const double w[4], uint8_t* out, ptrdiff_t ds,
                                                                   int64_t count) {
  const Quad zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  int64_t k = 0;
  // Each step makes four output pixels, so both tap rows and the output move on by four pixels.
  for (; k + 4 <= count; k += 4, p0 += 4 * ps, p2 += 4 * ps, out += 4 * ds) {
    Quad a = zero, r = zero, g = zero, b = zero;
    AddTap(p0, ps, w[0], a, r, g, b);
    AddTap(p0 + ps, ps, w[1], a, r, g, b);
    AddTap(p2, ps, w[2], a, r, g, b);
    AddTap(p2 + ps, ps, w[3], a, r, g, b);
    // Lanes with positive alpha; the others divide by 1 and then get a zero reciprocal.
    const QuadBits some = a > 0.0;
    const Quad inverse = LANE_SELECT(some, one / LANE_SELECT(some, a, one), zero);
    QuadWord cr, cg, cb;
    QuadBits near = {0, 0, 0, 0};
    HeldBytes(r * inverse + 0.5, cr, near);
    HeldBytes(g * inverse + 0.5, cg, near);
    HeldBytes(b * inverse + 0.5, cb, near);
    const bool sure = !ANY_LANE(near);
    // Alpha is rounded half up and held at 255. The sums are not negative, so no lower hold is
    // needed.
    const Quad ah = a + 0.5;
    const QuadWord alpha =
        (QuadWord)__builtin_convertvector(LANE_SELECT(ah < 255.0, ah, (Quad{255, 255, 255, 255})), QuadInt);
    // Pixels without alpha are 0.
    const QuadWord kept = (QuadWord)__builtin_convertvector(some, QuadInt);
    // Lanes without alpha are zeroed whole, including colour bytes from the zero reciprocal.
    const QuadWord word = (alpha | (cr << 8) | (cg << 16) | (cb << 24)) & kept;
    if (sure) {
      StorePixels(word, out, ds);
      continue;
    }
    // Flagged blocks are redone per pixel: transparent where there is no alpha, otherwise Blend
    // over the pixel's own four taps.
    for (int i = 0; i < 4; ++i) {
      uint8_t* px = out + i * ds;
      if (!some[i]) {
        std::memset(px, 0, 4);
      } else {
        const uint8_t* taps[4] = {p0 + i * ps, p0 + (i + 1) * ps, p2 + i * ps, p2 + (i + 1) * ps};
        Blend(taps, w, px);
      }
    }
  }
  // A multiple of 4; ShiftBand finishes the rest itself.
  return k;
}

bool Usable(const ZevBitmap* bm) {
  // Rejects bitmaps without data or size, or with pixel or row strides below one 4-byte pixel.
  return bm && bm->data && bm->width > 0 && bm->height > 0 && bm->pixelStep >= 4 && bm->rowBytes >= 4;
}

// Shift and Wrap modes: output pixel (x, y) is a bilinear sample of the source at (x, y) plus the
// shift. Wrap takes taps modulo `area`. Otherwise, taps outside `sourceRect` take the border
// pixel.
void ShiftBand(EffectRecord* record, const StabilizeBlock* b, bool wrap) {
  const ZevBitmap* src = record->source;
  ZevBitmap* dst = record->destination;
  const ZevRect band = record->band;
  // The band must lie inside the destination, so the writes below stay inside it.
  if (!Usable(src) || !Usable(dst) || band.x < 0 || band.y < 0 || band.width <= 0 || band.height <= 0 ||
      band.width > dst->width - band.x || band.height > dst->height - band.y)
    return;
  // Taps must lie in the source bitmap and its rectangle.
  ZevRect r = wrap ? record->area : record->sourceRect;
  // Clamps the rectangle to the source bitmap. The end is summed in 64 bits so x + width cannot
  // overflow.
  const int32_t x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
  const int32_t x1 = std::min<int64_t>(int64_t(r.x) + r.width, src->width);
  const int32_t y1 = std::min<int64_t>(int64_t(r.y) + r.height, src->height);
  uint8_t border[4];
  BorderPixel(b, border, 0.5);
  // If no source pixel is readable, the band is filled with four zero bytes in Wrap mode, or the
  // border pixel otherwise.
  if (x1 <= x0 || y1 <= y0) {
    for (int32_t y = band.y; y < band.y + band.height; ++y)
      for (int32_t x = band.x; x < band.x + band.width; ++x) std::memcpy(ZevPixel(dst, x, y), wrap ? "\0\0\0" : (const char*)border, 4);
    return;
  }
  // Splits the shift into whole and fractional parts; for example, -1.25 gives -2 and 0.75.
  const double fxs = std::floor(b->shift[0]), fys = std::floor(b->shift[1]);
  const double fx = b->shift[0] - fxs, fy = b->shift[1] - fys;
  // Bilinear weights in tap order: top-left, top-right, bottom-left, bottom-right. For example, fx
  // 0.25 and fy 0 give 0.75, 0.25, 0, 0.
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const OpaqueBlend opaque(w);
  const int64_t ix = int64_t(fxs), iy = int64_t(fys);
  const int64_t ww = x1 - x0, hh = y1 - y0;
  // Modulo that stays in lo..lo+n-1 for negative offsets; for example, v -3 with lo 0 and n 10
  // gives 7.
  auto wrapIn = [](int64_t v, int64_t lo, int64_t n) { int64_t m = (v - lo) % n; return lo + (m < 0 ? m + n : m); };
  // Columns whose four taps lie inside without wrapping: x0 <= x + ix and
  // x + ix + 1 < x1.
  const int64_t bandEnd = int64_t(band.x) + band.width;
  // Band columns [innerFrom, innerTo) have both tap columns inside. For example, x0 0, x1 100, ix
  // -5 and band 0..50 give 5..50.
  const int64_t innerFrom = std::min(std::max<int64_t>(band.x, int64_t(x0) - ix), bandEnd);
  const int64_t innerTo = std::max(std::min<int64_t>(bandEnd, int64_t(x1) - 1 - ix), innerFrom);
  const ptrdiff_t ps = src->pixelStep, ds = dst->pixelStep;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* out = ZevPixel(dst, band.x, y);
    const int64_t ty = y + iy;
    // Both tap rows must be inside for the fast column run.
    const bool rowsInside = ty >= y0 && ty + 1 < y1;
    for (int64_t x = band.x; x < bandEnd; ++x, out += ds) {
      // At innerFrom, the inner columns are made in one go: whole fours by ShiftRun, then the
      // remaining columns one at a time.
      if (rowsInside && x == innerFrom && innerFrom < innerTo) {
        const uint8_t* p0 = ZevPixel(src, int(x + ix), int(ty));
        const uint8_t* p2 = ZevPixel(src, int(x + ix), int(ty + 1));
        const int64_t made = ShiftRun(p0, p2, ps, w, out, ds, innerTo - x);
        x += made, out += made * ds, p0 += made * ps, p2 += made * ps;
        for (; x < innerTo; ++x, out += ds, p0 += ps, p2 += ps) {
          const uint8_t* p1 = p0 + ps;
          const uint8_t* p3 = p2 + ps;
          // The AND of the four alpha bytes is 255 only when every tap is opaque, which allows the
          // precomputed OpaqueBlend.
          if ((p0[0] & p1[0] & p2[0] & p3[0]) == 255) {
            opaque.Sample(p0, p1, p2, p3, out);
          } else {
            const uint8_t* taps[4] = {p0, p1, p2, p3};
            uint8_t px[4];
            Blend(taps, w, px);
            std::memcpy(out, px, 4);
          }
        }
        // x now equals innerTo, which has not been made yet. Falling through handles it, unless
        // the band has ended.
        if (x >= bandEnd) break;
      }
      const uint8_t* taps[4];
      bool any = false;
      for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks the right tap column and bit 1 the lower row, matching the order of
        // `w`.
        int64_t tx = x + ix + (i & 1), ty2 = ty + (i >> 1);
        if (wrap) {
          tx = wrapIn(tx, x0, ww);
          ty2 = wrapIn(ty2, y0, hh);
          taps[i] = ZevPixel(src, int(tx), int(ty2));
          any = true;
        } else if (tx >= x0 && tx < x1 && ty2 >= y0 && ty2 < y1) {
          taps[i] = ZevPixel(src, int(tx), int(ty2));
          any = true;
        } else {
          // Outside taps use the border pixel. In Transparent mode its alpha is 0, so it adds
          // nothing to Blend's sums.
          taps[i] = border;
        }
      }
      uint8_t px[4];
      // With no tap inside, the pixel is the border pixel as is.
      if (any) Blend(taps, w, px);
      else std::memcpy(px, border, 4);
      std::memcpy(out, px, 4);
    }
  }
}

}  // namespace

// rgba[3] is the coverage. At 1 or more the colour is kept; below 1 it is mixed linearly with the
// border colour, and alpha is always 255. For example, w 0.25, colour 1 and border 0 give 0.25·255
// + 0.5 → 64.
void Stabilize_EdgeBlend(int, int, uint8_t* pixel, const double rgba[4], uintptr_t user) {
  const auto* b = reinterpret_cast<const StabilizeBlock*>(user);
  const double w = rgba[3];
  pixel[0] = 255;
  for (int k = 0; k < 3; ++k) {
    const double border = Finite(b->borderColor[k]);
    pixel[1 + k] = w >= 1.0 ? ByteOf(rgba[k] * 255 + 0.5) : ByteOf((w * rgba[k] + (1 - w) * border) * 255 + 0.5);
  }
}

// Adapter to the run callback signature; the two int arguments are ignored.
void Stabilize_EdgeBlendRun(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t pixelStep, int, int,
                            uintptr_t user) {
  EdgeBlendRun(run, count, pixel, pixelStep, user);
}

void Stabilize_PointPair(const double p1[2], const double p2[2], double* angle, double* distance) {
  const double dx = p2[0] - p1[0], dy = p2[1] - p1[1];
  // Points within 0.01 of each other on both axes give angle and length 0, which leaves
  // BuildTransform at angle 0 and scale 1.
  if (std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) {
    *angle = *distance = 0;
    return;
  }
  *angle = std::atan2(dy, dx);
  *distance = std::sqrt(dx * dx + dy * dy);
}

double Stabilize_LineDistance(double ax, double ay, double bx, double by, double px, double py) {
  const double dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0)) return std::sqrt((px - ax) * (px - ax) + (py - ay) * (py - ay));
  // Perpendicular distance from the line through a and b: cross product over length. If a and b
  // coincide, it is the distance to a.
  return std::fabs(dx * (py - ay) - dy * (px - ax)) / len;
}

void Stabilize_FrameSetup(EffectRecord* record) {
  // Clears the job and shift first, so that on early returns Stabilize_Render finds no job or a
  // zero shift.
  StabilizeBlock* b = BlockOf(record);
  if (!b) return;
  b->job = nullptr;
  b->shift[0] = b->shift[1] = 0;
  const int32_t mode = Popup(b->mode);
  double r1[2], c1[2], r2[2] = {0, 0}, c2[2] = {0, 0};
  PointsAt(record, b, b->point1, b->referenceTime, r1);
  Current(record, b->point1, c1);
  // One-point Shift and Wrap need no warp: only the shift is stored, and Stabilize_Render uses
  // ShiftBand.
  if (!TwoPoints(record) && (mode == STABILIZE_SHIFT || mode == STABILIZE_WRAP)) {
    double dx = c1[0] - r1[0], dy = c1[1] - r1[1];
    if (b->invert != 0) dx = -dx, dy = -dy;
    // The source offset is added so the shift is in the source bitmap's pixels.
    b->shift[0] = dx + record->sourceOffsetX;
    b->shift[1] = dy + record->sourceOffsetY;
    for (double& s : b->shift)
      if (!(std::fabs(s) < 1e9)) s = 0;
    return;
  }
  if (TwoPoints(record)) {
    PointsAt(record, b, b->point2, b->referenceTime, r2);
    Current(record, b->point2, c2);
  }
  Transform t = BuildTransform(record, b, r1, c1, r2, c2);
  double factor = 1.0;
  // A one-point effect here is in a mode other than Shift and Wrap. The pivot moves to the source
  // centre, and the current point keeps the frame's motion less the centre of the motion range
  // from Stabilize_FitShift.
  if (!TwoPoints(record)) {
    FitShift f = Stabilize_FitShift(record, b);
    factor = f.factor;
    double w, h;
    SourceSize(record, &w, &h);
    const double dx = t.cur[0] - t.ref[0], dy = t.cur[1] - t.ref[1];
    t.ref[0] = w / 2, t.ref[1] = h / 2;
    t.cur[0] = w / 2 + dx - f.centre[0];
    t.cur[1] = h / 2 + dy - f.centre[1];
  } else {
    factor = Stabilize_FitScale(record, b);
  }
  // Enlarges about `ref`, where Corners places the image.
  t.sx *= factor;
  t.sy *= factor;
  double corners[8];
  Corners(record, t, corners);
  // The warp maps the source onto the quadrilateral of the four transformed corners. If creation
  // fails, there is no job and Stabilize_Render draws nothing.
  b->job = WarpJob_Create(record->source, record->destination, uintptr_t(WARP_CORNERS), corners, uintptr_t(0));
  if (!b->job) return;
  // Lets EdgeBlendRow and Stabilize_EdgeBlend find this block and its border colour.
  b->job->user = reinterpret_cast<uintptr_t>(b);
  const bool useColor = Popup(b->borders) == STABILIZE_USE_COLOR;
  if (useColor) {
    b->job->pixel = Stabilize_EdgeBlend;
    b->job->rowFunction = EdgeBlendRow;
    b->job->resampledReads = 1;
  }
  uint8_t border[4];
  // Fills the whole destination with the border before rendering, so pixels outside the warped
  // image show the border.
  BorderPixel(b, border, 0.0);
  ZevBitmap* d = record->destination;
  if (Usable(d)) {
    // The first row pixel by pixel, the others copied from it when pixels
    // are packed.
    for (int32_t x = 0; x < d->width; ++x) std::memcpy(ZevPixel(d, x, 0), border, 4);
    // When pixels are packed, each later row is one memcpy of the first row.
    for (int32_t y = 1; y < d->height; ++y)
      if (d->pixelStep == 4)
        std::memcpy(ZevPixel(d, 0, y), ZevPixel(d, 0, 0), size_t(d->width) * 4);
      else
        for (int32_t x = 0; x < d->width; ++x) std::memcpy(ZevPixel(d, x, y), border, 4);
  }
}

void Stabilize_Render(EffectRecord* record) {
  StabilizeBlock* b = BlockOf(record);
  if (!b) return;
  const int32_t mode = Popup(b->mode);
  // The same test as Stabilize_FrameSetup, so Shift/Wrap instances render through ShiftBand and
  // never use the job.
  if (!TwoPoints(record) && (mode == STABILIZE_SHIFT || mode == STABILIZE_WRAP)) {
    ShiftBand(record, b, mode == STABILIZE_WRAP);
    return;
  }
  // No job after setup, or an empty band, renders nothing.
  if (!b->job || record->band.height <= 0) return;
  // Warps only the band's rows: from band.y for band.height rows.
  WarpJob_RunBand(b->job, nullptr, uintptr_t(WARP_FIRST_ROW), uintptr_t(record->band.y), uintptr_t(WARP_ROW_COUNT),
                  uintptr_t(record->band.height), uintptr_t(0));
}

int Stabilize_Main(EffectRecord* record, int32_t selector) {
  if (!record) return 0;
  switch (selector) {
    case EFFECT_DESCRIBE:
      record->interfaceMajor = EFFECT_INTERFACE_MAJOR;
      record->interfaceMinor = EFFECT_INTERFACE_MINOR;
      // Two entries; entryIndex picks the menu name here and the one-point or two-point behaviour
      // elsewhere.
      record->entryCount = 2;
      record->category = "Stabilize";
      record->versionMajor = 1;
      record->versionMinor = 0;
      record->menuName = record->entryIndex == STABILIZE_TWO_POINTS ? "Stabilize 2 Points..." : "Stabilize 1 Point...";
      return 1;
    case EFFECT_INIT: {
      record->mainEntry = Stabilize_Main;
      record->weight = 1.0;
      record->passPath = "h";
      record->renderEntry = Stabilize_RenderEntry;
      EffectHostTable* h = record->host;
      // The allocation is cleared, so fields not set below (scale, rotation, invert, border
      // colour) start at 0.
      auto* b = static_cast<StabilizeBlock*>(h && h->Alloc ? h->Alloc(sizeof(StabilizeBlock), EFFECT_ALLOC_CLEAR) : nullptr);
      if (!b) return 0;
      record->privateBlock = b;
      const ZevRect a = record->area;
      // Point 1 starts at the area's centre and point 2 at 60% of its width and height.
      b->point1[0] = a.x + a.width / 2.0;
      b->point1[1] = a.y + a.height / 2.0;
      b->point2[0] = a.x + 0.6 * a.width;
      b->point2[1] = a.y + 0.6 * a.height;
      b->borders = 1;
      b->mode = 1;
      b->position = 1;
      // The reference frame defaults to the time the effect is applied.
      b->referenceTime = record->currentTime;
      const uintptr_t locked = PTAG_LOCKED, items = PTAG_POPUP_ITEMS, v2 = PTAG_VALUE2, v3 = PTAG_VALUE3;
      const bool two = TwoPoints(record);
      Add(record, EPT_PREVIEW, nullptr, "Preview");
      if (!two) {
        Add(record, EPT_POINT, &b->point1[0], "Stabilze Point", v2, uintptr_t(&b->point1[1]));
        // The one-point mode list includes Wrap; the two-point list does not.
        Add(record, EPT_POPUP, &b->mode, "Mode", items, uintptr_t("Shift,Fit,Wrap"), locked, 1);
      } else {
        Add(record, EPT_POINT, &b->point1[0], "Stabilze Point 1", v2, uintptr_t(&b->point1[1]));
        Add(record, EPT_POINT, &b->point2[0], "Stabilze Point 2", v2, uintptr_t(&b->point2[1]));
        Add(record, EPT_POPUP, &b->mode, "Mode", items, uintptr_t("Shift,Fit"), locked, 1);
      }
      Add(record, EPT_POPUP, &b->borders, "Borders", items, uintptr_t("Use Color,Transparent"), locked, 1);
      Add(record, EPT_COLOR, &b->borderColor[0], "Border Color", v2, uintptr_t(&b->borderColor[1]), v3,
          uintptr_t(&b->borderColor[2]));
      if (!two) {
        Add(record, EPT_CHECK, &b->invert, "Invert");
      } else {
        Add(record, EPT_CHECK, &b->position, "Position");
        Add(record, EPT_CHECK, &b->scale, "Scale");
        Add(record, EPT_CHECK, &b->rotation, "Rotation");
      }
      // The reference time is added with no name.
      Add(record, EPT_RANGED_NUMBER, &b->referenceTime, nullptr, locked, 1, uintptr_t(PTAG_NO_ROW), 1);
      return 1;
    }
    // Frees any remaining job before the block, then clears the pointer so BlockOf returns null
    // afterwards.
    case EFFECT_FREE: {
      StabilizeBlock* b = BlockOf(record);
      if (b) {
        FreeMemoryZev(b->job);
        b->job = nullptr;
        if (record->host && record->host->Free) record->host->Free(b);
      }
      record->privateBlock = nullptr;
      return 1;
    }
    // Other selectors are accepted without work.
    default: return 1;
  }
}

int Stabilize_Entry(EffectRecord* record, int32_t selector) { return Stabilize_Main(record, selector); }

// Returns 1 even without a block, so a failed init does not fail rendering.
int Stabilize_RenderEntry(EffectRecord* record, int32_t selector) {
  StabilizeBlock* b = BlockOf(record);
  if (!b) return 1;
  if (selector == EFFECT_FRAME_SETUP) {
    // Frees any job from an earlier setup before Stabilize_FrameSetup makes a new one.
    FreeMemoryZev(b->job);
    b->job = nullptr;
    Stabilize_FrameSetup(record);
  } else if (selector == EFFECT_RENDER) {
    Stabilize_Render(record);
  } else if (selector == EFFECT_FRAME_SETDOWN) {
    // The job lives only from frame setup to setdown.
    FreeMemoryZev(b->job);
    b->job = nullptr;
  }
  return 1;
}
