// Offset and Shift: the picture moves by a sub-pixel amount, each output
// pixel the alpha-weighted bilinear blend of the four source pixels round
// its origin. The part of the area the picture leaves repeats the edge
// pixels, wraps round, or stays transparent.
#include <cmath>

#include "alpha_bilinear.h"
#include "area_pixels.h"
#include "effect_frame.h"

namespace {

struct OffsetBlock {
  double pointX;          // "New Center" (Offset) or "Shift Amount" (Shift)
  double pointY;
  double undefinedAreas;  // "Undefined Areas": 1 repeat, 2 wrap, 3 transparent
  double invert;          // "Invert" (Shift only)
};

const char* const kEntryNames[] = {"Offset...", "Shift..."};
const int32_t kEntryCount = 2;

enum UndefinedAreas { kRepeatEdges = 1, kWrap = 2, kTransparent = 3 };

int32_t Offset_Describe(EffectRecord* record) {
  return EffectFrame_DescribeEntry(record, kEntryNames, kEntryCount, "Distort", 1, 0);
}

int32_t Offset_Init(EffectRecord* record) {
  auto* b = static_cast<OffsetBlock*>(EffectFrame_Alloc(sizeof(OffsetBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  const bool shift = record->entryIndex == 1;
  const ZevRect& a = record->area;
  b->pointX = shift ? 0.0 : a.x + a.width * 0.5;
  b->pointY = shift ? 0.0 : a.y + a.height * 0.5;
  b->undefinedAreas = 1.0;
  b->invert = 0.0;
  static const uintptr_t kNoTags[] = {0};
  const uintptr_t pointTags[] = {PTAG_VALUE2, uintptr_t(&b->pointY), 0};
  static const uintptr_t kAreasTags[] = {PTAG_POPUP_ITEMS, uintptr_t("Repeat Edge Pixels,Wrap Image,Transparent"),
                                         PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  if (!shift) {
    EffectFrame_AddParameter(record, EPT_POINT, &b->pointX, "New Center", pointTags);
  } else {
    EffectFrame_AddParameter(record, EPT_POINT, &b->pointX, "Shift Amount", pointTags);
    EffectFrame_AddParameter(record, EPT_CHECK, &b->invert, "Invert", kNoTags);
  }
  EffectFrame_AddParameter(record, EPT_POPUP, &b->undefinedAreas, "Undefined Areas", kAreasTags);
  return EFFECT_OK;
}

// A shift held well inside the range where the index arithmetic (64-bit)
// stays exact; beyond the area's size every mode already behaves alike
// save for wrapping, which the modulo keeps exact.
inline double HoldShift(double v) {
  if (!(v == v)) return 0.0;
  if (v > 1e15) return 1e15;
  if (v < -1e15) return -1e15;
  return v;
}

inline int64_t Wrap(int64_t v, int64_t n) {
  int64_t m = v % n;
  return m < 0 ? m + n : m;
}

int32_t Offset_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<OffsetBlock*>(block);
  if (!b || record->entryIndex < 0 || record->entryIndex >= kEntryCount) return EFFECT_BAD_INDEX;
  const int64_t mode = AreaPixels_Hold(b->undefinedAreas, -1, 4);
  if (mode < kRepeatEdges || mode > kTransparent) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const ZevRect& a = record->area;
  double px = b->pointX, py = b->pointY;
  EffectHostTable* host = EffectHost();
  if (host && host->DocumentToEffect) host->DocumentToEffect(record, &px, &py);
  double dx, dy;
  if (record->entryIndex == 0) {
    dx = px - (a.x + a.width * 0.5);
    dy = py - (a.y + a.height * 0.5);
  } else {
    dx = b->invert != 0 ? -px : px;
    dy = b->invert != 0 ? -py : py;
  }
  dx = HoldShift(dx);
  dy = HoldShift(dy);
  const double flx = std::floor(dx), fly = std::floor(dy);
  double fx = dx - flx, fy = dy - fly;
  fx = fx < 0 ? 0 : fx > 1 ? 1 : fx;
  fy = fy < 0 ? 0 : fy > 1 ? 1 : fy;
  const double w00 = fx * fy, w10 = (1 - fx) * fy, w01 = fx * (1 - fy), w11 = (1 - fx) * (1 - fy);
  const int64_t sx = int64_t(flx), sy = int64_t(fly);
  const int64_t W = a.width, H = a.height;
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  auto pixel = [&](int64_t c, int64_t r) -> const uint8_t* {
    if (c < 0 || c >= W || r < 0 || r >= H) return kZero;
    return ZevPixel(src, int32_t(a.x + c), int32_t(a.y + r));
  };
  // Column and row pairs for one coordinate under the mode.
  auto pair = [&](int64_t p0, int64_t n, int64_t* p1) {
    if (mode == kRepeatEdges) {
      if (p0 < 0) p0 = 0, *p1 = 0;
      else if (p0 >= n - 1) p0 = n - 1, *p1 = n - 1;
      else *p1 = p0 + 1;
    } else if (mode == kWrap) {
      p0 = Wrap(p0, n);
      *p1 = p0 == n - 1 ? 0 : p0 + 1;
    } else {
      *p1 = p0 + 1;
    }
    return p0;
  };
  const ZevRect& band = record->band;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    int64_t r1, r0 = pair(int64_t(y) - a.y - sy - 1, H, &r1);
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      int64_t c1, c0 = pair(int64_t(x) - a.x - sx - 1, W, &c1);
      uint8_t out[4];
      AlphaBilinear_Blend(out, pixel(c0, r0), pixel(c1, r0), pixel(c0, r1), pixel(c1, r1), w00, w10, w01, w11);
      uint8_t* o = ZevPixel(dst, x, y);
      for (int c = 0; c < 4; ++c) o[c] = out[c];
    }
  }
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Offset_Describe, Offset_Init, Offset_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
