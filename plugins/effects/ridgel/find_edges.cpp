// Find Edges: each colour channel becomes five times the larger of its
// difference to the pixel below and (scaled by the pixel aspect) to the
// pixel on the right, optionally inverted; alpha is copied. The last column
// and the area's last row compare with themselves.
#include <cstdlib>

#include "area_pixels.h"
#include "effect_frame.h"

namespace {

// The checkbox writes straight into this double, and any nonzero value turns on inversion in
// rendering.
struct EdgeTraceBlock {
  double invert;  // "Invert"
};

int32_t EdgeTrace_Describe(EffectRecord* record) {
  record->menuName = "Find Edges...";
  record->category = "Stylize";
  record->versionMajor = 1;
  record->versionMinor = 2;
  return EFFECT_OK;
}

// The block is allocated cleared, and invert starts at 0, so edges come out light on dark until
// the box is checked.
int32_t EdgeTrace_Init(EffectRecord* record) {
  auto* b = static_cast<EdgeTraceBlock*>(EffectFrame_Alloc(sizeof(EdgeTraceBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  b->invert = 0.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kCheckTags[] = {PTAG_LOCKED, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_CHECK, &b->invert, "Invert", kCheckTags);
  return EFFECT_OK;
}

int32_t EdgeTrace_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<EdgeTraceBlock*>(block);
  if (!b || !AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const ZevRect& area = record->area;
  const double aspect = record->pixelAspect;
  const bool invert = b->invert != 0;
  const int64_t bandBottom = int64_t(band.y) + band.height;
  // Only the band ending at the area's last row compares that row with itself; any other band
  // reads one row past its end from the source.
  const bool atBottom = bandBottom == int64_t(area.y) + area.height;
  for (int32_t y = band.y; y < bandBottom; ++y) {
    int32_t below = y + 1 < bandBottom ? y + 1 : (atBottom ? y : y + 1);
    const uint8_t* row = ZevPixel(src, band.x, y);
    const uint8_t* under = ZevPixel(src, band.x, below);
    uint8_t* out = ZevPixel(dst, band.x, y);
    for (int32_t i = 0; i < band.width; ++i) {
      const uint8_t* c = row + int64_t(i) * src->pixelStep;
      const uint8_t* d = under + int64_t(i) * src->pixelStep;
      // The band's last column has no right neighbour here and compares with itself, giving a
      // horizontal difference of 0.
      const uint8_t* r = i + 1 < band.width ? c + src->pixelStep : c;
      uint8_t res[4];
      res[0] = c[0];
      for (int k = 1; k < 4; ++k) {
        int32_t v1 = std::abs(int32_t(c[k]) - int32_t(d[k]));
        // The horizontal difference is divided by the pixel aspect before comparing: with r = 100,
        // c = 90 and aspect 2 it gives 10 / 2 + 0.5 before being held to the range.
        int64_t v2 = AreaPixels_Hold(double(int32_t(r[k]) - int32_t(c[k])) / aspect + 0.5, -1000000, 1000000);
        if (v2 < 0) v2 = -v2;
        int64_t v = v1 > v2 ? v1 : v2;
        // The difference is scaled by five and capped: 40 gives 200, while 60 gives 300, which is
        // held at 255, and inverted that becomes 0.
        int64_t e = 5 * v > 255 ? 255 : 5 * v;
        res[k] = uint8_t(invert ? 255 - e : e);
      }
      uint8_t* o = out + int64_t(i) * dst->pixelStep;
      for (int k = 0; k < 4; ++k) o[k] = res[k];
    }
  }
  return EFFECT_OK;
}

}  // namespace

// Only describe, init and render are supplied, since the block holds no per-frame memory to
// release.
const EffectHooks gEffectModuleHooks = {
    EdgeTrace_Describe, EdgeTrace_Init, EdgeTrace_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
