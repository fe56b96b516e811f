// Scaling a 32-bit footage frame to the document size, as one picture or as
// two interlaced fields scaled apart so that they do not mix.
#pragma once
#include "zev_bitmap.h"

// Area filter when the source is at least as large as the destination in
// both directions, else a linear filter. 1 when done; 0 when the
// intermediate bitmap cannot be allocated or a bitmap is unusable
// (destination unchanged).
int Bitmap_ResampleFields(const ZevBitmap* source, ZevBitmap* destination, int fields);
