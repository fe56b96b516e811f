// Where the separable blurs find their rows and columns. A horizontal pass
// lays out each output row as -ox empty columns, the source row's pixels,
// then empty columns up to the area's width; the vertical passes work in
// place on the destination's columns. Pixels are four bytes alpha, red,
// green, blue.
#pragma once
#include <cstdint>

#include "effect_module.h"

struct BlurRowSource {
  int32_t lead;          // empty columns before the source pixels
  int32_t count;         // source pixels in the row (at most width - lead)
  const uint8_t* first;  // the first of them
  int32_t step;          // bytes from one source pixel to the next
};

// The record's bitmaps are 32-bit, the area lies inside the destination and
// the band inside the area; a record that breaks this is refused.
bool BlurRun_GeometryOk(const EffectRecord* record);

// The source pixels of output row y (an area of `width` columns); false when
// the row has none (outside the source rectangle or the source bitmap).
bool BlurRun_RowSource(const EffectRecord* record, int32_t y, int32_t width, BlurRowSource* row);

inline uint8_t* BlurRun_Pixel(const ZevBitmap* bm, int32_t x, int32_t y) { return ZevPixel(bm, x, y); }

// Column passes work on tiles of up to kBlurColumnTile columns: the tile's
// rows are copied into a compact buffer (4 bytes a pixel, the tile's pixels
// of a row side by side), the columns are filtered there, and the rows are
// copied back. Walking a column straight down the bitmap steps a whole row
// at a time; the tile takes those steps once for all its columns.
constexpr int32_t kBlurColumnTile = 32;
// How many rows ahead a column pass asks for the rows it will read.
constexpr int32_t kBlurPrefetchRows = 32;

// Asks for pixels x .. x + count - 1 of row y ahead of their use: the first
// and the last of them, which covers a tile's row of up to 128 bytes.
inline void BlurRun_PrefetchRow(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count) {
  const uint8_t* p = BlurRun_Pixel(bm, x, y);
  __builtin_prefetch(p);
  __builtin_prefetch(p + int64_t(count - 1) * bm->pixelStep + 3);
}

// Pixels x .. x + count - 1 of rows y .. y + height - 1 into the tile (row i
// at tile + 4 count i), and back.
void BlurRun_TileIn(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, uint8_t* tile);
void BlurRun_TileOut(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, const uint8_t* tile);

// The same pixels column by column instead: column j (pixel x + j of rows
// y .. y + height - 1) at columns + columnBytes j, so that each column's
// pixels lie side by side, and back.
void BlurRun_ColumnsIn(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height, uint8_t* columns,
                       int64_t columnBytes);
void BlurRun_ColumnsOut(const ZevBitmap* bm, int32_t x, int32_t y, int32_t count, int32_t height,
                        const uint8_t* columns, int64_t columnBytes);

// Instruction sets the blurs' lane paths are built for: the baseline (SSE2
// on x86-64, plain code elsewhere), AVX2 and AVX-512 (F, BW, DQ and VL),
// each giving the same bytes.
enum BlurIsa : int32_t {
  BLUR_ISA_BASELINE = 0,
  BLUR_ISA_AVX2 = 1,
  BLUR_ISA_AVX512 = 2,
};

// The instruction set the lane paths take: the best this processor runs,
// or a lower one named by the environment variable VQ_BLUR_ISA ("baseline",
// "avx2" or "avx512"; tests run every path that way). Asked once a Render.
BlurIsa BlurRun_Isa();

// The targets of the AVX2 and AVX-512 builds of a set of lane paths (the
// features BlurRun_Isa asks the processor for).
#define BLUR_RUN_AVX2_TARGET __attribute__((target("avx2")))
#define BLUR_RUN_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))

// Of the three builds of a set of lane paths, the one for BlurRun_Isa().
template <class Kernels>
const Kernels& BlurRun_ForIsa(const Kernels& baseline, const Kernels& avx2, const Kernels& avx512) {
  switch (BlurRun_Isa()) {
    case BLUR_ISA_AVX512: return avx512;
    case BLUR_ISA_AVX2: return avx2;
    default: return baseline;
  }
}
