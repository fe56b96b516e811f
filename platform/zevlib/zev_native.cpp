/*
 * Keeps the headless display's suggested depth and a count of window disables in process-wide
 * atomics, and makes native bitmaps as heap blocks of packed rows. BytesPerPixel decides which
 * depths are accepted when the depth is set, when a bitmap is made and when one is drawn.
 */
#include "zev_native.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int32_t> g_Depth{32};
std::atomic<int32_t> g_Disabled{0};
// Maps 16, 24 and 32 to 2, 3 and 4 bytes; any other depth gives 0, which callers treat as refused.
int BytesPerPixel(int32_t depth) { return depth == 16 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 0; }
}  // namespace

int32_t SuggestedDepthZev() { return g_Depth.load(); }

void SetSuggestedDepthZev(int32_t depth) {
  // A refused depth leaves the earlier suggestion in place.
  if (BytesPerPixel(depth)) g_Depth = depth;
}

ZevNativeBitmap* AllocNativeBitmapZev(int32_t width, int32_t height, int32_t depth) {
  const int bpp = BytesPerPixel(depth);
  // For example, width 3, height 2 and depth 24 give 3 bytes per pixel, rowBytes 9 and an 18-byte
  // zeroed block with no row padding.
  if (!bpp || width < 1 || height < 1 || int64_t(width) * height * bpp > (int64_t(1) << 31)) return nullptr;
  auto* bm = static_cast<ZevNativeBitmap*>(std::calloc(1, sizeof(ZevNativeBitmap)));
  if (!bm) return nullptr;
  bm->width = width;
  bm->height = height;
  bm->depth = depth;
  bm->rowBytes = width * bpp;
  bm->data = static_cast<uint8_t*>(std::calloc(size_t(bm->rowBytes) * height, 1));
  // If the pixel block cannot be had, the header is freed too, so the call leaves nothing behind.
  if (!bm->data) {
    std::free(bm);
    return nullptr;
  }
  return bm;
}

void FreeNativeBitmapZev(ZevNativeBitmap* bm) {
  if (!bm) return;
  std::free(bm->data);
  std::free(bm);
}

void DrawBitmapZev(void* context, const ZevNativeBitmap* bm, int32_t x, int32_t y) {
  auto* target = static_cast<ZevNativeBitmap*>(context);
  if (!target || !bm || target->depth != bm->depth) return;
  const int bpp = BytesPerPixel(bm->depth);
  for (int32_t r = 0; r < bm->height; ++r) {
    // Clipping is done pixel by pixel in 64-bit arithmetic, so a large x or y cannot overflow
    // while off-target pixels are skipped.
    const int64_t ty = int64_t(y) + r;
    if (ty < 0 || ty >= target->height) continue;
    for (int32_t c = 0; c < bm->width; ++c) {
      const int64_t tx = int64_t(x) + c;
      if (tx < 0 || tx >= target->width) continue;
      std::memcpy(target->data + ty * target->rowBytes + tx * bpp, bm->data + int64_t(r) * bm->rowBytes + c * bpp,
                  size_t(bpp));
    }
  }
}

void DisableWindowsZev() { ++g_Disabled; }
void EnableWindowsZev() {
  // The count never drops below zero, so extra enables are ignored.
  if (g_Disabled > 0) --g_Disabled;
}
int32_t WindowsDisabledZev() { return g_Disabled.load(); }
