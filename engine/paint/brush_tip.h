// Brush tips: the 8-bit stamp every brush-drawn shape puts down, rasterised
// from the tip's rectangle or ellipse by the scan filler (hard, or soft
// through the profile curve's table), its 16.16 rescaling for
// pressure-controlled size and sub-pixel placement, and fitting a tip to a
// shape's transform.
#pragma once
#include <cstdint>

#include "brush_record.h"

enum : int32_t {
  BRUSH_TABLE_SIZE = 256,
  // The largest stamp side a build makes: bigger tips fail with the alert.
  BRUSH_MAX_MASK_SIDE = 2048,
};

// Samples the profile into table (256 entries): linear and Hermite
// segments, 501 samples each. Indexes and values are clamped to 0..255.
void Curve_ToTable(const Curve* curve, uint8_t table[BRUSH_TABLE_SIZE]);

// Builds the tip's stamp from its shape, size, aspect, angle and profile
// (with measureOnly, only the stamp's size): 1 done, 0 with the alert when
// the stamp would be too large or memory runs out.
int Brush_Build(BrushTip* tip, int measureOnly);
// Sets the tip's angle, size and aspect to what the shape's transform
// makes of them.
void Brush_FitToShape(BrushTip* tip, Shape* shape);
// The current tip forgets its previous dab.
void Brush_ResetLastDab();

// The size of the stamp at the tip's scale with a 16.16 sub-pixel phase
// (0..65535) per axis, and the rescaling itself into scaledMask.
void Brush_RescaledSize(const BrushTip* tip, int32_t phaseX, int32_t phaseY, int32_t* width, int32_t* height);
// Brush_Rescale keeps the last few stamps (per scale and phase) and
// works both passes row by row; Brush_RescaleReference is the plain
// column-by-column form it must equal byte for byte.
void Brush_Rescale(BrushTip* tip, int32_t phaseX, int32_t phaseY);
// The same for the stamp columns x .. x + width - 1 and rows y .. y +
// height - 1 only (a dab's part inside the frame); scaledWidth and
// scaledHeight are set whole, the rest of scaledMask is left undefined.
void Brush_RescaleArea(BrushTip* tip, int32_t phaseX, int32_t phaseY, int32_t x, int32_t y, int32_t width,
                       int32_t height);
void Brush_RescaleReference(BrushTip* tip, int32_t phaseX, int32_t phaseY);

// Frees every tip of the list and clears the current tip.
void Brush_FreeAll(List* tips);
