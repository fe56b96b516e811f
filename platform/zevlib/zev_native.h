// Native (display) bitmaps and the application's windows, headless.
//
// Choices of this platform: the display's suggested depth is 32 unless a
// caller sets another (16, 24 or 32). A native bitmap stores pixels as the
// display would: depth 16 as 5-5-5 words (bit 15 clear, red highest), depth
// 24 as blue, green, red bytes, depth 32 as blue, green, red and a zero byte.
// A drawing context is a native bitmap standing for the window's surface;
// drawing clips to it. Disabling windows only counts.
#pragma once
#include <cstdint>

struct ZevNativeBitmap {
  int32_t width, height, depth;
  int32_t rowBytes;
  uint8_t* data;
};

int32_t SuggestedDepthZev();
void SetSuggestedDepthZev(int32_t depth);
// Depth 16, 24 or 32, zero-filled; null on failure or another depth.
ZevNativeBitmap* AllocNativeBitmapZev(int32_t width, int32_t height, int32_t depth);
void FreeNativeBitmapZev(ZevNativeBitmap* bitmap);
// Copies the bitmap into the context (a native bitmap of the same depth) at
// (x, y), clipped; nothing when either is null or the depths differ.
void DrawBitmapZev(void* context, const ZevNativeBitmap* bitmap, int32_t x, int32_t y);

void DisableWindowsZev();
void EnableWindowsZev();
// How many disables are in force (0 when the windows are enabled).
int32_t WindowsDisabledZev();
