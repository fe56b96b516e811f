// The util callbacks of After Effects plug-ins that read and write worlds:
// sampling, copy, fill, iterate, composite and transfer, premultiply, and
// the worlds the host makes for a plug-in.
//
// A world's fields come from the plug-in. Before a callback touches pixels
// it checks what it can: data present, width and height positive, rowbytes
// at least four bytes a pixel and within 32 bits; every rectangle is
// clipped to the worlds it addresses, and all address arithmetic runs in 64
// bits. Worlds whose memory overlaps are copied through a scratch buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ae_callbacks.h"
#include "warp_job.h"
#include "zevlib.h"

namespace {

// A checked view of a world's pixels.
struct Pixels {
  uint8_t* data = nullptr;
  int64_t width = 0, height = 0, rowBytes = 0;

  uint8_t* At(int64_t x, int64_t y) const { return data + y * rowBytes + x * 4; }
  // The first and one-past-last byte the pixels span.
  uintptr_t Begin() const { return reinterpret_cast<uintptr_t>(data); }
  uintptr_t End() const { return Begin() + uintptr_t((height - 1) * rowBytes + width * 4); }
};

bool View(const AeWorld* world, Pixels* out) {
  if (!world || !world->data || world->width <= 0 || world->height <= 0) return false;
  const int64_t w = world->width, h = world->height, rb = world->rowbytes;
  if (rb < w * 4) return false;
  out->data = static_cast<uint8_t*>(world->data);
  out->width = w;
  out->height = h;
  out->rowBytes = rb;
  return true;
}

bool Overlap(const Pixels& a, const Pixels& b) { return a.Begin() < b.End() && b.Begin() < a.End(); }

// A rectangle in 64 bits: the whole world when none is given.
struct Box {
  int64_t left = 0, top = 0, width = 0, height = 0;
};
Box BoxOf(const AeRect* r, const AeWorld* world) {
  Box b;
  if (r) {
    b.left = r->left;
    b.top = r->top;
    b.width = std::max<int64_t>(0, int64_t(r->right) - r->left);
    b.height = std::max<int64_t>(0, int64_t(r->bottom) - r->top);
  } else if (world) {
    b.width = std::max(0, world->width);
    b.height = std::max(0, world->height);
  }
  return b;
}

// Copies w x h pixels from (sx, sy) to (dx, dy), all inside their views,
// row by row; through a scratch copy when the two views share memory.
void CopyBlock(const Pixels& src, int64_t sx, int64_t sy, const Pixels& dst, int64_t dx, int64_t dy, int64_t w,
               int64_t h) {
  if (w <= 0 || h <= 0) return;
  const size_t rowBytes = size_t(w) * 4;
  if (Overlap(src, dst)) {
    std::vector<uint8_t> scratch;
    try {
      scratch.resize(rowBytes * size_t(h));
    } catch (const std::bad_alloc&) {
      return;
    }
    for (int64_t y = 0; y < h; ++y) std::memcpy(&scratch[size_t(y) * rowBytes], src.At(sx, sy + y), rowBytes);
    for (int64_t y = 0; y < h; ++y) std::memcpy(dst.At(dx, dy + y), &scratch[size_t(y) * rowBytes], rowBytes);
    return;
  }
  for (int64_t y = 0; y < h; ++y) std::memcpy(dst.At(dx, dy + y), src.At(sx, sy + y), rowBytes);
}

// The part of a w x h block at (sx, sy) in src and (dx, dy) in dst that
// lies inside both: moves the corners and shrinks the size.
void ClipPair(const Pixels& src, int64_t* sx, int64_t* sy, const Pixels& dst, int64_t* dx, int64_t* dy, int64_t* w,
              int64_t* h) {
  const int64_t skipX = std::max<int64_t>({0, -*sx, -*dx});
  const int64_t skipY = std::max<int64_t>({0, -*sy, -*dy});
  *sx += skipX;
  *dx += skipX;
  *sy += skipY;
  *dy += skipY;
  *w = std::min({*w - skipX, src.width - *sx, dst.width - *dx});
  *h = std::min({*h - skipY, src.height - *sy, dst.height - *dy});
}

// A bitmap header over a world's pixels (no copy).
ZevBitmap BitmapOver(const Pixels& p) {
  ZevBitmap b{};
  b.width = int32_t(p.width);
  b.height = int32_t(p.height);
  b.depth = 32;
  b.rowBytes = int32_t(p.rowBytes);
  b.pixelStep = 4;
  b.data = p.data;
  b.firstOffset = 0;
  b.byteSize = 0;
  return b;
}

// The whole source drawn onto the whole destination through the bitmap
// warp; a source sharing memory with the destination is copied first.
void ScaleWorld(const Pixels& src, const Pixels& dst) {
  ZevBitmap from = BitmapOver(src);
  ZevBitmap to = BitmapOver(dst);
  if (!Overlap(src, dst)) {
    Warp_WholeBitmap(&from, &to);
    return;
  }
  ZevBitmap* copy = AllocBitmapZev(from.width, from.height, 32);
  if (!copy) return;
  CopyBitmapZev(&from, nullptr, copy, 0, 0);
  Warp_WholeBitmap(copy, &to);
  FreeBitmapZev(copy);
}

// The pixel data new_world made and dispose_world has not freed: only
// those are freed.
std::mutex g_WorldLock;
std::unordered_set<void*> g_HostWorlds;

// Sizes new_world makes: rows within 32 bits and the pixels below 2^31
// bytes, as the host's own bitmaps.
constexpr int64_t kMaxWorldBytes = int64_t(1) << 31;

AeErr Iterate(AeWorld* src, const AeRect* area, void* refcon, AeIteratePixelFunc fn, AeWorld* dst) {
  Pixels out;
  if (!fn || !View(dst, &out)) return 0;
  Pixels in;
  const bool haveSource = src && src->data;
  if (haveSource && !View(src, &in)) return AE_ERR_BAD_CALLBACK_PARAM;
  Box b = BoxOf(area, dst);
  int64_t left = std::max<int64_t>(0, b.left), top = std::max<int64_t>(0, b.top);
  int64_t right = std::min(b.left + b.width, out.width), bottom = std::min(b.top + b.height, out.height);
  if (haveSource) {
    right = std::min(right, in.width);
    bottom = std::min(bottom, in.height);
  }
  for (int64_t y = top; y < bottom; ++y) {
    for (int64_t x = left; x < right; ++x) {
      AePixel* s = haveSource ? reinterpret_cast<AePixel*>(in.At(x, y)) : nullptr;
      fn(refcon, int32_t(x), int32_t(y), s, reinterpret_cast<AePixel*>(out.At(x, y)));
    }
  }
  return 0;
}

// Copies what both worlds hold from their top-left corners.
void CopyOverlap(const AeWorld* source, AeWorld* destination) {
  Pixels s, d;
  if (!View(source, &s) || !View(destination, &d)) return;
  CopyBlock(s, 0, 0, d, 0, 0, std::min(s.width, d.width), std::min(s.height, d.height));
}

void LogRect(const AeRect* r) {
  if (r)
    HdcMessageRun("%d %d %d %d", r->left, r->top, r->right, r->bottom);
  else
    HdcMessageRun("%d %d %d %d", 0, 0, 0, 0);
}

}  // namespace

AeErr AeHost_subpixel_sample(AeEffectRef, AeFixed x, AeFixed y, const AeSampPB* params, AePixel* dst) {
  if (!dst) return AE_ERR_BAD_CALLBACK_PARAM;
  std::memset(dst, 0, sizeof *dst);
  Pixels p;
  if (!params || !View(params->src, &p)) return 0;
  if (x < 0 || y < 0) return 0;
  const int64_t px = x >> 16, py = y >> 16;
  if (px >= p.width || py >= p.height) return 0;
  std::memcpy(dst, p.At(px, py), sizeof *dst);
  return 0;
}

AeErr AeHost_area_sample(AeEffectRef ref, AeFixed x, AeFixed y, const AeSampPB* params, AePixel* dst) {
  return AeHost_subpixel_sample(ref, x, y, params, dst);
}

AeErr AeHost_copy(AeEffectRef, AeWorld* src, AeWorld* dst, const AeRect* srcRect, const AeRect* dstRect) {
  Pixels s, d;
  if (!View(src, &s) || !View(dst, &d)) return 0;
  Box a = BoxOf(srcRect, src), b = BoxOf(dstRect, dst);
  if (a.width == b.width && a.height == b.height) {
    int64_t w = a.width, h = a.height;
    ClipPair(s, &a.left, &a.top, d, &b.left, &b.top, &w, &h);
    CopyBlock(s, a.left, a.top, d, b.left, b.top, w, h);
    return 0;
  }
  const bool atOrigin = a.left == 0 && a.top == 0 && b.left == 0 && b.top == 0;
  if (atOrigin && (a.width || a.height || b.width || b.height)) ScaleWorld(s, d);
  return 0;
}

AeErr AeHost_fill(AeEffectRef, const AePixel* color, const AeRect* rect, AeWorld* world) {
  HdcMessageRun("fill");
  const Box b = BoxOf(rect, world);
  HdcMessageRun("%d %d %d %d", int32_t(b.left), int32_t(b.top), int32_t(b.width), int32_t(b.height));
  Pixels p;
  if (!View(world, &p)) return 0;
  uint8_t pixel[4] = {};
  if (color) std::memcpy(pixel, color, sizeof pixel);
  const int64_t left = std::max<int64_t>(0, b.left), top = std::max<int64_t>(0, b.top);
  const int64_t right = std::min(b.left + b.width, p.width), bottom = std::min(b.top + b.height, p.height);
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* row = p.At(0, y);
    for (int64_t x = left; x < right; ++x) std::memcpy(row + x * 4, pixel, sizeof pixel);
  }
  return 0;
}

AeErr AeHost_iterate(AeEffectRef, int32_t, int32_t, AeWorld* src, const AeRect* area, void* refcon,
                     AeIteratePixelFunc fn, AeWorld* dst) {
  return Iterate(src, area, refcon, fn, dst);
}

AeErr AeHost_iterate_origin(AeEffectRef, int32_t, int32_t, AeWorld* src, const AeRect* area, const AePoint*,
                            void* refcon, AeIteratePixelFunc fn, AeWorld* dst) {
  return Iterate(src, area, refcon, fn, dst);
}

AeErr AeHost_composite_rect(AeEffectRef, const AeRect* srcRect, int32_t, AeWorld* source, int32_t destX,
                            int32_t destY, int32_t, int32_t, AeWorld* destination) {
  HdcMessageRun("composite_rect %d %d", destX, destY);
  LogRect(srcRect);
  CopyOverlap(source, destination);
  return 0;
}

AeErr AeHost_transfer_rect(AeEffectRef, int32_t, int32_t mFlags, int32_t, const AeRect* srcRect,
                           const AeWorld* source, const AeCompositeMode* mode, const AeMaskWorld*, int32_t destX,
                           int32_t destY, AeWorld* destination) {
  HdcMessageRun("transfer_rect %.8x %d %d %d %.8x", mode ? unsigned(mode->xfer) : 0u, mode ? int(mode->opacity) : 0,
                destX, destY, unsigned(mFlags));
  LogRect(srcRect);
  CopyOverlap(source, destination);
  return 0;
}

AeErr AeHost_premultiply(AeEffectRef, int32_t forward, AeWorld*) {
  HdcMessageRun("premultiply");
  HdcMessageRun("premultiply %d", forward);
  return 0;
}

AeErr AeHost_new_world(AeEffectRef, int32_t width, int32_t height, int32_t flags, AeWorld* world) {
  HdcMessageRun("new_world");
  if (!world) return AE_ERR_BAD_CALLBACK_PARAM;
  std::memset(world, 0, sizeof *world);
  const int64_t rowBytes = int64_t(width) * 4;
  if (width < 0 || height < 0 || rowBytes >= kMaxWorldBytes || (rowBytes && height >= kMaxWorldBytes / rowBytes))
    return AE_ERR_OUT_OF_MEMORY;
  world->rowbytes = width * 4;
  world->width = width;
  world->height = height;
  world->extent_hint = {0, 0, int16_t(height), int16_t(width)};
  void* data = AllocMemoryZev(size_t(width) * size_t(height) * 4, flags ? uint32_t(MEMF_CLEAR) : 0u);
  world->data = data;
  if (!data) return 0;
  std::lock_guard<std::mutex> hold(g_WorldLock);
  g_HostWorlds.insert(data);
  return 0;
}

AeErr AeHost_dispose_world(AeEffectRef, AeWorld* world) {
  HdcMessageRun("dispose_world");
  if (!world || !world->data) return 0;
  {
    std::lock_guard<std::mutex> hold(g_WorldLock);
    if (!g_HostWorlds.erase(world->data)) return AE_ERR_BAD_CALLBACK_PARAM;
  }
  FreeMemoryZev(world->data);
  world->data = nullptr;
  return 0;
}
