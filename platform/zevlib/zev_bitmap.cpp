/*
 * Makes bitmaps with rows padded to multiples of 4 bytes, one byte per pixel at depth 8 and four
 * at depth 24 or 32, and frees them with their optional name. Fill and copy split the rows into
 * bands for MPForkZev once the work reaches 1 MiB; each worker gets band k of n, counted from 1,
 * and works out its own rows. Scaling picks, for each target pixel, the source pixel under its
 * centre.
 */
#include "zev_bitmap.h"

#include <cstring>

#include "zev_memory.h"
#include "zev_mp.h"

namespace {
int BytesPerPixel(int depth) {
  switch (depth) {
    case 8: return 1;
    case 24:
    case 32: return 4;
    default: return 0;
  }
}

// Width 3 at depth 8 gives 3 bytes padded to 4, at depth 24 gives 12; the whole image must fit in
// INT32_MAX bytes.
bool SizeOk(int width, int height, int depth) {
  int bpp = BytesPerPixel(depth);
  if (bpp == 0 || width < 1 || height < 1) return false;
  int64_t rowBytes = (int64_t(width) * bpp + 3) & ~int64_t(3);
  return rowBytes <= INT32_MAX && rowBytes * height <= INT32_MAX;
}

ZevBitmap* MakeBitmap(int width, int height, int depth) {
  if (!SizeOk(width, height, depth)) return nullptr;
  int bpp = BytesPerPixel(depth);
  int64_t rowBytes = (int64_t(width) * bpp + 3) & ~int64_t(3);
  int64_t size = rowBytes * height;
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
  // Marks the pixel data as owned, so FreeBitmapZev frees it.
  bm->flags = ZEV_BITMAP_OWNS_DATA;
  return bm;
}
}  // namespace

ZevBitmap* AllocBitmapZev(int width, int height, int depth) { return MakeBitmap(width, height, depth); }

int BitmapSizeOkZev(int width, int height, int depth) { return SizeOk(width, height, depth); }

// A null name gives a bitmap with no name; if the copy cannot be made, the bitmap is freed and
// null returned.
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

namespace {

// Large fills and copies run as contiguous row bands on every processor;
// small ones are not worth waking the pool for.
constexpr int64_t kBandedBytes = 1 << 20;

// One task under 1 MiB or for a single row, otherwise one per 512 KiB, at most one per row: 3 MiB
// over 100 rows gives 6.
int BandTasks(int64_t bytes, int rows) {
  if (bytes < kBandedBytes || rows < 2) return 1;
  int64_t tasks = bytes / (kBandedBytes / 2);
  return int(tasks < rows ? tasks : rows);
}

struct FillJob {
  ZevBitmap* bm;
  uint32_t colour;
};

// At depth 8 only the low byte of colour is written; four-byte pixels take its bytes highest
// first, a colour of four equal bytes becomes a memset, and one memset covers all rows when they
// have no padding.
void FillRows(ZevBitmap* bm, uint32_t colour, int top, int bottom) {
  if (top >= bottom) return;
  if (bm->pixelStep == 1) {
    for (int y = top; y < bottom; ++y) std::memset(ZevPixel(bm, 0, y), int(colour & 0xFF), size_t(bm->width));
    return;
  }
  const uint8_t bytes[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  const size_t rowLen = size_t(bm->width) * 4;
  if (bm->pixelStep == 4 && bytes[0] == bytes[1] && bytes[1] == bytes[2] && bytes[2] == bytes[3]) {
    if (int64_t(bm->rowBytes) == int64_t(rowLen)) {
      std::memset(ZevPixel(bm, 0, top), bytes[0], rowLen * size_t(bottom - top));
    } else {
      for (int y = top; y < bottom; ++y) std::memset(ZevPixel(bm, 0, y), bytes[0], rowLen);
    }
    return;
  }
  // The first row a pixel at a time, the others copied from it.
  uint8_t* first = ZevPixel(bm, 0, top);
  if (bm->pixelStep == 4) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    for (int x = 0; x < bm->width; ++x) std::memcpy(first + 4 * size_t(x), &v, 4);
    for (int y = top + 1; y < bottom; ++y) std::memcpy(ZevPixel(bm, 0, y), first, rowLen);
    return;
  }
  for (int y = top; y < bottom; ++y) {
    uint8_t* p = ZevPixel(bm, 0, y);
    for (int x = 0; x < bm->width; ++x, p += bm->pixelStep) std::memcpy(p, bytes, 4);
  }
}

// For a height of 10 and three bands, bands 1, 2 and 3 fill rows 0-2, 3-5 and 6-9.
int FillWorker(int k, int n, void* context) {
  auto* job = static_cast<FillJob*>(context);
  const int64_t h = job->bm->height;
  FillRows(job->bm, job->colour, int(h * (k - 1) / n), int(h * k / n));
  return 1;
}

struct CopyJob {
  const ZevBitmap* src;
  ZevBitmap* dst;
  int sx, sy, dx, dy, height;
  size_t rowLen;
};

// memmove keeps a row correct when source and target overlap.
void CopyRows(const CopyJob& j, int first, int end) {
  for (int row = first; row < end; ++row)
    std::memmove(ZevPixel(j.dst, j.dx, j.dy + row), ZevPixel(j.src, j.sx, j.sy + row), j.rowLen);
}

int CopyWorker(int k, int n, void* context) {
  const auto* job = static_cast<CopyJob*>(context);
  const int64_t h = job->height;
  CopyRows(*job, int(h * (k - 1) / n), int(h * k / n));
  return 1;
}

}  // namespace

void FillBitmapZev(ZevBitmap* bm, uint32_t colour) {
  if (!bm || !bm->data) return;
  FillJob job = {bm, colour};
  const int tasks = BandTasks(int64_t(bm->rowBytes) * bm->height, bm->height);
  if (tasks <= 1)
    FillRows(bm, colour, 0, bm->height);
  else
    MPForkZev(FillWorker, &job, tasks);
}

// Returns 0 for null bitmaps or differing pixel steps, and 1 otherwise, even when clipping leaves
// nothing to copy.
int CopyBitmapZev(const ZevBitmap* src, const ZevRect* srcRect, ZevBitmap* dst, int dx, int dy) {
  if (!src || !dst || src->pixelStep != dst->pixelStep) return 0;
  ZevRect r = srcRect ? *srcRect : ZevRect{0, 0, src->width, src->height};
  ZevRect bounds{0, 0, src->width, src->height};
  // Clip against the source, then against the destination in its own frame.
  int offX = dx - r.x, offY = dy - r.y;
  if (!r.Intersect(bounds)) return 1;
  ZevRect target{r.x + offX, r.y + offY, r.width, r.height};
  if (!target.Intersect(ZevRect{0, 0, dst->width, dst->height})) return 1;
  CopyJob job = {src, dst, target.x - offX, target.y - offY, target.x, target.y, target.height,
                 size_t(target.width) * size_t(src->pixelStep)};
  // Rows of one bitmap moved within itself keep their order: one band.
  const bool separate = src->data != dst->data;
  const int tasks = separate ? BandTasks(int64_t(job.rowLen) * target.height, target.height) : 1;
  if (tasks <= 1)
    CopyRows(job, 0, target.height);
  else
    MPForkZev(CopyWorker, &job, tasks);
  return 1;
}

// Nearest-neighbour: a source width of 4 scaled to 2 samples columns 1 and 3; an empty source or
// differing pixel steps return 0, and an empty target writes nothing.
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
