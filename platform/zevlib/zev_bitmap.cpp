#include "zev_bitmap.h"

#include <cstring>

#include "zev_memory.h"

namespace {
int BytesPerPixel(int depth) {
  switch (depth) {
    case 8: return 1;
    case 24:
    case 32: return 4;
    default: return 0;
  }
}

ZevBitmap* MakeBitmap(int width, int height, int depth) {
  int bpp = BytesPerPixel(depth);
  if (bpp == 0 || width < 1 || height < 1) return nullptr;
  int64_t rowBytes = (int64_t(width) * bpp + 3) & ~int64_t(3);
  int64_t size = rowBytes * height;
  if (rowBytes > INT32_MAX || size > INT32_MAX) return nullptr;
  ZevBitmap* bm = static_cast<ZevBitmap*>(AllocMemoryZev(sizeof(ZevBitmap), MEMF_CLEAR));
  if (!bm) return nullptr;
  bm->data = static_cast<uint8_t*>(AllocMemoryZev(size_t(size), MEMF_CLEAR));
  if (!bm->data) {
    FreeMemoryZev(bm);
    return nullptr;
  }
  bm->width = width;
  bm->height = height;
  bm->depth = depth;
  bm->rowBytes = int32_t(rowBytes);
  bm->pixelStep = bpp;
  bm->byteSize = int32_t(size);
  bm->flags = ZEV_BITMAP_OWNS_DATA;
  return bm;
}
}  // namespace

ZevBitmap* AllocBitmapZev(int width, int height, int depth) { return MakeBitmap(width, height, depth); }

ZevBitmap* AllocSharedBitmapZev(int width, int height, int depth, const char* name) {
  ZevBitmap* bm = MakeBitmap(width, height, depth);
  if (!bm || !name) return bm;
  size_t len = std::strlen(name);
  bm->name = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (!bm->name) {
    FreeBitmapZev(bm);
    return nullptr;
  }
  std::memcpy(bm->name, name, len + 1);
  return bm;
}

void FreeBitmapZev(ZevBitmap* bm) {
  if (!bm) return;
  if (bm->flags & ZEV_BITMAP_OWNS_DATA) FreeMemoryZev(bm->data);
  FreeMemoryZev(bm->name);
  FreeMemoryZev(bm);
}

void FillBitmapZev(ZevBitmap* bm, uint32_t colour) {
  if (!bm || !bm->data) return;
  if (bm->pixelStep == 1) {
    for (int y = 0; y < bm->height; ++y) std::memset(ZevPixel(bm, 0, y), int(colour & 0xFF), size_t(bm->width));
    return;
  }
  const uint8_t bytes[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  for (int y = 0; y < bm->height; ++y) {
    uint8_t* p = ZevPixel(bm, 0, y);
    for (int x = 0; x < bm->width; ++x, p += bm->pixelStep) std::memcpy(p, bytes, 4);
  }
}

int CopyBitmapZev(const ZevBitmap* src, const ZevRect* srcRect, ZevBitmap* dst, int dx, int dy) {
  if (!src || !dst || src->pixelStep != dst->pixelStep) return 0;
  ZevRect r = srcRect ? *srcRect : ZevRect{0, 0, src->width, src->height};
  ZevRect bounds{0, 0, src->width, src->height};
  // Clip against the source, then against the destination in its own frame.
  int offX = dx - r.x, offY = dy - r.y;
  if (!r.Intersect(bounds)) return 1;
  ZevRect target{r.x + offX, r.y + offY, r.width, r.height};
  if (!target.Intersect(ZevRect{0, 0, dst->width, dst->height})) return 1;
  size_t rowLen = size_t(target.width) * size_t(src->pixelStep);
  for (int row = 0; row < target.height; ++row) {
    const uint8_t* s = ZevPixel(src, target.x - offX, target.y - offY + row);
    uint8_t* d = ZevPixel(dst, target.x, target.y + row);
    std::memmove(d, s, rowLen);
  }
  return 1;
}

int ScaleBitmapZev(const ZevBitmap* src, ZevBitmap* dst) {
  if (!src || !dst || src->pixelStep != dst->pixelStep || src->width < 1 || src->height < 1) return 0;
  int step = src->pixelStep;
  for (int y = 0; y < dst->height; ++y) {
    int sy = int((int64_t(2 * y + 1) * src->height) / (2 * int64_t(dst->height)));
    uint8_t* d = ZevPixel(dst, 0, y);
    for (int x = 0; x < dst->width; ++x, d += step) {
      int sx = int((int64_t(2 * x + 1) * src->width) / (2 * int64_t(dst->width)));
      std::memcpy(d, ZevPixel(src, sx, sy), size_t(step));
    }
  }
  return 1;
}
