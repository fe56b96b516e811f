#include "expand_contract_operator.h"

#include <cmath>
#include <new>

#include "document.h"
#include "engine.h"
#include "selection_mask.h"
#include "zev_mp.h"

namespace {

ChannelRange g_radiusRange = {0, {}, 0.0, 255.0, 1, 0, {}, 1.0, 0.0, 1.0, 1.0, 1.0, 10.0, nullptr};
double g_lastExpand = 1.0;
double g_lastContract = 1.0;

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
  const bool fields = job->doc->flags & DOC_RENDERING_FIELDS;
  uint8_t* scratch = new (std::nothrow) uint8_t[size_t(3 * (n + 2 * job->d)) + size_t(n)];
  if (!scratch) return 0;
  for (long i = first; i < end; ++i) {
    if (job->rows) {
      if (!Operator_RowAllowed(job->doc, int(i))) continue;
      MaxMin_Line(ZevPixel(bm, int(job->rect.x), int(i)), 1, n, job->d, job->expand, scratch);
    } else if (!fields) {
      MaxMin_Line(ZevPixel(bm, int(i), int(job->rect.y)), bm->rowBytes, n, job->d, job->expand, scratch);
    } else {
      // Under field rendering the column is computed whole and written back
      // only on the current field's rows.
      uint8_t* column = scratch + 3 * (n + 2 * job->d);
      uint8_t* top = ZevPixel(bm, int(i), int(job->rect.y));
      for (long y = 0; y < n; ++y) column[y] = top[y * bm->rowBytes];
      MaxMin_Line(column, 1, n, job->d, job->expand, scratch);
      for (long y = 0; y < n; ++y)
        if (Operator_RowAllowed(job->doc, int(job->rect.y + y))) top[y * bm->rowBytes] = column[y];
    }
  }
  delete[] scratch;
  return 1;
}

}  // namespace

// The van Herk / Gil-Werman form: blocks of k = 2d + 1 over the line padded
// with the neutral byte, a running maximum (or minimum) forward and backward
// in each block; a window's result is the combination of the backward value
// at its start and the forward value at its end.
void MaxMin_Line(uint8_t* first, long step, long n, long d, bool expand, uint8_t* scratch) {
  const long k = 2 * d + 1, p = n + 2 * d;
  const uint8_t neutral = expand ? 0 : 255;
  uint8_t* padded = scratch;
  uint8_t* forward = scratch + p;
  uint8_t* backward = scratch + 2 * p;
  for (long i = 0; i < d; ++i) padded[i] = padded[d + n + i] = neutral;
  for (long i = 0; i < n; ++i) padded[d + i] = first[i * step];
  auto pick = [expand](uint8_t a, uint8_t b) -> uint8_t { return expand ? (a > b ? a : b) : (a < b ? a : b); };
  for (long i = 0; i < p; ++i) forward[i] = i % k == 0 ? padded[i] : pick(forward[i - 1], padded[i]);
  for (long i = p - 1; i >= 0; --i)
    backward[i] = (i == p - 1 || (i + 1) % k == 0) ? padded[i] : pick(backward[i + 1], padded[i]);
  for (long x = 0; x < n; ++x) first[x * step] = pick(backward[x], forward[x + k - 1]);
}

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
  const double s = Operator_DocumentScale(doc) * value;
  // Radii beyond the mask change nothing more than the mask's own size does.
  if (!(s >= 1.0)) return 1;
  const long d = s > double(w + h) ? long(w + h) : long(s);
  const ZevRectT<long> bounds = {0, 0, w, h};
  ZevRectT<long> rect;
  Mask_Bounds(&rect);
  rect.x -= d;
  rect.width += 2 * d;
  rect.Intersect(bounds);
  if (!rect.Empty()) {
    MaxMinJob job = {mask, doc, rect, d, expand_, true};
    MPForkZev(MaxMinWorker, &job, int(rect.height / 10 + 1));
  }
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

Operator* ExpandSelectionOperator_Create(ObjectNode* node, int32_t fromFile) {
  return new ExpandContractOperator(node, fromFile, true);
}
Operator* ContractSelectionOperator_Create(ObjectNode* node, int32_t fromFile) {
  return new ExpandContractOperator(node, fromFile, false);
}
