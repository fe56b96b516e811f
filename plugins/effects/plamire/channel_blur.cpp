// Channel Blur: a Gaussian of its own radius for each of red, green, blue
// and alpha. Colours are weighted by alpha; where a window holds no alpha at
// all the "Undefined Areas" colour fills in. Pass 0 ('c') builds the eight
// kernels, pass 1 ('h') filters rows into the destination, pass 2 ('v')
// filters the destination's columns in place.
#include <cstring>

#include "blur_run.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"

namespace {

struct ChannelKernels {
  double* horizontal;
  int32_t horizontalRadius;
  double* vertical;
  int32_t verticalRadius;
  // Per frame: each kernel's sum over every position's window, cut to the
  // area's rows (horizontal) or columns (vertical).
  double* horizontalSums;
  double* verticalSums;
};

// Channels in the order of their parameters; byte is where each lives in a
// pixel (alpha, red, green, blue in memory).
enum { kRed, kGreen, kBlue, kAlpha, kChannels };
const int32_t kByteOf[kChannels] = {1, 2, 3, 0};

struct ChannelBlurBlock {
  double radius[kChannels];  // "Red", "Green", "Blue", "Alpha"
  double resize;             // "Resize Image"
  double undefined[3];       // "Undefined Areas": red, green, blue
  ChannelKernels kernels[kChannels];
  int32_t rowLength;     // the area's width and height when the sums were made
  int32_t columnLength;
};

// The laid-out run: alpha and the premultiplied colours, each a plane of n
// values between `pad` zeros on either side, plus the sums of one channel.
struct ChannelRun {
  int32_t pad;
  double* plane[4];  // alpha, red, green, blue
  double* ones;      // a padded plane of 1.0 inside the run, the alpha's divisor
  double* sp;
  double* sq;
};

bool Run_Alloc(ChannelRun* run, int32_t n, int32_t pad) {
  uint64_t len = uint64_t(n) + 2 * uint64_t(pad);
  uint64_t bytes = (len * 5 + uint64_t(n) * 2) * sizeof(double);
  if (bytes > 0xFFFFFFF0u) return false;
  auto* base = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  if (!base) return false;
  run->pad = pad;
  for (int c = 0; c < 4; ++c) run->plane[c] = base + len * c;
  run->ones = base + len * 4;
  run->sp = run->ones + len;
  run->sq = run->sp + n;
  for (uint64_t i = 0; i < len; ++i) run->ones[i] = (i >= uint64_t(pad) && i < uint64_t(pad) + n) ? 1.0 : 0.0;
  return true;
}

void Run_Free(ChannelRun* run) { EffectFrame_FreeMemory(run->plane[0]); }

// Lays n positions out from pixels step bytes apart, lead empty positions
// first and empty ones after the count; answers whether the run is uniform.
bool Run_LayOut(ChannelRun* run, int32_t n, const uint8_t* px, int32_t count, int32_t step, int32_t lead) {
  uint64_t len = uint64_t(n) + 2 * uint64_t(run->pad);
  for (int c = 0; c < 4; ++c) std::memset(run->plane[c], 0, len * sizeof(double));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = px + int64_t(i) * step;
    int64_t at = int64_t(run->pad) + lead + i;
    double a = p[0];
    run->plane[0][at] = a;
    run->plane[1][at] = a * p[1];
    run->plane[2][at] = a * p[2];
    run->plane[3][at] = a * p[3];
  }
  const double* a = run->plane[0] + run->pad;
  for (int32_t i = 1; i < n; ++i)
    if (a[i] != a[0]) return false;
  return true;
}

// Sums of k over each position's window into out, in window order; the
// zero padding contributes nothing.
void WindowedSums(const double* padded, int32_t pad, int32_t n, const double* k, int32_t r, double* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
  for (int32_t t = 0; t <= 2 * r; ++t) {
    const double kt = k[t];
    const double* __restrict src = padded + pad - r + t;
    double* __restrict o = out;
    for (int32_t i = 0; i < n; ++i) o[i] += kt * src[i];
  }
}

// The kernel's sum over each position's window of a run of n, in window
// order; null when memory runs out.
double* ChannelBlur_WindowSums(const double* k, int32_t r, int32_t n) {
  if (n < 1 || uint64_t(n) * sizeof(double) > 0xFFFFFFF0u) return nullptr;
  auto* sums = static_cast<double*>(EffectFrame_Alloc(uint32_t(n * sizeof(double)), 0));
  if (!sums) return nullptr;
  double full = 0.0;
  for (int32_t t = 0; t <= 2 * r; ++t) full += k[t];
  for (int32_t i = 0; i < n; ++i) {
    if (i - r >= 0 && i <= n - 1 - r) {
      sums[i] = full;
      continue;
    }
    int32_t lo = i - r < 0 ? 0 : i - r;
    int32_t hi = i > n - 1 - r ? n - 1 : i + r;
    double sum = 0.0;
    for (int32_t j = lo; j <= hi; ++j) sum += k[j - i + r];
    sums[i] = sum;
  }
  return sums;
}

// Taps farther out than the run is long never meet a value of it; leaving
// them out changes no sum and keeps the work within the run's size.
int32_t RunReach(int32_t r, int32_t n) { return r < n - 1 ? r : n - 1; }

// One channel's bytes for the run: numerators p over denominators q.
void ChannelBlur_FilterRun(ChannelRun* run, const double* p, const double* q, int32_t n, uint8_t* out, int32_t step,
                           const double* k, int32_t r, const double* windowSums, bool uniform,
                           uint8_t undefinedByte) {
  const int32_t reach = RunReach(r, n);
  const double* near = k + (r - reach);
  WindowedSums(p, run->pad, n, near, reach, run->sp);
  if (uniform) {
    const double q0 = q[run->pad];
    for (int32_t i = 0; i < n; ++i)
      out[int64_t(i) * step] = q0 > 0 ? uint8_t(RoundByte(run->sp[i] / (q0 * windowSums[i]))) : 0;
    return;
  }
  WindowedSums(q, run->pad, n, near, reach, run->sq);
  for (int32_t i = 0; i < n; ++i)
    out[int64_t(i) * step] = run->sq[i] <= 0 ? undefinedByte : uint8_t(RoundByte(run->sp[i] / run->sq[i]));
}

uint8_t UndefinedByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(RoundByte(255 * v));
}

// Filters the laid-out run with each channel's kernel of one direction.
void FilterChannels(ChannelRun* run, int32_t n, const ChannelBlurBlock* b, bool horizontal, bool uniform,
                    uint8_t* out, int32_t step) {
  for (int c = 0; c < kChannels; ++c) {
    const ChannelKernels& ck = b->kernels[c];
    const double* k = horizontal ? ck.horizontal : ck.vertical;
    int32_t r = horizontal ? ck.horizontalRadius : ck.verticalRadius;
    const double* sums = horizontal ? ck.horizontalSums : ck.verticalSums;
    uint8_t* o = out + kByteOf[c];
    if (c == kAlpha)
      ChannelBlur_FilterRun(run, run->plane[0], run->ones, n, o, step, k, r, sums, true, 0);
    else
      ChannelBlur_FilterRun(run, run->plane[1 + c], run->plane[0], n, o, step, k, r, sums, uniform,
                            UndefinedByte(b->undefined[c]));
  }
}

int32_t MaxRadius(const ChannelBlurBlock* b, bool horizontal) {
  int32_t m = 0;
  for (const ChannelKernels& ck : b->kernels) {
    int32_t r = horizontal ? ck.horizontalRadius : ck.verticalRadius;
    if (r > m) m = r;
  }
  return m;
}

int32_t ChannelBlur_Rows(EffectRecord* record, const ChannelBlurBlock* b) {
  const ZevBitmap* dst = record->destination;
  const int32_t W = record->area.width;
  const ZevRect& band = record->band;
  if (int64_t(band.x) + W > dst->width || b->rowLength != W) return EFFECT_BAD_INDEX;
  ChannelRun run = {};
  if (!Run_Alloc(&run, W, RunReach(MaxRadius(b, true), W))) return EFFECT_NO_MEMORY;
  const int32_t step = dst->pixelStep;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* out = ZevPixel(dst, band.x, y);
    BlurRowSource row;
    if (!BlurRun_RowSource(record, y, W, &row)) {
      for (int32_t i = 0; i < W; ++i) {
        uint8_t* px = out + int64_t(i) * step;
        px[0] = 0;
        for (int c = 0; c < 3; ++c) px[kByteOf[c]] = UndefinedByte(b->undefined[c]);
      }
      continue;
    }
    bool uniform = Run_LayOut(&run, W, row.first, row.count, row.step, row.lead);
    FilterChannels(&run, W, b, true, uniform, out, step);
  }
  Run_Free(&run);
  return EFFECT_OK;
}

int32_t ChannelBlur_Columns(EffectRecord* record, const ChannelBlurBlock* b) {
  const ZevBitmap* dst = record->destination;
  const int32_t H = record->area.height;
  if (b->columnLength != H) return EFFECT_BAD_INDEX;
  ChannelRun run = {};
  if (!Run_Alloc(&run, H, RunReach(MaxRadius(b, false), H))) return EFFECT_NO_MEMORY;
  const ZevRect& band = record->band;
  for (int32_t x = band.x; x < band.x + band.width; ++x) {
    uint8_t* column = ZevPixel(dst, x, record->area.y);
    bool uniform = Run_LayOut(&run, H, column, H, dst->rowBytes, 0);
    FilterChannels(&run, H, b, false, uniform, column, dst->rowBytes);
  }
  Run_Free(&run);
  return EFFECT_OK;
}

int32_t ChannelBlur_FrameSetdown(EffectRecord*, void* block) {
  auto* b = static_cast<ChannelBlurBlock*>(block);
  if (!b) return EFFECT_OK;
  for (ChannelKernels& ck : b->kernels) {
    EffectFrame_FreeMemory(ck.horizontal);
    EffectFrame_FreeMemory(ck.vertical);
    EffectFrame_FreeMemory(ck.horizontalSums);
    EffectFrame_FreeMemory(ck.verticalSums);
    ck = ChannelKernels{};
  }
  return EFFECT_OK;
}

int32_t ChannelBlur_Kernels(EffectRecord* record, ChannelBlurBlock* b) {
  ChannelBlur_FrameSetdown(record, b);
  for (int c = 0; c < kChannels; ++c) {
    ChannelKernels& ck = b->kernels[c];
    ck.horizontal =
        ChannelBlur_BuildKernel(record->xScale * b->radius[c] / record->pixelAspect, &ck.horizontalRadius, 2, 1);
    ck.vertical = ChannelBlur_BuildKernel(record->yScale * b->radius[c], &ck.verticalRadius, 2, 1);
    if (ck.horizontal && ck.vertical) {
      ck.horizontalSums = ChannelBlur_WindowSums(ck.horizontal, ck.horizontalRadius, record->area.width);
      ck.verticalSums = ChannelBlur_WindowSums(ck.vertical, ck.verticalRadius, record->area.height);
    }
    if (!ck.horizontalSums || !ck.verticalSums) {
      ChannelBlur_FrameSetdown(record, b);
      return EFFECT_NO_MEMORY;
    }
  }
  b->rowLength = record->area.width;
  b->columnLength = record->area.height;
  return EFFECT_OK;
}

bool KernelsReady(const ChannelBlurBlock* b) {
  for (const ChannelKernels& ck : b->kernels)
    if (!ck.horizontalSums || !ck.verticalSums) return false;
  return true;
}

int32_t ChannelBlur_Describe(EffectRecord* record) {
  record->menuName = "Channel Blur...";
  record->category = "Blur/Sharpen";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t ChannelBlur_Init(EffectRecord* record) {
  auto* b = static_cast<ChannelBlurBlock*>(EffectFrame_Alloc(sizeof(ChannelBlurBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "chv";

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SLIDER, 0, 0};
  static const char* const kNames[kChannels] = {"Red", "Green", "Blue", "Alpha"};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  for (int c = 0; c < kChannels; ++c)
    EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius[c], kNames[c], kRadiusTags);
  const uintptr_t colourTags[] = {PTAG_VALUE2, uintptr_t(&b->undefined[1]), PTAG_VALUE3, uintptr_t(&b->undefined[2]),
                                  0};
  EffectFrame_AddParameter(record, EPT_COLOR, &b->undefined[0], "Undefined Areas", colourTags);
  if (EffectHost()->hostCaps & HOSTCAP_RESIZE) {
    static const uintptr_t kResizeTags[] = {PTAG_LOCKED, 0, 0};
    EffectFrame_AddParameter(record, EPT_CHECK, &b->resize, "Resize Image", kResizeTags);
  }
  return EFFECT_OK;
}

int32_t ChannelBlur_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<ChannelBlurBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  switch (record->passIndex) {
    case 0:
      return ChannelBlur_Kernels(record, b);
    case 1:
    case 2:
      if (!KernelsReady(b)) return EFFECT_NO_MEMORY;
      if (!BlurRun_GeometryOk(record)) return EFFECT_BAD_INDEX;
      return record->passIndex == 1 ? ChannelBlur_Rows(record, b) : ChannelBlur_Columns(record, b);
    default:
      return EFFECT_BAD_INDEX;
  }
}

int32_t Reach(double v) {
  int32_t r = CeilIndex(v);
  return r < 0 ? 0 : (r > kGaussMaxRadius ? kGaussMaxRadius : r);
}

int32_t ChannelBlur_Bounds(EffectRecord* record) {
  auto* b = static_cast<ChannelBlurBlock*>(record->privateBlock);
  if (!b || b->resize == 0) return EFFECT_OK;
  int32_t h = Reach(2.0 * b->radius[kAlpha] / record->pixelAspect);
  int32_t v = Reach(2.0 * b->radius[kAlpha]);
  return EffectFrame_GrowOutput(record, h, v);
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    ChannelBlur_Describe, ChannelBlur_Init, ChannelBlur_Render, ChannelBlur_FrameSetdown, ChannelBlur_Bounds,
    EffectFrame_NoOp,     EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
