// Resize: stretches the source rectangle onto the area (rows across into a
// row buffer, then columns down into the destination), or crops or tiles
// it. Needs a host that lets an effect change the output size.
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"

namespace {

struct ResizeBlock {
  double corner1X, corner1Y;  // "Corner 1"
  double corner2X, corner2Y;  // "Corner 2"
  double method;              // "Method": 1 Stretch, 2 Crop, 3 Tile
  uint8_t* rows;              // per frame: source height x destination width pixels
};

enum Method { kStretch = 1, kCrop = 2, kTile = 3 };

int32_t Resize_Describe(EffectRecord* record) {
  record->versionMajor = 1;
  record->versionMinor = 0;
  EffectHostTable* host = EffectHost();
  if (!host || !(host->hostCaps & HOSTCAP_RESIZE)) return EFFECT_NOT_AVAILABLE;
  record->entryCount = 1;
  record->menuName = "Resize...";
  record->category = "Distort";
  return EFFECT_OK;
}

int32_t Resize_Init(EffectRecord* record) {
  auto* b = static_cast<ResizeBlock*>(EffectFrame_Alloc(sizeof(ResizeBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "chv";
  const ZevRect& a = record->area;
  b->corner1X = a.x;
  b->corner1Y = a.y;
  b->corner2X = double(a.x) + a.width - 1;
  b->corner2Y = double(a.y) + a.height - 1;
  b->method = 1.0;
  b->rows = nullptr;
  const uintptr_t c1Tags[] = {PTAG_VALUE2, uintptr_t(&b->corner1Y), 0};
  const uintptr_t c2Tags[] = {PTAG_VALUE2, uintptr_t(&b->corner2Y), 0};
  static const uintptr_t kMethodTags[] = {PTAG_POPUP_ITEMS, uintptr_t("Stretch,Crop,Tile"), PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_POINT, &b->corner1X, "Corner 1", c1Tags);
  EffectFrame_AddParameter(record, EPT_POINT, &b->corner2X, "Corner 2", c2Tags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->method, "Method", kMethodTags);
  return EFFECT_OK;
}

// The output spans FloorIndex of the lower corner to CeilIndex of the upper,
// at least one pixel; held to a span whose arithmetic cannot overflow.
void Span(double p, double q, int32_t* low, int32_t* size) {
  const double kLimit = 1 << 28;
  double lo = p < q ? p : q, hi = p < q ? q : p;
  if (!(lo == lo)) lo = 0;
  if (!(hi == hi)) hi = lo;
  lo = lo < -kLimit ? -kLimit : lo > kLimit ? kLimit : lo;
  hi = hi < -kLimit ? -kLimit : hi > kLimit ? kLimit : hi;
  int32_t a = FloorIndex(lo), c = CeilIndex(hi);
  if (c <= a) c = a + 1;
  *low = a;
  *size = c - a;
}

int32_t Resize_Bounds(EffectRecord* record) {
  auto* b = static_cast<ResizeBlock*>(record->privateBlock);
  if (!b) return EFFECT_OK;
  ZevRect& o = record->outputRect;
  Span(b->corner1X, b->corner2X, &o.x, &o.width);
  Span(b->corner1Y, b->corner2Y, &o.y, &o.height);
  return EFFECT_OK;
}

// One line of pixels to resample: n pixels from `in` (step bytes apart) to
// m pixels at `out`.
struct Line {
  const uint8_t* in;
  int64_t inStep;
  int32_t n;
  uint8_t* out;
  int64_t outStep;
  int32_t m;
  const uint8_t* At(int64_t i) const { return in + (i < 0 ? 0 : i >= n ? n - 1 : i) * inStep; }
  uint8_t* Out(int64_t j) const { return out + j * outStep; }
};

// Area average: output j covers source span [j r, (j + 1) r), every pixel
// weighing the part of it the span covers.
void Shrink_Full(const Line& l) {
  const double r = double(l.n) / double(l.m);
  bool uniform = true;
  for (int32_t i = 1; i < l.n && uniform; ++i) uniform = l.At(i)[0] == l.At(0)[0];
  for (int32_t j = 0; j < l.m; ++j) {
    const double s = j * r, e = (j + 1 == l.m) ? double(l.n) : (j + 1) * r;
    double sa = 0, sc[3] = {0, 0, 0}, sw[3] = {0, 0, 0};
    for (int64_t i = int64_t(s); i < l.n && double(i) < e; ++i) {
      double lo = double(i) > s ? double(i) : s, hi = double(i + 1) < e ? double(i + 1) : e;
      double w = hi - lo;
      if (!(w > 0)) continue;
      const uint8_t* p = l.At(i);
      sa += w * p[0];
      for (int c = 0; c < 3; ++c) {
        sc[c] += w * p[c + 1];
        sw[c] += w * (p[0] / 255.0) * p[c + 1];
      }
    }
    uint8_t* o = l.Out(j);
    if (uniform) {
      o[0] = l.At(0)[0];
      for (int c = 0; c < 3; ++c) o[c + 1] = AreaPixels_Byte(sc[c] / r);
    } else {
      o[0] = AreaPixels_Byte(sa / r);
      if (sa != 0)
        for (int c = 0; c < 3; ++c) o[c + 1] = AreaPixels_Byte(255.0 * sw[c] / sa);
    }
  }
}

// Point sampling: walks the source by 1 / (m / n) a step and copies the
// pixel reached when the distance left drops to 1 or below.
void Shrink_Draft(const Line& l) {
  const double step = 1.0 / (double(l.m) / double(l.n) + 1e-8);
  int64_t i = 0;
  double left = step;
  for (int32_t j = 0; j < l.m; ++j) {
    while (left > 1.0 && i < l.n - 1) {
      ++i;
      left -= 1.0;
    }
    std::memcpy(l.Out(j), l.At(i), 4);
    left += step;
  }
}

// Interpolating enlargement: a running value walks from source pixel to
// source pixel; an output straddling two source pixels mixes the part it
// covered of the first with the rest from the second.
void Enlarge_Full(const Line& l) {
  const double r = double(l.m) / double(l.n);
  const double t = 1.0 / r;
  int64_t cur = 0;
  double run[4];
  auto load = [&](double* v, int64_t i) {
    const uint8_t* p = l.At(i);
    v[0] = p[0];
    const uint8_t* c = p[0] == 0 ? l.At(i + 1) : p;
    for (int k = 1; k < 4; ++k) v[k] = c[k];
  };
  for (int k = 0; k < 4; ++k) run[k] = l.At(0)[k];
  double f = 1.0;
  for (int32_t j = 0; j + 1 < l.m; ++j) {
    double a1 = 0, covered[3] = {0, 0, 0}, span = t;
    if (t > f) {
      a1 = f * run[0];
      for (int k = 0; k < 3; ++k) covered[k] = run[k + 1];
      ++cur;
      load(run, cur);
      span = t - f;
      f = 1.0;
    }
    double a2 = span * run[0];
    uint8_t* o = l.Out(j);
    o[0] = AreaPixels_Byte(r * (a1 + a2));
    if (a1 + a2 != 0)
      for (int k = 0; k < 3; ++k) o[k + 1] = AreaPixels_Byte((a2 * run[k + 1] + a1 * covered[k]) / (a1 + a2));
    f -= span;
    // Re-interpolate between the current pixel and the next.
    double c[4], nx[4];
    load(c, cur);
    load(nx, cur + 1);
    run[0] = f * c[0] + (1 - f) * nx[0];
    if (c[0] != 0 && nx[0] != 0) {
      double F = f * c[0] / (f * c[0] + (1 - f) * nx[0]);
      for (int k = 1; k < 4; ++k) run[k] = nx[k] + F * (c[k] - nx[k]);
    }
  }
  uint8_t* last = l.Out(l.m - 1);
  for (int k = 0; k < 4; ++k) last[k] = AreaPixels_Byte(run[k]);
}

// Each output copies the source pixel it falls in; the last repeats the
// last one copied.
void Enlarge_Draft(const Line& l) {
  const double t = double(l.n) / double(l.m);
  int64_t i = 0;
  for (int32_t j = 0; j < l.m; ++j) {
    if (j + 1 < l.m) i = AreaPixels_Hold(j * t, 0, l.n - 1);
    std::memcpy(l.Out(j), l.At(i), 4);
  }
}

void Resample(const Line& l, bool draft) {
  if (l.n >= l.m)
    draft ? Shrink_Draft(l) : Shrink_Full(l);
  else
    draft ? Enlarge_Draft(l) : Enlarge_Full(l);
}

bool SourceOk(const EffectRecord* record) {
  const ZevRect& s = record->sourceRect;
  const ZevBitmap* bm = record->source;
  return s.x >= 0 && s.y >= 0 && s.width > 0 && s.height > 0 && s.width <= bm->width - s.x &&
         s.height <= bm->height - s.y;
}

int32_t Stretch(EffectRecord* record, ResizeBlock* b) {
  const ZevRect& a = record->area;
  const ZevRect& s = record->sourceRect;
  const ZevRect& band = record->band;
  const bool draft = record->quality == EFFECT_QUALITY_DRAFT;
  const int64_t rowBytes = int64_t(a.width) * 4;
  switch (record->passIndex) {
    case 0: {
      EffectFrame_FreeMemory(b->rows);
      b->rows = nullptr;
      uint64_t bytes = uint64_t(s.height) * uint64_t(rowBytes);
      if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
      b->rows = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
      return b->rows ? EFFECT_OK : EFFECT_NO_MEMORY;
    }
    case 1: {
      if (!b->rows) return EFFECT_NO_MEMORY;
      const int64_t S = s.height, A = a.height;
      const int64_t from = S * (band.y - a.y) / A, to = S * (int64_t(band.y) + band.height - a.y) / A;
      for (int64_t r = from; r < to; ++r) {
        Line l{ZevPixel(record->source, s.x, int32_t(s.y + r)), record->source->pixelStep, s.width,
               b->rows + r * rowBytes, 4, a.width};
        Resample(l, draft);
      }
      return EFFECT_OK;
    }
    default: {
      if (!b->rows) return EFFECT_NO_MEMORY;
      const ZevBitmap* dst = record->destination;
      for (int32_t x = band.x; x < band.x + band.width; ++x) {
        Line l{b->rows + int64_t(x - a.x) * 4, rowBytes, s.height, ZevPixel(dst, x, a.y), dst->rowBytes, a.height};
        Resample(l, draft);
      }
      return EFFECT_OK;
    }
  }
}

int32_t CropOrTile(EffectRecord* record, bool tile) {
  if (record->passIndex != 1) return EFFECT_OK;
  const ZevRect& a = record->area;
  const ZevRect& s = record->sourceRect;
  const ZevRect& band = record->band;
  const int64_t ox = record->sourceOffsetX, oy = record->sourceOffsetY;
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  for (int32_t y = band.y; y < band.y + band.height; ++y)
    for (int32_t i = 0; i < band.width; ++i) {
      uint8_t* o = ZevPixel(dst, band.x + i, y);
      if (tile) {
        int64_t sx = (int64_t(i) + ox) % s.width, sy = (int64_t(y) + oy - a.y) % s.height;
        if (sx < 0) sx += s.width;
        if (sy < 0) sy += s.height;
        std::memcpy(o, ZevPixel(src, int32_t(s.x + sx), int32_t(s.y + sy)), 4);
      } else {
        int64_t sx = int64_t(band.x) + i + ox, sy = int64_t(y) + oy;
        if (sx >= s.x && sx < int64_t(s.x) + s.width && sy >= s.y && sy < int64_t(s.y) + s.height)
          std::memcpy(o, ZevPixel(src, int32_t(sx), int32_t(sy)), 4);
        else
          o[0] = 0;
      }
    }
  return EFFECT_OK;
}

int32_t Resize_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<ResizeBlock*>(block);
  if (!b || record->passIndex < 0 || record->passIndex > 2) return EFFECT_BAD_INDEX;
  const int32_t method = RoundIndex(b->method);
  if (method < kStretch || method > kTile) return EFFECT_BAD_INDEX;
  if (!BlurRun_GeometryOk(record) || !SourceOk(record)) return EFFECT_BAD_INDEX;
  if (method == kStretch) return Stretch(record, b);
  return CropOrTile(record, method == kTile);
}

int32_t Resize_Setdown(EffectRecord*, void* block) {
  auto* b = static_cast<ResizeBlock*>(block);
  if (b) {
    EffectFrame_FreeMemory(b->rows);
    b->rows = nullptr;
  }
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Resize_Describe, Resize_Init, Resize_Render, Resize_Setdown, Resize_Bounds, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
