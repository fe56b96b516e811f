/*
 * Keeps the current document's selection masks: a list of 8-bit bitmaps sized to the document, of
 * which at most one is the active mask that the plot functions, bounds query and clears work on.
 * Mask_New puts a fresh mask at the list head and makes it the only active one, while
 * Mask_Activate, Mask_EnsureActive and Mask_ClearAll move that role. Mask_SaveRect packs rows of
 * the document's mask backup into a MaskState with a run-length code (a signed 16-bit big-endian
 * count: negative for one repeated byte, positive for that many literal bytes), and
 * Mask_RestoreRect reactivates the saved mask and unpacks them into it. Every entry point acts on
 * whichever document g_Engine.current names at the call.
 */
#include "selection_mask.h"

#include <cstring>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "ui_hooks.h"
#include "zev_memory.h"

// The animated selection outline traces the active mask into the active
// view; this library has no views, so starting and stopping it do nothing.

namespace {

// Passed to StopAlertZev when Mask_New cannot get the record or its bitmap.
const unsigned long kCatalogCreateSelection = 9505;
// Records carry a signed 16-bit count.
const long kMaxRecord = 32767;

Document* CurrentDocument() { return g_Engine.current; }

// The walks below start at head and stop at the node whose succ is null, so they need head set
// before they run.
bool ListReady(const List* list) { return list->head != nullptr; }

SelectionMask* FirstMask(Document* doc) {
  if (!ListReady(&doc->masks) || List_Empty(&doc->masks)) return nullptr;
  return reinterpret_cast<SelectionMask*>(doc->masks.head);
}

// Compares node addresses only, so a mask record that is no longer listed is never read.
bool InList(Document* doc, const SelectionMask* mask) {
  if (!ListReady(&doc->masks)) return false;
  for (Node* n = doc->masks.head; n->succ; n = n->succ)
    if (n == &mask->node) return true;
  return false;
}

void FreeMaskRecord(SelectionMask* mask) {
  FreeBitmapZev(mask->bitmap);
  FreeMemoryZev(mask);
}

// Takes a null mask or bitmap, so callers can pass activeMask without checking it.
void ZeroMask(SelectionMask* mask) {
  if (mask && mask->bitmap) FillBitmapZev(mask->bitmap, 0);
}

// A byte from a value already scaled to 0..255, truncated, saturated.
uint8_t TruncByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(int(v));
}

// Both the mask's recorded size and its bitmap's own size bound the pixel; null sends the plot
// functions out with nothing written.
uint8_t* MaskByteAt(int x, int y) {
  Document* doc = CurrentDocument();
  SelectionMask* mask = doc ? doc->activeMask : nullptr;
  if (!mask || !mask->bitmap) return nullptr;
  if (x < 0 || y < 0 || x >= mask->width || y >= mask->height) return nullptr;
  if (x >= mask->bitmap->width || y >= mask->bitmap->height) return nullptr;
  return ZevPixel(mask->bitmap, x, y);
}

// A run needs four equal bytes at i and at least five bytes left, else 0. Row 7 7 7 7 7 3 with i =
// 0 gives 5; row 7 7 7 7 with n = 4 gives 0, so it goes out as literals. Capped at kMaxRecord so
// the count fits the signed field.
long RunAt(const uint8_t* row, long n, long i) {
  if (n - i < 5) return 0;
  const uint8_t b = row[i];
  if (row[i + 1] != b || row[i + 2] != b || row[i + 3] != b) return 0;
  long len = 4;
  while (i + len < n && row[i + len] == b && len < kMaxRecord) ++len;
  return len;
}

// Packs (out non-null) or measures one row.
long PackOrMeasure(const uint8_t* row, long n, uint8_t* out) {
  long i = 0, size = 0;
  while (i < n) {
    long run = RunAt(row, n, i);
    if (run) {
      if (out) {
        const uint16_t c = uint16_t(int16_t(-run));
        out[size] = uint8_t(c >> 8);
        out[size + 1] = uint8_t(c);
        out[size + 2] = row[i];
      }
      size += 3;
      i += run;
      continue;
    }
    // A literal record grows until a run could start or it holds kMaxRecord bytes.
    long j = i + 1;
    while (j < n && j - i < kMaxRecord && !RunAt(row, n, j)) ++j;
    const long count = j - i;
    if (out) {
      out[size] = uint8_t(count >> 8);
      out[size + 1] = uint8_t(count);
      std::memcpy(out + size + 2, row + i, size_t(count));
    }
    size += 2 + count;
    i = j;
  }
  return size;
}

}  // namespace

// On failure the record is freed and the alert raised. Every listed mask loses MASK_ACTIVE before
// the new one goes to the head, so only it stays active.
SelectionMask* Mask_New() {
  Document* doc = CurrentDocument();
  if (!doc || !ListReady(&doc->masks)) return nullptr;
  SelectionMask* mask = static_cast<SelectionMask*>(AllocMemoryZev(sizeof(SelectionMask), MEMF_CLEAR));
  ZevBitmap* bm = mask && doc->width > 0 && doc->height > 0 ? AllocBitmapZev(doc->width, doc->height, 8) : nullptr;
  if (!bm) {
    FreeMemoryZev(mask);
    StopAlertZev(kCatalogCreateSelection);
    return nullptr;
  }
  mask->width = doc->width;
  mask->height = doc->height;
  mask->flags = MASK_ACTIVE;
  mask->bitmap = bm;
  for (Node* n = doc->masks.head; n->succ; n = n->succ) reinterpret_cast<SelectionMask*>(n)->flags &= ~MASK_ACTIVE;
  AddHead(&doc->masks, &mask->node);
  doc->activeMask = mask;
  return mask;
}

// Returns 1 with nothing done when there is no document or a mask is already active; 0 when
// Mask_New or the backup bitmap cannot be had. With masks listed, the first flagged one, or else
// the head, becomes active and is zeroed.
int Mask_EnsureActive() {
  Document* doc = CurrentDocument();
  if (!doc || doc->activeMask) return 1;
  doc->maskBackupValid = 0;
  const bool wasEmpty = !FirstMask(doc);
  if (wasEmpty && !Mask_New()) return 0;
  if (!doc->maskBackup) {
    if (doc->width <= 0 || doc->height <= 0 || !(doc->maskBackup = AllocBitmapZev(doc->width, doc->height, 8)))
      return 0;
  }
  if (!wasEmpty) {
    SelectionMask* pick = nullptr;
    for (Node* n = doc->masks.head; n->succ && !pick; n = n->succ) {
      SelectionMask* m = reinterpret_cast<SelectionMask*>(n);
      if (m->flags & MASK_ACTIVE) pick = m;
    }
    if (!pick) pick = FirstMask(doc);
    pick->flags |= MASK_ACTIVE;
    doc->activeMask = pick;
    ZeroMask(pick);
  }
  return 1;
}

// A null mask, or one not listed, clears MASK_ACTIVE on every listed mask and leaves no active
// mask.
void Mask_Activate(SelectionMask* mask) {
  Document* doc = CurrentDocument();
  if (!doc || mask == doc->activeMask || !ListReady(&doc->masks)) return;
  // A mask that is no longer in the list (a render-cache entry may outlive
  // it) is never touched: only the list's own masks change.
  const bool inList = mask && InList(doc, mask);
  for (Node* n = doc->masks.head; n->succ; n = n->succ) {
    SelectionMask* m = reinterpret_cast<SelectionMask*>(n);
    if (m == mask)
      m->flags |= MASK_ACTIVE;
    else
      m->flags &= ~MASK_ACTIVE;
  }
  doc->activeMask = inList ? mask : nullptr;
}

void Mask_Free(SelectionMask* mask) {
  if (!mask) return;
  Document* doc = CurrentDocument();
  if (doc && doc->activeMask == mask) doc->activeMask = nullptr;
  // Unlinked first, so the list never holds a freed node.
  if (mask->node.succ && mask->node.pred) Remove(&mask->node);
  FreeMaskRecord(mask);
}

void Mask_FreeAll(Document* doc) {
  if (!doc) return;
  if (ListReady(&doc->masks))
    while (Node* n = RemHead(&doc->masks)) FreeMaskRecord(reinterpret_cast<SelectionMask*>(n));
  doc->activeMask = nullptr;
}

void Mask_Clear() {
  Document* doc = CurrentDocument();
  if (!doc) return;
  ZeroMask(doc->activeMask);
  Document_SetMaskDirtyAll();
}

// Zeroes the active mask's pixels before dropping it, then every listed mask loses MASK_ACTIVE.
void Mask_ClearAll() {
  Document* doc = CurrentDocument();
  if (!doc) return;
  ZeroMask(doc->activeMask);
  if (ListReady(&doc->masks))
    for (Node* n = doc->masks.head; n->succ; n = n->succ) reinterpret_cast<SelectionMask*>(n)->flags &= ~MASK_ACTIVE;
  doc->activeMask = nullptr;
  Document_SetMaskDirtyAll();
}

ZevBitmap* SelectionMask_Bitmap(SelectionMask* mask) { return mask ? mask->bitmap : nullptr; }

uint8_t Mask_Value(int x, int y) {
  Document* doc = CurrentDocument();
  // With no document the value is 255.
  return doc ? Mask_ValueOf(doc->activeMask, x, y) : 255;
}

// Returns 0 only when there is no active mask; the rectangle stays all zero unless some byte is
// nonzero. Nonzero bytes only at (3,2) and (5,4) pass 3, 2, 5, 4 to SetRB.
int Mask_Bounds(ZevRectT<long>* out) {
  Document* doc = CurrentDocument();
  SelectionMask* mask = doc ? doc->activeMask : nullptr;
  out->x = out->y = 0;
  out->width = out->height = 0;
  if (!mask) return 0;
  const ZevBitmap* bm = mask->bitmap;
  if (!bm) return 1;
  const int w = mask->width < bm->width ? mask->width : bm->width;
  const int h = mask->height < bm->height ? mask->height : bm->height;
  long minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = ZevPixel(bm, 0, y);
    for (int x = 0; x < w; ++x) {
      if (!row[x]) continue;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      maxY = y;
    }
  }
  if (maxX >= 0) out->SetRB(minX, minY, maxX, maxY);
  return 1;
}

void MaskPixel_Add(int x, int y, PlotColor* c) {
  uint8_t* m = MaskByteAt(x, y);
  if (!m) return;
  const double k = c->coverage;
  *m = k == 1.0 ? 255 : TruncByte((k + (1.0 - k) * (*m / 255.0)) * 255.0);
}

void MaskPixel_Subtract(int x, int y, PlotColor* c) {
  uint8_t* m = MaskByteAt(x, y);
  if (!m) return;
  const double k = c->coverage;
  *m = k == 1.0 ? 0 : TruncByte((1.0 - k) * (*m / 255.0) * 255.0);
}

void MaskPixel_Intersect(int x, int y, PlotColor* c) {
  uint8_t* m = MaskByteAt(x, y);
  if (!m) return;
  Document* doc = CurrentDocument();
  const double k = c->coverage;
  ZevBitmap* stroke = doc->strokeBuffer;
  // Records the coverage as a byte in an 8-bit stroke buffer that covers the pixel, for
  // Mask_IntersectStroke to read.
  if (stroke && stroke->depth == 8 && x < stroke->width && y < stroke->height)
    *ZevPixel(stroke, x, y) = TruncByte(k * 255.0);
  if (k != 1.0) *m = TruncByte(k * (*m / 255.0) * 255.0);
}

// Pixels whose stroke byte is nonzero keep their mask value and have that stroke byte reset to 0;
// every other pixel is zeroed and widens the dirty rectangle. With no pixel zeroed, the rectangle
// passed is left and top 10000000, right and bottom 0.
void Mask_IntersectStroke() {
  Document* doc = CurrentDocument();
  SelectionMask* mask = doc ? doc->activeMask : nullptr;
  if (!mask || !mask->bitmap) return;
  ZevBitmap* stroke = doc->strokeBuffer && doc->strokeBuffer->depth == 8 ? doc->strokeBuffer : nullptr;
  const int w = mask->width < mask->bitmap->width ? mask->width : mask->bitmap->width;
  const int h = mask->height < mask->bitmap->height ? mask->height : mask->bitmap->height;
  int32_t left = 10000000, top = 10000000, right = 0, bottom = 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = ZevPixel(mask->bitmap, 0, y);
    for (int x = 0; x < w; ++x) {
      // Pixels the stroke buffer does not cover had no coverage.
      uint8_t* s = stroke && x < stroke->width && y < stroke->height ? ZevPixel(stroke, x, y) : nullptr;
      if (s && *s) {
        *s = 0;
        continue;
      }
      row[x] = 0;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
    }
  }
  doc->strokeCleared = 1;
  Document_AddMaskDirtyLTRB(left, top, right, bottom);
}

long Mask_PackedRowSize(const uint8_t* row, long n) { return n > 0 ? PackOrMeasure(row, n, nullptr) : 0; }

long Mask_PackRow(const uint8_t* row, long n, uint8_t* out) { return n > 0 ? PackOrMeasure(row, n, out) : 0; }

// Returns the input bytes used, or -1 when the input runs short or a record would write past n;
// rows already filled stay filled.
long Mask_UnpackRow(const uint8_t* in, long inSize, uint8_t* row, long n) {
  long pos = 0, produced = 0;
  while (produced < n) {
    if (inSize - pos < 2) return -1;
    const int16_t c = int16_t(uint16_t(in[pos] << 8 | in[pos + 1]));
    pos += 2;
    if (c < 0) {
      const long count = -long(c);
      if (inSize - pos < 1 || count > n - produced) return -1;
      std::memset(row + produced, in[pos], size_t(count));
      pos += 1;
      produced += count;
    } else {
      const long count = c;
      if (inSize - pos < count || count > n - produced) return -1;
      std::memcpy(row + produced, in + pos, size_t(count));
      pos += count;
      produced += count;
    }
  }
  return pos;
}

void MaskState_Free(MaskState* state) {
  if (!state) return;
  FreeMemoryZev(state->packed);
  state->packed = nullptr;
  state->packedSize = 0;
}

// The rectangle is clipped to the document and to the backup; an empty clip returns 1 with the
// state untouched. Rows come from maskBackup, and only while maskBackupValid is set. Returns 0
// when the packed size passes 31 bits or memory fails, with the state marked present and holding
// no packed rows.
int Mask_SaveRect(MaskState* state, const ZevRect* rect) {
  Document* doc = CurrentDocument();
  if (!doc || !state || !rect) return 1;
  ZevRect r = *rect;
  if (!r.Intersect(doc->bounds)) return 1;
  const ZevBitmap* backup = doc->maskBackupValid && doc->maskBackup && doc->maskBackup->depth == 8 ? doc->maskBackup : nullptr;
  if (backup && !r.Intersect(ZevRect{0, 0, backup->width, backup->height})) return 1;
  state->flags |= MASK_STATE_PRESENT;
  state->rect = r;
  MaskState_Free(state);
  state->mask = doc->activeMask;
  if (!backup) return 1;  // no data: restoring clears the selection
  // The buffer is 10 bytes longer than the packed rows, zero-filled by MEMF_CLEAR.
  long total = 10;
  for (int y = r.y; y < r.y + r.height; ++y) total += Mask_PackedRowSize(ZevPixel(backup, r.x, y), r.width);
  if (total > 0x7fffffffL) return 0;
  uint8_t* packed = static_cast<uint8_t*>(AllocMemoryZev(size_t(total), MEMF_CLEAR));
  if (!packed) return 0;
  long at = 0;
  for (int y = r.y; y < r.y + r.height; ++y) at += Mask_PackRow(ZevPixel(backup, r.x, y), r.width, packed + at);
  state->packed = packed;
  state->packedSize = int32_t(total);
  return 1;
}

void Mask_RestoreRect(MaskState* state) {
  if (!state || state->rect.width <= 0 || state->rect.height <= 0) return;
  // Activating the saved mask first lets Mask_EnsureActive keep it; if it is no longer listed,
  // Mask_EnsureActive picks or creates a mask and zeroes it.
  if (state->mask) Mask_Activate(state->mask);
  if (!state->packed) {
    Mask_ClearAll();
    return;
  }
  if (!Mask_EnsureActive()) return;
  Document* doc = CurrentDocument();
  SelectionMask* mask = doc ? doc->activeMask : nullptr;
  if (!mask || !mask->bitmap) return;
  const ZevRect& r = state->rect;
  ZevBitmap* bm = mask->bitmap;
  // Rows go back only where the mask still has room for them.
  if (r.x < 0 || r.y < 0 || r.x + r.width > bm->width) return;
  long pos = 0;
  // Rows past the bitmap's height are skipped, and a bad record stops the restore with earlier
  // rows already written.
  for (int y = r.y; y < r.y + r.height && y < bm->height; ++y) {
    long used = Mask_UnpackRow(state->packed + pos, state->packedSize - pos, ZevPixel(bm, r.x, y), r.width);
    if (used < 0) return;
    pos += used;
  }
}
