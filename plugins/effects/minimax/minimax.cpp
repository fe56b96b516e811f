// Minimax: each channel becomes its minimum or maximum over a window of
// half-widths given as fractions of the area's size, rows then columns; the
// two combined methods run a second row and column pass with the other
// operation (a morphological opening or closing). The running extreme uses
// block-wise prefix and suffix runs, so its cost per pixel does not depend
// on the window.
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"

namespace {

struct MinimaxBlock {
  double horizontalRadius;  // "Horizontal Radius", fraction of the width
  double verticalRadius;    // "Vertical Radius", fraction of the height
  double method;            // "Method": 1 Minimum, 2 Maximum, 3 Min then Max, 4 Max then Min
};

// The window's half-width for a run of n: RoundByte(n x fraction), held to
// 0 .. n (a window that wide already covers every run position).
int32_t HalfWidth(double fraction, int32_t n) {
  double v = double(n) * fraction;
  if (!(v > 0)) return 0;
  if (v >= double(n)) return n;
  return RoundByte(v);
}

// Working memory for one run: the padded run and its prefix and suffix
// extremes, `lanes` bytes a position.
struct RunBuffers {
  uint8_t* ext;
  uint8_t* pre;
  uint8_t* suf;
};

bool Buffers_Alloc(RunBuffers* b, int64_t bytes) {
  if (bytes <= 0 || bytes > 0x50000000) return false;
  b->ext = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(3 * bytes), 0));
  if (!b->ext) return false;
  b->pre = b->ext + bytes;
  b->suf = b->pre + bytes;
  return true;
}

template <bool kMin>
inline uint8_t Pick(uint8_t a, uint8_t b) {
  return kMin ? (a < b ? a : b) : (a > b ? a : b);
}

// Minimax_FilterRun over `lanes` interleaved byte lanes (4 for one row of
// pixels, 4 x columns for a band of columns read row by row): out[i] is the
// extreme of in[max(0, i - r) .. min(n - 1, i + r)] per lane. The run is
// padded by r identity values on each side; window k of the padded run
// is then the minimum of the suffix run at k and the prefix run at
// k + 2r, blocks being 2r + 1 long.
template <bool kMin>
void Minimax_FilterRun(const uint8_t* in, int64_t inStride, uint8_t* out, int64_t outStride, int32_t n,
                       int32_t r, int32_t lanes, RunBuffers* b) {
  const uint8_t id = kMin ? 255 : 0;
  const int64_t m = int64_t(n) + 2 * int64_t(r);
  const int64_t w = 2 * int64_t(r) + 1;
  uint8_t* ext = b->ext;
  std::memset(ext, id, size_t(r) * lanes);
  for (int32_t i = 0; i < n; ++i) std::memcpy(ext + (int64_t(r) + i) * lanes, in + i * inStride, size_t(lanes));
  std::memset(ext + (int64_t(r) + n) * lanes, id, size_t(r) * lanes);
  for (int64_t k = 0; k < m; ++k) {
    uint8_t* p = b->pre + k * lanes;
    const uint8_t* e = ext + k * lanes;
    if (k % w == 0) {
      std::memcpy(p, e, size_t(lanes));
    } else {
      const uint8_t* q = p - lanes;
      for (int32_t l = 0; l < lanes; ++l) p[l] = Pick<kMin>(q[l], e[l]);
    }
  }
  for (int64_t k = m - 1; k >= 0; --k) {
    uint8_t* s = b->suf + k * lanes;
    const uint8_t* e = ext + k * lanes;
    if (k % w == w - 1 || k == m - 1) {
      std::memcpy(s, e, size_t(lanes));
    } else {
      const uint8_t* q = s + lanes;
      for (int32_t l = 0; l < lanes; ++l) s[l] = Pick<kMin>(q[l], e[l]);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* s = b->suf + int64_t(i) * lanes;
    const uint8_t* p = b->pre + (int64_t(i) + 2 * r) * lanes;
    uint8_t* o = out + i * outStride;
    for (int32_t l = 0; l < lanes; ++l) o[l] = Pick<kMin>(s[l], p[l]);
  }
}

// Each band row of `from` (the source or the destination) filtered into the
// destination.
int32_t FilterRows(EffectRecord* record, const ZevBitmap* from, int32_t r, bool minimum) {
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const int32_t W = record->area.width;
  RunBuffers b;
  if (!Buffers_Alloc(&b, (int64_t(W) + 2 * int64_t(r)) * 4)) return EFFECT_NO_MEMORY;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const uint8_t* in = ZevPixel(from, record->area.x, y);
    uint8_t* out = ZevPixel(dst, record->area.x, y);
    if (from->pixelStep == 4 && dst->pixelStep == 4) {
      if (minimum)
        Minimax_FilterRun<true>(in, 4, out, 4, W, r, 4, &b);
      else
        Minimax_FilterRun<false>(in, 4, out, 4, W, r, 4, &b);
    } else {
      // Pixels wider than four bytes: filter the four channels of each.
      for (int32_t c = 0; c < 4; ++c)
        if (minimum)
          Minimax_FilterRun<true>(in + c, from->pixelStep, out + c, dst->pixelStep, W, r, 1, &b);
        else
          Minimax_FilterRun<false>(in + c, from->pixelStep, out + c, dst->pixelStep, W, r, 1, &b);
    }
  }
  EffectFrame_FreeMemory(b.ext);
  return EFFECT_OK;
}

// The band's columns of the destination, filtered in place. Tightly packed
// pixels are filtered as one run of band-width x 4 lanes read row by row.
int32_t FilterColumns(EffectRecord* record, int32_t r, bool minimum) {
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const int32_t H = record->area.height;
  const bool packed = dst->pixelStep == 4;
  const int32_t lanes = packed ? band.width * 4 : 1;
  RunBuffers b;
  if (!Buffers_Alloc(&b, (int64_t(H) + 2 * int64_t(r)) * lanes)) return EFFECT_NO_MEMORY;
  uint8_t* top = ZevPixel(dst, band.x, record->area.y);
  if (packed) {
    if (minimum)
      Minimax_FilterRun<true>(top, dst->rowBytes, top, dst->rowBytes, H, r, lanes, &b);
    else
      Minimax_FilterRun<false>(top, dst->rowBytes, top, dst->rowBytes, H, r, lanes, &b);
  } else {
    for (int32_t x = 0; x < band.width; ++x)
      for (int32_t c = 0; c < 4; ++c) {
        uint8_t* p = top + int64_t(x) * dst->pixelStep + c;
        if (minimum)
          Minimax_FilterRun<true>(p, dst->rowBytes, p, dst->rowBytes, H, r, 1, &b);
        else
          Minimax_FilterRun<false>(p, dst->rowBytes, p, dst->rowBytes, H, r, 1, &b);
      }
  }
  EffectFrame_FreeMemory(b.ext);
  return EFFECT_OK;
}

int32_t Minimax_Describe(EffectRecord* record) {
  record->menuName = "Minimax...";
  record->category = "Channel";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t Minimax_Init(EffectRecord* record) {
  auto* b = static_cast<MinimaxBlock*>(EffectFrame_Alloc(sizeof(MinimaxBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "hvhv";
  b->horizontalRadius = 0.0;
  b->verticalRadius = 0.0;
  b->method = 1.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_SLIDER, 1, 0};
  static const uintptr_t kMethodTags[] = {PTAG_POPUP_ITEMS,
                                          uintptr_t("Minimum,Maximum,Min then Max,Max then Min"),
                                          PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->horizontalRadius, "Horizontal Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->verticalRadius, "Vertical Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->method, "Method", kMethodTags);
  return EFFECT_OK;
}

int32_t Minimax_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<MinimaxBlock*>(block);
  if (!b || record->passIndex < 0 || record->passIndex > 3) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const int32_t rh = HalfWidth(b->horizontalRadius, record->area.width);
  const int32_t rv = HalfWidth(b->verticalRadius, record->area.height);
  const int32_t method = RoundIndex(b->method);
  const bool firstMin = method == 1 || method == 3;
  const bool combined = method == 3 || method == 4;
  switch (record->passIndex) {
    case 0:
      if (rh == 0) {
        const ZevRect& band = record->band;
        for (int32_t y = band.y; y < band.y + band.height; ++y)
          for (int32_t x = band.x; x < band.x + band.width; ++x)
            std::memmove(ZevPixel(record->destination, x, y), ZevPixel(record->source, x, y), 4);
        return EFFECT_OK;
      }
      return FilterRows(record, record->source, rh, firstMin);
    case 1:
      return rv == 0 ? EFFECT_OK : FilterColumns(record, rv, firstMin);
    case 2:
      return combined && rh != 0 ? FilterRows(record, record->destination, rh, !firstMin) : EFFECT_OK;
    default:
      return combined && rv != 0 ? FilterColumns(record, rv, !firstMin) : EFFECT_OK;
  }
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Minimax_Describe, Minimax_Init, Minimax_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
