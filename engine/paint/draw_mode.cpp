#include "draw_mode.h"

#include <atomic>
#include <cstring>

#include "draw_kernels.h"
#include "edit_channel.h"
#include "engine.h"
#include "notify.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "pixel_writers.h"
#include "selection_mask.h"
#include "zev_mp.h"

int32_t CurrentField = 0;

DrawModeEntry DrawModeTable[DRAW_MODE_COUNT] = {
    {DrawKernels_Nothing, 0, 0},
    {DrawMode_Paint, 7000, 0x2},
    {DrawMode_Additive, 7001, 0x0},
    {DrawMode_Subtractive, 7002, 0x0},
    {DrawMode_Brightness, 7003, 0x0},
    {DrawMode_Contrast, 7004, 0x0},
    {DrawMode_Tint, 7005, 0xa},
    {DrawMode_Colorise, 7006, 0xa},
    {DrawMode_Negative, 7007, 0x2},
    {DrawMode_Sharpen, 7008, 0x0},
    {DrawMode_Smooth, 7009, 0x0},
    {DrawMode_Blur, 7010, 0x2},
    {DrawMode_Posterise, 7011, 0x0},
    {DrawMode_Emboss, 7012, 0x2},
    {DrawMode_ColorEmboss, 7013, 0xa},
    {DrawMode_Gray, 7014, 0xa},
    {DrawMode_Mosaic, 7015, 0x0},
    {DrawMode_Luminance, 7016, 0xa},
    {DrawMode_Multiply, 7017, 0x2},
    {DrawMode_Screen, 7018, 0x2},
    {DrawMode_DodgeShadows, 7019, 0x8},
    {DrawMode_DodgeMidTones, 7020, 0x8},
    {DrawMode_DodgeHilights, 7021, 0x8},
    {DrawMode_BurnShadows, 7022, 0x8},
    {DrawMode_BurnMidTones, 7023, 0x8},
    {DrawMode_BurnHilights, 7024, 0x8},
    {DrawMode_Saturate, 7025, 0x8},
    {DrawMode_Desaturate, 7026, 0x8},
    {DrawMode_Lighten, 7027, 0x2},
    {DrawMode_Darken, 7028, 0x2},
    {DrawMode_Difference, 7029, 0x2},
    {DrawMode_SoftLight, 7030, 0xa},
    {DrawMode_HardLight, 7031, 0xa},
    {DrawMode_Overlay, 7032, 0xa},
    {DrawMode_Erase, 7033, 0xa},
    {DrawMode_Revert, 7034, 0x2},
    {DrawMode_Smear, 7035, 0x5},
    {DrawMode_SmearIn, 7036, 0x5},
    {DrawMode_Behind, 7037, 0xa},
    {MaskPixel_Add, 0, 0x10},
    {MaskPixel_Subtract, 0, 0x10},
    {MaskPixel_Intersect, 0, 0x10},
    {DrawKernels_Nothing, 0, 0x12},  // the drop-shadow mask kernel registers here
};

DrawModeKernel PlotKernel = DrawKernels_Nothing;
DrawModeKernel PlotFunction = DrawKernels_Nothing;

namespace {

// Plot functions of the colour sources that are not Solid (2 to 5), and
// their row forms.
DrawModeKernel g_SourcePlot[6] = {};
ColorRowFn g_SourceRow[6] = {};
ColorSpanFn g_SourceSpan[6] = {};
// The current colour source's row form, with the whole-row paths that
// composite its rows, by kind (0 layer pixels, 1 doubles) and mask state;
// null when the span forms plot pixel by pixel.
ColorRowFn g_Row = nullptr;
SpanRowFn g_RowSpans[2][2] = {};
// Its one-pass form (null: none), with the draw mode and set it paints in.
ColorSpanFn g_Span = nullptr;
int g_SpanMode = 0, g_SpanSet = 0;
// The composite's row form of PlotFunction.
PlotRowFn g_PlotRow = DrawKernels_RowThroughPlotFunction;
// The whole-row paths of the current combination, by source and by mask
// state (unmasked, masked); null where there is none.
SpanRowFn g_Spans[SPAN_SOURCE_COUNT][2] = {};
// The plot function the row paths stand for; a caller that has put another
// in its place gets it called per pixel.
DrawModeKernel g_SpansPlot = nullptr;

// Loads the pipeline's target and clips columns x .. x + count - 1 of row y
// to it: false when nothing of the row is to be painted.
bool LoadClippedRow(PixelTarget& t, int x, int y, int count, int64_t& first, int64_t& end) {
  if (!PixelTarget_Load(t)) return false;
  if (y < 0 || y >= t.height || !PixelTarget_RowPainted(t, y)) return false;
  first = x < 0 ? 0 : x;
  end = int64_t(x) + count;
  if (end > t.width) end = t.width;
  return first < end;
}

// Runs a row path over columns x .. x + count - 1 of row y, clipped to the
// frame; false when the pipeline has none (the caller plots per pixel).
// src is the source pixel of column x.
bool RunSpan(SpanSource source, int x, int y, int count, const uint8_t* src, int srcStep, const PlotColor* c) {
  if (!g_Spans[source][0] || PlotFunction != g_SpansPlot) return false;
  PixelTarget t;
  int64_t first, end;
  if (!LoadClippedRow(t, x, y, count, first, end)) return true;
  SpanArgs a;
  a.target = &t;
  a.x = int32_t(first);
  a.y = y;
  a.count = int32_t(end - first);
  a.src = src ? src + (first - x) * srcStep : nullptr;
  a.srcStep = srcStep;
  a.red = c ? c->red : 0.0;
  a.green = c ? c->green : 0.0;
  a.blue = c ? c->blue : 0.0;
  a.coverage = c ? c->coverage : 0.0;
  g_Spans[source][t.mask ? 1 : 0](a);
  return true;
}

// The span forms of a colour source with a row form: its rows of colours
// composited under the span's coverage (one coverage for every pixel, or
// coverage bytes when given), in pieces of COLOR_ROW_MAX pixels; false when
// the pipeline has none. Pieces the row form declines are plotted pixel by
// pixel.
bool RunColorSpan(int x, int y, int count, const PlotColor* c, const uint8_t* coverage) {
  if (!g_Row || PlotFunction != g_SpansPlot) return false;
  PixelTarget t;
  int64_t first, end;
  if (!LoadClippedRow(t, x, y, count, first, end)) return true;
  const int masked = t.mask ? 1 : 0;
  alignas(32) uint8_t bytes[4 * COLOR_ROW_MAX];
  alignas(32) double colors[4 * COLOR_ROW_MAX];
  SpanArgs a = {};
  a.target = &t;
  a.y = y;
  // Coverage bytes of 255 weigh as 1 whatever c's coverage: a row all of
  // them is tested once, its pieces then need no test of their own.
  const bool rowCovered = !coverage || PixelSpans_AllBytes(coverage + (first - x), size_t(end - first), 255);
  // A span form may take the whole row in one call; else piece by piece.
  if (g_Span && end - first > COLOR_ROW_MAX && rowCovered) {
    a.x = int32_t(first);
    a.count = int32_t(end - first);
    if (g_Span(a, g_SpanMode, g_SpanSet, coverage ? 1.0 : c->coverage)) return true;
  }
  for (int64_t at = first; at < end; at += COLOR_ROW_MAX) {
    const int64_t left = end - at;
    const int n = int(left < int64_t(COLOR_ROW_MAX) ? left : int64_t(COLOR_ROW_MAX));
    const uint8_t* cov = coverage ? coverage + (at - x) : nullptr;
    if (cov && !PixelSpans_AnyByte(cov, size_t(n))) continue;  // no pixel of it is plotted
    a.x = int32_t(at);
    a.count = n;
    const bool covered = rowCovered || PixelSpans_AllBytes(cov, size_t(n), 255);
    if (g_Span && covered && g_Span(a, g_SpanMode, g_SpanSet, cov ? 1.0 : c->coverage)) continue;
    const int kind = g_Row(int(at), y, n, bytes, colors);
    const bool whole = c->coverage == 1.0 && covered;
    if (kind == COLOR_ROW_BYTES && whole) {
      // Coverage A / 255 x 1: the layer composite of these pixels.
      a.src = bytes;
      a.srcStep = 4;
      a.colors = nullptr;
      g_RowSpans[0][masked](a);
      continue;
    }
    if (kind == COLOR_ROW_BYTES)
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = bytes + 4 * i;
        double* d = colors + 4 * i;
        d[0] = ByteUnit(p[PX_R]);
        d[1] = ByteUnit(p[PX_G]);
        d[2] = ByteUnit(p[PX_B]);
        d[3] = ByteUnit(p[PX_A]);
      }
    if (kind == COLOR_ROW_BYTES || kind == COLOR_ROW_DOUBLES) {
      if (!whole)
        for (int i = 0; i < n; ++i) {
          double& f = colors[4 * i + 3];
          if (!cov)
            f = f * c->coverage;
          else
            f = cov[i] ? f * ByteUnit(cov[i]) : 0.0;  // not plotted: weight 0 writes nothing
        }
      a.src = nullptr;
      a.srcStep = 0;
      a.colors = colors;
      g_RowSpans[1][masked](a);
      continue;
    }
    const DrawModeKernel plot = PlotFunction;
    for (int i = 0; i < n; ++i) {
      if (cov && !cov[i]) continue;
      PlotColor p = *c;
      if (cov) p.coverage = ByteUnit(cov[i]);
      plot(int(at) + i, y, &p);
    }
  }
  return true;
}

bool IsMaskMode(int mode) { return mode >= DRAW_SELECT_ADD && mode <= DRAW_SELECT_INTERSECT; }

constexpr int kMaxCompositeTasks = 256;

// Task k of n owns the k-th of n equal bands of rows: the band a banded
// pass over the same bitmap gives its task k (which the thread pool runs
// on the same thread), so the rows such a pass before the composite left
// in a processor's cache are its rows here. It takes them in short runs
// from the bottom of its band up, the reverse of the order a pass usually
// goes in, so the rows the pass left in the cache last come first (each
// run from its top down, the way the processor's prefetch reads ahead). A
// task done with its own band takes runs from the others' (from the next
// band on), so a task that starts late (a pool thread still waking) or
// shares its processor with other work holds up nobody. A run is at most
// this many layer bytes, and short enough that every band holds about
// eight.
constexpr int64_t kCompositeRunBytes = 64 << 10;
constexpr int kCompositeRunsPerTask = 8;

struct alignas(64) CompositeBand {
  std::atomic<int> next{0};  // one past the last row not yet handed out
  int top = 0;
};

struct CompositeJob {
  const ZevBitmap* layer;
  ZevBitmap* clearLayer;  // the layer, when its rows are zeroed once composited
  ZevBitmap* alsoClear;   // rows zeroed with them
  int runRows;
  int bands;  // one a task, every one taken by some task whatever their count
  CompositeBand band[kMaxCompositeTasks];
  // Per task: the first and one past the last row of its runs holding a
  // word other than 0 (first == end when none).
  int first[kMaxCompositeTasks];
  int end[kMaxCompositeTasks];
};

int CompositeRunRows(const ZevBitmap* layer, int tasks) {
  const int64_t rowBytes = layer->rowBytes > 0 ? layer->rowBytes : 1;
  int64_t rows = kCompositeRunBytes / rowBytes;
  const int64_t share = layer->height / (int64_t(tasks) * kCompositeRunsPerTask);
  if (share < rows) rows = share;
  return rows < 1 ? 1 : int(rows);
}

bool RowHasContent(const ZevBitmap* layer, int y) {
  return PixelSpans_AnyByte(ZevPixel(layer, 0, y), size_t(layer->width) * size_t(layer->pixelStep));
}

void ZeroRow(ZevBitmap* bm, int y) { std::memset(ZevPixel(bm, 0, y), 0, size_t(bm->width) * size_t(bm->pixelStep)); }

// Rows of nothing but zero bytes plot nothing: they are skipped, and the
// rows that hold something are reported.
void CompositeRowsNoting(const CompositeJob& job, int top, int bottom, int* first, int* end) {
  const ZevBitmap* layer = job.layer;
  *first = *end = top;
  bool seen = false;
  for (int y = top; y < bottom; ++y) {
    if (job.alsoClear) ZeroRow(job.alsoClear, y);
    if (!RowHasContent(layer, y)) continue;
    if (!seen) *first = y;
    seen = true;
    *end = y + 1;
    DrawMode_CompositeRows(layer, y, y + 1);
    if (job.clearLayer) ZeroRow(job.clearLayer, y);
  }
}

int CompositeWorker(int k, int, void* context) {
  auto* job = static_cast<CompositeJob*>(context);
  int first = 0, end = 0;
  const int bands = job->bands;
  for (int i = 0; i < bands; ++i) {
    CompositeBand& band = job->band[(k - 1 + i) % bands];
    for (;;) {
      const int bottom = band.next.fetch_sub(job->runRows, std::memory_order_relaxed);
      if (bottom <= band.top) break;
      const int top = bottom - job->runRows > band.top ? bottom - job->runRows : band.top;
      int runFirst, runEnd;
      CompositeRowsNoting(*job, top, bottom, &runFirst, &runEnd);
      if (runFirst == runEnd) continue;
      if (first == end) {
        first = runFirst;
        end = runEnd;
      } else {
        if (runFirst < first) first = runFirst;
        if (runEnd > end) end = runEnd;
      }
    }
  }
  job->first[k - 1] = first;
  job->end[k - 1] = end;
  return 1;
}

}  // namespace

void DrawMode_RebuildPipeline() {
  const int mode = g_Paint.drawMode;
  const EditChannelSet set = EditChannel_SetFor(g_Paint.editChannel, g_Paint.preserveAlpha);
  PlotKernel = DrawKernels_Nothing;
  for (auto& bySource : g_Spans) bySource[0] = bySource[1] = nullptr;
  g_Row = nullptr;
  g_Span = nullptr;
  if (IsMaskMode(mode)) {
    PlotKernel = PlotFunction = DrawModeTable[mode].kernel;
    // The intersect kernel records coverage in the stroke buffer, in bands
    // that must not share a flag: the buffer counts as written from here on.
    if (mode == DRAW_SELECT_INTERSECT && g_Engine.current) g_Engine.current->strokeCleared = 0;
    g_PlotRow = DrawKernels_RowThroughPlotFunction;
  } else {
    PlotRowFn row = nullptr;
    if (mode >= DRAW_PAINT && mode <= DRAW_BEHIND) {
      // The kernel bound to the accessor set: the same results as the table's
      // slot form, without an indirect call per pixel access.
      PlotKernel = DrawKernels_Bound(mode, set);
      row = DrawKernels_BoundRow(mode, set);
    } else if (mode == DRAW_SHADOW_MASK) {
      PlotKernel = DrawModeTable[mode].kernel;
    }
    const int source = g_Paint.colorSource;
    if (source == COLOR_SOLID || source == COLOR_NO_OVERRIDE) {
      PlotFunction = PlotKernel;
      g_PlotRow = row ? row : DrawKernels_RowThroughPlotFunction;
      if (mode >= DRAW_PAINT && mode <= DRAW_BEHIND) {
        for (int src = 0; src < SPAN_SOURCE_COUNT; ++src) {
          g_Spans[src][0] = PixelSpans_Find(mode, set, SpanSource(src), false);
          g_Spans[src][1] = PixelSpans_Find(mode, set, SpanSource(src), true);
          if (!g_Spans[src][0] || !g_Spans[src][1]) g_Spans[src][0] = g_Spans[src][1] = nullptr;
        }
        g_SpansPlot = PlotFunction;
      }
    } else {
      // A sampler that is not there, or a source outside the table, paints
      // nothing rather than keeping a stale function.
      DrawModeKernel plot = source >= COLOR_GRADIENT && source <= COLOR_CLONE_ALIGNED ? g_SourcePlot[source] : nullptr;
      PlotFunction = plot ? plot : DrawKernels_Nothing;
      g_PlotRow = DrawKernels_RowThroughPlotFunction;
      const ColorRowFn rowForm = plot ? g_SourceRow[source] : nullptr;
      if (rowForm && mode >= DRAW_PAINT && mode <= DRAW_BEHIND) {
        bool all = true;
        for (int m = 0; m < 2; ++m) {
          g_RowSpans[0][m] = PixelSpans_Find(mode, set, SPAN_LAYER, m != 0);
          g_RowSpans[1][m] = PixelSpans_Find(mode, set, SPAN_COLORS, m != 0);
          all = all && g_RowSpans[0][m] && g_RowSpans[1][m];
        }
        if (all) {
          g_Row = rowForm;
          g_Span = g_SourceSpan[source];
          g_SpanMode = mode;
          g_SpanSet = set;
          g_SpansPlot = PlotFunction;
        }
      }
    }
  }
  EditChannel_Select();
}

void DrawMode_Set(int mode) {
  if (mode < 0 || mode >= DRAW_MODE_COUNT) return;
  g_Paint.drawMode = mode;
  g_Paint.drawModeFlags = DrawModeTable[mode].flags;
  DrawMode_RebuildPipeline();
  Notify_Post(CHANGE_DRAW_MODE);
  Notify_Dispatch();
}

void ColorSource_Set(int source) {
  g_Paint.colorSource = source;
  DrawMode_RebuildPipeline();
  Notify_Post(CHANGE_PIPELINE);
  Notify_Dispatch();
}

void DrawMode_ApplyCurrent() { DrawMode_Set(g_Paint.drawMode); }

void DrawMode_SetColorSourcePlot(int source, DrawModeKernel plot) {
  if (source < COLOR_GRADIENT || source > COLOR_CLONE_ALIGNED) return;
  g_SourcePlot[source] = plot;
  g_SourceRow[source] = nullptr;
  g_SourceSpan[source] = nullptr;
}

void DrawMode_SetColorSourceRow(int source, ColorRowFn row) {
  if (source >= COLOR_GRADIENT && source <= COLOR_CLONE_ALIGNED) {
    g_SourceRow[source] = row;
    g_SourceSpan[source] = nullptr;
  }
}

void DrawMode_SetColorSourceSpan(int source, ColorSpanFn span) {
  if (source >= COLOR_GRADIENT && source <= COLOR_CLONE_ALIGNED) g_SourceSpan[source] = span;
}

void DrawMode_SetShadowKernel(DrawModeKernel kernel) {
  DrawModeTable[DRAW_SHADOW_MASK].kernel = kernel ? kernel : DrawKernels_Nothing;
}

void DrawMode_SetDabPositions(DabPositionsFn fn) { DrawKernels_SetDabPositions(fn); }

double DrawMode_SmearInWeight() { return DrawKernels_SmearInWeight(); }

int DrawMode_RunsBanded() {
  const int mode = g_Paint.drawMode;
  if (mode == DRAW_BLUR) return 0;
  if (mode >= 0 && mode < DRAW_MODE_COUNT && (DrawModeTable[mode].flags & DRAWMODE_STATEFUL)) return 0;
  return 1;
}

void DrawMode_CompositeRows(const ZevBitmap* layer, int top, int bottom) {
  if (!layer || !layer->data || layer->depth != 32) return;
  if (top < 0) top = 0;
  if (bottom > layer->height) bottom = layer->height;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* row = ZevPixel(layer, 0, y);
    if (!RunSpan(SPAN_LAYER, 0, y, layer->width, row, layer->pixelStep, nullptr))
      g_PlotRow(row, layer->pixelStep, layer->width, y);
  }
}

void DrawMode_PlotSpan(int x, int y, int count, const PlotColor* c) {
  if (!c || count <= 0) return;
  if (RunSpan(SPAN_SOLID, x, y, count, nullptr, 0, c)) return;
  if (RunColorSpan(x, y, count, c, nullptr)) return;
  const DrawModeKernel plot = PlotFunction;
  for (int i = 0; i < count; ++i) {
    PlotColor p = *c;
    plot(x + i, y, &p);
  }
}

void DrawMode_PlotCoverageSpan(int x, int y, int count, const PlotColor* c, const uint8_t* coverage) {
  if (!c || !coverage || count <= 0) return;
  if (RunSpan(SPAN_COVERAGE, x, y, count, coverage, 1, c)) return;
  if (RunColorSpan(x, y, count, c, coverage)) return;
  const DrawModeKernel plot = PlotFunction;
  for (int i = 0; i < count; ++i) {
    if (!coverage[i]) continue;
    PlotColor p = *c;
    p.coverage = ByteUnit(coverage[i]);
    plot(x + i, y, &p);
  }
}

int DrawMode_CoverageSpanRow(int x, int y, int count, const PlotColor* c, const uint8_t* coverage) {
  if (!c || !coverage || count <= 0) return 0;
  return RunSpan(SPAN_COVERAGE, x, y, count, coverage, 1, c) || RunColorSpan(x, y, count, c, coverage) ? 1 : 0;
}

void DrawMode_PrefetchRun(int x, int y, int count) {
  PixelTarget t;
  int64_t first, end;
  if (count <= 0 || !LoadClippedRow(t, x, y, count, first, end)) return;
  const uint8_t* b = PixelAt(t.before, int(first), y);
  const uint8_t* w = ZevPixel(t.work, int(first), y);
  const int64_t bytes = (end - first) * 4;
  const bool both = b != w;  // an owed before-image is the frame itself
  for (int64_t k = 0; k < bytes; k += 64) {
    if (both) __builtin_prefetch(b + k);
    __builtin_prefetch(w + k);
  }
  if (both) __builtin_prefetch(b + bytes - 1);
  __builtin_prefetch(w + bytes - 1);
}

namespace {

int CompositeLayer(const ZevBitmap* layer, ZevBitmap* clearLayer, ZevBitmap* alsoClear, int* usedTop, int* usedBottom) {
  if (usedTop) *usedTop = 0;
  if (usedBottom) *usedBottom = layer ? layer->height : 0;
  if (!layer || !layer->data || layer->depth != 32) return 0;
  Document* doc = g_Engine.current;
  const uint32_t fieldFlag = doc ? doc->flags & DOC_RENDERING_FIELDS : 0;
  if (doc) doc->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
  CompositeJob job;
  job.layer = layer;
  job.clearLayer = clearLayer;
  job.alsoClear = alsoClear;
  // Draw modes that read the pixels around their own take every row in one
  // run from the top.
  const bool fromTop = !DrawMode_RunsBanded();
  int tasks = fromTop ? 1 : layer->height / 5 + 1;
  if (tasks > kMaxCompositeTasks) tasks = kMaxCompositeTasks;
  const int processors = GetProcessorsZev();
  // The count MPForkZev runs.
  const int n = tasks < processors ? tasks : processors;
  job.runRows = fromTop ? (layer->height > 0 ? layer->height : 1) : CompositeRunRows(layer, n);
  for (int k = 0; k < kMaxCompositeTasks; ++k) job.first[k] = job.end[k] = 0;
  job.bands = n;
  for (int k = 0; k < n; ++k) {
    job.band[k].top = int(int64_t(layer->height) * k / n);
    job.band[k].next.store(int(int64_t(layer->height) * (k + 1) / n), std::memory_order_relaxed);
  }
  const int result = MPForkZev(CompositeWorker, &job, n);
  if (doc) doc->flags |= fieldFlag;
  int top = layer->height, bottom = 0;
  for (int k = 0; k < n; ++k) {
    if (job.first[k] == job.end[k]) continue;
    if (job.first[k] < top) top = job.first[k];
    if (job.end[k] > bottom) bottom = job.end[k];
  }
  if (top >= bottom) top = bottom = 0;
  if (usedTop) *usedTop = top;
  if (usedBottom) *usedBottom = bottom;
  return result;
}

}  // namespace

int DrawMode_CompositeLayer(const ZevBitmap* layer, int* usedTop, int* usedBottom) {
  return CompositeLayer(layer, nullptr, nullptr, usedTop, usedBottom);
}

int DrawMode_CompositeAndClearLayer(ZevBitmap* layer, ZevBitmap* alsoClear, int* usedTop, int* usedBottom) {
  if (alsoClear && (!layer || !alsoClear->data || alsoClear->depth != 32 || alsoClear->width != layer->width ||
                    alsoClear->height != layer->height || alsoClear->pixelStep != layer->pixelStep))
    alsoClear = nullptr;
  return CompositeLayer(layer, layer, alsoClear, usedTop, usedBottom);
}
