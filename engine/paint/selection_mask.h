// Selection masks: a document's list of 8-bit masks, of which at most one is
// active. The active mask limits every paint operation, and is itself
// painted by the three selection draw modes. The render cache keeps a
// rectangle of the mask state per object, packed in run-length rows.
#pragma once
#include <cstdint>

#include "zev_bitmap.h"
#include "zev_layout.h"
#include "zev_list.h"
#include "zev_rect.h"

struct Document;
struct PlotColor;

enum : uint32_t { MASK_ACTIVE = 1 };

struct SelectionMask {
  Node node;
  int32_t width;
  int32_t height;
  uint32_t flags;      // MASK_ACTIVE
  ZevBitmap* bitmap;   // 8-bit, document size: 0 not selected, 255 selected
};
ZEV_LAYOUT(SelectionMask, width, 16, 32);
ZEV_LAYOUT(SelectionMask, height, 20, 36);
ZEV_LAYOUT(SelectionMask, flags, 24, 40);
ZEV_LAYOUT(SelectionMask, bitmap, 28, 48);
ZEV_SIZE(SelectionMask, 32, 56);

enum : uint32_t { MASK_STATE_PRESENT = 1 };

// The mask state an object node keeps in its render cache.
struct MaskState {
  uint32_t flags;          // MASK_STATE_PRESENT
  ZevRect rect;            // clipped to the document
  uint8_t* packed;         // packed rows of the mask backup, or null (owned)
  int32_t packedSize;      // bytes
  SelectionMask* mask;     // the mask that was active
};

// Mask list of the current document. Mask_New returns null without a
// current document or when memory runs out.
SelectionMask* Mask_New();
int Mask_EnsureActive();
void Mask_Activate(SelectionMask* mask);
void Mask_Free(SelectionMask* mask);
void Mask_FreeAll(Document* doc);
void Mask_Clear();
void Mask_ClearAll();
ZevBitmap* SelectionMask_Bitmap(SelectionMask* mask);

// 255 without a current document or active mask, 0 outside the active mask.
uint8_t Mask_Value(int x, int y);
// Inline form for the pixel writers (mask is the active mask or null).
inline uint8_t Mask_ValueOf(const SelectionMask* mask, int x, int y) {
  if (!mask) return 255;
  if (x < 0 || y < 0 || x >= mask->width || y >= mask->height || !mask->bitmap) return 0;
  if (x >= mask->bitmap->width || y >= mask->bitmap->height) return 0;
  return *ZevPixel(mask->bitmap, x, y);
}
// The smallest rectangle holding the active mask's non-zero bytes (empty
// when it is all zero); 0 and an empty rectangle without an active mask.
int Mask_Bounds(ZevRectT<long>* out);

// The mask draw modes (draw modes 39 to 41): only the coverage counts.
void MaskPixel_Add(int x, int y, PlotColor* c);
void MaskPixel_Subtract(int x, int y, PlotColor* c);
void MaskPixel_Intersect(int x, int y, PlotColor* c);
// Ends a stroke painted with MaskPixel_Intersect: clears the mask where the
// stroke left no coverage, and the stroke buffer where it did.
void Mask_IntersectStroke();

// Render-cache mask state. Save returns 0 only when the packed buffer
// cannot be allocated; restore without packed data clears the selection.
int Mask_SaveRect(MaskState* state, const ZevRect* rect);
void Mask_RestoreRect(MaskState* state);
void MaskState_Free(MaskState* state);

// Packed rows: records of a big-endian signed 16-bit count, a run (count < 0,
// one byte repeated -count times) or literal bytes (count >= 0). A row longer
// than a count can hold is split into several records.
// Bytes needed for one row of n bytes.
long Mask_PackedRowSize(const uint8_t* row, long n);
// Packs one row into out (room for Mask_PackedRowSize bytes); returns the
// bytes written.
long Mask_PackRow(const uint8_t* row, long n, uint8_t* out);
// Unpacks one row of n bytes from in (inSize bytes remain); the bytes
// consumed, or -1 when the data ends early or a record overruns the row.
long Mask_UnpackRow(const uint8_t* in, long inSize, uint8_t* row, long n);
