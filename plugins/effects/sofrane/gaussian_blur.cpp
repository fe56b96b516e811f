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
  uint64_t bytes = sizeof(RunWindows) + uint64_t(n) * (sizeof(double) + 1);
  if (n < 1 || bytes > 0xFFFFFFF0u) return nullptr;
  auto* w = static_cast<RunWindows*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!w) return nullptr;
  w->n = n;
  w->sum = reinterpret_cast<double*>(w + 1);
  w->cut = reinterpret_cast<uint8_t*>(w->sum + n);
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
  FilterScratch s = {};
  if (k->radius > 0 && !Scratch_Alloc(&s, W, RunReach(k, W))) return EFFECT_NO_MEMORY;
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
    bool uniform = LayOut(s.padded, RunReach(k, W), row.first, row.count, row.step, row.lead, W);
    GaussianBlur_FilterRun(k, W, &s, b->rows, uniform, out, dst->pixelStep);
  }
  Scratch_Free(&s);
  return EFFECT_OK;
}

int32_t GaussianBlur_Columns(EffectRecord* record, const GaussianBlurBlock* b) {
  const GaussKernel* k = b->vertical;
  if (k->radius == 0) return EFFECT_OK;
  const ZevBitmap* dst = record->destination;
  const int32_t H = record->area.height;
  if (b->columns->n != H) return EFFECT_BAD_INDEX;
  const uint64_t tileBytes = uint64_t(H) * kBlurColumnTile * 4;
  if (tileBytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  FilterScratch s = {};
  if (!Scratch_Alloc(&s, H, RunReach(k, H))) return EFFECT_NO_MEMORY;
  auto* tile = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(tileBytes), 0));
  if (!tile) {
    Scratch_Free(&s);
    return EFFECT_NO_MEMORY;
  }
  const ZevRect& band = record->band;
  for (int32_t x0 = band.x; x0 < band.x + band.width; x0 += kBlurColumnTile) {
    const int32_t n = band.x + band.width - x0 < kBlurColumnTile ? band.x + band.width - x0 : kBlurColumnTile;
    BlurRun_TileIn(dst, x0, record->area.y, n, H, tile);
    for (int32_t c = 0; c < n; ++c) {
      uint8_t* column = tile + 4 * c;
      bool uniform = LayOut(s.padded, RunReach(k, H), column, H, n * 4, 0, H);
      GaussianBlur_FilterRun(k, H, &s, b->columns, uniform, column, n * 4);
    }
    BlurRun_TileOut(dst, x0, record->area.y, n, H, tile);
  }
  EffectFrame_FreeMemory(tile);
  Scratch_Free(&s);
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
