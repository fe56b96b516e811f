// Compound Blur: each pixel is blurred by a radius scaled by a channel value
// of another layer's pixel at the same place: a box over summed-area tables
// (built by pass 0) or a Gaussian with kernels built for the pixel.
#include <cmath>
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "summed_area.h"

namespace {

struct CompoundBlurBlock {
  double layer;     // "Layer"
  double radius;    // "Radius"
  double channel;   // "Channel", 1 .. 8
  double blurType;  // "Blur Type": 1 Box, 2 Gaussian
  SummedArea sums;  // per frame, box only
};

// i / 255, kept to twelve decimals.
struct UnitByteTable {
  double v[256];
  UnitByteTable() {
    for (int i = 0; i < 256; ++i) v[i] = std::round(i / 255.0 * 1e12) / 1e12;
  }
};
const UnitByteTable kUnit;

// The channel value 0 .. 1 of a layer pixel (bytes alpha, red, green, blue).
double CompoundBlur_ChannelValue(const uint8_t* p, int32_t channel) {
  const double a = kUnit.v[p[0]], r = kUnit.v[p[1]], g = kUnit.v[p[2]], b = kUnit.v[p[3]];
  double M = r > g ? r : g;
  M = M > b ? M : b;
  double m = r < g ? r : g;
  m = m < b ? m : b;
  const double d = M - m;
  switch (channel) {
    case 1: return a * (0.2989 * r + 0.5866 * g + 0.1144 * b);
    case 2: return a * r;
    case 3: return a * g;
    case 4: return a * b;
    case 5: return a;
    case 6: {
      double h = 0;
      if (M != 0 && d != 0) {
        if (r == M)
          h = (g - b) / d;
        else if (g != M)
          h = (r - g) / d + 4;
        else
          h = (b - r) / d + 2;
        if (h < 0) h += 6;
      }
      return a * h / 6;
    }
    case 7: return M == 0 ? 0.0 : a * d / M;
    case 8: return a * M;
    default: return a * a;
  }
}

int32_t CompoundBlur_Describe(EffectRecord* record) {
  record->menuName = "Compound Blur...";
  record->category = "Blur/Sharpen";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t CompoundBlur_Init(EffectRecord* record) {
  auto* b = static_cast<CompoundBlurBlock*>(EffectFrame_Alloc(sizeof(CompoundBlurBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 10.0;
  record->passPath = "ch";
  b->layer = 0.0;
  b->radius = 0.0;
  b->channel = 1.0;
  b->blurType = 1.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 64, 0};
  static const uintptr_t kChannelTags[] = {
      PTAG_POPUP_ITEMS, uintptr_t("Luminance,Red,Green,Blue,Alpha,Hue,Saturation,Value"), PTAG_LOCKED, 0, 0};
  static const uintptr_t kTypeTags[] = {PTAG_POPUP_ITEMS, uintptr_t("Box,Gaussian"), PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_LAYER, &b->layer, "Layer", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->channel, "Channel", kChannelTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->blurType, "Blur Type", kTypeTags);
  return EFFECT_OK;
}

// A reach held to the area's size (a box or kernel that wide already covers
// the area wherever it stands).
int64_t Reach(double v, int32_t n) { return AreaPixels_Hold(double(RoundByte(v)), 0, n); }

void BoxPixel(const EffectRecord* record, const SummedArea* s, int32_t x, int32_t y, double v, double rx, double ry,
              uint8_t* out) {
  const ZevRect& a = record->area;
  const int64_t hx = Reach(v * rx, a.width), hy = Reach(v * ry, a.height);
  const int64_t i = x - a.x, j = y - a.y;
  const int64_t x0 = i - hx < 0 ? 0 : i - hx, x1 = i + hx + 1 > a.width ? a.width : i + hx + 1;
  const int64_t y0 = j - hy < 0 ? 0 : j - hy, y1 = j + hy + 1 > a.height ? a.height : j + hy + 1;
  const double count = double((x1 - x0) * (y1 - y0));
  const double sa = SummedArea_Box(s, 0, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1));
  out[0] = AreaPixels_Byte(sa / count);
  for (int c = 1; c < 4; ++c)
    out[c] = sa == 0 ? 0 : AreaPixels_Byte(SummedArea_Box(s, c, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)) / sa);
}

// The kernel of ChannelBlur_BuildKernel (factor 2, normalised), except that
// taps farther out than `reach` are not built: no pixel of the area can be
// that far from another, so they would only enter the normalising sum, and
// the blur divides that out again. It keeps a huge radius from costing
// more than the area is wide.
double* CompoundBlur_Kernel(double sigma, int32_t reach, int32_t* radius) {
  *radius = 0;
  double extent = 2.0 * sigma;
  if (!(extent > 0)) extent = 0;
  if (extent > double(reach)) extent = double(reach);
  const int32_t r = CeilIndex(extent) > reach ? reach : CeilIndex(extent);
  auto* taps = static_cast<double*>(EffectFrame_Alloc(uint32_t(2 * int64_t(r) + 1) * sizeof(double), 0));
  if (!taps) return nullptr;
  taps[r] = 1.0;
  for (int32_t i = 1; i <= r; ++i) taps[r - i] = taps[r + i] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
  double sum = 0.0;
  for (int32_t i = 0; i <= 2 * r; ++i) sum += taps[i];
  for (int32_t i = 0; i <= 2 * r; ++i) taps[i] /= sum;
  *radius = r;
  return taps;
}

int32_t GaussPixel(const EffectRecord* record, int32_t x, int32_t y, double v, double rx, double ry, uint8_t* out) {
  const ZevRect& a = record->area;
  const int32_t reach = a.width > a.height ? a.width : a.height;
  int32_t kxr = 0, kyr = 0;
  double* kx = CompoundBlur_Kernel(v * rx, reach, &kxr);
  if (!kx) return EFFECT_NO_MEMORY;
  double* ky = kx;
  kyr = kxr;
  if (rx != ry) {
    ky = CompoundBlur_Kernel(v * ry, reach, &kyr);
    if (!ky) {
      EffectFrame_FreeMemory(kx);
      return EFFECT_NO_MEMORY;
    }
  }
  const int64_t xs = int64_t(x) - kxr < a.x ? a.x : int64_t(x) - kxr;
  const int64_t xe = int64_t(x) + kxr > int64_t(a.x) + a.width - 1 ? int64_t(a.x) + a.width - 1 : int64_t(x) + kxr;
  const int64_t ys = int64_t(y) - kyr < a.y ? a.y : int64_t(y) - kyr;
  const int64_t ye = int64_t(y) + kyr > int64_t(a.y) + a.height - 1 ? int64_t(a.y) + a.height - 1 : int64_t(y) + kyr;
  double sw = 0, swa = 0, swc[3] = {0, 0, 0};
  for (int64_t yy = ys; yy <= ye; ++yy) {
    const double wy = ky[yy - y + kyr];
    for (int64_t xx = xs; xx <= xe; ++xx) {
      const double w = wy * kx[xx - x + kxr];
      const uint8_t* p = ZevPixel(record->source, int32_t(xx), int32_t(yy));
      sw += w;
      swa += w * p[0];
      for (int c = 0; c < 3; ++c) swc[c] += w * p[0] * p[c + 1];
    }
  }
  out[0] = sw == 0 ? 0 : AreaPixels_Byte(swa / sw);
  for (int c = 0; c < 3; ++c) out[c + 1] = swa == 0 ? 0 : AreaPixels_Byte(swc[c] / swa);
  if (ky != kx) EffectFrame_FreeMemory(ky);
  EffectFrame_FreeMemory(kx);
  return EFFECT_OK;
}

int32_t CompoundBlur_Rows(EffectRecord* record, CompoundBlurBlock* b) {
  const int32_t type = RoundByte(b->blurType);
  ZevRect band = record->band;
  ZevRect area = record->area;
  EffectHostTable* host = EffectHost();
  ZevBitmap* layer = host && host->GetLayerBitmap ? host->GetLayerBitmap(RoundByte(b->layer), 3, &band, &area) : nullptr;
  auto release = [&] {
    if (layer && host->FreeLayerBitmap) host->FreeLayerBitmap(layer);
  };
  // A layer bitmap smaller than the band cannot be read at every band
  // position; it counts as no layer.
  const bool usable = layer && layer->data && layer->pixelStep >= 4 && layer->width >= band.width &&
                      layer->height >= band.height;
  if (!usable || b->radius == 0) {
    AreaPixels_CopyBand(record);
    release();
    return EFFECT_OK;
  }
  if (type != 1 && type != 2) {
    release();
    return EFFECT_BAD_INDEX;
  }
  // The tables are the ones pass 0 built for this area.
  if (type == 1 && (!b->sums.table[0] || b->sums.width - 1 != area.width || b->sums.height - 1 != area.height)) {
    release();
    return EFFECT_NO_MEMORY;
  }
  const double rx = record->xScale * b->radius / record->pixelAspect;
  const double ry = record->yScale * b->radius;
  const int32_t channel = RoundByte(b->channel);
  int32_t result = EFFECT_OK;
  for (int32_t y = band.y; y < band.y + band.height && result == EFFECT_OK; ++y)
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      const double v = CompoundBlur_ChannelValue(ZevPixel(layer, x - band.x, y - band.y), channel);
      uint8_t out[4];
      if (type == 1) {
        BoxPixel(record, &b->sums, x, y, v, rx, ry, out);
      } else {
        result = GaussPixel(record, x, y, v, rx, ry, out);
        if (result != EFFECT_OK) break;
      }
      std::memcpy(ZevPixel(record->destination, x, y), out, 4);
    }
  release();
  return result;
}

int32_t CompoundBlur_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<CompoundBlurBlock*>(block);
  if (!b || record->passIndex < 0 || record->passIndex > 1) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  if (record->passIndex == 0) {
    SummedArea_Free(&b->sums);
    return RoundByte(b->blurType) == 1 ? SummedArea_Build(record, &b->sums) : EFFECT_OK;
  }
  return CompoundBlur_Rows(record, b);
}

int32_t CompoundBlur_Setdown(EffectRecord*, void* block) {
  if (block) SummedArea_Free(&static_cast<CompoundBlurBlock*>(block)->sums);
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    CompoundBlur_Describe, CompoundBlur_Init, CompoundBlur_Render, CompoundBlur_Setdown, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
