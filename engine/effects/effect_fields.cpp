/*
 * Rewrites 4-byte-pixel bitmaps in two ways: selected bytes are spread into the other three before
 * an effect runs and put back afterwards, and one row parity is kept while the other rows are
 * rebuilt. EditChannel_Prepare and EditChannel_Restore are used as a pair around the effect, with
 * the saved bitmap as k. Field_Save and Field_Restore move the rows of one parity into a compact
 * bitmap and back. Every routine returns without change for null data, empty size or pixels that
 * are not 4 bytes.
 */
#include "effect_fields.h"

#include <cstring>

namespace {

struct DivideBy3 {
  // 766 entries cover the largest sum of three bytes, 765.
  uint8_t v[766];
  DivideBy3() {
    for (int i = 0; i < 766; ++i) v[i] = uint8_t(i / 3);
  }
};
const DivideBy3 kDiv3;

size_t RowBytes(const ZevBitmap* b) { return size_t(b->width) * size_t(b->pixelStep); }

bool Usable(const ZevBitmap* b) { return b && b->data && b->width > 0 && b->height > 0 && b->pixelStep == 4; }

// The caller must make sure rows r - 1 and r + 1 exist; the mean of the two rows is rounded down.
void AverageRows(ZevBitmap* b, int r) {
  uint8_t* dst = ZevPixel(b, 0, r);
  const uint8_t* up = ZevPixel(b, 0, r - 1);
  const uint8_t* down = ZevPixel(b, 0, r + 1);
  const size_t n = RowBytes(b);
  for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((unsigned(up[i]) + down[i]) >> 1);
}

void CopyRow(ZevBitmap* b, int to, int from) { std::memcpy(ZevPixel(b, 0, to), ZevPixel(b, 0, from), RowBytes(b)); }

}  // namespace

// Modes 3 to 5 spread byte 1, 2 or 3, mode 6 spreads byte 0 and mode 7 spreads its inverse into
// bytes 1 to 3, setting byte 0 to 255. Mode 2 sets only byte 0.
void EditChannel_Prepare(ZevBitmap* b, int32_t edit) {
  if (!Usable(b) || edit < 2 || edit > 7) return;
  for (int y = 0; y < b->height; ++y) {
    uint8_t* p = ZevPixel(b, 0, y);
    for (int x = 0; x < b->width; ++x, p += 4) {
      uint8_t v;
      switch (edit) {
        case 2: p[0] = 255; continue;
        case 3: v = p[1]; break;
        case 4: v = p[2]; break;
        case 5: v = p[3]; break;
        case 6: v = p[0]; break;
        default: v = uint8_t(255 - p[0]); break;
      }
      p[0] = 255;
      p[1] = p[2] = p[3] = v;
    }
  }
}

void EditChannel_Restore(ZevBitmap* r, const ZevBitmap* k, int32_t edit, int32_t fieldCode) {
  if (!Usable(r) || !Usable(k) || edit < 2 || edit > 7) return;
  const int h = r->height < k->height ? r->height : k->height;
  const int w = r->width < k->width ? r->width : k->width;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = ZevPixel(r, 0, y);
    const uint8_t* q = ZevPixel(k, 0, y);
    // Rows of the other parity are copied back from k unchanged, so the effect reaches only one
    // set of rows.
    if ((fieldCode == FIELD_ODD_OTHER && (y & 1)) || (fieldCode == FIELD_EVEN_OTHER && !(y & 1))) {
      std::memcpy(p, q, size_t(w) * 4);
      continue;
    }
    for (int x = 0; x < w; ++x, p += 4, q += 4) {
      switch (edit) {
        case 2: p[0] = q[0]; break;
        case 3: p[0] = q[0]; p[2] = q[2]; p[3] = q[3]; break;
        case 4: p[0] = q[0]; p[1] = q[1]; p[3] = q[3]; break;
        case 5: p[0] = q[0]; p[1] = q[1]; p[2] = q[2]; break;
        // Example: bytes 30, 60 and 90 sum to 180, so byte 0 becomes 60, or 195 in mode 7.
        case 6: {
          uint8_t a = kDiv3.v[p[1] + p[2] + p[3]];
          p[0] = a;
          p[1] = q[1]; p[2] = q[2]; p[3] = q[3];
          break;
        }
        default: {
          uint8_t a = uint8_t(255 - kDiv3.v[p[1] + p[2] + p[3]]);
          p[0] = a;
          p[1] = q[1]; p[2] = q[2]; p[3] = q[3];
          break;
        }
      }
    }
  }
}

// Odd rows become the mean of their neighbours. With an even height the last row has no row below
// and copies the one above. Example h = 4: row 1 is the mean of rows 0 and 2, and row 3 copies row
// 2.
void Field_KeepEven(ZevBitmap* b) {
  if (!Usable(b)) return;
  const int h = b->height;
  if (h >= 3)
    for (int r = 1; r + 1 < h; r += 2) AverageRows(b, r);
  if (h >= 2 && !(h & 1)) CopyRow(b, h - 1, h - 2);
}

void Field_KeepOdd(ZevBitmap* b) {
  // A one-row bitmap has no odd row to keep: it stays as it is.
  if (!Usable(b) || b->height < 2) return;
  const int h = b->height;
  // Example h = 5: row 0 copies row 1, row 2 is the mean of rows 1 and 3, and row 4 copies row 3.
  CopyRow(b, 0, 1);
  for (int r = 2; r + 1 < h; r += 2) AverageRows(b, r);
  if (h & 1) CopyRow(b, h - 1, h - 2);
}

// Row i of rows takes row 2i of b, or row 2i + 1 when parity is nonzero. Copying stops when b runs
// out, and each row copies the shorter of the two row widths.
void Field_Save(const ZevBitmap* b, ZevBitmap* rows, int32_t parity) {
  if (!Usable(b) || !Usable(rows)) return;
  const size_t n = RowBytes(b) < RowBytes(rows) ? RowBytes(b) : RowBytes(rows);
  for (int i = 0; i < rows->height; ++i) {
    int y = 2 * i + (parity ? 1 : 0);
    if (y >= b->height) break;
    std::memcpy(ZevPixel(rows, 0, i), ZevPixel(b, 0, y), n);
  }
}

// The inverse of Field_Save, with the same row mapping and limits.
void Field_Restore(ZevBitmap* b, const ZevBitmap* rows, int32_t parity) {
  if (!Usable(b) || !Usable(rows)) return;
  const size_t n = RowBytes(b) < RowBytes(rows) ? RowBytes(b) : RowBytes(rows);
  for (int i = 0; i < rows->height; ++i) {
    int y = 2 * i + (parity ? 1 : 0);
    if (y >= b->height) break;
    std::memcpy(ZevPixel(b, 0, y), ZevPixel(rows, 0, i), n);
  }
}
