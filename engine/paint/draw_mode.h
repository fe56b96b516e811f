// Draw modes: every pixel a shape, operator or drop shadow paints passes
// through one plot function, chosen from the current draw mode and colour
// source. A draw mode's kernel combines the colour with the image as it
// stood before the current object was drawn and hands the result to an
// edit-channel writer (edit_channel.h).
#pragma once
#include <cstdint>

#include "zev_bitmap.h"

// The colour handed to a plot function; doubles, nominally 0..1.
struct PlotColor {
  double red;
  double green;
  double blue;
  double coverage;  // how much of the pixel the shape covers
  double strength;  // the draw mode's strength ("Pressure")
};

typedef void (*DrawModeKernel)(int x, int y, PlotColor* c);

enum DrawModeFlags : uint32_t {
  DRAWMODE_STATEFUL = 0x1,  // keeps state from dab to dab: painted dab by dab, never buffered
};

enum DrawMode : int32_t {
  DRAW_NONE = 0,
  DRAW_PAINT = 1,
  DRAW_ADDITIVE,
  DRAW_SUBTRACTIVE,
  DRAW_BRIGHTNESS,
  DRAW_CONTRAST,
  DRAW_TINT,
  DRAW_COLORISE,
  DRAW_NEGATIVE,
  DRAW_SHARPEN,
  DRAW_SMOOTH,
  DRAW_BLUR,
  DRAW_POSTERISE,
  DRAW_EMBOSS,
  DRAW_COLOR_EMBOSS,
  DRAW_GRAY,
  DRAW_MOSAIC,
  DRAW_LUMINANCE,
  DRAW_MULTIPLY,
  DRAW_SCREEN,
  DRAW_DODGE_SHADOWS,
  DRAW_DODGE_MIDTONES,
  DRAW_DODGE_HILIGHTS,
  DRAW_BURN_SHADOWS,
  DRAW_BURN_MIDTONES,
  DRAW_BURN_HILIGHTS,
  DRAW_SATURATE,
  DRAW_DESATURATE,
  DRAW_LIGHTEN,
  DRAW_DARKEN,
  DRAW_DIFFERENCE,
  DRAW_SOFT_LIGHT,
  DRAW_HARD_LIGHT,
  DRAW_OVERLAY,
  DRAW_ERASE,
  DRAW_REVERT,
  DRAW_SMEAR,
  DRAW_SMEAR_IN,
  DRAW_BEHIND,
  DRAW_SELECT_ADD = 39,
  DRAW_SELECT_SUBTRACT = 40,
  DRAW_SELECT_INTERSECT = 41,
  DRAW_SHADOW_MASK = 42,
  DRAW_MODE_COUNT = 43,
};

struct DrawModeEntry {
  DrawModeKernel kernel;
  uint32_t catalogId;  // display name, 0 where it has none
  uint32_t flags;      // DrawModeFlags; the other bits travel with the mode
};

// Indexed by draw mode. The kernels listed here read and write through the
// edit-channel slots; the pipeline installs the same kernel bound directly
// to the current accessor set.
extern DrawModeEntry DrawModeTable[DRAW_MODE_COUNT];

// The pipeline. PlotFunction is what every painter calls per pixel;
// PlotKernel is the draw mode's kernel, which colour-source samplers call
// with the colour they computed. Neither is ever null.
extern DrawModeKernel PlotKernel;
extern DrawModeKernel PlotFunction;

// 0 or 1 while a document renders by fields (the frame renderer sets and
// flips it); painting then writes only the rows y with (y XOR CurrentField)
// odd.
extern int32_t CurrentField;

// Sets the draw mode (0..42) and its flags, rebuilds the pipeline, posts
// change 0x10 and dispatches. Other values are ignored.
void DrawMode_Set(int mode);
// Sets the colour source, rebuilds the pipeline, posts 0x40 and dispatches.
void ColorSource_Set(int source);
void DrawMode_RebuildPipeline();
// Re-applies the painting state's draw mode (engine start).
void DrawMode_ApplyCurrent();

// Plug-in points for the painters that live elsewhere. The gradient sampler
// and the clone plot functions register per colour source (2 to 5) and call
// PlotKernel themselves; the drop-shadow mask kernel fills entry 42. A
// colour source without a registered function paints nothing.
// Registering a plot function drops the source's row form.
void DrawMode_SetColorSourcePlot(int source, DrawModeKernel plot);

// The row form of a colour source's plot function, for the span forms
// below: the colours the plot function hands PlotKernel for the count pixels
// from (x, y) (count at most COLOR_ROW_MAX, all inside the frame) when it is
// called with coverage c, as colour and a coverage factor f (the kernel gets
// f x c). Either layer pixels in bytes (A, R, G, B: colour byte / 255,
// f = A / 255), returning COLOR_ROW_BYTES, or four doubles R, G, B, f per
// pixel in doubles, returning COLOR_ROW_DOUBLES; COLOR_ROW_NONE when it has
// no row form for these pixels (they are plotted one by one). Row forms run
// on band workers and only read what the calling thread set.
enum ColorRowKind : int32_t {
  COLOR_ROW_NONE = 0,
  COLOR_ROW_BYTES = 1,
  COLOR_ROW_DOUBLES = 2,
};
enum : int32_t { COLOR_ROW_MAX = 256 };
typedef int (*ColorRowFn)(int x, int y, int count, uint8_t* bytes, double* doubles);
// Registers the row form of the plot function registered last for the
// source (null: none). The pipeline uses it where it has whole-row paths for
// the draw mode and edit channels.
void DrawMode_SetColorSourceRow(int source, ColorRowFn row);
// A colour source's one-pass form beside its row form: paints the span a
// (its target, first column, row and count, clipped to the frame: a whole
// row first, then pieces of at most COLOR_ROW_MAX pixels) with the bytes
// the row form's colours, each coverage factor times `factor`, give through
// the row paths of draw mode `mode` and channel set `set`; false when it
// has none for these pixels (the row form then runs). Registering a row
// form drops it.
struct SpanArgs;
typedef bool (*ColorSpanFn)(const SpanArgs& a, int mode, int set, double factor);
void DrawMode_SetColorSourceSpan(int source, ColorSpanFn span);
void DrawMode_SetShadowKernel(DrawModeKernel kernel);
// The current brush tip's dab positions for the Smear modes: dab being
// placed and last dab (0x80000000 = none). Returns 0 without a current tip.
typedef int (*DabPositionsFn)(int32_t* dabX, int32_t* dabY, int32_t* lastX, int32_t* lastY);
void DrawMode_SetDabPositions(DabPositionsFn fn);

// Smear In's share of brush colour; it falls by 0.05 per new dab position.
double DrawMode_SmearInWeight();

// 0 when the current kernel reads pixels that neighbouring bands may be
// writing or keeps state between pixels (Blur, Smear, Smear In): such
// passes run as one band so the result never depends on the task count.
int DrawMode_RunsBanded();

// Composites a 32-bit layer through the current plot function: every layer
// pixel with alpha A != 0 is plotted at its own position with its colour,
// coverage A / 255 and the painting strength. Rows are shared out in
// contiguous bands over MPForkZev (height / 5 + 1 tasks at most); the
// document's field-rendering flag is off while it runs. Returns what
// MPForkZev returns. Rows of the layer that hold nothing but zero bytes are
// skipped; usedTop and usedBottom (when given) receive the first and one past
// the last row that held anything (both 0 for an empty layer, the whole
// height for a layer that cannot be composited).
int DrawMode_CompositeLayer(const ZevBitmap* layer, int* usedTop = nullptr, int* usedBottom = nullptr);
// The same composite of a layer its owner is done with, which also leaves
// the layer transparent: each task zeroes the rows it composited right after
// compositing them, and zeroes the same rows of alsoClear (null, or a 32-bit
// bitmap of the layer's size), all in the one pass over the rows.
int DrawMode_CompositeAndClearLayer(ZevBitmap* layer, ZevBitmap* alsoClear, int* usedTop, int* usedBottom);
// The rows top .. bottom - 1 of such a composite, on the calling thread.
void DrawMode_CompositeRows(const ZevBitmap* layer, int top, int bottom);

// Span forms of PlotFunction for painters that cover runs of pixels: the
// same bytes as calling PlotFunction for each pixel of the run in turn (with
// a fresh copy of *c each time), done by a whole-row path where the pipeline
// has one for the current combination (for the colour sources 2 to 5, from
// their row forms).
// count pixels from (x, y), all with the colour and coverage of c.
void DrawMode_PlotSpan(int x, int y, int count, const PlotColor* c);
// count pixels from (x, y) with the colour of c and coverage
// coverage[i] / 255; pixels whose coverage byte is 0 are not plotted.
void DrawMode_PlotCoverageSpan(int x, int y, int count, const PlotColor* c, const uint8_t* coverage);
// Its whole-row path alone: 1 when the pipeline has one and the run is
// painted (pixels of coverage 0 untouched, as the kernels leave them), 0
// when nothing was done and the caller plots the pixels.
int DrawMode_CoverageSpanRow(int x, int y, int count, const PlotColor* c, const uint8_t* coverage);
// Asks for the pixels of count columns from x of row y of the target, in
// both bitmaps a painter reads, ahead of painting them.
void DrawMode_PrefetchRun(int x, int y, int count);
