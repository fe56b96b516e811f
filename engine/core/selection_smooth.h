// Edge smoothing of 8-bit coverage: the stair steps along the border of a
// hard-edged region (255 inside, 0 outside) get intermediate values, so a
// fill or selection built from whole pixels paints with an anti-aliased
// edge.
#pragma once
#include "zev_bitmap.h"
#include "zev_rect.h"

// Smooths the pixels of the area (clipped to the bitmap) of an 8-bit
// bitmap in place, rows top to bottom, pixels left to right; only pixels
// that are 0 change, and runs traced along an edge may reach past the area.
void Selection_SmoothBitmap(ZevBitmap* coverage, const ZevRectT<long>* area);
// The same on the current document's stroke buffer.
void Selection_SmoothEdges(const ZevRectT<long>* area);
