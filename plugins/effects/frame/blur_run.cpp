#include "blur_run.h"

#include <cstdlib>
#include <cstring>

namespace {
bool Usable(const ZevBitmap* bm) {
  return bm && bm->data && bm->width > 0 && bm->height > 0 && bm->pixelStep >= 4 && bm->rowBytes >= 4;
}
bool Inside(const ZevRect& r, int32_t width, int32_t height) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.width <= width - r.x && r.height <= height - r.y;
}

BlurIsa BestIsa() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2"))
    return BLUR_ISA_AVX512;
  if (__builtin_cpu_supports("avx2")) return BLUR_ISA_AVX2;
#endif
  return BLUR_ISA_BASELINE;
}
}  // namespace

BlurIsa BlurRun_Isa() {
  static const BlurIsa best = BestIsa();
  const char* named = std::getenv("VQ_BLUR_ISA");
  if (!named) return best;
  BlurIsa want = best;
  if (std::strcmp(named, "baseline") == 0) want = BLUR_ISA_BASELINE;
  if (std::strcmp(named, "avx2") == 0) want = BLUR_ISA_AVX2;
  return want < best ? want : best;
}

bool BlurRun_GeometryOk(const EffectRecord* record) {
  if (!Usable(record->source) || !Usable(record->destination)) return false;
  const ZevRect& a = record->area;
  const ZevRect& b = record->band;
  if (!Inside(a, record->destination->width, record->destination->height)) return false;
  return b.width > 0 && b.height > 0 && b.x >= a.x && b.y >= a.y && b.width <= a.x + a.width - b.x &&
         b.height <= a.y + a.height - b.y;
}

bool BlurRun_RowSource(const EffectRecord* record, int32_t y, int32_t width, BlurRowSource* row) {
  const ZevBitmap* src = record->source;
  int64_t ox = record->sourceOffsetX;
  int64_t oy = record->sourceOffsetY;
  int64_t rel = int64_t(y) + oy - record->area.y;
  if (rel < 0 || rel >= record->sourceRect.height) return false;
  int64_t sy = y + oy > 0 ? y + oy : 0;
  if (sy >= src->height) return false;
  int64_t sx = int64_t(record->band.x) + ox;
  if (sx < 0) sx = 0;
  int64_t lead = -ox;
  if (lead < 0) lead = 0;
  if (lead > width) lead = width;
  int64_t count = record->sourceRect.width;
  if (count > width - lead) count = width - lead;
  if (count > src->width - sx) count = src->width - sx;
  if (count < 0) count = 0;
  row->lead = int32_t(lead);
  row->count = int32_t(count);
  row->first = ZevPixel(src, int32_t(sx < src->width ? sx : 0), int32_t(sy));
  row->step = src->pixelStep;
  return true;
}

void BlurRun_TileIn(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, uint8_t* tile) {
  for (int32_t i = 0; i < height; ++i) {
    // Each step is a whole bitmap row, which the processor's own prefetching
    // does not follow: the rows a little further down are asked for ahead.
    if (i + kBlurPrefetchRows < height) BlurRun_PrefetchRow(bm, x, y + i + kBlurPrefetchRows, count);
    const uint8_t* p = BlurRun_Pixel(bm, x, y + i);
    uint8_t* t = tile + int64_t(i) * count * 4;
    if (bm->pixelStep == 4) {
      // Word by word: a tile's rows are short, too short for a call to pay.
      for (int32_t j = 0; j < count; ++j) std::memcpy(t + 4 * j, p + 4 * j, 4);
      continue;
    }
    for (int32_t j = 0; j < count; ++j) std::memcpy(t + 4 * j, p + int64_t(j) * bm->pixelStep, 4);
  }
}

void BlurRun_TileOut(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, const uint8_t* tile) {
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* p = BlurRun_Pixel(bm, x, y + i);
    const uint8_t* t = tile + int64_t(i) * count * 4;
    if (bm->pixelStep == 4) {
      for (int32_t j = 0; j < count; ++j) std::memcpy(p + 4 * j, t + 4 * j, 4);
      continue;
    }
    for (int32_t j = 0; j < count; ++j) std::memcpy(p + int64_t(j) * bm->pixelStep, t + 4 * j, 4);
  }
}

namespace {
// Pixels step bytes apart to words side by side spaced `column` bytes, or
// back, for the rows of one tile; the bitmap's row is read once a row.
template <bool kIn, int kStep>
void MoveColumns(uint8_t* rows, int64_t rowBytes, int32_t step, int32_t count, int32_t from, int32_t height,
                 uint8_t* columns, int64_t column) {
  if (kStep) step = kStep;
  for (int32_t i = from; i < height; ++i) {
    uint8_t* p = rows + rowBytes * i;
    // Each step is a whole bitmap row, which the processor's own prefetching
    // does not follow: the rows a little further down are asked for ahead.
    if (kIn && i + kBlurPrefetchRows < height) __builtin_prefetch(p + rowBytes * kBlurPrefetchRows);
    uint8_t* t = columns + int64_t(i) * 4;
    for (int32_t j = 0; j < count; ++j) {
      if (kIn)
        std::memcpy(t + column * j, p + int64_t(j) * step, 4);
      else
        std::memcpy(p + int64_t(j) * step, t + column * j, 4);
    }
  }
}

typedef uint32_t Quad __attribute__((vector_size(16)));

// Four vectors of four words as rows of a square, to its columns (and so
// back again).
inline void Transpose(Quad v[4]) {
  const Quad t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const Quad t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// MoveColumns for 4-byte pixels and at least four columns: squares of four
// rows by four columns go through registers, the last four columns
// overlapping the ones before where the count is not a multiple of four
// (those move twice, the same words both times); rows past the last
// square of four move one by one.
template <bool kIn>
void MoveColumnsInSquares(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t height, uint8_t* columns,
                          int64_t column) {
  const int32_t squares = height & ~3;
  for (int32_t i = 0; i < squares; i += 4) {
    uint8_t* p = rows + rowBytes * i;
    if (kIn && i + kBlurPrefetchRows + 4 <= height)
      for (int k = 0; k < 4; ++k) __builtin_prefetch(p + rowBytes * (kBlurPrefetchRows + k));
    uint8_t* t = columns + int64_t(i) * 4;
    for (int32_t j = 0; j < count; j += 4) {
      const int32_t at = count - j < 4 ? count - 4 : j;
      Quad v[4];
      for (int k = 0; k < 4; ++k) {
        if (kIn)
          std::memcpy(&v[k], p + rowBytes * k + 4 * int64_t(at), 16);
        else
          std::memcpy(&v[k], t + column * (at + k), 16);
      }
      Transpose(v);
      for (int k = 0; k < 4; ++k) {
        if (kIn)
          std::memcpy(t + column * (at + k), &v[k], 16);
        else
          std::memcpy(p + rowBytes * k + 4 * int64_t(at), &v[k], 16);
      }
    }
  }
  MoveColumns<kIn, 4>(rows, rowBytes, 4, count, squares, height, columns, column);
}

// The pixels to columns (kIn) or back, by the fastest form the bitmap's
// pixels allow.
template <bool kIn>
void MoveTile(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, uint8_t* columns,
              int64_t column) {
  uint8_t* rows = BlurRun_Pixel(bm, x, y);
  if (bm->pixelStep == 4 && count >= 4)
    MoveColumnsInSquares<kIn>(rows, bm->rowBytes, count, height, columns, column);
  else if (bm->pixelStep == 4)
    MoveColumns<kIn, 4>(rows, bm->rowBytes, 4, count, 0, height, columns, column);
  else
    MoveColumns<kIn, 0>(rows, bm->rowBytes, bm->pixelStep, count, 0, height, columns, column);
}
}  // namespace

void BlurRun_ColumnsIn(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, uint8_t* columns,
                       int64_t column) {
  MoveTile<true>(bm, x, y, count, height, columns, column);
}

void BlurRun_ColumnsOut(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height,
                        const uint8_t* columns, int64_t column) {
  // Only read: MoveTile<false> writes the bitmap.
  MoveTile<false>(bm, x, y, count, height, const_cast<uint8_t*>(columns), column);
}
