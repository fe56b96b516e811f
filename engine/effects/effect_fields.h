// The bitmap passes around an effect that edits one channel or one field:
// the source presented as an opaque image of the channel, the result merged
// back with a kept copy, and the other field's rows rebuilt, saved and put
// back. Bitmaps are 32-bit, bytes alpha, red, green, blue.
#pragma once
#include <cstdint>

#include "zev_bitmap.h"

enum FieldCode : int32_t {
  FIELD_NONE = 0,
  FIELD_EVEN_OTHER = 1,  // even rows belong to the other field
  FIELD_ODD_OTHER = 2,   // odd rows belong to the other field
};

// Edit channels 2 to 7; other values leave the bitmap alone.
void EditChannel_Prepare(ZevBitmap* bitmap, int32_t editChannel);
void EditChannel_Restore(ZevBitmap* result, const ZevBitmap* kept, int32_t editChannel, int32_t fieldCode);

void Field_KeepEven(ZevBitmap* bitmap);
void Field_KeepOdd(ZevBitmap* bitmap);
// Rows 1, 3, ... (parity set) or 0, 2, ... of bitmap to or from the rows
// bitmap, as many as both hold.
void Field_Save(const ZevBitmap* bitmap, ZevBitmap* rows, int32_t parity);
void Field_Restore(ZevBitmap* bitmap, const ZevBitmap* rows, int32_t parity);
