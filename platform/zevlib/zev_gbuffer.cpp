/*
 * Allocates, frees and scales G-buffer planes. AllocGBufferZev sizes a packed, zero-filled plane
 * from the element size of its format. ScaleGBufferZev copies whole elements between two planes of
 * one format. The free calls release the data before the record.
 */
#include "zev_gbuffer.h"

#include <cstring>

#include "zev_memory.h"

int GBufferElementSize(int32_t format) {
  switch (format) {
    case GBF_BYTE: return 1;
    case GBF_SHORT: return 2;
    case GBF_LONG:
    case GBF_FLOAT: return 4;
    case GBF_RGB: return 3;
    case GBF_UV: return 8;
    default: return 0;
  }
}

ZevGBuffer* AllocGBufferZev(int width, int height, int32_t format) {
  int elem = GBufferElementSize(format);
  if (elem == 0 || width < 1 || height < 1) return nullptr;
  // The byte counts are worked out in 64 bits so an overflowing size is refused rather than
  // wrapped. For example, 50000 by 50000 in GBF_UV is 20,000,000,000 bytes and gives null.
  int64_t rowBytes = int64_t(width) * elem;
  int64_t size = rowBytes * height;
  if (rowBytes > INT32_MAX || size > INT32_MAX) return nullptr;
  ZevGBuffer* gb = static_cast<ZevGBuffer*>(AllocMemoryZev(sizeof(ZevGBuffer), MEMF_CLEAR));
  if (!gb) return nullptr;
  gb->data = static_cast<uint8_t*>(AllocMemoryZev(size_t(size), MEMF_CLEAR));
  if (!gb->data) {
    FreeMemoryZev(gb);
    return nullptr;
  }
  gb->width = width;
  gb->height = height;
  gb->elementSize = elem;
  gb->rowBytes = int32_t(rowBytes);
  gb->format = format;
  return gb;
}

void FreeGBufferZev(ZevGBuffer* gb) {
  if (!gb) return;
  FreeMemoryZev(gb->data);
  FreeMemoryZev(gb);
}

void FreeGBufferArrayZev(ZevGBufferArray* array) {
  if (!array) return;
  for (ZevGBuffer*& gb : array->channel) {
    FreeGBufferZev(gb);
    gb = nullptr;
  }
}

int ScaleGBufferZev(const ZevGBuffer* src, ZevGBuffer* dst) {
  if (!src || !dst || src->format != dst->format || src->width < 1 || src->height < 1) return 0;
  int elem = src->elementSize;
  for (int y = 0; y < dst->height; ++y) {
    // Picks the source row under the centre of the destination row, floor((2y+1)·srcH / (2·dstH)).
    // With 4 source rows and 2 destination rows, y=0 gives 4/4=1 and y=1 gives 12/4=3. A
    // destination with no rows copies nothing and still answers 1.
    int sy = int((int64_t(2 * y + 1) * src->height) / (2 * int64_t(dst->height)));
    uint8_t* d = dst->data + ptrdiff_t(y) * dst->rowBytes;
    const uint8_t* srow = src->data + ptrdiff_t(sy) * src->rowBytes;
    for (int x = 0; x < dst->width; ++x, d += elem) {
      int sx = int((int64_t(2 * x + 1) * src->width) / (2 * int64_t(dst->width)));
      std::memcpy(d, srow + ptrdiff_t(sx) * elem, size_t(elem));
    }
  }
  return 1;
}
