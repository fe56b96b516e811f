/*
 * Runs the whole-selection operators on the current document's active mask and holds the helpers
 * the selection kinds share. Each Apply first asks Operator_ActiveDocument whether the owner is
 * active at the operator's time. It then changes only the allowed rows of the part the mask and
 * its bitmap share, and marks the whole mask dirty. Every constructor links the operator to its
 * node and flags the node as a selection object.
 */
#include "selection_operators.h"

#include <cmath>
#include <cstring>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "object_node.h"
#include "selection_mask.h"
#include "zev_panel.h"

Document* Operator_ActiveDocument(const Operator* op) {
  Document* doc = g_Engine.current;
  if (!doc || !op || !op->owner || !ObjectNode_IsActive(op->owner, op->time)) return nullptr;
  return doc;
}

// Width and height are the smaller of the mask's and its bitmap's sizes, so loops stay inside
// both. They stay 0 without a mask or a bitmap, yet the mask is still returned.
SelectionMask* Operator_ActiveMask(Document* doc, int* width, int* height) {
  SelectionMask* mask = doc ? doc->activeMask : nullptr;
  *width = *height = 0;
  if (!mask || !mask->bitmap) return mask;
  *width = mask->width < mask->bitmap->width ? mask->width : mask->bitmap->width;
  *height = mask->height < mask->bitmap->height ? mask->height : mask->bitmap->height;
  return mask;
}

bool Operator_RowAllowed(const Document* doc, int y) {
  // With CurrentField 0, row 3 passes (3 XOR 0 = 3, odd) and row 4 does not.
  return !(doc->flags & DOC_RENDERING_FIELDS) || ((y ^ CurrentField) & 1);
}

double Operator_DocumentScale(const Document* doc) { return doc->xScale < doc->yScale ? doc->xScale : doc->yScale; }

namespace {

// Sets every byte of the allowed rows of the active mask.
void FillAllowedRows(Document* doc, SelectionMask* mask, int w, int h, uint8_t v) {
  for (int y = 0; y < h; ++y)
    if (Operator_RowAllowed(doc, y)) std::memset(ZevPixel(mask->bitmap, 0, y), v, size_t(w));
}

int MarkLinked(Operator* op) {
  if (op->owner) op->owner->flags |= OBJ_SELECTION;
  return 1;
}

}  // namespace

int EmptyOperator::Apply(int32_t) { return 1; }

InvertSelectionOperator::InvertSelectionOperator(ObjectNode* node) : Operator(OPERATOR_INVERT_SELECTION, node, 1) {
  MarkLinked(this);
}

int InvertSelectionOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  int w, h;
  SelectionMask* mask = Operator_ActiveMask(doc, &w, &h);
  if (!mask) return 1;
  for (int y = 0; y < h; ++y) {
    if (!Operator_RowAllowed(doc, y)) continue;
    uint8_t* row = ZevPixel(mask->bitmap, 0, y);
    // 255 minus the byte: full and empty swap, and a half-selected 128 becomes 127.
    for (int x = 0; x < w; ++x) row[x] = uint8_t(255 - row[x]);
  }
  Document_SetMaskDirtyAll();
  return 1;
}

SelectAllOperator::SelectAllOperator(ObjectNode* node) : Operator(OPERATOR_SELECT_ALL, node, 1) { MarkLinked(this); }

int SelectAllOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  if (!doc) return 1;
  // Without an active mask one is made first; when that fails or still leaves none there is
  // nothing to fill.
  if (!doc->activeMask && (!Mask_EnsureActive() || !doc->activeMask)) return 1;
  int w, h;
  SelectionMask* mask = Operator_ActiveMask(doc, &w, &h);
  if (mask->bitmap) FillAllowedRows(doc, mask, w, h, 255);
  Document_SetMaskDirtyAll();
  mask->flags |= MASK_ACTIVE;
  return 1;
}

SelectNoneOperator::SelectNoneOperator(ObjectNode* node) : Operator(OPERATOR_SELECT_NONE, node, 1) {
  MarkLinked(this);
}

int SelectNoneOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  if (!doc) return 1;
  int w, h;
  if (SelectionMask* mask = Operator_ActiveMask(doc, &w, &h))
    if (mask->bitmap) FillAllowedRows(doc, mask, w, h, 0);
  // Besides clearing the active mask's pixels, every mask of the document loses its active flag
  // and none stays active.
  for (Node* n = doc->masks.head; n && n->succ; n = n->succ) reinterpret_cast<SelectionMask*>(n)->flags &= ~MASK_ACTIVE;
  doc->activeMask = nullptr;
  Document_SetMaskDirtyAll();
  return 1;
}

ValueOperator::ValueOperator(int32_t operatorKind, ObjectNode* node, const char* name, uint32_t id,
                             ChannelRange* range, double initial)
    : Operator(operatorKind, node, 1), value(initial) {
  MarkLinked(this);
  if (!node) return;
  // The channel drives value directly and is keyed at the truncated time, e.g. time 12.7 gives
  // frame 12; an operator without a node gets no channel.
  Channel_New(&channel, node->root, name, &value, range, 1, int32_t(std::trunc(time)));
  channel.id = id;
  Channel_SetOwner(&channel, node, OWNER_OBJECT_PARAMETER);
}

int ValueOperator::CopyFrom(Operator* source, int) {
  // Another kind makes this a no-op that still reports success; the same kind takes the value and
  // the source channel's keys.
  if (!source || source->kind != kind) return 1;
  auto* other = static_cast<ValueOperator*>(source);
  value = other->value;
  return Channel_CopyKeys(&other->channel, &channel);
}

int Operator_NumberDialog(const char* title, const char* label, int32_t maximum, double* value) {
  enum { kNumber = 10 };
  ZevPanel* panel = InitPaletteZev(0, title, nullptr, nullptr);
  if (!panel) return 0;
  // The start value is clamped into 0..maximum and rounded for the gadget, e.g. 7.6 with maximum 5
  // shows 5; on OK the value returns as a whole number.
  double v = *value < 0 ? 0 : (*value > maximum ? maximum : *value);
  AddGadgetZev(panel, GADGET_NUMBER, kNumber, label, nullptr, 0, maximum);
  AddGadgetZev(panel, GADGET_BUTTON, ZEV_ITEM_OK, "OK", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, ZEV_ITEM_CANCEL, "Cancel", nullptr, 0, 0);
  EndPaletteZev(panel);
  SetGadgetStateZev(panel, kNumber, int32_t(std::lround(v)));
  int ok = DoModalPaletteZev(panel);
  if (ok) *value = double(GetGadgetStateZev(panel, kNumber));
  ClosePaletteZev(panel);
  return ok;
}

Operator* EmptyOperator_Create(ObjectNode* node, int32_t) { return new EmptyOperator(node); }
Operator* InvertSelectionOperator_Create(ObjectNode* node, int32_t) { return new InvertSelectionOperator(node); }
Operator* SelectAllOperator_Create(ObjectNode* node, int32_t) { return new SelectAllOperator(node); }
Operator* SelectNoneOperator_Create(ObjectNode* node, int32_t) { return new SelectNoneOperator(node); }
