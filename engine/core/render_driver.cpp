#include "render_driver.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "object_node.h"
#include "operator.h"
#include "selection_mask.h"
#include "shape.h"
#include "undo.h"
#include "zev_mp.h"

RenderDriverState g_RenderDriver = {0, nullptr, nullptr, DRAW_MODE_COUNT, 8, 0, {}};

namespace {

constexpr int32_t kWholeBudgetMs = 2147483647;
constexpr int32_t kUnsetDrawMode = DRAW_MODE_COUNT;
constexpr int32_t kUnsetEditChannel = 8;
Listener* g_onChange = nullptr;

// Layers of finished objects, kept for the next object or frame of the same
// size instead of being allocated and faulted in again. Each remembers the
// rows that may hold something other than zero bytes (top .. bottom - 1);
// the rest of it is known to be transparent.
constexpr int kSpareLayers = 4;
struct SpareLayer {
  ZevBitmap* bm;
  int top, bottom;
};
SpareLayer g_spareLayers[kSpareLayers] = {};

// The rows of the last composited layer that held anything, as the
// composite found them.
struct LayerUse {
  const ZevBitmap* layer;
  int top, bottom;
};
LayerUse g_lastComposite = {};

// A 32-bit layer of the given size and the rows of it still to be cleared
// (a new one is allocated zeroed).
SpareLayer TakeUncleared(int width, int height) {
  for (SpareLayer& spare : g_spareLayers) {
    if (spare.bm && spare.bm->width == width && spare.bm->height == height) {
      SpareLayer taken = spare;
      spare = SpareLayer{};
      return taken;
    }
  }
  return SpareLayer{AllocBitmapZev(width, height, 32), 0, 0};
}

// The rows a job has work in, handed out in blocks, in order from the top,
// to whichever task asks next: the few rows an object touches are shared
// out as evenly as the whole frame, and a task that starts late (a pool
// thread still waking) takes fewer blocks instead of holding up the rest.
constexpr int kRowBlock = 8;

struct RowBlocks {
  int first = 0, end = 0;  // rows first .. end - 1
  std::atomic<int> next{0};

  // Widens the rows to take in rows top .. bottom - 1 of a bitmap of the
  // given height (none when empty).
  void Add(int top, int bottom, int height) {
    if (top < 0) top = 0;
    if (bottom > height) bottom = height;
    if (top >= bottom) return;
    if (first >= end) {
      first = top;
      end = bottom;
      return;
    }
    if (top < first) first = top;
    if (bottom > end) end = bottom;
  }
};

template <typename RowFn>
void ForTaskRows(RowBlocks& blocks, RowFn&& row) {
  for (;;) {
    const int64_t at = blocks.first + int64_t(blocks.next.fetch_add(1, std::memory_order_relaxed)) * kRowBlock;
    if (at >= blocks.end) return;
    const int end = at + kRowBlock < blocks.end ? int(at + kRowBlock) : blocks.end;
    for (int y = int(at); y < end; ++y) row(y);
  }
}

// Clears the rows of taken layers and copies rows from one bitmap into
// another of its size, all in one job of row blocks.
struct RowsCopy {
  const ZevBitmap* from;
  ZevBitmap* to;
  int top, bottom;
};

struct ClearJob {
  const SpareLayer* layers;
  int count;
  RowsCopy copy;
  RowBlocks blocks;
};

int ClearWorker(int, int, void* context) {
  auto* job = static_cast<ClearJob*>(context);
  ForTaskRows(job->blocks, [job](int y) {
    const RowsCopy& c = job->copy;
    if (c.from && y >= c.top && y < c.bottom)
      std::memcpy(ZevPixel(c.to, 0, y), ZevPixel(c.from, 0, y), size_t(c.from->width) * size_t(c.from->pixelStep));
    for (int i = 0; i < job->count; ++i) {
      const SpareLayer& s = job->layers[i];
      if (s.bm && y >= s.top && y < s.bottom && y < s.bm->height)
        std::memset(ZevPixel(s.bm, 0, y), 0, size_t(s.bm->width) * size_t(s.bm->pixelStep));
    }
  });
  return 1;
}

// copy: rows within the height of both bitmaps, which have the same shape.
void ClearTaken(const SpareLayer* layers, int count, const RowsCopy& copy = {}) {
  int64_t bytes = 0;
  int height = 0;
  if (copy.from && copy.top < copy.bottom) {
    bytes += int64_t(copy.from->width) * copy.from->pixelStep * (int64_t(copy.bottom) - copy.top) * 2;
    height = copy.from->height;
  }
  for (int i = 0; i < count; ++i) {
    const SpareLayer& s = layers[i];
    if (!s.bm || s.top >= s.bottom) continue;
    bytes += int64_t(s.bm->width) * s.bm->pixelStep * (int64_t(s.bottom) - s.top);
    if (s.bm->height > height) height = s.bm->height;
  }
  if (bytes == 0) return;
  ClearJob job = {layers, count, copy.from && copy.top < copy.bottom ? copy : RowsCopy{}, {}};
  if (job.copy.from) job.blocks.Add(job.copy.top, job.copy.bottom, height);
  for (int i = 0; i < count; ++i) {
    const SpareLayer& s = layers[i];
    if (s.bm) job.blocks.Add(s.top, s.bottom, s.bm->height);
  }
  // Half a megabyte a task; less than a megabyte is not worth waking the pool.
  const int64_t tasks = bytes >> 19;
  if (tasks < 2 || height < 2)
    ClearWorker(1, 1, &job);
  else
    MPForkZev(ClearWorker, &job, int(tasks < height ? tasks : height));
}

// The rows in which a frame's before-image, set aside by a top-level
// layer's opening, still differs from the frame. The frame is drawn on by
// nothing until the layer's composite, so the copy waits to join the first
// banded pass the layer makes anyway (its copy into its own before-image),
// or the composite.
RowsCopy g_pendingSync = {};

void RunPendingSync() {
  const RowsCopy sync = g_pendingSync;
  g_pendingSync = RowsCopy{};
  if (sync.from && sync.top < sync.bottom) ClearTaken(nullptr, 0, sync);
}

// transparent: bm is known to hold nothing but zero bytes.
void GiveBackLayer(ZevBitmap* bm, bool transparent = false) {
  if (!bm) return;
  SpareLayer kept = {bm, 0, transparent ? 0 : bm->height};
  if (g_lastComposite.layer == bm) kept = SpareLayer{bm, g_lastComposite.top, g_lastComposite.bottom};
  g_lastComposite = LayerUse{};
  for (SpareLayer& spare : g_spareLayers) {
    if (!spare.bm) {
      spare = kept;
      return;
    }
  }
  FreeBitmapZev(bm);
}

// The before-image and the frame (the work bitmap outside layers) are kept
// apart between whole copies by the object loop of a frame render: it knows
// the rows in which the two may differ. Only what the loop itself does
// between its top-level objects keeps the rows known: the copy at the
// loop's start makes them equal, a top-level layer's composite changes the
// frame in the rows it reports (a layer row of zero bytes plots nothing, and
// a plot writes its own pixel only), and the dirty copy after an object
// makes rows equal. An object that draws on the frame itself, a layer
// composited by anything but a top-level object, or a layer opened without
// setting the before-image aside leaves every row unknown.
// A layer opened on the frame sets the frame's before-image aside, brought
// up to date in the rows that may differ (in the same job that clears the
// layer and a transparent before-image of its own), and takes it back at
// the composite: the frame, meanwhile the layer slot of the frame buffer, is
// drawn on by nothing until then.
struct FrameRows {
  Document* doc;
  ZevBitmap* frame;
  ZevBitmap* before;
  int objectDepth;  // ObjectNode_Render calls open under this loop
  bool known;       // false: any row may differ
  int top, bottom;  // else rows top .. bottom - 1 may differ
  FrameRows* outer;  // the loop of a render this one runs inside (another document's)
};
FrameRows* g_frameRows = nullptr;
bool g_wholeCopies = false;

bool SameShape(const ZevBitmap* a, const ZevBitmap* b) {
  return a && b && a->data && b->data && a->width == b->width && a->height == b->height &&
         a->pixelStep == b->pixelStep && a->depth == b->depth;
}

// Whether an object may paint while the before-image is owed its copy: a
// path or glyph drawn straight on the frame, without layer, shadow,
// operator or fields. (Layers and shadow snapshots are opened only by
// objects that settled the debt first.)
bool MayPaintOwed(const Document* doc, const ObjectNode* node, bool hasEffects) {
  const Shape* shape = node->shape;
  return shape && (shape->kind == SHAPE_PATH || shape->kind == SHAPE_GLYPH) && !hasEffects && !node->op &&
         !(shape->objectShadow && (node->flags & OBJ_DROP_SHADOW)) && !(doc->flags & DOC_RENDERING_FIELDS);
}

// The loop's rows for doc, or null when none is tracking it.
FrameRows* RowsOf(const Document* doc) {
  FrameRows* rows = g_frameRows;
  return rows && doc && rows->doc == doc ? rows : nullptr;
}

// Starts tracking the current document's rows once its before-image has
// been made a copy of the frame (every row equal); stops at the end of the
// loop.
class FrameRowsScope {
 public:
  // copied: the frame and its before-image were made equal.
  FrameRowsScope(Document* doc, bool copied) {
    ZevBitmap* frame = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
    if (!copied || g_wholeCopies || Notify_SuspendCount() == 0 || !SameShape(frame, doc->beforeImage)) return;
    rows_ = FrameRows{doc, frame, doc->beforeImage, 0, true, 0, 0, g_frameRows};
    g_frameRows = &rows_;
    active_ = true;
  }
  ~FrameRowsScope() {
    if (active_) g_frameRows = rows_.outer;
  }
  FrameRowsScope(const FrameRowsScope&) = delete;
  FrameRowsScope& operator=(const FrameRowsScope&) = delete;

 private:
  FrameRows rows_ = {};
  bool active_ = false;
};

// Counts an object render under its loop.
class ObjectDepth {
 public:
  explicit ObjectDepth(FrameRows* rows) : rows_(rows) {
    if (rows_) ++rows_->objectDepth;
  }
  ~ObjectDepth() {
    if (rows_) --rows_->objectDepth;
  }
  ObjectDepth(const ObjectDepth&) = delete;
  ObjectDepth& operator=(const ObjectDepth&) = delete;

 private:
  FrameRows* rows_;
};

// The layer into its transparent before-image in row bands: only the rows
// the object's drawing reported (a drawing reports where it draws; every
// other row is transparent in both already), and a frame's before-image
// brought up to date in the same job (sync: rows of bitmaps of the layer's
// shape, or none).
struct LayerCopyJob {
  RowsCopy copy;
  RowsCopy sync;
  RowBlocks blocks;
};

int LayerCopyWorker(int, int, void* context) {
  auto* job = static_cast<LayerCopyJob*>(context);
  const size_t rowLen = size_t(job->copy.from->width) * size_t(job->copy.from->pixelStep);
  ForTaskRows(job->blocks, [job, rowLen](int y) {
    for (const RowsCopy* c : {&job->copy, &job->sync})
      if (c->from && y >= c->top && y < c->bottom) std::memcpy(ZevPixel(c->to, 0, y), ZevPixel(c->from, 0, y), rowLen);
  });
  return 1;
}

// Document_SaveBeforeImage for a layer; transparent: its before-image holds
// nothing but zero bytes.
void SaveLayerBeforeImage(bool transparent) {
  Document* doc = g_Engine.current;
  ZevBitmap* layer = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  if (!transparent || g_wholeCopies || !SameShape(layer, doc->beforeImage)) {
    Document_SaveBeforeImage();
    return;
  }
  // Since the layer was opened (cleared) only the object's own drawing has
  // drawn on it, and the dirty rectangle holds what it drew.
  const ZevRect drawn = doc->frameDirty;
  int top = drawn.width > 0 && drawn.height > 0 ? drawn.y : 0;
  int bottom = drawn.width > 0 && drawn.height > 0 ? int(int64_t(drawn.y) + drawn.height) : 0;
  if (top < 0) top = 0;
  if (bottom > layer->height) bottom = layer->height;
  LayerCopyJob job = {{layer, doc->beforeImage, top, bottom}, {}};
  if (SameShape(g_pendingSync.from, layer) && SameShape(g_pendingSync.to, layer)) {
    job.sync = g_pendingSync;
    g_pendingSync = RowsCopy{};
  }
  int64_t rows = 0;
  for (const RowsCopy& c : {job.copy, job.sync})
    if (c.from && c.top < c.bottom) {
      rows += c.bottom - c.top;
      job.blocks.Add(c.top, c.bottom, layer->height);
    }
  // Half a megabyte a task; less than a megabyte is not worth waking the pool.
  const int64_t tasks = rows * int64_t(layer->width) * layer->pixelStep * 2 >> 19;
  if (tasks >= 2)
    MPForkZev(LayerCopyWorker, &job, int(tasks < layer->height ? tasks : layer->height));
  else if (rows > 0)
    LayerCopyWorker(1, 1, &job);
  Document_SaveMaskBackup();
}

int32_t Remaining(int32_t budget, ZevTimeStamp start) {
  int64_t left = int64_t(budget) - ElapsedTimeZev(start);
  return left < 0 ? 0 : int32_t(left);
}

FrameBuffer* CurrentFrameBuffer() {
  Document* doc = g_Engine.current;
  return doc ? doc->frameBuffer : nullptr;
}

bool AnyAncestorDirty(const ObjectNode* node) {
  for (const ObjectNode* n = node; n; n = n->parent)
    if (n->flags & OBJ_DIRTY) return true;
  return false;
}

// The shape and every enclosing group's shape to time t.
void ShapesToTime(ObjectNode* node, double t) {
  if (node->shape) node->shape->SetTime(t);
  for (ObjectNode* g = node->parent; g; g = g->parent)
    if (g->shape) g->shape->SetTime(t);
}

void FieldForFootage(Document* doc) {
  if (doc->flags & DOC_RENDERING_FIELDS) CurrentField = doc->clip && doc->clip->fieldMode == 1 ? 1 : 0;
}

void InstallLayerSettings(Shape* shape) {
  g_Paint.editChannel = EDIT_RGBA;
  g_Paint.preserveAlpha = 0;
  DrawMode_Set(DRAW_PAINT);
  shape->overrides |= OVERRIDE_DRAW_MODE | OVERRIDE_EDIT_CHANNEL;
}

void UnionRect(ZevRect* into, const ZevRect& r) {
  if (r.width > 0 && r.height > 0) into->Union(r);
}

int ApplyEffectStack(Shape* shape, int budgetMs, bool* beforeTransparent);
// The frame's before-image, set aside while a layer is open, and the frame
// it was made a copy of.
struct FrameBeforeAside {
  ZevBitmap* before;
  const ZevBitmap* frame;
};

bool CompositeLayer(ZevBitmap** layer, SelectionMask* savedMask, FrameBeforeAside* aside, ZevRect* changed);

// What one object render has opened, undone on every way out.
struct ObjectRenderScope {
  Document* doc;
  ObjectNode* node;
  PaintState paint;
  ZevBitmap* layer = nullptr;
  ZevBitmap* outerLayerSlot = nullptr;  // the frame buffer's slot before this layer
  FrameBeforeAside aside = {};
  // The layer's before-image holds nothing but zero bytes: from the
  // opening, when it is cleared, up to the first effect of the stack or a
  // shadow's copy.
  bool beforeTransparent = false;
  SelectionMask* savedMask = nullptr;
  int32_t outerSettings[3] = {};
  bool ownsSnapshot = false;

  ObjectRenderScope(Document* d, ObjectNode* n) : doc(d), node(n) { PaintState_Save(&paint); }

  bool OpenLayer() {
    FrameBuffer* fb = doc->frameBuffer;
    ZevBitmap* before = doc->beforeImage;
    if (!fb || !fb->work || !before) return false;
    // The layer and the before-image it gets are cleared together.
    SpareLayer taken[2] = {TakeUncleared(before->width, before->height), {}};
    layer = taken[0].bm;
    if (!layer) return false;
    FrameRows* rows = RowsOf(doc);
    ZevBitmap* own = nullptr;
    if (rows && fb->work == rows->frame && before == rows->before) {
      taken[1] = TakeUncleared(before->width, before->height);
      own = taken[1].bm;
      if (own && !SameShape(own, before)) {
        GiveBackLayer(own);
        own = nullptr;
        taken[1] = SpareLayer{};
      }
    }
    if (own) {
      // The frame's before-image becomes its whole copy in the same job,
      // and the frame waits unchanged for the composite.
      RunPendingSync();
      ClearTaken(taken, 2);
      g_pendingSync = rows->known ? RowsCopy{fb->work, before, rows->top, rows->bottom}
                                  : RowsCopy{fb->work, before, 0, before->height};
      rows->known = true;
      rows->top = rows->bottom = 0;
      aside = FrameBeforeAside{before, fb->work};
      doc->beforeImage = own;
    } else {
      taken[1] = SpareLayer{before, 0, before->height};
      ClearTaken(taken, 2);
      if (rows && before == rows->before) rows->known = false;
    }
    // Notifications run nothing while suspended: up to the first effect only
    // the object's own drawing, which reads the before-image, runs.
    beforeTransparent = !g_wholeCopies && Notify_SuspendCount() > 0;
    outerLayerSlot = fb->layer;
    fb->layer = fb->work;
    fb->work = layer;
    ++g_RenderDriver.layerDepth;
    outerSettings[0] = g_RenderDriver.compositeDrawMode;
    outerSettings[1] = g_RenderDriver.compositeEditChannel;
    outerSettings[2] = g_RenderDriver.compositePreserveAlpha;
    g_RenderDriver.compositeDrawMode = kUnsetDrawMode;
    g_RenderDriver.compositeEditChannel = kUnsetEditChannel;
    g_RenderDriver.compositePreserveAlpha = 0;
    savedMask = doc->activeMask;
    doc->activeMask = nullptr;
    return true;
  }

  // After the composite (which swapped the frame back) or on failure.
  void CloseLayer() {
    if (!layer) return;
    FrameBuffer* fb = doc->frameBuffer;
    if (fb->work == layer) fb->work = fb->layer;  // failed before the composite
    if (aside.before) {
      // Failed before the composite: the frame's before-image comes back
      // holding what the layer's held.
      ZevBitmap* own = doc->beforeImage;
      doc->beforeImage = aside.before;
      aside = FrameBeforeAside{};
      g_pendingSync = RowsCopy{};
      CopyBitmapZev(own, nullptr, doc->beforeImage, 0, 0);
      GiveBackLayer(own);
      if (FrameRows* rows = RowsOf(doc)) rows->known = false;
    }
    fb->layer = outerLayerSlot;
    GiveBackLayer(layer);
    layer = nullptr;
    --g_RenderDriver.layerDepth;
    g_RenderDriver.compositeDrawMode = outerSettings[0];
    g_RenderDriver.compositeEditChannel = outerSettings[1];
    g_RenderDriver.compositePreserveAlpha = outerSettings[2];
    if (!doc->activeMask) doc->activeMask = savedMask;
    savedMask = nullptr;
    if (node->shape) node->shape->overrides = 0;
  }

  void TakeSnapshot() {
    ZevBitmap* before = doc->beforeImage;
    if (!before) return;
    ZevBitmap* copy = AllocBitmapZev(before->width, before->height, before->depth);
    if (!copy) return;
    CopyBitmapZev(before, nullptr, copy, 0, 0);
    g_RenderDriver.shadowSnapshot = copy;
    g_RenderDriver.snapshotOwner = node;
    ++g_RenderDriver.layerDepth;
    ownsSnapshot = true;
  }

  // Releases the snapshot; at depth 0 what it held becomes the cache entry.
  void ReleaseSnapshot(bool store) {
    if (!ownsSnapshot) return;
    --g_RenderDriver.layerDepth;
    if (store && g_RenderDriver.layerDepth == 0) RenderCache_Store(node, g_RenderDriver.shadowSnapshot);
    FreeBitmapZev(g_RenderDriver.shadowSnapshot);
    g_RenderDriver.shadowSnapshot = nullptr;
    g_RenderDriver.snapshotOwner = nullptr;
    ownsSnapshot = false;
  }

  int Fail() {
    CloseLayer();
    ReleaseSnapshot(false);
    PaintState_Restore(&paint);
    return 0;
  }
};

}  // namespace

void Field_CopyLines(int parity) {
  Document* doc = g_Engine.current;
  FrameBuffer* fb = CurrentFrameBuffer();
  if (!doc || !fb || !fb->work || !doc->beforeImage) return;
  ZevBitmap* work = fb->work;
  ZevBitmap* before = doc->beforeImage;
  int rows = work->height < before->height ? work->height : before->height;
  int width = work->width < before->width ? work->width : before->width;
  for (int i = 0; i < rows; ++i) {
    bool odd = i & 1;
    if (odd != (parity != 0)) continue;
    std::memcpy(ZevPixel(before, 0, i), ZevPixel(work, 0, i), size_t(width) * size_t(work->pixelStep));
  }
}

void Document_ResetFromFootage() {
  Document* doc = g_Engine.current;
  FrameBuffer* fb = CurrentFrameBuffer();
  if (!doc || !fb || !fb->work) return;
  doc->beforeOwed = 0;  // both are made whole here
  if (fb->footage) {
    Document_SettleFootage(doc);
    CopyBitmapZev(fb->footage, nullptr, fb->work, 0, 0);
    if (doc->beforeImage) CopyBitmapZev(fb->footage, nullptr, doc->beforeImage, 0, 0);
  } else {
    FillBitmapZev(fb->work, doc->packedBackground);
    if (doc->beforeImage) FillBitmapZev(doc->beforeImage, doc->packedBackground);
  }
}

int EffectStack_Apply(Shape* shape, int budgetMs) { return ApplyEffectStack(shape, budgetMs, nullptr); }

void Layer_Composite(ZevBitmap** layer, SelectionMask* savedMask) { CompositeLayer(layer, savedMask, nullptr, nullptr); }

namespace {

// EffectStack_Apply; while the layer's before-image is transparent, the
// first effect's copy of the layer is made in the layer's rows that hold
// anything.
int ApplyEffectStack(Shape* shape, int budgetMs, bool* beforeTransparent) {
  if (!shape) return 1;
  ZevTimeStamp start = StartTimerZev();
  Document* doc = g_Engine.current;
  for (Node* n = shape->effects.head; n && n->succ; n = n->succ) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (!(entry->flags & EFFECT_NODE_ENABLED) || !entry->effect) continue;
    if (doc && (doc->flags & DOC_RENDERING_FIELDS))
      Field_CopyLines(CurrentField == 0);
    else if (beforeTransparent)
      SaveLayerBeforeImage(*beforeTransparent);
    else
      Document_SaveBeforeImage();
    // An effect may write its source, the before-image, anywhere.
    if (beforeTransparent) *beforeTransparent = false;
    if (!entry->effect->Apply(Remaining(budgetMs, start))) return 0;
  }
  return 1;
}

// Layer_Composite; a frame's before-image set aside by the layer's opening
// comes back first. True when the before-image is the work bitmap's copy
// but in the rows of *changed (what the composite changed).
bool CompositeLayer(ZevBitmap** layer, SelectionMask* savedMask, FrameBeforeAside* aside, ZevRect* changed) {
  Document* doc = g_Engine.current;
  FrameBuffer* fb = CurrentFrameBuffer();
  if (!doc || !fb || !layer || !*layer) return false;
  // The kept frame becomes the work bitmap again.
  if (fb->work == *layer && fb->layer) fb->work = fb->layer;
  int32_t mode = g_RenderDriver.compositeDrawMode == kUnsetDrawMode ? DRAW_PAINT : g_RenderDriver.compositeDrawMode;
  int32_t edit = g_RenderDriver.compositeEditChannel == kUnsetEditChannel ? EDIT_RGBA : g_RenderDriver.compositeEditChannel;
  g_Paint.editChannel = edit;
  g_Paint.preserveAlpha = g_RenderDriver.compositePreserveAlpha;
  ColorSource_Set(COLOR_SOLID);
  DrawMode_Set(mode);
  FrameRows* rows = RowsOf(doc);
  // The layer's own before-image, given back once the composite has
  // cleared it.
  ZevBitmap* own = nullptr;
  if (aside && aside->before) {
    own = doc->beforeImage;
    doc->beforeImage = aside->before;
    const bool same = fb->work == aside->frame;
    *aside = FrameBeforeAside{};
    if (same) {
      RunPendingSync();
      Document_SaveMaskBackup();  // the frame's copy since the layer opened
    } else {
      g_pendingSync = RowsCopy{};
      Document_SaveBeforeImage();
    }
  } else {
    Document_SaveBeforeImage();
  }
  const bool copied = SameShape(fb->work, doc->beforeImage);
  doc->activeMask = savedMask;
  int top = 0, bottom = 0;
  if (aside) {
    // The object's layer: it and its own before-image are cleared for the
    // next object in the composite's own pass.
    ZevBitmap* alsoClear = SameShape(own, *layer) ? own : nullptr;
    const bool cleared = DrawMode_CompositeAndClearLayer(*layer, alsoClear, &top, &bottom) != 0;
    GiveBackLayer(own, cleared && alsoClear);
    g_lastComposite = cleared ? LayerUse{*layer, 0, 0} : LayerUse{*layer, 0, (*layer)->height};
  } else {
    DrawMode_CompositeLayer(*layer, &top, &bottom);
    g_lastComposite = LayerUse{*layer, top, bottom};
  }
  if (changed) *changed = ZevRect{0, top, fb->work->width, bottom - top};
  if (rows && fb->work == rows->frame && doc->beforeImage == rows->before) {
    // The before-image was the frame's copy; the composite changed the
    // frame in the rows it reports. Under a top-level object nothing but
    // the loop runs before the next object.
    rows->known = rows->objectDepth == 1;
    rows->top = top;
    rows->bottom = bottom;
  }
  return copied;
}

}  // namespace

int Shadow_RenderObject(ObjectNode* node, int budgetMs) {
  Document* doc = g_Engine.current;
  Shape* shape = node ? node->shape : nullptr;
  if (!doc || !shape || !shape->objectShadow || !(node->flags & OBJ_DROP_SHADOW)) return 1;
  ZevTimeStamp start = StartTimerZev();
  double t = doc->time;
  double t2 = doc->flags & DOC_RENDERING_FIELDS ? t + 0.5 : t;
  if (!ObjectNode_InRange(node, t) && !ObjectNode_InRange(node, t2)) return 1;
  if (shape->kind == SHAPE_GROUP) return shape->RenderShadow(budgetMs);
  FieldForFootage(doc);
  ZevRect remembered = doc->frameDirty;
  Document_ClearDirty();
  int ok = shape->RenderShadow(Remaining(budgetMs, start));
  if (ok && (doc->flags & DOC_RENDERING_FIELDS)) {
    CurrentField ^= 1;
    ShapesToTime(node, t2);
    ok = shape->RenderShadow(Remaining(budgetMs, start));
    ShapesToTime(node, t);
  }
  if (!ok) {
    UnionRect(&doc->frameDirty, remembered);
    return 0;
  }
  Document_SaveBeforeImageDirty();
  node->shadowRect = doc->frameDirty;
  UnionRect(&doc->frameDirty, remembered);
  return 1;
}

int ObjectNode_Render(ObjectNode* node, int onlyFlagged, int budgetMs) {
  Document* doc = g_Engine.current;
  if (!doc || !node) return 1;
  ZevTimeStamp start = StartTimerZev();
  FrameRows* rows = RowsOf(doc);
  ObjectDepth depth(rows);
  if (!ObjectNode_IsEnabled(node)) {
    RenderCache_InvalidateFrom(node);
    ObjectNode* stop = ObjectNode_NextSibling(node);
    for (ObjectNode* n = node; n && n != stop; n = ObjectNode_NextIn(doc, n)) {
      n->flags |= OBJ_CACHE_VALID;
      n->flags &= ~uint32_t(OBJ_DIRTY);
    }
    return 1;
  }
  const bool fields = doc->flags & DOC_RENDERING_FIELDS;
  double t = doc->time;
  double t2 = fields ? t + 0.5 : t;
  if (!ObjectNode_InRange(node, t) && !ObjectNode_InRange(node, t2)) {
    node->flags &= ~uint32_t(OBJ_DIRTY);
    return 1;
  }

  ObjectRenderScope scope(doc, node);
  Shape* shape = node->shape;
  const bool hasEffects = Shape_HasEnabledEffects(shape);
  // Only a path or glyph drawn straight on the frame may paint while the
  // before-image is owed its copy (its outline's render decides the rest);
  // every other object gets the copy first.
  if (doc->beforeOwed && !MayPaintOwed(doc, node, hasEffects)) Document_SettleBeforeImage(doc);
  // Drawing on the frame itself changes rows nothing reports.
  if (rows && !hasEffects && doc->frameBuffer && doc->frameBuffer->work == rows->frame) rows->known = false;
  if (hasEffects && !scope.OpenLayer()) return scope.Fail();

  if (shape && shape->objectShadow && (node->flags & OBJ_DROP_SHADOW) && !g_RenderDriver.shadowSnapshot) {
    if (g_RenderDriver.layerDepth == 0) scope.TakeSnapshot();
    scope.beforeTransparent = false;  // the shadow's rows are copied into it
    if (!Shadow_RenderObject(node, Remaining(budgetMs, start))) return scope.Fail();
  }

  ZevRect frameDirty = doc->frameDirty, maskDirty = doc->maskDirty;
  Document_ClearDirty();
  auto addBack = [&]() {
    UnionRect(&doc->frameDirty, frameDirty);
    UnionRect(&doc->maskDirty, maskDirty);
  };

  if (shape) {
    int32_t mode = Shape_GetDrawMode(shape);
    if (g_RenderDriver.compositeDrawMode == kUnsetDrawMode && mode < kUnsetDrawMode) g_RenderDriver.compositeDrawMode = mode;
    int32_t edit = Shape_GetEditChannel(shape);
    if (g_RenderDriver.compositeEditChannel == kUnsetEditChannel && edit < kUnsetEditChannel)
      g_RenderDriver.compositeEditChannel = edit;
    g_RenderDriver.compositePreserveAlpha = (shape->flags & SHAPEF_PRESERVE_ALPHA) != 0;
  }

  if (shape && shape->kind == SHAPE_GROUP) {
    if (hasEffects) InstallLayerSettings(shape);
    int flagged = AnyAncestorDirty(node) ? 0 : onlyFlagged;
    if (!shape->Render(Remaining(budgetMs, start), flagged)) {
      addBack();
      return scope.Fail();
    }
    addBack();
    node->flags &= ~uint32_t(OBJ_DIRTY | OBJ_DESCENDANT_RESTORED);
    scope.ReleaseSnapshot(true);
    if (hasEffects) {
      shape->overrides = 0;
      FieldForFootage(doc);
      int ok = EffectStack_Apply(shape, Remaining(budgetMs, start));
      if (ok && fields) {
        CurrentField ^= 1;
        ShapesToTime(node, t2);
        ok = EffectStack_Apply(shape, Remaining(budgetMs, start));
        ShapesToTime(node, t);
      }
      if (!ok) return scope.Fail();
      ZevRect changed{};
      const bool copied = CompositeLayer(&scope.layer, scope.savedMask, &scope.aside, &changed);
      scope.CloseLayer();
      if (g_RenderDriver.layerDepth == 0) RenderCache_StoreBeforeImage(node);
      Document_SaveBeforeImageDirtyWithin(copied && !g_wholeCopies ? &changed : nullptr);
    }
    PaintState_Restore(&scope.paint);
    return 1;
  }

  FieldForFootage(doc);
  if (shape) {
    if (hasEffects) InstallLayerSettings(shape);
    if (!shape->Render(Remaining(budgetMs, start), 0)) return scope.Fail();
    if (hasEffects && !ApplyEffectStack(shape, Remaining(budgetMs, start), &scope.beforeTransparent)) return scope.Fail();
  }
  if (node->op && !node->op->Apply(Remaining(budgetMs, start))) return scope.Fail();

  if (fields) {
    CurrentField ^= 1;
    int ok = 1;
    if (shape) {
      ShapesToTime(node, t2);
      ok = shape->Render(Remaining(budgetMs, start), 0);
      if (ok && hasEffects) ok = EffectStack_Apply(shape, Remaining(budgetMs, start));
      ShapesToTime(node, t);
    }
    if (ok && node->op) {
      Operator_SetTime(node->op, t2);
      for (ObjectNode* g = node->parent; g; g = g->parent)
        if (g->shape) g->shape->SetTime(t2);
      ok = node->op->Apply(Remaining(budgetMs, start));
      Operator_SetTime(node->op, t);
      for (ObjectNode* g = node->parent; g; g = g->parent)
        if (g->shape) g->shape->SetTime(t);
    }
    if (!ok) return scope.Fail();
  }

  // After a composite the before-image differs from the frame only where
  // the composite drew.
  bool copied = false;
  ZevRect changed{};
  if (hasEffects) {
    copied = CompositeLayer(&scope.layer, scope.savedMask, &scope.aside, &changed);
    scope.CloseLayer();
  }

  if (g_RenderDriver.shadowSnapshot) {
    UnionRect(&doc->frameDirty, node->shadowRect);
    scope.ReleaseSnapshot(true);
  } else if (g_RenderDriver.layerDepth == 0) {
    RenderCache_StoreBeforeImage(node);
  }
  Document_SaveBeforeImageDirtyWithin(copied && !g_wholeCopies ? &changed : nullptr);
  node->flags &= ~uint32_t(OBJ_DIRTY);
  addBack();
  PaintState_Restore(&scope.paint);
  return 1;
}

namespace {

bool FieldsWanted(const Document* doc) {
  const ZevClip* clip = doc->clip;
  return clip && clip->fieldMode && clip->carried[0] == 0 && (doc->flags & DOC_FIELD_RENDER);
}

void StartFields(Document* doc) {
  if (FieldsWanted(doc)) doc->flags |= DOC_RENDERING_FIELDS;
}

void EndFields(Document* doc) {
  CurrentField = 0;
  doc->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
}

// The render API's frame: the only render of a document rendered through
// the render API, whose work bitmap is the caller's only during the call.
bool ApiFrame(const Document* doc, int backgroundReady, int notify) {
  return (doc->flags & DOC_RENDER_API) && backgroundReady && !notify;
}

ObjectNode* LastTopLevel(Document* doc) {
  Node* n = doc->objects.tailPred;
  return n && n->pred ? reinterpret_cast<ObjectNode*>(n) : nullptr;
}

ObjectNode* PrevTopLevel(ObjectNode* node) {
  Node* n = node->node.pred;
  return n && n->pred ? reinterpret_cast<ObjectNode*>(n) : nullptr;
}

}  // namespace

int Document_RenderFrame(int full, int backgroundReady, int notify, int budgetMs) {
  Document* doc = g_Engine.current;
  if (!doc || !doc->frameBuffer || !doc->frameBuffer->work) return 0;
  ZevTimeStamp start = StartTimerZev();
  Notify_Suspend();
  if (!full && !(doc->flags & DOC_NEXT_FULL)) {
    int needFull = 0;
    int ok = Document_RenderIncremental(notify, budgetMs, &needFull);
    if (!ok || !needFull) {
      Notify_Resume();
      return ok;
    }
  }
  // With fields the second field's time counts too: an object that starts
  // at 5 is drawn at 4.6, whose second field lies at 5.1.
  const double t2 = FieldsWanted(doc) ? doc->time + 0.5 : doc->time;
  bool any = false;
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n && !any; n = ObjectNode_NextIn(doc, n))
    any = ObjectNode_InRange(n, doc->time) || ObjectNode_InRange(n, t2);
  Mask_FreeAll(doc);
  if (!any && !(doc->flags & DOC_NEXT_FULL)) {
    if (notify) Document_RefreshRect(doc, &doc->bounds);
    // A render API frame: nothing reads this before-image before the next
    // frame's whole copy.
    if (ApiFrame(doc, backgroundReady, notify))
      Document_SaveMaskBackup();
    else
      Document_SaveBeforeImage();
    Notify_Resume();
    return 0;
  }
  if (notify) doc->flags &= ~uint32_t(DOC_NEXT_FULL);
  if (ApiFrame(doc, backgroundReady, notify) && !g_wholeCopies)
    Document_OweBeforeImage();
  else if (backgroundReady)
    Document_SaveBeforeImage();
  else
    Document_ResetFromFootage();
  // Footage of another size leaves the rest of both as they were.
  const ZevBitmap* footage = doc->frameBuffer->footage;
  FrameRowsScope rows(doc, backgroundReady || !footage || SameShape(footage, doc->frameBuffer->work));
  if (doc->maskBackup) FillBitmapZev(doc->maskBackup, 0);
  if (ElapsedTimeZev(start) > budgetMs) {
    Notify_Resume();
    return 0;
  }
  StartFields(doc);
  int result = 1;
  for (ObjectNode* n = LastTopLevel(doc); n; n = PrevTopLevel(n)) {
    uint32_t dirty = n->flags & OBJ_DIRTY;
    result = ObjectNode_Render(n, 0, Remaining(budgetMs, start));
    if (!notify) n->flags = (n->flags & ~uint32_t(OBJ_DIRTY)) | dirty;
    if (!result) break;
  }
  EndFields(doc);
  if (notify && result)
    Document_RefreshRect(doc, &doc->bounds);
  else
    UnionRect(&g_RenderDriver.refresh, doc->bounds);
  Notify_Resume();
  return result;
}

int Document_RenderIncremental(int notify, int budgetMs, int* needFull) {
  int ignored = 0;
  if (!needFull) needFull = &ignored;
  *needFull = 0;
  Document* doc = g_Engine.current;
  if (!doc) return 0;
  ZevTimeStamp start = StartTimerZev();
  int lastIndex = -1, index = 0;
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n; n = ObjectNode_NextIn(doc, n), ++index) {
    if ((n->shape && n->shape->kind == SHAPE_GROUP) || !ObjectNode_InRange(n, doc->time)) continue;
    uint32_t flags = 0;
    for (ObjectNode* a = n; a; a = a->parent) flags |= a->flags;
    if ((flags & OBJ_DIRTY) && !(flags & OBJ_CACHE_VALID)) {
      *needFull = 1;
      return 1;
    }
    if ((flags & OBJ_DIRTY) && (flags & OBJ_CACHE_VALID)) lastIndex = index;
  }
  if (lastIndex < 0) {
    if (notify) Document_RefreshRect(doc, &g_RenderDriver.refresh);
    Document_SaveBeforeImage();
    return 1;
  }
  ObjectNode* lastRestored = nullptr;
  index = 0;
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n && index <= lastIndex; n = ObjectNode_NextIn(doc, n), ++index) {
    if (!(n->flags & OBJ_CACHE_VALID)) continue;
    RenderCache_Restore(n);
    UnionRect(&g_RenderDriver.refresh, n->cacheRect);
    n->flags |= OBJ_DIRTY;
    for (ObjectNode* a = n->parent; a; a = a->parent) a->flags |= OBJ_DESCENDANT_RESTORED;
    lastRestored = n;
    if (ElapsedTimeZev(start) >= budgetMs) return 0;
  }
  Document_SaveBeforeImage();
  FrameRowsScope rows(doc, true);
  StartFields(doc);
  ObjectNode* top = lastRestored;
  while (top && top->parent) top = top->parent;
  int result = 1;
  for (ObjectNode* n = top; n; n = PrevTopLevel(n)) {
    Document_ClearDirty();
    result = ObjectNode_Render(n, 1, Remaining(budgetMs, start));
    if (!notify) n->flags |= OBJ_DIRTY;
    UnionRect(&g_RenderDriver.refresh, doc->frameDirty);
    if (!result) break;
  }
  EndFields(doc);
  if (notify && result) Document_RefreshRect(doc, &g_RenderDriver.refresh);
  return result;
}

void Document_OnChange(ChangeFlags flags, void*) {
  Document* doc = g_Engine.current;
  if (!doc) return;
  FrameBuffer* fb = doc->frameBuffer;
  if (flags & (CHANGE_OBJECT_EDITED | CHANGE_RERENDER | CHANGE_STRUCTURE)) doc->flags |= DOC_MODIFIED;
  g_RenderDriver.refresh = ZevRect{};
  bool widened = false;
  if (flags & (CHANGE_FULL_FRAME | CHANGE_TIME)) {
    ObjectNodes_SetTime(doc, doc->time);
    Undo_TrimCache(kWholeBudgetMs);
    Notify_Suspend();
    Notify_Resume();
  }
  if (flags & CHANGE_FULL_FRAME) {
    BusyZev();
    if (doc->flags & DOC_GROW_RANGES) {
      int32_t frame = doc->time > -2147483648.0 && doc->time < 2147483647.0 ? int32_t(doc->time) : 0;
      for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n; n = ObjectNode_NextIn(doc, n)) {
        if (!(n->flags & OBJ_GROWS)) continue;
        if (n->activity.firstFrame > frame) n->activity.firstFrame = frame, widened = true;
        if (n->activity.lastFrame < frame) n->activity.lastFrame = frame, widened = true;
      }
    }
    if (fb && fb->work) {
      if (!(doc->flags & DOC_RENDER_API)) {
        if (fb->footage) {
          Document_LoadFootageFrame(doc, fb->footage, doc->time);
          CopyBitmapZev(fb->footage, nullptr, fb->work, 0, 0);
        } else {
          FillBitmapZev(fb->work, doc->packedBackground);
        }
        Document_RenderFrame(1, 1, 1, kWholeBudgetMs);
      } else {
        Document_RenderFrame(1, 0, 1, kWholeBudgetMs);
      }
      fb->displayedTime = fb->renderedTime = doc->time;
    }
    NotBusyZev();
  }
  if ((flags & CHANGE_TIME) && fb && fb->work && doc->loadAverageMs < 150 && doc->clip && doc->clip->module &&
      !(doc->flags & DOC_RENDER_API)) {
    doc->flags |= DOC_QUICK_PREVIEW;
    Document_LoadFootageFrame(doc, fb->work, doc->time);
    Document_RefreshRect(doc, &doc->bounds);
    fb->loadedTime = -1.0;
    doc->flags &= ~uint32_t(DOC_QUICK_PREVIEW);
  }
  for (ChangeFlags which : {ChangeFlags(CHANGE_RERENDER), ChangeFlags(CHANGE_OBJECT_EDITED)}) {
    if (!(flags & which) || !fb || !fb->work) continue;
    BusyZev();
    Document_RenderFrame(which == CHANGE_RERENDER ? 1 : 0, 0, 1, kWholeBudgetMs);
    fb->displayedTime = fb->renderedTime = doc->time;
    NotBusyZev();
  }
  if (!Document_CurrentObject(doc)) {
    if (ObjectNode* selected = ObjectNode_NextSelected(nullptr)) {
      Document_SetCurrentObject(doc, selected);
      Notify_Post(CHANGE_SELECTION);
      Notify_Dispatch();
    }
  }
  if (widened) {
    Notify_Post(CHANGE_STRUCTURE);
    Notify_Dispatch();
  }
}

void DocumentOnChange_Install() {
  // Called once per engine start; stopping the engine frees every listener.
  g_onChange = Notify_AddListener(Document_OnChange, nullptr, 0);
}

void RenderDriver_FreeLayers() {
  for (SpareLayer& spare : g_spareLayers) {
    FreeBitmapZev(spare.bm);
    spare = SpareLayer{};
  }
  g_lastComposite = LayerUse{};
  g_pendingSync = RowsCopy{};
}

void RenderDriver_SetWholeCopies(int whole) { g_wholeCopies = whole != 0; }
