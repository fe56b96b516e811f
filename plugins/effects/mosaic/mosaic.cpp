// Mosaic: cells lined up with the area's left and top edges take their
// alpha-weighted average, rows first ('h', source into destination), then
// columns of the destination in place ('v'). Integer arithmetic throughout.
#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"

namespace {

struct MosaicBlock {
  double cellSize;  // "Cell Size"
};

// max(1, RoundByte(v)), held to the run's length.
int32_t CellLength(double v, int32_t n) {
  if (!(v >= 1.0)) return 1;
  if (v >= double(n)) return n;
  int32_t c = RoundByte(v);
  return c < 1 ? 1 : c;
}

// Mosaic_CellRun: reads n pixels from `in` (step inStep bytes) and writes
// the cell averages to `out` (step outStep). Each cell's alpha is the
// truncated mean; its colours the alpha-weighted means, left alone when the
// cell holds no alpha. Values are gathered first, so in may equal out.
void Mosaic_CellRun(const uint8_t* in, int64_t inStep, uint8_t* out, int64_t outStep, int32_t n, int32_t c,
                    int32_t* work) {
  int32_t* a = work;
  int32_t* r = a + n;
  int32_t* g = r + n;
  int32_t* b = g + n;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = in + i * inStep;
    a[i] = p[0];
    r[i] = p[0] * p[1];
    g[i] = p[0] * p[2];
    b[i] = p[0] * p[3];
  }
  for (int32_t start = 0; start < n; start += c) {
    int32_t end = n - start > c ? start + c : n;
    int64_t sa = 0, sr = 0, sg = 0, sb = 0;
    for (int32_t i = start; i < end; ++i) {
      sa += a[i];
      sr += r[i];
      sg += g[i];
      sb += b[i];
    }
    uint8_t alpha = uint8_t(sa / (end - start));
    for (int32_t i = start; i < end; ++i) {
      uint8_t* p = out + i * outStep;
      p[0] = alpha;
      if (sa > 0) {
        p[1] = uint8_t(sr / sa);
        p[2] = uint8_t(sg / sa);
        p[3] = uint8_t(sb / sa);
      }
    }
    if (end == n) break;
  }
}

int32_t* AllocWork(int32_t n) {
  uint64_t bytes = uint64_t(n) * 4 * sizeof(int32_t);
  if (bytes > 0xFFFFFFF0u) return nullptr;
  return static_cast<int32_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
}

int32_t Mosaic_Describe(EffectRecord* record) {
  record->menuName = "Mosaic...";
  record->category = "Stylize";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t Mosaic_Init(EffectRecord* record) {
  auto* b = static_cast<MosaicBlock*>(EffectFrame_Alloc(sizeof(MosaicBlock), EFFECT_ALLOC_CLEAR));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "hv";
  b->cellSize = 1.0;
  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kCellTags[] = {PTAG_MIN, 1, PTAG_MAX, 64, PTAG_SLIDER, 0, PTAG_DECIMALS, 0, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->cellSize, "Cell Size", kCellTags);
  return EFFECT_OK;
}

int32_t Mosaic_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<MosaicBlock*>(block);
  if (!b || (record->passIndex != 0 && record->passIndex != 1)) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  const ZevBitmap* src = record->source;
  const ZevBitmap* dst = record->destination;
  const ZevRect& band = record->band;
  const ZevRect& area = record->area;
  if (record->passIndex == 0) {
    const int32_t c = CellLength(record->xScale * b->cellSize / record->pixelAspect, area.width);
    int32_t* work = AllocWork(area.width);
    if (!work) return EFFECT_NO_MEMORY;
    for (int32_t y = band.y; y < band.y + band.height; ++y)
      Mosaic_CellRun(ZevPixel(src, area.x, y), src->pixelStep, ZevPixel(dst, area.x, y), dst->pixelStep, area.width,
                     c, work);
    EffectFrame_FreeMemory(work);
  } else {
    const int32_t c = CellLength(record->yScale * b->cellSize, area.height);
    int32_t* work = AllocWork(area.height);
    if (!work) return EFFECT_NO_MEMORY;
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      uint8_t* column = ZevPixel(dst, x, area.y);
      Mosaic_CellRun(column, dst->rowBytes, column, dst->rowBytes, area.height, c, work);
    }
    EffectFrame_FreeMemory(work);
  }
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Mosaic_Describe, Mosaic_Init, Mosaic_Render, nullptr, nullptr, nullptr, nullptr,
};

EFFECT_FRAME_EXPORT_ENTRY()
