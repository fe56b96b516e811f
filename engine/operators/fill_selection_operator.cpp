/*
 * Fills the selected pixels with the operator's stored colour through the paint engine, then
 * clears the selection. Apply saves the global paint state and sets solid colour, full opacity and
 * RGBA editing. It paints when the document background's alpha is non-zero and erases otherwise.
 * It forks FillWorker to plot each pixel in the mask bounds whose mask value is non-zero. Then it
 * clears the mask, marks the area and the whole mask dirty and restores the paint state, all
 * between Notify_Suspend and Notify_Resume.
 */
#include "fill_selection_operator.h"

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "project_elements.h"
#include "selection_mask.h"
#include "selection_operators.h"
#include "zev_mp.h"

namespace {

struct FillJob {
  ZevRectT<long> rect;
  PlotColor color;
  const SelectionMask* mask;
};

// Rows are split into bands like the other selection workers; each plotted pixel gets a fresh copy
// of the job's colour.
int FillWorker(int a, int b, void* context) {
  const auto* job = static_cast<const FillJob*>(context);
  const long h = job->rect.height;
  const long first = job->rect.y + (long(a) - 1) * h / b, end = job->rect.y + long(a) * h / b;
  const DrawModeKernel plot = PlotFunction;
  const int left = int(job->rect.x), right = int(job->rect.x + job->rect.width);
  for (long y = first; y < end; ++y)
    for (int x = left; x < right; ++x) {
      if (!Mask_ValueOf(job->mask, x, int(y))) continue;
      PlotColor c = job->color;
      plot(x, int(y), &c);
    }
  return 1;
}

}  // namespace

FillSelectionOperator::FillSelectionOperator(ObjectNode* node) : Operator(OPERATOR_FILL_SELECTION, node, 1) {
  if (node) node->flags |= OBJ_SELECTION;
  // A new operator starts from the current background colour, alpha included.
  for (int i = 0; i < 4; ++i) color[i] = g_Paint.backColor[i];
}

int FillSelectionOperator::CopyFrom(Operator* source, int) {
  if (!source || source->kind != kind) return 1;
  for (int i = 0; i < 4; ++i) color[i] = static_cast<FillSelectionOperator*>(source)->color[i];
  return 1;
}

int FillSelectionOperator::Save(ZevFileInfo* file) {
  // Only red, green and blue are written, and Load reads back the same three, so alpha keeps the
  // value the constructor gave it.
  for (int i = 0; i < 3; ++i)
    if (!File_PutPacked(file, color[i])) return 0;
  return 1;
}

int FillSelectionOperator::Load(ZevFileInfo* file) {
  for (int i = 0; i < 3; ++i)
    if (!File_GetPacked(file, &color[i])) return 0;
  return 1;
}

int FillSelectionOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  if (!doc || !doc->activeMask) return 1;
  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  for (int i = 0; i < 4; ++i) g_Paint.foreColor[i] = color[i];
  g_Paint.opacity = 1.0;
  g_Paint.editChannel = EDIT_RGBA;
  ColorSource_Set(COLOR_SOLID);
  DrawMode_Set(doc->background[3] != 0.0 ? DRAW_PAINT : DRAW_ERASE);

  ZevRectT<long> rect;
  Mask_Bounds(&rect);
  if (!rect.Empty()) {
    // The plotted colour is opaque and carries the current paint strength.
    FillJob job = {rect, {color[0], color[1], color[2], 1.0, g_Paint.strength}, doc->activeMask};
    const int frameHeight = doc->frameBuffer && doc->frameBuffer->work ? doc->frameBuffer->work->height : doc->height;
    // When the draw mode runs in bands the fill is split into frame height / 5 + 1 parts;
    // otherwise it runs as one part.
    MPForkZev(FillWorker, &job, DrawMode_RunsBanded() ? frameHeight / 5 + 1 : 1);
  }
  Mask_ClearAll();
  ZevRect dirty = {int32_t(rect.x), int32_t(rect.y), int32_t(rect.width), int32_t(rect.height)};
  Document_AddDirtyRect(&dirty);
  Document_SetMaskDirtyAll();
  PaintState_Restore(&saved);
  Notify_Resume();
  return 1;
}

Operator* FillSelectionOperator_Create(ObjectNode* node, int32_t) { return new FillSelectionOperator(node); }
