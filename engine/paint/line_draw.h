// One-pixel lines in bitmaps of 8, 16, 24 or 32 bits (custom gadgets).
#pragma once
#include <cstdint>

#include "zev_bitmap.h"

// Clips the segment to 0..right x 0..bottom (both inclusive). 0 when nothing
// is left; else 1 with the clipped end points, which may come back swapped.
int Segment_Clip(int* x0, int* y0, int* x1, int* y1, int right, int bottom);
// Bresenham line, both end points drawn; colour 0x00RRGGBB. 8 bits: the low
// byte; 16 bits: 0RRRRRGGGGGBBBBB; 24 and 32 bits: bytes B, G, R at the
// pixel (a 32-bit pixel's fourth byte is left alone). End points outside the
// bitmap draw nothing.
void Bitmap_DrawLine(ZevBitmap* bm, int x0, int y0, int x1, int y1, uint32_t colour);
