/*
 * Paints an object's drop shadow around one frame-sized 8-bit coverage mask held in g_ShadowMask.
 * ShadowMask_Alloc makes a cleared mask, and DrawMode_ShadowMask, installed as the shadow kernel,
 * accumulates each plotted pixel's coverage into it. ObjectShadow_Render then blurs the mask
 * separably with Gaussian taps, composites it through the current plot kernel in the shadow's
 * colour, and frees it. The blur and the composite split the mask into bands run by MPForkZev:
 * blur bands own disjoint rows or columns, and composite bands merge their changed rectangles
 * under a semaphore.
 */
#include "object_shadow_paint.h"

#include <cmath>
#include <cstring>

#include "document.h"
#include "engine.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "selection_mask.h"
#include "shape.h"
#include "zev_memory.h"
#include "zev_mp.h"
#include "zev_semaphore.h"

namespace {

ZevBitmap* g_ShadowMask = nullptr;

struct BlurJob {
  ZevBitmap* mask;
  ZevRect rect;
  const double* taps;
  int32_t radius;
};

struct CompositeJob {
  ZevBitmap* mask;
  ZevRect changed;  // union of the bands' plotted rectangles
  ZevSemaphore* lock;
  double color[4];
};

// The frame the shadow is painted into.
void FrameSize(const Document* doc, int32_t* w, int32_t* h) {
  const ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  *w = work ? work->width : doc->width;
  *h = work ? work->height : doc->height;
}

// One line of count bytes, step apart: blurred in place through a ring of
// the unblurred bytes of the current window. The ring holds every byte
// twice (at k and k + n), so that any window is one run of it.
void BlurLine(uint8_t* p, ptrdiff_t step, int32_t count, const double* taps, int32_t r, double tapSum,
              double* ring) {
  const int32_t n = 2 * r + 1;
  const int64_t full = int64_t(n) * 255;
  // sum is the integer total of the unblurred bytes in the current window, so an all-zero or
  // all-255 window skips the products.
  int64_t sum = 0;
  const int32_t first = r + 1 < count ? r + 1 : count;
  // Only the window of byte 0 is loaded up front, i.e. bytes 0..r, or fewer on a short line.
  for (int32_t j = 0; j < first; ++j) {
    const uint8_t b = p[j * step];
    ring[j] = ring[j + n] = b;
    sum += b;
  }
  int32_t start = n - r;  // the slot of byte i - r, i = 0
  for (int32_t i = 0; i < count; ++i, ++start) {
    if (start == n) start = 0;
    uint8_t out;
    if (sum == 0) {
      out = 0;
    } else if (sum == full) {
      out = 255;
    } else {
      // Near the ends the window is cut to the line, and the weight becomes the sum of only the
      // taps in range, which renormalises the edge pixels.
      const int32_t lo = i - r > 0 ? i - r : 0;
      const int32_t hi = i + r < count - 1 ? i + r : count - 1;
      const int32_t len = hi - lo + 1;
      const double* tap = taps + (lo - i + r);
      const double* win = ring + (start + (lo - (i - r)));
      // Four partial sums in a fixed order: the same bytes on every run.
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      int32_t k = 0;
      for (; k + 4 <= len; k += 4) {
        s0 += tap[k] * win[k];
        s1 += tap[k + 1] * win[k + 1];
        s2 += tap[k + 2] * win[k + 2];
        s3 += tap[k + 3] * win[k + 3];
      }
      for (; k < len; ++k) s0 += tap[k] * win[k];
      const double s = (s0 + s1) + (s2 + s3);
      double w = tapSum;
      if (len != n) {
        w = 0.0;
        for (k = 0; k < len; ++k) w += tap[k];
      }
      // Rounds half up: s / w = 127.5 gives 128.
      const double v = w != 0.0 ? std::trunc(s / w + 0.5) : 0.0;
      out = uint8_t(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
    }
    // The output is written in place; the ring keeps the unblurred values that later windows still
    // need.
    p[i * step] = out;
    // Bytes i - r and i + r + 1 share a slot of the ring.
    const int32_t slot = start;
    if (i >= r) sum -= int64_t(ring[slot]);
    if (i + r + 1 < count) {
      // Byte i + r + 1 is read before any output reaches it, since outputs only go up to i.
      const uint8_t b = p[ptrdiff_t(i + r + 1) * step];
      ring[slot] = ring[slot + n] = b;
      sum += b;
    }
  }
}

double TapSum(const double* taps, int32_t r) {
  double w = 0.0;
  for (int32_t k = 0; k < 2 * r + 1; ++k) w += taps[k];
  return w;
}

}  // namespace

// Pixels outside the mask, or a missing mask or colour, are ignored.
void DrawMode_ShadowMask(int x, int y, PlotColor* c) {
  ZevBitmap* mask = g_ShadowMask;
  if (!mask || !c || x < 0 || y < 0 || x >= mask->width || y >= mask->height) return;
  double v = c->coverage * g_Paint.opacity;
  const Document* doc = g_Engine.current;
  if (doc && doc->activeMask) v = v * Mask_ValueOf(doc->activeMask, x, y) / 255.0;
  uint8_t* p = ZevPixel(mask, x, y);
  const uint8_t d = *p;
  // The new coverage joins the stored one as v + d - v d, so repeated plots only build up.
  // Example: v = 0.5 over d = 128 gives 191.5, which rounds to 192.
  if (d) v = v + d / 255.0 - v * d / 255.0;
  const double b = std::trunc(0.5 + 255.0 * v);
  *p = uint8_t(b > 0.0 ? (b < 255.0 ? b : 255.0) : 0.0);  // NaN gives 0
}

void DropShadow_Install() { DrawMode_SetShadowKernel(DrawMode_ShadowMask); }

ZevBitmap* ShadowMask_Current() { return g_ShadowMask; }

// May be called with no mask; the pointer is cleared either way.
void ShadowMask_Free() {
  if (g_ShadowMask) FreeBitmapZev(g_ShadowMask);
  g_ShadowMask = nullptr;
}

int ShadowMask_Alloc() {
  ShadowMask_Free();
  const Document* doc = g_Engine.current;
  if (!doc) return 0;
  int32_t w, h;
  FrameSize(doc, &w, &h);
  if (w < 1 || h < 1) return 0;
  g_ShadowMask = AllocBitmapZev(w, h, 8);
  if (!g_ShadowMask) return 0;
  // Cleared so the kernel's merge starts from no coverage.
  FillBitmapZev(g_ShadowMask, 0);
  return 1;
}

void ShadowMask_Bounds(ZevRect* out) {
  if (!out) return;
  *out = ZevRect{0, 0, 0, 0};
  const ZevBitmap* m = g_ShadowMask;
  if (!m) return;
  // Finds the tightest rectangle holding every nonzero byte; an all-zero mask leaves the all-zero
  // rectangle. The right-hand scan cannot run off the row because byte l is nonzero.
  int32_t minX = m->width, minY = m->height, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < m->height; ++y) {
    const uint8_t* row = ZevPixel(m, 0, y);
    int32_t l = 0;
    while (l < m->width && !row[l]) ++l;
    if (l == m->width) continue;
    int32_t r = m->width - 1;
    while (!row[r]) --r;
    if (l < minX) minX = l;
    if (r > maxX) maxX = r;
    if (y < minY) minY = y;
    maxY = y;
  }
  if (maxY >= 0) out->SetRB(minX, minY, maxX, maxY);
}

double* ShadowKernel_Build(double sigma, int32_t* radius) {
  if (radius) *radius = 0;
  if (!radius || !(sigma > 0.0) || !std::isfinite(sigma)) return nullptr;
  // The radius where the Gaussian falls to 0.001 of its peak, ceil(3.717 sigma). Example: sigma 2
  // gives ceil(7.43) = 8.
  double rr = std::ceil(std::sqrt(-2.0 * sigma * sigma * std::log(0.001)));
  // A window wider than the frame reaches no further pixels: the radius is
  // bounded by the frame's larger side, so the taps stay finite in number.
  int32_t side = 1;
  if (const Document* doc = g_Engine.current) {
    int32_t w, h;
    FrameSize(doc, &w, &h);
    side = w > h ? w : h;
    if (side < 1) side = 1;
  }
  if (!(rr <= double(side))) rr = side;
  const int32_t r = int32_t(rr);
  auto* taps = static_cast<double*>(AllocMemoryZev(sizeof(double) * size_t(2 * r + 1), 0));
  if (!taps) return nullptr;
  taps[r] = 1.0;
  // The taps are symmetric and unnormalised with the centre at 1; BlurLine divides by their sum.
  for (int32_t i = 1; i <= r; ++i) taps[r - i] = taps[r + i] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
  *radius = r;
  return taps;
}

int ShadowBlur_Rows(int k, int n, void* context) {
  const auto* job = static_cast<const BlurJob*>(context);
  const ZevRect& R = job->rect;
  // Each band has its own ring of 2(2r + 1) doubles, so workers share only the read-only taps.
  auto* ring = static_cast<double*>(AllocMemoryZev(sizeof(double) * size_t(4 * job->radius + 2), 0));
  if (!ring) return 0;
  // Band k (1..n) takes rows top to bottom - 1 by integer proportion, so the bands cover the
  // rectangle exactly once. Example: height 25, n = 3 gives 0..7, 8..15 and 16..24.
  const int32_t top = R.y + int32_t(int64_t(k - 1) * R.height / n);
  const int32_t bottom = R.y + int32_t(int64_t(k) * R.height / n);
  const double tapSum = TapSum(job->taps, job->radius);
  for (int32_t y = top; y < bottom; ++y)
    BlurLine(ZevPixel(job->mask, R.x, y), job->mask->pixelStep, R.width, job->taps, job->radius, tapSum, ring);
  FreeMemoryZev(ring);
  return 1;
}

int ShadowBlur_Columns(int k, int n, void* context) {
  const auto* job = static_cast<const BlurJob*>(context);
  const ZevRect& R = job->rect;
  auto* ring = static_cast<double*>(AllocMemoryZev(sizeof(double) * size_t(4 * job->radius + 2), 0));
  if (!ring) return 0;
  const int32_t left = R.x + int32_t(int64_t(k - 1) * R.width / n);
  const int32_t right = R.x + int32_t(int64_t(k) * R.width / n);
  const double tapSum = TapSum(job->taps, job->radius);
  for (int32_t x = left; x < right; ++x)
    BlurLine(ZevPixel(job->mask, x, R.y), job->mask->rowBytes, R.height, job->taps, job->radius, tapSum, ring);
  FreeMemoryZev(ring);
  return 1;
}

int ShadowBlur_Pass(ZevBitmap* mask, const ZevRect& rect, const double* taps, int32_t radius, int horizontal) {
  if (!mask || !taps || radius < 0) return 0;
  ZevRect R = rect;
  // A rectangle that misses the mask counts as done.
  if (!R.Intersect(ZevRect{0, 0, mask->width, mask->height})) return 1;
  BlurJob job = {mask, R, taps, radius};
  // One band per ten lines, plus one.
  if (horizontal) return MPForkZev(ShadowBlur_Rows, &job, R.height / 10 + 1);
  return MPForkZev(ShadowBlur_Columns, &job, R.width / 10 + 1);
}

int ShadowComposite_Band(int k, int n, void* context) {
  auto* job = static_cast<CompositeJob*>(context);
  const ZevBitmap* m = job->mask;
  const int32_t top = int32_t(int64_t(k - 1) * m->height / n);
  const int32_t bottom = int32_t(int64_t(k) * m->height / n);
  // The plot kernel is read once per band; each nonzero mask byte is plotted with coverage byte /
  // 255.
  const DrawModeKernel kernel = PlotKernel;
  PlotColor c = {job->color[0], job->color[1], job->color[2], 0.0, g_Paint.strength};
  int32_t minX = m->width, minY = m->height, maxX = -1, maxY = -1;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* row = ZevPixel(m, 0, y);
    bool any = false;
    for (int32_t x = 0; x < m->width; ++x) {
      const uint8_t b = row[x];
      if (!b) continue;
      c.coverage = b / 255.0;
      // Strength is set again before each call, so every pixel starts from the paint strength
      // whatever the last call left in c.
      c.strength = g_Paint.strength;
      kernel(x, y, &c);
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      any = true;
    }
    if (any) {
      if (y < minY) minY = y;
      maxY = y;
    }
  }
  if (maxY >= 0) {
    ZevRect band;
    band.SetRB(minX, minY, maxX, maxY);
    // Bands merge their rectangles one at a time under the semaphore.
    WaitSemaphoreZev(job->lock);
    job->changed.Union(band);
    SignalSemaphoreZev(job->lock);
  }
  return 1;
}

int ShadowMask_Blur(double sigmaX, double sigmaY) {
  ZevBitmap* mask = g_ShadowMask;
  if (!mask) return 0;
  ZevRect R;
  ShadowMask_Bounds(&R);
  if (R.Empty()) return 1;
  const ZevRect frame = {0, 0, mask->width, mask->height};
  // The horizontal pass runs first, then the vertical pass over the rectangle already widened
  // horizontally; a non-positive sigma skips that direction.
  for (int horizontal = 1; horizontal >= 0; --horizontal) {
    const double sigma = horizontal ? sigmaX : sigmaY;
    if (!(sigma > 0.0)) continue;
    int32_t r = 0;
    double* taps = ShadowKernel_Build(sigma, &r);
    if (!taps) return 0;
    // Widened by the reach of the window on both sides (r is at most the
    // frame's larger side, so this stays in range), then clipped.
    if (horizontal) {
      // Example: x 10, width 20 and r 8 become x 2, width 37 before the clip to the frame.
      R.x -= r;
      R.width += 2 * r + 1;
    } else {
      R.y -= r;
      R.height += 2 * r + 1;
    }
    R.Intersect(frame);
    ShadowBlur_Pass(mask, R, taps, r, horizontal);
    FreeMemoryZev(taps);
  }
  return 1;
}

void ObjectShadow_Render(Shape* shape, int draw) {
  Document* doc = g_Engine.current;
  const auto* shadow = shape ? static_cast<const ObjectShadow*>(shape->objectShadow) : nullptr;
  ZevBitmap* mask = g_ShadowMask;
  // Without drawing, a mask, a shadow or a document, the mask is only freed.
  if (!draw || !mask || !shadow || !doc) {
    ShadowMask_Free();
    return;
  }
  // The sigma of each axis is half the softness times that axis's document scale.
  if (!ShadowMask_Blur(doc->xScale * shadow->softness * 0.5, doc->yScale * shadow->softness * 0.5)) {
    ShadowMask_Free();
    return;
  }

  // The paint state is saved so the RGBA paint mode and the opacity set here are undone after the
  // composite.
  PaintState saved;
  PaintState_Save(&saved);
  g_Paint.editChannel = EDIT_RGBA;
  DrawMode_Set(DRAW_PAINT);
  g_Paint.opacity = shape->opacity * shadow->opacity;

  CompositeJob job = {};
  job.mask = mask;
  job.lock = CreateSemaphoreZev(1, 1);
  for (int i = 0; i < 4; ++i) job.color[i] = shadow->color[i];
  if (job.lock) {
    MPForkZev(ShadowComposite_Band, &job, mask->height / 20 + 1);
    FreeSemaphoreZev(job.lock);
  }
  // The frame's dirty region grows by the union of the bands' plotted rectangles.
  doc->frameDirty.Union(job.changed);
  PaintState_Restore(&saved);
  ShadowMask_Free();
}
