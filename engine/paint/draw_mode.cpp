#include "draw_mode.h"

#include "draw_kernels.h"
#include "edit_channel.h"
#include "engine.h"
#include "notify.h"
#include "paint_state.h"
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

// Plot functions of the colour sources that are not Solid (2 to 5).
DrawModeKernel g_SourcePlot[6] = {};
// The composite's row form of PlotFunction.
PlotRowFn g_PlotRow = DrawKernels_RowThroughPlotFunction;

bool IsMaskMode(int mode) { return mode >= DRAW_SELECT_ADD && mode <= DRAW_SELECT_INTERSECT; }

struct CompositeJob {
  const ZevBitmap* layer;
};

int CompositeWorker(int k, int n, void* context) {
  const ZevBitmap* layer = static_cast<CompositeJob*>(context)->layer;
  const int64_t h = layer->height;
  DrawMode_CompositeRows(layer, int(h * (k - 1) / n), int(h * k / n));
  return 1;
}

}  // namespace

void DrawMode_RebuildPipeline() {
  const int mode = g_Paint.drawMode;
  const EditChannelSet set = EditChannel_SetFor(g_Paint.editChannel, g_Paint.preserveAlpha);
  PlotKernel = DrawKernels_Nothing;
  if (IsMaskMode(mode)) {
    PlotKernel = PlotFunction = DrawModeTable[mode].kernel;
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
    } else {
      // A sampler that is not there, or a source outside the table, paints
      // nothing rather than keeping a stale function.
      DrawModeKernel plot = source >= COLOR_GRADIENT && source <= COLOR_CLONE_ALIGNED ? g_SourcePlot[source] : nullptr;
      PlotFunction = plot ? plot : DrawKernels_Nothing;
      g_PlotRow = DrawKernels_RowThroughPlotFunction;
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
  if (source >= COLOR_GRADIENT && source <= COLOR_CLONE_ALIGNED) g_SourcePlot[source] = plot;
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
  for (int y = top; y < bottom; ++y) g_PlotRow(ZevPixel(layer, 0, y), layer->pixelStep, layer->width, y);
}

int DrawMode_CompositeLayer(const ZevBitmap* layer) {
  if (!layer || !layer->data || layer->depth != 32) return 0;
  Document* doc = g_Engine.current;
  const uint32_t fieldFlag = doc ? doc->flags & DOC_RENDERING_FIELDS : 0;
  if (doc) doc->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
  CompositeJob job = {layer};
  const int tasks = DrawMode_RunsBanded() ? layer->height / 5 + 1 : 1;
  const int result = MPForkZev(CompositeWorker, &job, tasks);
  if (doc) doc->flags |= fieldFlag;
  return result;
}
