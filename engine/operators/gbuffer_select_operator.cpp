/*
 * Selects the pixels of one object from the clip's object-id G-buffer into the active selection
 * mask, optionally weighted by the coverage G-buffer. Edit shows a panel for the id, a Pick
 * button, the combine mode, anti-aliasing and coverage, and stores the choices in selectFlags.
 * Apply loads the needed buffers for the operator's time, fills the cleared stroke buffer with 255
 * or the coverage byte for each matching pixel, and optionally smooths the edges. It then plots
 * every non-zero stroke byte in a select draw mode chosen from the flags. GBufferSelect_Needs
 * walks the document's objects to report which G-buffer channels the active G-buffer selections
 * require.
 */
#include "gbuffer_select_operator.h"

#include <cmath>
#include <cstring>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_file.h"
#include "selection_mask.h"
#include "selection_smooth.h"
#include "shape.h"
#include "undo.h"
#include "zev_panel.h"

namespace {

ChannelRange g_idRange = {0, {}, 0.0, 65535.0, 0, 0, {}, 1.0, 0.0, 1.0, 1.0, 1.0, 10.0, nullptr};
double g_lastObjectId = 0.0;

// The object id at a pixel of a 16-bit buffer; -1 outside it.
long ObjectIdAt(const ZevGBuffer* ids, long x, long y) {
  // -1 marks a missing buffer or a point outside it, apart from id 0; the 16-bit value is read
  // with memcpy, which does not depend on alignment.
  if (!ids || !ids->data || x < 0 || y < 0 || x >= ids->width || y >= ids->height) return -1;
  uint16_t v;
  std::memcpy(&v, ids->data + size_t(y) * size_t(ids->rowBytes) + size_t(x) * 2, 2);
  return v;
}

// Loads the needed channels for the operator's time when the document lacks
// one; 1 when it then holds an object-id buffer.
bool EnsureGBuffers(Document* doc, double time, uint32_t needed) {
  // If every needed channel is already present nothing is reloaded.
  if ((doc->gbufferPresent & needed) == needed) return doc->gbuffers.channel[2] != nullptr;
  ZevClip* clip = doc->clip;
  // Times outside the footage, or frames outside the clip once the footage offset is removed, load
  // nothing; a one-frame clip uses frame 0 for any later time.
  if (!(FootageStart(doc) <= time && time <= FootageEnd(doc))) return false;
  double d = time - FootageOffset(doc);
  if (clip->frameCount == 1 && d > 0) d = 0;
  if (!(d >= 0 && d < clip->frameCount)) return false;
  // Only the needed channels are freed and reset before loading; the others stay as they were.
  for (int bit = 0; bit < 8; ++bit)
    if (needed & (1u << bit)) {
      FreeGBufferZev(doc->gbuffers.channel[bit]);
      doc->gbuffers.channel[bit] = nullptr;
    }
  const ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  // Buffers are requested at the working frame bitmap's size when there is one, otherwise at the
  // document's size.
  const int w = work ? work->width : doc->width, h = work ? work->height : doc->height;
  ZevClipTime at{d, clip->frameRate}, duration{1.0, clip->frameRate};
  GetGBuffersZev(clip, needed, &doc->gbuffers, at, duration, uintptr_t(ZEV_GBUFFER_WIDTH), uintptr_t(w),
                 uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(h), uintptr_t(TAG_DONE));
  // gbufferPresent is rebuilt from the channel pointers that came back non-null.
  doc->gbufferPresent = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (doc->gbuffers.channel[bit]) doc->gbufferPresent |= 1u << bit;
  return doc->gbuffers.channel[2] != nullptr;
}

// Recurses into group shapes' children, adding GB_OBJECT for each active G-buffer selection and
// GB_COVERAGE for those with Use Coverage; the walk stops at a node whose succ is null.
void AddNeeds(List* objects, double time, uint32_t* needs) {
  for (Node* n = objects ? objects->head : nullptr; n && n->succ; n = n->succ) {
    ObjectNode* node = reinterpret_cast<ObjectNode*>(n);
    if (!ObjectNode_IsActive(node, time)) continue;
    if (node->op && node->op->kind == OPERATOR_GBUFFER_SELECT) {
      auto* op = static_cast<GBufferSelectOperator*>(node->op);
      *needs |= GB_OBJECT | ((op->selectFlags & GBSEL_USE_COVERAGE) ? uint32_t(GB_COVERAGE) : 0u);
    }
    if (node->shape) AddNeeds(GroupShape_Children(node->shape), time, needs);
  }
}

}  // namespace

uint32_t GBufferSelect_Needs(Document* doc, double time) {
  uint32_t needs = 0;
  if (doc) AddNeeds(&doc->objects, time, &needs);
  return needs;
}

GBufferSelectOperator::GBufferSelectOperator(ObjectNode* node, int fromFile)
    : ValueOperator(OPERATOR_GBUFFER_SELECT, node, "Object ID", CHID_GBUFFER_OBJECT_ID, &g_idRange, g_lastObjectId) {
  // A new operator goes straight to Edit, and cancelling marks it cancelled.
  if (!fromFile) {
    isNew = 1;
    if (!Edit()) cancelled = 1;
  }
}

int GBufferSelectOperator::CopyFrom(Operator* source, int keepIds) {
  if (!source || source->kind != kind) return 1;
  // selectFlags is copied before the base class copy runs, and a source of another kind changes
  // nothing.
  selectFlags = static_cast<GBufferSelectOperator*>(source)->selectFlags;
  return ValueOperator::CopyFrom(source, keepIds);
}

int GBufferSelectOperator::Save(ZevFileInfo* file) { return File_PutLong(file, selectFlags) ? 1 : 0; }

int GBufferSelectOperator::Load(ZevFileInfo* file) {
  // Files of 2.10 and older keep the default (Use Coverage).
  if (!ProjectVersion_AtLeast(2, 11)) return 1;
  int32_t flags = 0;
  if (!File_GetLong(file, &flags)) return 0;
  selectFlags = flags;
  return 1;
}

int GBufferSelectOperator::Edit() {
  enum { kId = 10, kPick = 11, kMode = 12, kAntiAlias = 13, kCoverage = 14 };
  // Only an existing operator opens an undo step.
  if (!isNew) Undo_Begin("G-Buffer Selection Change", owner, 0);
  ZevPanel* panel = InitPaletteZev(0, "Select G-Buffer Object", nullptr, nullptr);
  if (!panel) return 0;
  AddGadgetZev(panel, GADGET_NUMBER, kId, "Object ID", nullptr, 0, 65535);
  AddGadgetZev(panel, GADGET_BUTTON, kPick, "Pick", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_POPUP, kMode, "Selection", "Replace,Add,Subtract,Intersect", 0, 3);
  AddGadgetZev(panel, GADGET_CHECKBOX, kAntiAlias, "Anti-Alias", nullptr, 0, 1);
  AddGadgetZev(panel, GADGET_CHECKBOX, kCoverage, "Use Coverage", nullptr, 0, 1);
  AddGadgetZev(panel, GADGET_BUTTON, ZEV_ITEM_OK, "OK", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, ZEV_ITEM_CANCEL, "Cancel", nullptr, 0, 0);
  EndPaletteZev(panel);
  // The id is clamped to 0..65535 for the gadget, so a pending pick value of -1 shows as 0.
  SetGadgetStateZev(panel, kId, int32_t(value < 0 ? 0 : value > 65535 ? 65535 : value));
  // The popup index follows the first set flag in the order Add, Subtract, Intersect; none set
  // means Replace (0).
  const int mode = (selectFlags & GBSEL_ADD) ? 1 : (selectFlags & GBSEL_SUBTRACT) ? 2 : (selectFlags & GBSEL_INTERSECT) ? 3 : 0;
  SetGadgetStateZev(panel, kMode, mode);
  SetGadgetStateZev(panel, kAntiAlias, (selectFlags & GBSEL_ANTI_ALIAS) ? 1 : 0);
  SetGadgetStateZev(panel, kCoverage, (selectFlags & GBSEL_USE_COVERAGE) ? 1 : 0);
  const int result = DoModalPaletteZev(panel);
  const bool picked = GetGadgetStateZev(panel, kPick) != 0;
  // Pressing Pick stores the panel's flags just as OK does.
  if (result == ZEV_ITEM_OK || picked) {
    static const int32_t kModeFlags[4] = {0, GBSEL_ADD, GBSEL_SUBTRACT, GBSEL_INTERSECT};
    int m = GetGadgetStateZev(panel, kMode);
    // Popup values outside 0..3 fall back to Replace.
    selectFlags = kModeFlags[m < 0 || m > 3 ? 0 : m] | (GetGadgetStateZev(panel, kAntiAlias) ? GBSEL_ANTI_ALIAS : 0) |
                  (GetGadgetStateZev(panel, kCoverage) ? GBSEL_USE_COVERAGE : 0);
  }
  int32_t id = GetGadgetStateZev(panel, kId);
  ClosePaletteZev(panel);
  // A value of -1 makes Apply return at once unless pickPending is set.
  if (picked) {
    // The interactive application chooses the point.
    value = -1.0;
    pickRequested = 1;
    return 1;
  }
  if (result != ZEV_ITEM_OK) return 0;
  value = double(id < 0 ? 0 : id > 65535 ? 65535 : id);
  g_lastObjectId = value;
  // An existing operator keys the value at the current time and posts a change notice; a new one
  // only updates its first key.
  if (!isNew) {
    double v = value;
    Channel_SetKeyTags(&channel, int32_t(std::trunc(time)), SETKEY_VALUE, &v, 0);
    ObjectNode_SetDirty(owner);
    Notify_Post(0x2000);
    Notify_Dispatch();
  } else if (Key* k = Key_First(&channel)) {
    k->value = value;
  }
  isNew = 0;
  return 1;
}

int GBufferSelectOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  // Nothing happens unless the clip carries object ids, and a negative value without a pending
  // pick means no id has been chosen.
  if (!doc || !doc->clip || !(doc->clip->gbufferChannels & GB_OBJECT)) return 1;
  if (!(value >= 0) && !pickPending) return 1;
  const uint32_t needed = GB_OBJECT | ((selectFlags & GBSEL_USE_COVERAGE) ? uint32_t(GB_COVERAGE) : 0u);
  if (!EnsureGBuffers(doc, time, needed)) return 1;
  const ZevGBuffer* ids = doc->gbuffers.channel[2];
  // A missing active mask is made through Mask_EnsureActive. Failing to get one, or a stroke
  // buffer not 8 bits deep, ends Apply with no change.
  if (!ids || (!doc->activeMask && (!Mask_EnsureActive() || !doc->activeMask))) return 1;
  ZevBitmap* stroke = doc->strokeBuffer;
  if (!stroke || stroke->depth != 8) return 1;

  PaintState saved;
  PaintState_Save(&saved);
  // Replace empties the mask first, and both Replace and Add draw with the add mode.
  if (!(selectFlags & (GBSEL_ADD | GBSEL_SUBTRACT | GBSEL_INTERSECT))) Mask_Clear();
  DrawMode_Set((selectFlags & GBSEL_SUBTRACT)    ? DRAW_SELECT_SUBTRACT
               : (selectFlags & GBSEL_INTERSECT) ? DRAW_SELECT_INTERSECT
                                                 : DRAW_SELECT_ADD);
  StrokeBuffer_Clear(doc);
  doc->strokeCleared = 0;

  bool select = true;
  // The value is rounded to the nearest id, e.g. 41.6 gives 42, and clamped below the long limit.
  long id = value + 0.5 >= 2147483647.0 ? 2147483647L : long(value + 0.5);
  if (pickPending) {
    pickPending = 0;
    // Pick coordinates are clamped to ±1e9 before conversion to long; any point off the buffer
    // yields -1.
    long picked = ObjectIdAt(ids, long(pickX < -1e9 ? -1e9 : pickX > 1e9 ? 1e9 : pickX),
                             long(pickY < -1e9 ? -1e9 : pickY > 1e9 ? 1e9 : pickY));
    if (picked < 0) {
      // A point outside the buffer picks nothing.
      select = false;
    } else {
      id = picked;
      // The picked id becomes the value and is keyed at the current time.
      value = double(picked);
      double v = value;
      Channel_SetKeyTags(&channel, int32_t(std::trunc(time)), SETKEY_VALUE, &v, 0);
    }
  }

  const ZevGBuffer* coverage = doc->gbuffers.channel[6];
  const int w = stroke->width, h = stroke->height;
  if (select) {
    // Only the overlap of the id and stroke buffers is scanned. With a coverage buffer, matching
    // pixels beyond its size get 0 and so stay unselected.
    const int iw = ids->width < w ? ids->width : w, ih = ids->height < h ? ids->height : h;
    for (int y = 0; y < ih; ++y) {
      uint8_t* row = ZevPixel(stroke, 0, y);
      for (int x = 0; x < iw; ++x) {
        if (ObjectIdAt(ids, x, y) != id) continue;
        uint8_t v = 255;
        if (coverage && coverage->data)
          v = x < coverage->width && y < coverage->height
                  ? coverage->data[size_t(y) * size_t(coverage->rowBytes) + size_t(x)]
                  : 0;
        row[x] = v;
      }
    }
    // Smoothing runs over the whole stroke buffer, not just the matched area.
    if (selectFlags & GBSEL_ANTI_ALIAS) {
      ZevRectT<long> all = {0, 0, w, h};
      Selection_SmoothEdges(&all);
    }
    PlotColor base = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
    // Each stroke byte becomes the coverage of one plot in the select mode, e.g. 128 gives about
    // 0.502; zero bytes and rows refused by Operator_RowAllowed are skipped.
    for (int y = 0; y < h; ++y) {
      if (!Operator_RowAllowed(doc, y)) continue;
      const uint8_t* row = ZevPixel(stroke, 0, y);
      for (int x = 0; x < w; ++x) {
        if (!row[x]) continue;
        PlotColor c = base;
        c.coverage = row[x] / 255.0;
        PlotFunction(x, y, &c);
      }
    }
  }
  // This also runs when a pick found nothing, since the stroke buffer was cleared before drawing.
  if (selectFlags & GBSEL_INTERSECT) Mask_IntersectStroke();
  Document_SetMaskDirtyAll();
  PaintState_Restore(&saved);
  // The mask is flagged active again after the paint state is restored.
  if (doc->activeMask) doc->activeMask->flags |= MASK_ACTIVE;
  return 1;
}

Operator* GBufferSelectOperator_Create(ObjectNode* node, int32_t fromFile) {
  return new GBufferSelectOperator(node, fromFile);
}
