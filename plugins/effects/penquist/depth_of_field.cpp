// 3D Depth of Field: blurs a rendered frame by depth. Pixels on the focused
// plane stay sharp; the blur grows with the distance from it, read per
// pixel from the frame's Z channel. The box blur gathers from summed-area
// tables; the Gaussian blur scatters every pixel through its own kernel.
//
// Passes ("chch-h"): 0 allocates the blur map, 1 fills it from Z, 2 builds
// the tables (box) or clears the accumulators (Gaussian), 3 scatters
// (Gaussian, serially: it writes outside its band), 4 gathers (box) or
// normalises (Gaussian).
#include <cmath>
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"
#include "gbuffer_channel.h"
#include "summed_area.h"
#include "unit_byte_table.h"

namespace {

enum BlurType : int32_t { BLUR_BOX = 1, BLUR_GAUSSIAN = 2 };
enum Accumulator : int32_t { ACC_ALPHA, ACC_RED, ACC_GREEN, ACC_BLUE, ACC_WEIGHT, ACC_COUNT };

struct DepthOfFieldBlock {
  double maxRadius;     // "Maximum Radius"
  double blurType;      // "Blur Type"
  double focusedPlane;  // "Focused Plane"
  double* accumulators[ACC_COUNT];  // per frame, Gaussian: area-sized sums
  uint8_t* blurMap;     // per frame: the defocus of each area pixel, 0..255
  SummedArea sums;      // per frame, box: the summed-area tables
};

// 0 on the focused plane, 1 at twice its distance and beyond; a Z of 0, or
// anything that is not a number, counts as in focus.
double DepthOfField_Defocus(double z, double plane) {
  double inv = -1 / z;
  double d = std::fabs(inv + 1 / plane) / inv;
  if (!(d >= 0)) return 0;
  return d > 1 ? 1 : d;
}

int32_t Mode(const DepthOfFieldBlock* b) { return RoundByte(b->blurType); }

// The radius as the blur uses it: held to the parameter's range 0..64. The
// scatter builds a kernel per pixel, so a radius from a file far beyond the
// range would turn one frame into hours of work.
double MaxRadius(const DepthOfFieldBlock* b) {
  double r = b->maxRadius;
  return r > 0 ? (r < 64 ? r : 64) : 0;
}
double ReachX(const EffectRecord* r, const DepthOfFieldBlock* b) { return MaxRadius(b) * r->xScale / r->pixelAspect; }
double ReachY(const EffectRecord* r, const DepthOfFieldBlock* b) { return MaxRadius(b) * r->yScale; }

void FreeFrameBuffers(DepthOfFieldBlock* b) {
  for (double*& a : b->accumulators) {
    EffectFrame_FreeMemory(a);
    a = nullptr;
  }
  EffectFrame_FreeMemory(b->blurMap);
  b->blurMap = nullptr;
  SummedArea_Free(&b->sums);
}

uint64_t AreaCount(const EffectRecord* r) { return uint64_t(r->area.width) * uint64_t(r->area.height); }

int32_t DepthOfField_AllocMap(EffectRecord* r, DepthOfFieldBlock* b) {
  FreeFrameBuffers(b);
  uint64_t bytes = AreaCount(r);
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  b->blurMap = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  return b->blurMap ? EFFECT_OK : EFFECT_NO_MEMORY;
}

int32_t DepthOfField_FillMap(EffectRecord* r, DepthOfFieldBlock* b) {
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const ZevGBuffer* z = GBufferChannel_Z(r);
  const bool blur = z && MaxRadius(b) >= 0.00001;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* row = b->blurMap + int64_t(y - a.y) * a.width + (band.x - a.x);
    if (!blur) {
      std::memset(row, 0, size_t(band.width));
      continue;
    }
    for (int32_t i = 0; i < band.width; ++i) {
      int32_t v = RoundByte(DepthOfField_Defocus(GBufferChannel_Float(z, band.x + i, y), b->focusedPlane) * 255);
      row[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return EFFECT_OK;
}

int32_t DepthOfField_Prepare(EffectRecord* r, DepthOfFieldBlock* b) {
  int32_t mode = Mode(b);
  if (mode == BLUR_BOX) {
    SummedArea_Free(&b->sums);
    return SummedArea_Build(r, &b->sums);
  }
  if (mode != BLUR_GAUSSIAN) return EFFECT_BAD_INDEX;
  uint64_t bytes = AreaCount(r) * sizeof(double);
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  for (double*& acc : b->accumulators) {
    EffectFrame_FreeMemory(acc);
    acc = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), EFFECT_ALLOC_CLEAR));
    if (!acc) return EFFECT_NO_MEMORY;
  }
  return EFFECT_OK;
}

// Box: each pixel averages the box its defocus asks for, from four corner
// sums of each table.
int32_t DepthOfField_Gather(EffectRecord* r, const DepthOfFieldBlock* b) {
  if (!(MaxRadius(b) >= 0.000001)) {
    AreaPixels_CopyBand(r);
    return EFFECT_OK;
  }
  if (!b->sums.table[0] || !b->blurMap) return EFFECT_NO_MEMORY;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const int64_t W = a.width, H = a.height;
  const double rx = ReachX(r, b), ry = ReachY(r, b);
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const int64_t i = y - a.y;
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      const int64_t j = x - a.x;
      const double l = UnitByteTable[b->blurMap[i * W + j]];
      const int64_t hx = RoundByte(rx * l), hy = RoundByte(ry * l);
      const int64_t x0 = j - hx < 0 ? 0 : j - hx, x1 = j + hx + 1 < W ? j + hx + 1 : W;
      const int64_t y0 = i - hy < 0 ? 0 : i - hy, y1 = i + hy + 1 < H ? i + hy + 1 : H;
      const double area = double((x1 - x0) * (y1 - y0));
      double sa = SummedArea_Box(&b->sums, 0, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1));
      uint8_t* px = ZevPixel(r->destination, x, y);
      px[0] = uint8_t(RoundByte(sa / area));
      if (px[0] == 0) continue;
      for (int c = 1; c < 4; ++c)
        px[c] = uint8_t(RoundByte(SummedArea_Box(&b->sums, c, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)) / sa));
    }
  }
  return EFFECT_OK;
}

// A normalised kernel, rebuilt only when its sigma changes (neighbouring
// pixels at one depth share it).
struct CachedKernel {
  GaussKernel k = {nullptr, 0, 0};
  bool built = false;
  double sigma = 0;
  int32_t Get(double sigma) {
    if (built && sigma == this->sigma) return EFFECT_OK;
    Free();
    if (GaussKernel_Build(&k, sigma, 0.01) != EFFECT_OK) return EFFECT_NO_MEMORY;
    GaussKernel_Normalize(&k);
    built = true;
    this->sigma = sigma;
    return EFFECT_OK;
  }
  void Free() {
    if (built) GaussKernel_Free(&k);
    built = false;
  }
};

// Gaussian: every band pixel adds itself, weighted by its own kernel, into
// the accumulators of every area pixel its kernel reaches.
int32_t DepthOfField_Scatter(EffectRecord* r, const DepthOfFieldBlock* b) {
  const ZevGBuffer* z = GBufferChannel_Z(r);
  if (!z || !(MaxRadius(b) >= 0.00001)) {
    AreaPixels_CopyBand(r);
    return EFFECT_OK;
  }
  for (double* acc : b->accumulators)
    if (!acc) return EFFECT_NO_MEMORY;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const int64_t W = a.width, H = a.height;
  const double rx = ReachX(r, b), ry = ReachY(r, b);
  CachedKernel kx, ky;
  int32_t result = EFFECT_OK;
  double* const* acc = b->accumulators;
  for (int32_t y = band.y; y < band.y + band.height && result == EFFECT_OK; ++y)
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      if (EffectFrame_CheckAbort()) {
        kx.Free();
        ky.Free();
        return EFFECT_OK;
      }
      const double d = DepthOfField_Defocus(GBufferChannel_Float(z, x, y), b->focusedPlane);
      if (kx.Get(d * rx) != EFFECT_OK || ky.Get(d * ry) != EFFECT_OK) {
        result = EFFECT_NO_MEMORY;
        break;
      }
      const uint8_t* p = ZevPixel(r->source, x, y);
      const double pa = p[0], pr = p[0] * double(p[1]), pg = p[0] * double(p[2]), pb = p[0] * double(p[3]);
      const int64_t i = y - a.y, j = x - a.x;
      const int64_t rX = kx.k.radius, rY = ky.k.radius;
      const int64_t x0 = j - rX < 0 ? 0 : j - rX, x1 = j + rX > W - 1 ? W - 1 : j + rX;
      const int64_t y0 = i - rY < 0 ? 0 : i - rY, y1 = i + rY > H - 1 ? H - 1 : i + rY;
      for (int64_t ty = y0; ty <= y1; ++ty) {
        const double wy = ky.k.taps[ty - i + rY];
        const double* tx = kx.k.taps + (x0 - j + rX);
        const int64_t row = ty * W;
        for (int64_t t = x0; t <= x1; ++t) {
          const double w = wy * tx[t - x0];
          acc[ACC_ALPHA][row + t] += pa * w;
          acc[ACC_RED][row + t] += pr * w;
          acc[ACC_GREEN][row + t] += pg * w;
          acc[ACC_BLUE][row + t] += pb * w;
          acc[ACC_WEIGHT][row + t] += w;
        }
      }
    }
  kx.Free();
  ky.Free();
  return result;
}

int32_t DepthOfField_Normalise(EffectRecord* r, const DepthOfFieldBlock* b) {
  if (!GBufferChannel_Z(r) || !(MaxRadius(b) >= 0.00001)) return EFFECT_OK;
  for (double* acc : b->accumulators)
    if (!acc) return EFFECT_NO_MEMORY;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  double* const* acc = b->accumulators;
  for (int32_t y = band.y; y < band.y + band.height; ++y)
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      const int64_t k = int64_t(y - a.y) * a.width + (x - a.x);
      const double w = acc[ACC_WEIGHT][k];
      // A pixel no kernel reached (the scatter was stopped) keeps what it has.
      if (!(w > 0)) continue;
      const double sa = acc[ACC_ALPHA][k];
      uint8_t* px = ZevPixel(r->destination, x, y);
      px[0] = uint8_t(RoundByte(sa / w));
      if (px[0] == 0) continue;
      px[1] = uint8_t(RoundByte(acc[ACC_RED][k] / sa));
      px[2] = uint8_t(RoundByte(acc[ACC_GREEN][k] / sa));
      px[3] = uint8_t(RoundByte(acc[ACC_BLUE][k] / sa));
    }
  return EFFECT_OK;
}

int32_t DepthOfField_Describe(EffectRecord* record) {
  if (!(EffectHost()->hostCaps & HOSTCAP_GBUFFERS)) return EFFECT_NOT_AVAILABLE;
  record->menuName = "3D Depth of Field...";
  record->category = "3D Post";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t DepthOfField_Init(EffectRecord* record) {
  auto* b = static_cast<DepthOfFieldBlock*>(EffectFrame_Alloc(sizeof(DepthOfFieldBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 100.0;
  record->passPath = "chch-h";
  b->maxRadius = 0.0;
  b->blurType = 1.0;
  b->focusedPlane = -1.0;
  for (double*& a : b->accumulators) a = nullptr;
  b->blurMap = nullptr;
  b->sums = SummedArea{{nullptr, nullptr, nullptr, nullptr}, 0, 0};

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kPlaneTags[] = {PTAG_MIN, uintptr_t(intptr_t(-65535)), PTAG_MAX, uintptr_t(intptr_t(-1)),
                                         PTAG_PICK_CHANNEL, GB_Z, 0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 64, PTAG_SLIDER, 0, 0};
  static const uintptr_t kTypeTags[] = {PTAG_POPUP_ITEMS, uintptr_t("Box,Gaussian"), PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_PICK_NUMBER, &b->focusedPlane, "Focused Plane", kPlaneTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->maxRadius, "Maximum Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->blurType, "Blur Type", kTypeTags);
  return EFFECT_OK;
}

int32_t DepthOfField_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<DepthOfFieldBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  const int32_t pass = record->passIndex;
  if (pass < 0 || pass > 4) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const int32_t mode = Mode(b);
  switch (pass) {
    case 0:
      return DepthOfField_AllocMap(record, b);
    case 1:
      return b->blurMap ? DepthOfField_FillMap(record, b) : EFFECT_NO_MEMORY;
    case 2:
      return DepthOfField_Prepare(record, b);
    case 3:
      return mode == BLUR_GAUSSIAN ? DepthOfField_Scatter(record, b) : EFFECT_OK;
    default:
      if (mode == BLUR_BOX) return DepthOfField_Gather(record, b);
      if (mode == BLUR_GAUSSIAN) return DepthOfField_Normalise(record, b);
      return EFFECT_BAD_INDEX;
  }
}

int32_t DepthOfField_FrameSetdown(EffectRecord*, void* block) {
  if (block) FreeFrameBuffers(static_cast<DepthOfFieldBlock*>(block));
  return EFFECT_OK;
}

int32_t DepthOfField_NeedChannels(EffectRecord* record) {
  *record->queryValue = GB_Z;
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    DepthOfField_Describe, DepthOfField_Init, DepthOfField_Render, DepthOfField_FrameSetdown, EffectFrame_NoOp,
    DepthOfField_NeedChannels, EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
