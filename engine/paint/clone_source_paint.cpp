#include "clone_source_paint.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "clone_spans.h"
#include "color_rows.h"
#include "document.h"
#include "edit_channel.h"
#include "engine.h"
#include "paint_state.h"
#include "pixel_writers.h"
#include "pixel_spans.h"
#include "render_driver.h"
#include "selection_mask.h"
#include "zev_bitmap.h"
#include "zev_clip.h"

namespace {

constexpr double kSameTime = 0.0001;  // squared time difference of "the same frame"

struct CloneCache {
  ZevBitmap* bitmap;
  Document* document;  // key: source and time; null = no frame held
  double time;
  // Grows whenever the bitmap's pixels may have changed (as each fetch and
  // refresh begins and ends, a freeing): the unit rows the threads keep
  // hold for one generation.
  uint64_t generation;
};
CloneCache g_Cache = {};

// What the plot functions read; set on the calling thread by fetches and
// anchors, never while a band runs.
struct ClonePlotState {
  CloneSourceRecord* record;
  double sx, sy;  // the current document's scale factors
};
ClonePlotState g_Plot = {};

Listener* g_Listener = nullptr;
bool g_Refreshing = false;

// Byte / 255, the same doubles as the division.
const struct UnitTable {
  double v[256];
  UnitTable() {
    for (int i = 0; i < 256; ++i) v[i] = i / 255.0;
  }
  double operator[](int i) const { return v[i]; }
} kUnit;

bool SameTime(double a, double b) { return (a - b) * (a - b) < kSameTime; }

// Advances the cache's generation as a fetch or refresh ends, whichever way
// it returns (and whatever a render it starts fetched meanwhile).
struct GenerationOnReturn {
  ~GenerationOnReturn() { ++g_Cache.generation; }
};

// Truncation toward zero of a time or offset; huge values and NaN clamped.
int64_t TruncClamped(double v) {
  if (!(v == v)) return 0;
  if (v >= 4e18) return int64_t(4e18);
  if (v <= -4e18) return -int64_t(4e18);
  return int64_t(v);
}

void ClearKey() {
  g_Cache.document = nullptr;
  g_Cache.time = 0.0;
}

void CopyInto(const ZevBitmap* from) {
  ZevBitmap* cache = g_Cache.bitmap;
  if (from->width == cache->width && from->height == cache->height)
    CopyBitmapZev(from, nullptr, cache, 0, 0);
  else
    ScaleBitmapZev(from, cache);
}

FrameBuffer* LoadedAt(Document* doc, double t) {
  for (Node* n = doc->frameCache.head; n && n->succ; n = n->succ) {
    auto* fb = reinterpret_cast<FrameBuffer*>(n);
    if (SameTime(fb->loadedTime, t)) return fb;
  }
  return nullptr;
}

void CopyFootage(Document* source, FrameBuffer* fb) {
  if (fb && fb->footage)
    CopyInto(fb->footage);
  else
    FillBitmapZev(g_Cache.bitmap, source->packedBackground);
}

bool OutsideFootage(Document* source, double t) {
  return t < double(FootageStart(source)) || t > double(FootageEnd(source));
}

// The clip frame number of time t; *outside tells that it lies beyond the
// clip (the cache is then filled with the background first).
int64_t FrameNumber(Document* source, double t, bool* outside) {
  ZevClip* clip = source->clip;
  int64_t n = TruncClamped(t - double(FootageOffset(source)));
  const int32_t count = clip ? clip->frameCount : 0;
  if (count == 1 && n > 0) n = 0;
  *outside = n < 0 || n >= count;
  return n;
}

void ReadClipFrame(Document* source, int64_t n) {
  ZevClip* clip = source->clip;
  if (!clip) return;
  const bool keepOpen = (source->flags & DOC_INPUT_OPEN) != 0;
  if (!keepOpen && !BeginClipIOZev(clip)) return;
  GetFrameZev(clip, g_Cache.bitmap, ZevClipTime{double(n), clip->frameRate}, ZevClipTime{1.0, clip->frameRate});
  if (!keepOpen) EndClipIOZev(clip);
}

// Steps shared by the fetch and the refresh: current record, time, listener
// and cache size. False when nothing more is to be done; *t is the source time.
bool Prepare(CloneSourceRecord* r, double* t) {
  ++g_Cache.generation;
  // The plot functions are installed here, on the calling thread, before
  // any band runs.
  DrawMode_SetColorSourcePlot(COLOR_RUB_THROUGH, ClonePlot_RubThrough);
  DrawMode_SetColorSourcePlot(COLOR_CLONE, ClonePlot_Clone);
  DrawMode_SetColorSourcePlot(COLOR_CLONE_ALIGNED, ClonePlot_CloneAligned);
  DrawMode_SetColorSourceRow(COLOR_RUB_THROUGH, ClonePlot_RubThroughRow);
  DrawMode_SetColorSourceRow(COLOR_CLONE, ClonePlot_CloneRow);
  DrawMode_SetColorSourceRow(COLOR_CLONE_ALIGNED, ClonePlot_CloneAlignedRow);
  DrawMode_SetColorSourceSpan(COLOR_RUB_THROUGH, ClonePlot_RubThroughSpan);
  DrawMode_SetColorSourceSpan(COLOR_CLONE, ClonePlot_CloneSpan);
  DrawMode_SetColorSourceSpan(COLOR_CLONE_ALIGNED, ClonePlot_CloneAlignedSpan);
  if (g_Paint.colorSource >= COLOR_RUB_THROUGH && g_Paint.colorSource <= COLOR_CLONE_ALIGNED)
    DrawMode_RebuildPipeline();
  g_Plot.record = r;
  Document* doc = g_Engine.current;
  g_Plot.sx = doc ? doc->xScale : 1.0;
  g_Plot.sy = doc ? doc->yScale : 1.0;
  if (!r) return false;
  if (g_Paint.colorSource == COLOR_CLONE) r->flags &= ~int32_t(CLONE_ANCHOR_SET);
  if (!doc || !r->source) return false;
  if ((r->flags & CLONE_RELATIVE_TIME) && !(r->flags & CLONE_ANCHOR_TIME_SET)) return false;
  *t = (r->flags & CLONE_RELATIVE_TIME) ? r->sourceTime + doc->time - r->anchorTime : r->sourceTime;
  if (!g_Listener) g_Listener = Notify_AddListener(CloneSource_OnChange, nullptr, -10);

  Document* source = r->source;
  double w = source->width, h = source->height;
  if (source != doc) {
    w = std::trunc(w * doc->xScale);
    h = std::trunc(h * doc->yScale);
  }
  const int width = w >= 1 && w < 65536 ? int(w) : 0, height = h >= 1 && h < 65536 ? int(h) : 0;
  ZevBitmap* cache = g_Cache.bitmap;
  if (cache && (cache->width != width || cache->height != height)) {
    FreeBitmapZev(cache);
    g_Cache.bitmap = nullptr;
    ClearKey();
  }
  if (!g_Cache.bitmap) {
    if (width < 1 || height < 1) return false;
    g_Cache.bitmap = AllocBitmapZev(width, height, 32);
    ClearKey();
    if (!g_Cache.bitmap) return false;
  }
  return true;
}

inline void ReadCachePixel(const ZevBitmap* bm, int x, int y, double out[4]) {
  if (x < 0 || y < 0 || x >= bm->width || y >= bm->height) {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    return;
  }
  const uint8_t* p = ZevPixel(bm, x, y);
  out[0] = p[1] / 255.0;
  out[1] = p[2] / 255.0;
  out[2] = p[3] / 255.0;
  out[3] = p[0] / 255.0;
}

inline void PlotSample(int x, int y, PlotColor* c, double sxPos, double syPos) {
  double s[4];
  CloneSource_Sample(sxPos, syPos, s);
  c->red = s[0];
  c->green = s[1];
  c->blue = s[2];
  c->coverage = s[3] * c->coverage;
  c->strength = g_Paint.strength;
  PlotKernel(x, y, c);
}

}  // namespace

void CloneSource_Fetch(CloneSourceRecord* r) {
  GenerationOnReturn advance;
  double t = 0;
  if (!Prepare(r, &t)) return;
  Document* doc = g_Engine.current;
  Document* source = r->source;
  if (source == doc && SameTime(t, doc->time)) {
    FrameBuffer* fb = doc->frameBuffer;
    const ZevBitmap* from = fb ? (fb->layer ? fb->layer : fb->work) : nullptr;
    if (from && from->depth == 32) CopyInto(from);
    g_Cache.document = source;
    g_Cache.time = t;
    return;
  }
  if (g_Cache.document == source && TruncClamped(t) == TruncClamped(g_Cache.time)) return;
  g_Cache.document = source;
  g_Cache.time = t;
  if (FrameBuffer* fb = LoadedAt(source, t)) {
    CopyFootage(source, fb);
    return;
  }
  if (OutsideFootage(source, t)) {
    FillBitmapZev(g_Cache.bitmap, 0);
    return;
  }
  bool outside = false;
  const int64_t n = FrameNumber(source, t, &outside);
  if (outside) FillBitmapZev(g_Cache.bitmap, source->packedBackground);
  ReadClipFrame(source, n);
}

void CloneSource_Refresh(CloneSourceRecord* r) {
  // Rendering another document's frame dispatches changes of its own.
  if (g_Refreshing) return;
  GenerationOnReturn advance;
  double t = 0;
  if (!Prepare(r, &t)) return;
  g_Refreshing = true;
  Document* doc = g_Engine.current;
  Document* source = r->source;
  if (source != doc || !SameTime(t, doc->time)) {
    FrameBuffer* fb = LoadedAt(source, t);
    if (!fb) fb = source->frameBuffer;
    if (OutsideFootage(source, t)) {
      FillBitmapZev(g_Cache.bitmap, 0);
      g_Refreshing = false;
      return;
    }
    bool outside = false;
    const int64_t n = FrameNumber(source, t, &outside);
    if (outside) FillBitmapZev(g_Cache.bitmap, source->packedBackground);
    if (!fb || !SameTime(fb->loadedTime, t)) {
      if (source == doc) {
        ReadClipFrame(source, n);
        g_Cache.document = source;
        g_Cache.time = t;
        g_Refreshing = false;
        return;
      }
      // The other document renders its frame at t, loading its footage.
      Document* previous = g_Engine.current;
      Document_MakeCurrent(source);
      source->time = t;
      Document_OnChange(CHANGE_FULL_FRAME, nullptr);
      Document_MakeCurrent(previous);
      fb = LoadedAt(source, t);
      if (!fb) fb = source->frameBuffer;
    }
    CopyFootage(source, fb);
  } else if (FrameBuffer* fb = doc->frameBuffer; fb && fb->work && fb->work->depth == 32) {
    CopyInto(fb->work);
  }
  g_Cache.document = source;
  g_Cache.time = t;
  g_Refreshing = false;
}

void CloneSource_OnChange(ChangeFlags flags, void*) {
  CloneSourceRecord* settings = CloneSource_Current();
  if ((flags & CHANGE_FULL_FRAME) && g_Paint.colorSource > COLOR_GRADIENT) CloneSource_Refresh(settings);
  if (flags & CHANGE_DOCUMENT_CLOSED) settings->flags &= ~int32_t(CLONE_ANCHOR_TIME_SET);
}

void CloneSource_Anchor(double x, double y) {
  CloneSourceRecord* r = g_Plot.record;
  if (g_Paint.colorSource <= COLOR_GRADIENT || !r) return;
  if (!(r->flags & CLONE_ANCHOR_SET)) {
    r->anchorX = x;
    r->anchorY = y;
    r->flags |= CLONE_ANCHOR_SET;
  }
  if (!(r->flags & CLONE_ANCHOR_TIME_SET)) {
    Document* doc = g_Engine.current;
    r->anchorTime = doc ? doc->time : 0.0;
    r->flags |= CLONE_ANCHOR_TIME_SET;
    // A Clone fetch lets the next dab anchor again; this fetch belongs to
    // the dab that has just anchored, so the anchor stays at that dab (else
    // a stroke's first render would anchor at its second dab, its later
    // renders at the first).
    const int32_t anchored = r->flags & CLONE_ANCHOR_SET;
    CloneSource_Fetch(r);
    r->flags |= anchored;
  }
}

void CloneSource_Sample(double x, double y, double out[4]) {
  const ZevBitmap* bm = g_Cache.bitmap;
  if (!bm) {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    return;
  }
  // Far outside any cache (and not a number): nothing.
  if (!(std::fabs(x) < 1073741824.0) || !(std::fabs(y) < 1073741824.0)) {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    return;
  }
  const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  const bool corner = fx < 0.001 && fy < 0.001;
  if (ix >= 0 && iy >= 0 && ix + 1 < bm->width && iy + 1 < bm->height) {
    // Inside: the four pixels read straight from the rows.
    const uint8_t* p00 = ZevPixel(bm, ix, iy);
    if (corner) {
      out[0] = kUnit[p00[1]], out[1] = kUnit[p00[2]], out[2] = kUnit[p00[3]], out[3] = kUnit[p00[0]];
      return;
    }
    const uint8_t* p10 = p00 + bm->pixelStep;
    const uint8_t* p01 = p00 + bm->rowBytes;
    const uint8_t* p11 = p01 + bm->pixelStep;
    const double w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = 1.0 - w11 - w10 - w01;
    const double a00 = w00 * (kUnit[p00[0]]), a10 = w10 * (kUnit[p10[0]]), a01 = w01 * (kUnit[p01[0]]),
                 a11 = w11 * (kUnit[p11[0]]);
    const double A = a00 + a10 + a01 + a11;
    if (A == 0.0) {
      out[0] = out[1] = out[2] = out[3] = 0.0;
      return;
    }
    for (int i = 0; i < 3; ++i)
      out[i] = (a00 * (kUnit[p00[i + 1]]) + a10 * (kUnit[p10[i + 1]]) + a01 * (kUnit[p01[i + 1]]) +
                a11 * (kUnit[p11[i + 1]])) /
               A;
    out[3] = A;
    return;
  }
  double p00[4], p10[4];
  ReadCachePixel(bm, ix, iy, p00);
  ReadCachePixel(bm, ix + 1, iy, p10);
  if (corner) {
    for (int i = 0; i < 4; ++i) out[i] = p00[i];
    return;
  }
  double p11[4], p01[4];
  ReadCachePixel(bm, ix + 1, iy + 1, p11);
  ReadCachePixel(bm, ix, iy + 1, p01);
  const double w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = 1.0 - w11 - w10 - w01;
  const double a00 = w00 * p00[3], a10 = w10 * p10[3], a01 = w01 * p01[3], a11 = w11 * p11[3];
  const double A = a00 + a10 + a01 + a11;
  if (A == 0.0) {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = (a00 * p00[i] + a10 * p10[i] + a01 * p01[i] + a11 * p11[i]) / A;
  out[3] = A;
}

void ClonePlot_RubThrough(int x, int y, PlotColor* c) {
  const ZevBitmap* bm = g_Cache.bitmap;
  double r = 0, g = 0, b = 0, a = 0;
  if (bm && x >= 0 && y >= 0 && x < bm->width && y < bm->height) ReadPixel(bm, x, y, &r, &g, &b, &a);
  c->red = r;
  c->green = g;
  c->blue = b;
  c->coverage = a * c->coverage;
  c->strength = g_Paint.strength;
  PlotKernel(x, y, c);
}

void ClonePlot_Clone(int x, int y, PlotColor* c) {
  const CloneSourceRecord* r = g_Plot.record;
  if (!r) return;
  PlotSample(x, y, c, x - r->anchorX + r->sourceX * g_Plot.sx, y - r->anchorY + r->sourceY * g_Plot.sy);
}

void ClonePlot_CloneAligned(int x, int y, PlotColor* c) {
  const CloneSourceRecord* r = g_Plot.record;
  if (!r) return;
  PlotSample(x, y, c, x - g_Plot.sx * r->anchorX + r->sourceX * g_Plot.sx,
             y - g_Plot.sy * r->anchorY + r->sourceY * g_Plot.sy);
}

namespace {

// Cache pixels x .. x + count - 1 of row y as layer pixels, 0 outside the
// cache.
void CacheRow(int x, int y, int count, uint8_t* bytes) {
  const ZevBitmap* bm = g_Cache.bitmap;
  int64_t first = 0, end = 0;
  if (bm && y >= 0 && y < bm->height) {
    first = x < 0 ? 0 : x;
    end = int64_t(x) + count < bm->width ? int64_t(x) + count : bm->width;
  }
  if (first >= end) {
    std::memset(bytes, 0, 4 * size_t(count));
    return;
  }
  // Zero only the pixels outside the cache.
  std::memset(bytes, 0, 4 * size_t(first - x));
  std::memset(bytes + 4 * (end - x), 0, 4 * size_t(int64_t(x) + count - end));
  const uint8_t* p = ZevPixel(bm, int(first), y);
  uint8_t* d = bytes + 4 * (first - x);
  if (bm->pixelStep == 4) {
    std::memcpy(d, p, 4 * size_t(end - first));
    return;
  }
  for (int64_t i = first; i < end; ++i, p += bm->pixelStep, d += 4) std::memcpy(d, p, 4);
}

// The sampled colours of count pixels at positions (x + i - ox) + dx, y' as
// the plot functions compute them: layer pixels where every position falls on
// a whole pixel (the sampler's corner reading), else doubles.
int SampleRow(int x, int count, double ox, double dx, double py, uint8_t* bytes, double* doubles) {
  const ZevBitmap* bm = g_Cache.bitmap;
  double px[COLOR_ROW_MAX];
  for (int i = 0; i < count; ++i) px[i] = double(x + i) - ox + dx;
  bool corners = bm && std::fabs(py) < 1073741824.0;
  int32_t iy = 0;
  if (corners) {
    iy = int32_t(std::floor(py));
    corners = py - iy < 0.001;
  }
  for (int i = 0; corners && i < count; ++i)
    corners = std::fabs(px[i]) < 1073741824.0 && px[i] - std::floor(px[i]) < 0.001;
  if (corners) {
    // Each pixel reads the cache pixel it falls on (0 outside).
    const int32_t ix0 = int32_t(std::floor(px[0]));
    bool contiguous = true;
    for (int i = 1; contiguous && i < count; ++i) contiguous = int32_t(std::floor(px[i])) == ix0 + i;
    if (contiguous) {
      CacheRow(ix0, iy, count, bytes);
      return COLOR_ROW_BYTES;
    }
  }
  // The positions never fall along the row (each rounds a growing exact
  // value), so the first and the last bound them all.
  const double firstX = double(x) - ox + dx, lastX = double(x + count - 1) - ox + dx;
  const bool inRange = bm && std::fabs(py) < 1073741824.0 && std::fabs(firstX) < 1073741824.0 &&
                       std::fabs(lastX) < 1073741824.0;
  // Each thread's unit rows, made at its first sub-pixel row (without them,
  // when memory runs out, each pixel is sampled alone).
  thread_local std::unique_ptr<CloneUnitRows> kept;
  if (inRange && !kept) kept.reset(new (std::nothrow) CloneUnitRows());
  if (inRange && kept) {
    ColorRows_Current().cloneSamples(bm, g_Cache.generation, kept.get(), px, py, count, doubles);
    return COLOR_ROW_DOUBLES;
  }
  for (int i = 0; i < count; ++i) CloneSource_Sample(px[i], py, doubles + 4 * i);
  return COLOR_ROW_DOUBLES;
}

// The float factors of the sampler's weights w_k for fractions fx, fy
// (upper row h0 v0, h1 v0, lower h0 v1, h1 v1): false unless each product
// lies within 3 units of 2^-24 of w_k, and w_k is 0 or from 2^-40 on (the
// lanes' sums then hold to their bounds).
bool WeightFactors(double fx, double fy, double w00, double w10, double w01, double w11, CloneSpanRow* r) {
  // Checked from registers, then stored.
  const float h0 = float(1.0 - fx), h1 = float(fx), v0 = float(1.0 - fy), v1 = float(fy);
  const double want[4] = {w00, w10, w01, w11};
  const double have[4] = {double(h0) * v0, double(h1) * v0, double(h0) * v1, double(h1) * v1};
  for (int k = 0; k < 4; ++k)
    if (!(want[k] == 0.0 ? have[k] == 0.0 : want[k] >= 0x1p-40 && std::fabs(have[k] - want[k]) <= 0x3p-24 * want[k]))
      return false;
  r->h0 = h0;
  r->h1 = h1;
  r->v0 = v0;
  r->v1 = v1;
  return true;
}

// Whether the positions (x + i - ox) + dx of n pixels from x, the first
// with floor `first` and fraction fx, all have floor first + i and fraction
// fx. Offsets in whole 2^-20ths below 2^30 make every operation exact.
bool SameFractions(int x, int n, double ox, double dx, double first, double fx) {
  const double unit = 1048576.0;
  // (Below 2^50 in size, whole when a 64-bit integer holds them.)
  if (std::fabs(ox) < 1073741824.0 && std::fabs(dx) < 1073741824.0 &&
      double(int64_t(ox * unit)) == ox * unit && double(int64_t(dx * unit)) == dx * unit)
    return true;
  // Else each position's floor and fraction as the sampler takes them
  // (positions below 2^30 in size: truncation, less one above).
  for (int i = 1; i < n; ++i) {
    const double p = double(x + i) - ox + dx;
    const int32_t whole = int32_t(p) - (double(int32_t(p)) > p);
    if (whole != int32_t(first) + i || p - double(whole) != fx) return false;
  }
  return true;
}

// Paint over RGBA: the runs of the row's left pixels (and those of which
// only the alpha is left) that hold three or more, in doubles; their bits
// are cleared.
__attribute__((noinline)) void PaintRuns(const CloneSpanRow& r, bool masked) {
  const ClonePaintRun run = CloneSpans_FindPaintRun(masked);
  if (!run.fn) return;
  const uint32_t all = (1u << run.lanes) - 1;
  for (int k = 0; k < (r.count + 31) / 32; ++k)
    for (uint32_t bits = r.left[k] | r.alphaLeft[k]; bits;) {
      const int at = __builtin_ctz(bits) / run.lanes * run.lanes;
      const uint32_t lanes = all << at;
      bits &= ~lanes;
      if (__builtin_popcount((r.left[k] | r.alphaLeft[k]) & lanes) < 3 || 32 * k + at + run.lanes > r.count) continue;
      run.fn(r, 32 * k + at, int((r.left[k] & lanes) >> at), int((r.alphaLeft[k] & lanes) >> at));
      r.left[k] &= ~lanes;
      r.alphaLeft[k] &= ~lanes;
    }
}

// The span's pixels at positions (x + i - ox) + dx, py in one pass
// (clone_spans.h) where their floors run on by one and they share one
// fraction, not the sampler's corner reading; the pixels the lanes leave
// go through the plot function.
bool CloneSpan(const SpanArgs& a, int mode, int set, double factor, double ox, double dx, double py) {
  const ZevBitmap* bm = g_Cache.bitmap;
  const PixelTarget& t = *a.target;
  const int n = a.count;
  const double s = factor * t.opacity;
  const int m = mode == DRAW_PAINT ? 0 : mode == DRAW_MULTIPLY ? 1 : mode == DRAW_SCREEN ? 2 : -1;
  if (m < 0 || (set != EDITSET_RGBA && set != EDITSET_RGB) || !bm || bm->pixelStep != 4 ||
      t.before->pixelStep != 4 || t.work->pixelStep != 4 || n < 1 || n > COLOR_ROW_MAX ||
      !(s >= 0x1p-30 && s <= 1.0) || !(std::fabs(py) < 1073741824.0))
    return false;
  const SelectionMask* mask = t.mask;
  const CloneSpanFn fn = CloneSpans_Find(m, set == EDITSET_RGBA ? 0 : 1, mask != nullptr);
  if (!fn) return false;
  const uint8_t* maskRow = nullptr;
  if (mask) {
    const ZevBitmap* mb = mask->bitmap;
    if (!mb || mb->pixelStep != 1 || a.y >= mask->height || a.y >= mb->height || a.x + n > mask->width ||
        a.x + n > mb->width)
      return false;
    maskRow = ZevPixel(mb, a.x, a.y);
  }
  const double x0 = double(a.x) - ox + dx, xn = double(a.x + n - 1) - ox + dx;
  if (!(std::fabs(x0) < 1073741824.0) || !(std::fabs(xn) < 1073741824.0)) return false;
  const double first = std::floor(x0), fx = x0 - first;
  const int32_t iy = int32_t(std::floor(py));
  const double fy = py - iy;
  if (fx < 0.001 && fy < 0.001) return false;
  if (!SameFractions(a.x, n, ox, dx, first, fx)) return false;
  // The sampler's weights, as products of float factors.
  const double w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = 1.0 - w11 - w10 - w01;
  CloneSpanRow r;
  if (!WeightFactors(fx, fy, w00, w10, w01, w11, &r)) return false;
  uint32_t left[COLOR_ROW_MAX / 32], alphaLeft[COLOR_ROW_MAX / 32], copies[2][CLONE_SPAN_WORDS];
  // The cache row itself where it holds all the words read, else a copy
  // (each kept in a register: the caller's struct is stored field by field).
  const auto cacheRow = [&](int k) -> const uint32_t* {
    const int32_t row = iy + k, col = int32_t(first);
    if (row >= 0 && row < bm->height && col >= 0 && int64_t(col) + CLONE_SPAN_WORDS <= bm->width)
      return reinterpret_cast<const uint32_t*>(ZevPixel(bm, col, row));
    CacheRow(col, row, CLONE_SPAN_WORDS, reinterpret_cast<uint8_t*>(copies[k]));
    return copies[k];
  };
  const uint32_t* const rows[2] = {cacheRow(0), cacheRow(1)};
  r.upper = rows[0];
  r.lower = rows[1];
  r.before = PixelAt(t.before, a.x, a.y);
  r.work = ZevPixel(t.work, a.x, a.y);
  r.mask = maskRow;
  r.count = n;
  r.s = float(s);
  r.sPerByte = float(s / 255.0);
  r.perWeight = float(s / (mask ? 65025.0 : 255.0));
  r.left = left;
  r.alphaLeft = alphaLeft;
  r.w00 = w00, r.w10 = w10, r.w01 = w01, r.w11 = w11;
  r.factor = factor;
  r.opacity = t.opacity;
  r.wholeWeight = w00 + w10 + w01 + w11 == 1.0 && s == 1.0;
  // Opaque sources at whole weight go straight to the double lanes (the
  // first words tell most rows of other sources at once).
  if (r.wholeWeight && m == 0 && set == EDITSET_RGBA && !mask && (rows[0][0] & rows[1][0] & 255) == 255) {
    const ClonePaintRun run = CloneSpans_FindPaintRun(false);
    if (run.opaqueRow && run.opaqueRow(r)) return true;
  }
  const bool neighboursLeft = fn(r) != 0;
  // The pixels left through the plot function, each with the sampler's
  // colour: its operations on the same words (those outside the cache 0,
  // as it reads them). Paint over RGBA first takes runs that left several
  // in doubles, a vector to a run (exact halves, as opaque sources at
  // half-pixel offsets give, leave most pixels).
  if (neighboursLeft && m == 0 && set == EDITSET_RGBA) PaintRuns(r, mask != nullptr);
  const double* unit = kUnit.v;
  for (int k = 0; k < (n + 31) / 32; ++k)
    for (uint32_t bits = left[k]; bits; bits &= bits - 1) {
      const int i = 32 * k + __builtin_ctz(bits);
      uint8_t p[4][4];
      std::memcpy(p[0], rows[0] + i, 8);
      std::memcpy(p[2], rows[1] + i, 8);
      const double a00 = w00 * unit[p[0][0]], a10 = w10 * unit[p[1][0]], a01 = w01 * unit[p[2][0]],
                   a11 = w11 * unit[p[3][0]];
      const double A = a00 + a10 + a01 + a11;  // above 0: the lanes skip the rest
      double rgb[3];
      for (int c = 0; c < 3; ++c)
        rgb[c] = (a00 * unit[p[0][c + 1]] + a10 * unit[p[1][c + 1]] + a01 * unit[p[2][c + 1]] +
                  a11 * unit[p[3][c + 1]]) /
                 A;
      if (m == 0 && set == EDITSET_RGBA) {
        // Paint's kernel on these channels, inside the frame and on a
        // painted row.
        EditSetRGBA::Write(t, a.x + i, a.y, rgb[0], rgb[1], rgb[2], A * factor);
        continue;
      }
      PlotColor color = {rgb[0], rgb[1], rgb[2], A * factor, g_Paint.strength};
      PlotKernel(a.x + i, a.y, &color);
    }
  // Paint's alpha as its RGBA writer makes it, where only that is left.
  for (int k = 0; k < (n + 31) / 32; ++k)
    for (uint32_t bits = alphaLeft[k]; bits; bits &= bits - 1) {
      const int i = 32 * k + __builtin_ctz(bits);
      uint8_t p[4][4];
      std::memcpy(p[0], rows[0] + i, 8);
      std::memcpy(p[2], rows[1] + i, 8);
      const double A = w00 * unit[p[0][0]] + w10 * unit[p[1][0]] + w01 * unit[p[2][0]] + w11 * unit[p[3][0]];
      const double weight = PixelWeight(t, a.x + i, a.y, A * factor);
      const double a1 = ByteUnit(PixelAt(t.before, a.x + i, a.y)[PX_A]) * (1.0 - weight);
      ZevPixel(t.work, a.x + i, a.y)[PX_A] = UnitToByte(weight + a1);
    }
  return true;
}

}  // namespace

int ClonePlot_RubThroughRow(int x, int y, int count, uint8_t* bytes, double*) {
  // The colour is read through the edit-channel slot: RGB reads alpha as 1.
  const EditChannelSet set = EditChannel_CurrentSet();
  if (count < 1 || count > COLOR_ROW_MAX || (set != EDITSET_RGBA && set != EDITSET_RGB)) return COLOR_ROW_NONE;
  CacheRow(x, y, count, bytes);
  const ZevBitmap* bm = g_Cache.bitmap;
  if (set == EDITSET_RGB && bm && y >= 0 && y < bm->height)
    for (int i = 0; i < count; ++i)
      if (int64_t(x) + i >= 0 && int64_t(x) + i < bm->width) bytes[4 * i + PX_A] = 255;
  return COLOR_ROW_BYTES;
}

bool ClonePlot_RubThroughSpan(const SpanArgs& a, int mode, int set, double factor) {
  // Whole coverage over RGBA, inside the cache: the layer composite reads the
  // cache row itself, the very bytes the row form would copy.
  const ZevBitmap* bm = g_Cache.bitmap;
  if (factor != 1.0 || set != EDITSET_RGBA || !bm || bm->pixelStep != 4 || a.y < 0 || a.y >= bm->height ||
      a.x < 0 || a.count < 1 || int64_t(a.x) + a.count > bm->width)
    return false;
  const SpanRowFn fn = PixelSpans_Find(mode, EDITSET_RGBA, SPAN_LAYER, a.target->mask != nullptr);
  if (!fn) return false;
  // Field by field, each loaded alone: the caller has only just stored
  // them one by one, and a load spanning two would wait for both stores.
  SpanArgs b = {};
  b.target = a.target;
  b.x = __atomic_load_n(&a.x, __ATOMIC_RELAXED);
  b.y = __atomic_load_n(&a.y, __ATOMIC_RELAXED);
  b.count = __atomic_load_n(&a.count, __ATOMIC_RELAXED);
  b.src = ZevPixel(bm, a.x, a.y);
  b.srcStep = 4;
  fn(b);
  return true;
}

int ClonePlot_CloneRow(int x, int y, int count, uint8_t* bytes, double* doubles) {
  const CloneSourceRecord* r = g_Plot.record;
  if (!r || count < 1 || count > COLOR_ROW_MAX) return COLOR_ROW_NONE;
  return SampleRow(x, count, r->anchorX, r->sourceX * g_Plot.sx, y - r->anchorY + r->sourceY * g_Plot.sy, bytes,
                   doubles);
}

int ClonePlot_CloneAlignedRow(int x, int y, int count, uint8_t* bytes, double* doubles) {
  const CloneSourceRecord* r = g_Plot.record;
  if (!r || count < 1 || count > COLOR_ROW_MAX) return COLOR_ROW_NONE;
  return SampleRow(x, count, g_Plot.sx * r->anchorX, r->sourceX * g_Plot.sx,
                   y - g_Plot.sy * r->anchorY + r->sourceY * g_Plot.sy, bytes, doubles);
}

bool ClonePlot_CloneSpan(const SpanArgs& a, int mode, int set, double factor) {
  const CloneSourceRecord* r = g_Plot.record;
  return r && CloneSpan(a, mode, set, factor, r->anchorX, r->sourceX * g_Plot.sx,
                        a.y - r->anchorY + r->sourceY * g_Plot.sy);
}

bool ClonePlot_CloneAlignedSpan(const SpanArgs& a, int mode, int set, double factor) {
  const CloneSourceRecord* r = g_Plot.record;
  return r && CloneSpan(a, mode, set, factor, g_Plot.sx * r->anchorX, r->sourceX * g_Plot.sx,
                        a.y - g_Plot.sy * r->anchorY + r->sourceY * g_Plot.sy);
}

CloneSourceRecord* CloneSource_Current() {
  // The painting state's clone settings: no channels.
  static CloneSourceRecord settings = {};
  return &settings;
}

void CloneSource_FreeCache() {
  ++g_Cache.generation;
  FreeBitmapZev(g_Cache.bitmap);
  g_Cache.bitmap = nullptr;
  ClearKey();
  g_Plot.record = nullptr;
  // At engine stop the listeners are freed too; the next start registers
  // again.
  if (g_Engine.startCount <= 0) g_Listener = nullptr;
}

void CloneSource_ForgetDocument(Document* doc) {
  if (!doc) return;
  if (g_Cache.document == doc) ClearKey();
  CloneSourceRecord* settings = CloneSource_Current();
  if (settings->source == doc) settings->source = nullptr;
  if (g_Plot.record && g_Plot.record->source == doc) g_Plot.record = nullptr;
}

void CloneSource_ForgetRecord(CloneSourceRecord* r) {
  if (r && g_Plot.record == r) g_Plot.record = nullptr;
}

const ZevBitmap* CloneSource_Cache() { return g_Cache.bitmap; }
const Document* CloneSource_CacheDocument() { return g_Cache.document; }
double CloneSource_CacheTime() { return g_Cache.time; }
CloneSourceRecord* CloneSource_CurrentRecord() { return g_Plot.record; }
