// Bitmaps. Depth 32: four bytes a pixel in memory order alpha, red, green,
// blue. Depth 24 is stored the same way (the alpha byte is kept at 255 by
// whoever fills it). Depth 8: one byte a pixel (masks, coverage). Row 0 is
// the top row.
#pragma once
#include "zev_layout.h"
#include "zev_rect.h"

struct ZevEnvironment;

enum : uint32_t {
  ZEV_BITMAP_OWNS_DATA = 1,  // data was allocated with the bitmap
};

struct ZevBitmap {
  int32_t width;
  int32_t height;
  int32_t depth;
  int32_t rowBytes;
  int32_t pixelStep;   // bytes from one pixel to the next
  uint8_t* data;
  int32_t firstOffset; // offset of pixel (0, 0) from data
  int32_t byteSize;
  ZevEnvironment* environment;  // link to the environment that made it
  uint32_t flags;
  char* name;          // shared bitmaps only
};
ZEV_LAYOUT(ZevBitmap, pixelStep, 0x10, 0x10);
ZEV_LAYOUT(ZevBitmap, data, 0x14, 0x18);
ZEV_LAYOUT(ZevBitmap, firstOffset, 0x18, 0x20);
ZEV_LAYOUT(ZevBitmap, byteSize, 0x1C, 0x24);

inline uint8_t* ZevPixel(const ZevBitmap* bm, int x, int y) {
  return bm->data + bm->firstOffset + ptrdiff_t(y) * bm->rowBytes + ptrdiff_t(x) * bm->pixelStep;
}

// Depth 8, 24 or 32; width and height at least 1 and the pixel bytes below
// 2^31. Pixels are zero. Null on failure.
ZevBitmap* AllocBitmapZev(int width, int height, int depth);
// As AllocBitmapZev; the name is kept with the bitmap.
ZevBitmap* AllocSharedBitmapZev(int width, int height, int depth, const char* name);
// Whether a bitmap of this size and depth is within what AllocBitmapZev
// makes (its byte count fits 32 bits); allocates nothing.
int BitmapSizeOkZev(int width, int height, int depth);
void FreeBitmapZev(ZevBitmap* bm);  // frees the pixels only when it owns them
// 32-bit: every pixel becomes 0xAARRGGBB (bytes A, R, G, B). 8-bit: the low
// byte of colour.
void FillBitmapZev(ZevBitmap* bm, uint32_t colour);
// Copies the rectangle of src (all of it when null) into dst with its
// top-left corner at (dx, dy), clipped to both bitmaps. Both must have the
// same bytes per pixel; 0 otherwise.
int CopyBitmapZev(const ZevBitmap* src, const ZevRect* srcRect, ZevBitmap* dst, int dx, int dy);
// Scales all of src onto all of dst by sampling the source pixel under each
// destination pixel's centre. Same bytes per pixel required; 0 otherwise.
int ScaleBitmapZev(const ZevBitmap* src, ZevBitmap* dst);
