/*
 * Clips line segments to a rectangle and draws one-pixel lines straight into a bitmap's bytes at
 * 8, 16, 24 or 32 bits per pixel. Bitmap_DrawLine draws nothing unless both ends lie inside, so a
 * segment that may leave the bitmap goes through Segment_Clip first.
 */
#include "line_draw.h"

#include <cmath>
#include <cstdlib>
#include <utility>

int Segment_Clip(int* x0, int* y0, int* x1, int* y1, int right, int bottom) {
  double ax = *x0, ay = *y0, bx = *x1, by = *y1;
  // Each round cuts at most one end at each border, so a few rounds settle.
  for (int round = 0; round < 8; ++round) {
    bool cut = false;
    // Ends are ordered by y before the top and bottom cuts, and by x before the left and right
    // cuts. Example: (-10, -10)-(10, 10) cut at the top gives ax = -10 + 20 * 10 / 20 = 0, ay = 0.
    if (ay > by) std::swap(ax, bx), std::swap(ay, by);
    if (by < 0 || ay > bottom) return 0;
    if (ay < 0) {
      ax += (bx - ax) * (0 - ay) / (by - ay);
      ay = 0;
      cut = true;
    }
    if (by > bottom) {
      bx = ax + (bx - ax) * (bottom - ay) / (by - ay);
      by = bottom;
      cut = true;
    }
    if (ax > bx) std::swap(ax, bx), std::swap(ay, by);
    if (bx < 0 || ax > right) return 0;
    if (ax < 0) {
      ay += (by - ay) * (0 - ax) / (bx - ax);
      ax = 0;
      cut = true;
    }
    if (bx > right) {
      by = ay + (by - ay) * (right - ax) / (bx - ax);
      bx = right;
      cut = true;
    }
    if (!cut) break;
  }
  *x0 = int(ax);
  *y0 = int(ay);
  *x1 = int(bx);
  *y1 = int(by);
  return 1;
}

namespace {

void Plot(ZevBitmap* bm, int x, int y, uint32_t colour) {
  uint8_t* p = ZevPixel(bm, x, y);
  uint8_t r = uint8_t(colour >> 16), g = uint8_t(colour >> 8), b = uint8_t(colour);
  switch (bm->depth) {
    case 8:
      *p = b;
      break;
    case 16: {
      // Example: 0xFF8000 gives 31 << 10 | 16 << 5 = 0x7E00, stored low byte first.
      uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      break;
    }
    case 24:
    case 32:
      p[0] = b;
      p[1] = g;
      p[2] = r;
      break;
  }
}

bool Inside(const ZevBitmap* bm, int x, int y) { return x >= 0 && y >= 0 && x < bm->width && y < bm->height; }

}  // namespace

void Bitmap_DrawLine(ZevBitmap* bm, int x0, int y0, int x1, int y1, uint32_t colour) {
  if (!bm || !bm->data) return;
  if (bm->depth != 8 && bm->depth != 16 && bm->depth != 24 && bm->depth != 32) return;
  if (!Inside(bm, x0, y0) || !Inside(bm, x1, y1)) return;
  int dx = x1 - x0, dy = y1 - y0;
  int ax = std::abs(dx), ay = std::abs(dy);
  int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  int x = x0, y = y0;
  // The x-major branch runs when |dx| > |dy|; equal spans take the y-major branch. Each branch
  // steps ax + 1 (or ay + 1) times, so both ends are drawn. Example: (0, 0)-(4, 2) plots (0, 0),
  // (1, 1), (2, 1), (3, 2), (4, 2).
  if (2 * ax > 2 * ay) {
    int err = 2 * ay - ax;
    for (int i = 0; i <= ax; ++i) {
      Plot(bm, x, y, colour);
      if (err >= 0) {
        y += sy;
        err -= 2 * ax;
      }
      err += 2 * ay;
      x += sx;
    }
  } else {
    int err = 2 * ax - ay;
    for (int i = 0; i <= ay; ++i) {
      Plot(bm, x, y, colour);
      if (err >= 0) {
        x += sx;
        err -= 2 * ay;
      }
      err += 2 * ax;
      y += sy;
    }
  }
}
