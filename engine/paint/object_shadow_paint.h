// Drop-shadow painting. A shape's shadow pass draws its coverage, moved and
// scaled, into the shadow mask (an 8-bit bitmap of frame size) with draw
// mode 42; ObjectShadow_Render then blurs the mask by a Gaussian of the
// shadow's softness and paints it into the frame in the shadow colour, at
// the shape's opacity times the shadow's, through the Paint kernel.
#pragma once
#include <cstdint>

#include "draw_mode.h"
#include "zev_bitmap.h"
#include "zev_rect.h"

// Registers DrawMode_ShadowMask as draw mode 42 (engine start).
void DropShadow_Install();

// The kernel of draw mode 42: v = coverage x object opacity (x the active
// selection mask's value / 255), screened over the mask byte; the byte
// becomes trunc(0.5 + 255 v). Pixels outside the mask are ignored.
void DrawMode_ShadowMask(int x, int y, PlotColor* c);

// A zeroed mask of frame size for the shadow pass (0 without a current
// document), and the blur and composite of the mask when draw is set; the
// mask is freed in every case.
class Shape;
int ShadowMask_Alloc();
void ObjectShadow_Render(Shape* shape, int draw);

// The mask of the shadow pass running now, null between passes.
ZevBitmap* ShadowMask_Current();
// Frees the mask (nothing when there is none).
void ShadowMask_Free();
// The smallest rectangle holding every non-zero mask byte; width and
// height 0 when there is none or no mask.
void ShadowMask_Bounds(ZevRect* out);

// Gaussian taps of sigma, not normalised: 2r + 1 doubles, the centre 1.0,
// cut where they fall below 0.001. r never exceeds the current frame's
// larger side (the window cannot reach further). Null when sigma is not
// positive and finite or memory runs out; free with FreeMemoryZev.
double* ShadowKernel_Build(double sigma, int32_t* radius);

// Blurs the rectangle rect of the 8-bit bitmap in place along rows
// (horizontal) or columns, with the taps of radius r, in MPForkZev bands.
// The window is clipped at rect's edges and its weights renormalised.
// Returns what MPForkZev returns (0 when a band could not allocate its
// window; that band stays unblurred).
int ShadowBlur_Pass(ZevBitmap* mask, const ZevRect& rect, const double* taps, int32_t radius, int horizontal);

// Blurs the mask as the shadow render does: rows with sigmaX, then columns
// with sigmaY (a pass whose sigma is not positive is left out), each over
// the non-zero bounds widened by the window's reach and clipped to the
// frame. 0 when the taps cannot be allocated (nothing more is blurred).
int ShadowMask_Blur(double sigmaX, double sigmaY);

// MPForkZev band workers (context: the blur or composite job).
int ShadowBlur_Rows(int k, int n, void* context);
int ShadowBlur_Columns(int k, int n, void* context);
int ShadowComposite_Band(int k, int n, void* context);
