// The 38 painting kernels of the draw modes. Each exists in a slot form
// (the named functions below, which read and write through the edit-channel
// slots) and bound to each accessor set, for the pipeline to install.
#pragma once
#include <cstdint>

#include "draw_mode.h"
#include "edit_channel.h"

struct PlotColor;

// Plots the layer pixels x = 0 .. width - 1 of one row (layer bytes A, R, G,
// B, pixelStep apart) at frame row y.
typedef void (*PlotRowFn)(const uint8_t* row, int pixelStep, int width, int y);

// Mode 1..38 bound to an accessor set; null for other modes.
DrawModeKernel DrawKernels_Bound(int mode, EditChannelSet set);
PlotRowFn DrawKernels_BoundRow(int mode, EditChannelSet set);
// A row that calls PlotFunction for every pixel (colour sources other than
// Solid, the mask modes).
void DrawKernels_RowThroughPlotFunction(const uint8_t* row, int pixelStep, int width, int y);
// Paints nothing: mode 0 and colour sources without a plot function.
void DrawKernels_Nothing(int x, int y, PlotColor* c);

// Smear In's brush share and the dab it was last updated at.
double DrawKernels_SmearInWeight();
void DrawKernels_SetDabPositions(DabPositionsFn fn);

void DrawMode_Paint(int x, int y, PlotColor* c);
void DrawMode_Additive(int x, int y, PlotColor* c);
void DrawMode_Subtractive(int x, int y, PlotColor* c);
void DrawMode_Brightness(int x, int y, PlotColor* c);
void DrawMode_Contrast(int x, int y, PlotColor* c);
void DrawMode_Tint(int x, int y, PlotColor* c);
void DrawMode_Colorise(int x, int y, PlotColor* c);
void DrawMode_Negative(int x, int y, PlotColor* c);
void DrawMode_Sharpen(int x, int y, PlotColor* c);
void DrawMode_Smooth(int x, int y, PlotColor* c);
void DrawMode_Blur(int x, int y, PlotColor* c);
void DrawMode_Posterise(int x, int y, PlotColor* c);
void DrawMode_Emboss(int x, int y, PlotColor* c);
void DrawMode_ColorEmboss(int x, int y, PlotColor* c);
void DrawMode_Gray(int x, int y, PlotColor* c);
void DrawMode_Mosaic(int x, int y, PlotColor* c);
void DrawMode_Luminance(int x, int y, PlotColor* c);
void DrawMode_Multiply(int x, int y, PlotColor* c);
void DrawMode_Screen(int x, int y, PlotColor* c);
void DrawMode_DodgeShadows(int x, int y, PlotColor* c);
void DrawMode_DodgeMidTones(int x, int y, PlotColor* c);
void DrawMode_DodgeHilights(int x, int y, PlotColor* c);
void DrawMode_BurnShadows(int x, int y, PlotColor* c);
void DrawMode_BurnMidTones(int x, int y, PlotColor* c);
void DrawMode_BurnHilights(int x, int y, PlotColor* c);
void DrawMode_Saturate(int x, int y, PlotColor* c);
void DrawMode_Desaturate(int x, int y, PlotColor* c);
void DrawMode_Lighten(int x, int y, PlotColor* c);
void DrawMode_Darken(int x, int y, PlotColor* c);
void DrawMode_Difference(int x, int y, PlotColor* c);
void DrawMode_SoftLight(int x, int y, PlotColor* c);
void DrawMode_HardLight(int x, int y, PlotColor* c);
void DrawMode_Overlay(int x, int y, PlotColor* c);
void DrawMode_Erase(int x, int y, PlotColor* c);
void DrawMode_Revert(int x, int y, PlotColor* c);
void DrawMode_Smear(int x, int y, PlotColor* c);
void DrawMode_SmearIn(int x, int y, PlotColor* c);
void DrawMode_Behind(int x, int y, PlotColor* c);
