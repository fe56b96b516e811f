/*
 * Grows or shrinks the active selection mask by a square window 2d + 1 pixels wide. It takes the
 * maximum of the window to expand and the minimum to contract, as a row pass followed by a column
 * pass. Apply scales Radius by the document scale and widens the mask bounds by d. It forks
 * MaxMinWorker over bands of rows, then widens the rect vertically and forks it over bands of
 * columns. The column pass reads what the row pass wrote, so the order matters. Both MaxMin_Line
 * and MaxMin_Columns pad with a neutral byte and combine running forward and backward blocks. The
 * constructor and Edit take the radius from a dialog and keep the last one per direction in
 * file-level globals.
 */
#include "expand_contract_operator.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "document.h"
#include "engine.h"
#include "selection_mask.h"
#include "zev_mp.h"

namespace {

// Channel range handed to ValueOperator for the Radius value of both operators.
ChannelRange g_radiusRange = {0, {}, 0.0, 255.0, 1, 0, {}, 1.0, 0.0, 1.0, 1.0, 1.0, 10.0, nullptr};
// Last radius accepted in a dialog, one per direction; it seeds the initial value of the next
// operator of that kind.
double g_lastExpand = 1.0;
double g_lastContract = 1.0;

// Shared by every forked worker of one pass: rows picks a row pass (bands of rows, each line
// rect.width long) or a column pass (bands of columns, each rect.height long).
struct MaxMinJob {
  SelectionMask* mask;
  Document* doc;
  ZevRectT<long> rect;
  long d;
  bool expand;
  bool rows;
};

int MaxMinWorker(int a, int b, void* context) {
  const auto* job = static_cast<const MaxMinJob*>(context);
  const ZevBitmap* bm = job->mask->bitmap;
  const long lines = job->rows ? job->rect.height : job->rect.width;
  const long base = job->rows ? job->rect.y : job->rect.x;
  const long first = base + (long(a) - 1) * lines / b, end = base + long(a) * lines / b;
  const long n = job->rows ? job->rect.width : job->rect.height;
  if (job->rows) {
    // MaxMin_Line needs 3 (n + 2d) bytes: the padded copy plus the forward and backward runs.
    uint8_t* scratch = new (std::nothrow) uint8_t[size_t(3 * (n + 2 * job->d))];
    if (!scratch) return 0;
    // Rows that Operator_RowAllowed refuses are skipped whole and keep their bytes.
    for (long i = first; i < end; ++i)
      if (Operator_RowAllowed(job->doc, int(i)))
        MaxMin_Line(ZevPixel(bm, int(job->rect.x), int(i)), 1, n, job->d, job->expand, scratch);
    delete[] scratch;
    return 1;
  }
  // Columns go in strips, a row of the strip at a time.
  const long strip = 256;
  // p is the padded column length; a strip needs one neutral row plus forward and backward arrays
  // of p rows, strip (1 + 2p) bytes, which covers MaxMin_Columns for any cols up to strip.
  const long p = n + 2 * job->d;
  uint8_t* scratch = new (std::nothrow) uint8_t[size_t(strip * (1 + 2 * p))];
  bool* writeRow = nullptr;
  // Under DOC_RENDERING_FIELDS the allowed rows are computed once per worker and passed as
  // writeRow; otherwise writeRow stays null and MaxMin_Columns writes every row.
  if (job->doc->flags & DOC_RENDERING_FIELDS) {
    writeRow = new (std::nothrow) bool[size_t(n)];
    if (writeRow)
      for (long y = 0; y < n; ++y) writeRow[y] = Operator_RowAllowed(job->doc, int(job->rect.y + y));
  }
  // If either allocation fails the worker frees whatever it did get (delete[] of null does
  // nothing) and returns 0.
  if (!scratch || ((job->doc->flags & DOC_RENDERING_FIELDS) && !writeRow)) {
    delete[] scratch;
    delete[] writeRow;
    return 0;
  }
  for (long x = first; x < end; x += strip) {
    // The last strip may be narrower: 600 columns give strips of 256, 256 and 88.
    const long cols = end - x < strip ? end - x : strip;
    MaxMin_Columns(ZevPixel(bm, int(x), int(job->rect.y)), bm->rowBytes, cols, n, job->d, job->expand, scratch, writeRow);
  }
  delete[] scratch;
  delete[] writeRow;
  return 1;
}

}  // namespace

namespace {

// Windows up to this many bytes are combined directly along a row.
constexpr long kDirectWindow = 33;

// out = the bytewise maximum (or minimum) of a and b, 16 bytes at a time.
void PickRow(uint8_t* out, const uint8_t* a, const uint8_t* b, long n, bool expand) {
  long i = 0;
  // Full 16-byte chunks use unaligned SSE2 loads with unsigned byte max or min, and the tail loop
  // handles the rest, so any n works, 0 included. out may be the same buffer as a, because each
  // chunk is loaded before it is stored.
  for (; i + 16 <= n; i += 16) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), expand ? _mm_max_epu8(va, vb) : _mm_min_epu8(va, vb));
  }
  for (; i < n; ++i) out[i] = expand ? (a[i] > b[i] ? a[i] : b[i]) : (a[i] < b[i] ? a[i] : b[i]);
}

}  // namespace

// The van Herk / Gil-Werman form: blocks of k = 2d + 1 over the line padded
// with the neutral byte, a running maximum (or minimum) forward and backward
// in each block; a window's result is the combination of the backward value
// at its start and the forward value at its end.
void MaxMin_Line(uint8_t* first, long step, long n, long d, bool expand, uint8_t* scratch) {
  // k is the window width and p the padded length. Padding with 0 for maximum or 255 for minimum
  // means windows hanging over the ends only ever pick real bytes, which clips the effect at the
  // segment's edges.
  const long k = 2 * d + 1, p = n + 2 * d;
  const uint8_t neutral = expand ? 0 : 255;
  uint8_t* padded = scratch;
  uint8_t* forward = scratch + p;
  uint8_t* backward = scratch + 2 * p;
  for (long i = 0; i < d; ++i) padded[i] = padded[d + n + i] = neutral;
  for (long i = 0; i < n; ++i) padded[d + i] = first[i * step];
  // Contiguous lines with k ≤ 33 (d ≤ 16) take the direct path. forward is folded with the padded
  // line shifted by 1..k-1, so forward[x] ends as the pick over padded[x..x+k-1], the window
  // centred on byte x. That is k - 1 vectorised passes.
  if (step == 1 && k <= kDirectWindow) {
    // Narrow windows: the window's bytes combined directly, 16 at a time.
    std::memcpy(forward, padded, size_t(n));
    for (long j = 1; j < k; ++j) PickRow(forward, forward, padded + j, n, expand);
    std::memcpy(first, forward, size_t(n));
    return;
  }
  auto pick = [expand](uint8_t a, uint8_t b) -> uint8_t { return expand ? (a > b ? a : b) : (a < b ? a : b); };
  // Blocks start at 0, k, 2k, … and the last may be shorter. Within a block forward[i] covers
  // start..i and backward[i] covers i..end-1.
  for (long start = 0; start < p; start += k) {
    const long end = start + k < p ? start + k : p;
    forward[start] = padded[start];
    for (long i = start + 1; i < end; ++i) forward[i] = pick(forward[i - 1], padded[i]);
    backward[end - 1] = padded[end - 1];
    for (long i = end - 2; i >= start; --i) backward[i] = pick(backward[i + 1], padded[i]);
  }
  // Byte x's window padded[x..x+k-1] spans at most two blocks, so backward[x] with forward[x+k-1]
  // covers it exactly. E.g. d 1, k 3, x 1: the blocks are 0..2 and 3..5, backward[1] covers 1..2
  // and forward[3] covers 3. The reads come from the padded copy, so results use the original
  // bytes.
  for (long x = 0; x < n; ++x) first[x * step] = pick(backward[x], forward[x + k - 1]);
}


// The same down a band of columns, a whole row of the band at a time. The
// forward and backward runs are made before any row is written back.
void MaxMin_Columns(uint8_t* top, long rowBytes, long cols, long n, long d, bool expand, uint8_t* scratch,
                    const bool* writeRow) {
  // Layout: a neutral row of cols bytes, then forward and backward arrays of p rows each.
  // padded(i) maps the d-row margins to the neutral row and other indices to image row i - d, so
  // the band is never copied.
  const long k = 2 * d + 1, p = n + 2 * d;
  uint8_t* neutral = scratch;
  uint8_t* forward = scratch + cols;
  uint8_t* backward = forward + p * cols;
  std::memset(neutral, expand ? 0 : 255, size_t(cols));
  auto padded = [&](long i) -> const uint8_t* { return i < d || i >= d + n ? neutral : top + (i - d) * rowBytes; };
  // Same blocks as MaxMin_Line, but each step combines whole rows of the band with PickRow.
  for (long start = 0; start < p; start += k) {
    const long end = start + k < p ? start + k : p;
    std::memcpy(forward + start * cols, padded(start), size_t(cols));
    for (long i = start + 1; i < end; ++i) PickRow(forward + i * cols, forward + (i - 1) * cols, padded(i), cols, expand);
    std::memcpy(backward + (end - 1) * cols, padded(end - 1), size_t(cols));
    for (long i = end - 2; i >= start; --i)
      PickRow(backward + i * cols, backward + (i + 1) * cols, padded(i), cols, expand);
  }
  // Rows marked false in writeRow keep their old bytes but still feed their neighbours' windows,
  // since the runs were built from the unchanged image.
  for (long y = 0; y < n; ++y)
    if (!writeRow || writeRow[y]) PickRow(top + y * rowBytes, backward + y * cols, forward + (y + k - 1) * cols, cols, expand);
}

// Only a newly made operator (fromFile 0) shows the dialog. Accepting stores the value, the
// per-direction last value and the channel's first key, if it has one; cancelling sets cancelled.
ExpandContractOperator::ExpandContractOperator(ObjectNode* node, int fromFile, bool expand)
    : ValueOperator(expand ? OPERATOR_EXPAND_SELECTION : OPERATOR_CONTRACT_SELECTION, node, "Radius",
                    CHID_SELECTION_RADIUS, &g_radiusRange, expand ? g_lastExpand : g_lastContract),
      expand_(expand) {
  if (!fromFile) {
    double v = value;
    if (Operator_NumberDialog(expand ? "Expand Selection" : "Contract Selection", "Radius", 255, &v)) {
      value = v;
      (expand ? g_lastExpand : g_lastContract) = v;
      if (Key* k = Key_First(&channel)) k->value = v;
    } else {
      cancelled = 1;
    }
  }
}

// Returns 0 on cancel with nothing changed; otherwise keys the value at the current time,
// truncated to a whole number.
int ExpandContractOperator::Edit() {
  double v = value;
  if (!Operator_NumberDialog(expand_ ? "Expand Selection" : "Contract Selection", "Radius", 255, &v)) return 0;
  value = v;
  (expand_ ? g_lastExpand : g_lastContract) = v;
  Channel_SetKeyTags(&channel, int32_t(std::trunc(time)), SETKEY_VALUE, &v, 0);
  return 1;
}

int ExpandContractOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  int w, h;
  SelectionMask* mask = Operator_ActiveMask(doc, &w, &h);
  if (!mask || !mask->bitmap) return 1;
  // The radius is used in whole pixels after the document scale: e.g. scale 0.5 and value 5 give s
  // 2.5 and d 2. Below 1, or NaN, which fails the comparison, nothing is done.
  const double s = Operator_DocumentScale(doc) * value;
  // Radii beyond the mask change nothing more than the mask's own size does.
  if (!(s >= 1.0)) return 1;
  // d is capped at w + h, so the conversion to long and the widening of the rect stay bounded.
  const long d = s > double(w + h) ? long(w + h) : long(s);
  const ZevRectT<long> bounds = {0, 0, w, h};
  ZevRectT<long> rect;
  Mask_Bounds(&rect);
  // The row pass covers the selection bounds widened by d on each side horizontally, clipped to
  // the mask.
  rect.x -= d;
  rect.width += 2 * d;
  rect.Intersect(bounds);
  if (!rect.Empty()) {
    MaxMinJob job = {mask, doc, rect, d, expand_, true};
    // MPForkZev is asked for height / 10 + 1 parts, e.g. 10 for a height of 95.
    MPForkZev(MaxMinWorker, &job, int(rect.height / 10 + 1));
  }
  // The column pass reuses the clipped row rect, widened by d above and below, and filters the row
  // pass's output, which makes the square window separable. Only this final rect, which contains
  // the row rect, is marked dirty.
  rect.y -= d;
  rect.height += 2 * d;
  rect.Intersect(bounds);
  if (!rect.Empty()) {
    MaxMinJob job = {mask, doc, rect, d, expand_, false};
    MPForkZev(MaxMinWorker, &job, int(rect.width / 10 + 1));
    ZevRect dirty = {int32_t(rect.x), int32_t(rect.y), int32_t(rect.width), int32_t(rect.height)};
    Document_AddMaskDirtyRect(&dirty);
  }
  return 1;
}

// The two factories differ only in the expand flag passed to the shared operator class.
Operator* ExpandSelectionOperator_Create(ObjectNode* node, int32_t fromFile) {
  return new ExpandContractOperator(node, fromFile, true);
}
Operator* ContractSelectionOperator_Create(ObjectNode* node, int32_t fromFile) {
  return new ExpandContractOperator(node, fromFile, false);
}
