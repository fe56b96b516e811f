/*
 * Creates, names, walks, selects, duplicates and frees a document's object nodes, and keeps each
 * node's render cache. The objects form a tree through group shapes' child lists. NextIn and
 * PrevIn walk that tree depth first, and selection, time setting, cache trimming and invalidation
 * all go through these walks. Each document's current object is kept in a small shared table keyed
 * by document. New ids and unique names come from the engine's current document, so one must be
 * set, while Free and the cache calls use the node's own document pointer.
 */
#include "object_node.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "document.h"
#include "engine.h"
#include "group_shape.h"
#include "notify.h"
#include "operator.h"
#include "paint_state.h"
#include "project_file.h"
#include "shape.h"
#include "undo.h"

namespace {

// Longest name ObjectName_Unique keeps; snprintf cuts longer input to this many characters.
constexpr size_t kNameMax = 255;

// The document of each current object; documents are few.
struct CurrentObjectEntry {
  const Document* doc;
  ObjectNode* node;
};
// Slots are matched by document pointer, and a slot with a null doc is free.
// Document_SetCurrentObject frees a slot when its node is set to null.
CurrentObjectEntry g_currentObjects[16];

// Caching is on only while no render API is set and the budget is above zero; otherwise
// RenderCache_Store does nothing and reports success.
bool CacheEnabled() { return !g_Engine.renderApi && g_Engine.renderCacheBudgetMB > 0; }

// Lists end in marker nodes, so a head or tail is a real node only when its own succ (or pred)
// link is non-null. An empty list or a null list pointer gives null.
ObjectNode* FirstIn(const List* list) {
  return list && list->head && list->head->succ ? reinterpret_cast<ObjectNode*>(list->head) : nullptr;
}
ObjectNode* LastIn(const List* list) {
  return list && list->tailPred && list->tailPred->pred ? reinterpret_cast<ObjectNode*>(list->tailPred) : nullptr;
}
// Null for the first node of its list, whose pred is the list's head marker, which has no pred of
// its own.
ObjectNode* PrevSibling(const ObjectNode* node) {
  Node* p = node->node.pred;
  return p && p->pred ? reinterpret_cast<ObjectNode*>(p) : nullptr;
}

// Renames a node (and its root channel) to an owned copy of name.
void Rename(ObjectNode* node, const char* name) {
  // When AddName fails, the old name and flags stay. On success the root channel shares the new
  // name pointer.
  if (!AddName(&node->node, name)) return;
  node->flags |= OBJ_NAME_OWNED;
  node->rootChannel.node.name = node->node.name;
}

// Makes node the only selected object of doc and its current object; null deselects everything.
// Every other selected node loses OBJ_SELECTED and has its shape's point selection cleared with
// SelectPoint(-1, 0).
void SelectIn(Document* doc, ObjectNode* node) {
  if (!doc) return;
  bool changed = false;
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n; n = ObjectNode_NextIn(doc, n)) {
    if (n == node || !(n->flags & OBJ_SELECTED)) continue;
    n->flags &= ~uint32_t(OBJ_SELECTED);
    if (n->shape) n->shape->SelectPoint(-1, 0);
    changed = true;
  }
  ObjectNode* current = Document_CurrentObject(doc);
  // Nothing is posted when no other node was deselected and node is already current and selected
  // (or is null), so repeated selects stay quiet.
  if (!changed && current == node && (!node || (node->flags & OBJ_SELECTED))) return;
  Document_SetCurrentObject(doc, node);
  if (node) node->flags |= OBJ_SELECTED;
  Notify_Post(CHANGE_SELECTION);
  Notify_Dispatch();
}

}  // namespace

// Linear scan of the 16-slot table; a document without a slot has no current object.
ObjectNode* Document_CurrentObject(const Document* doc) {
  if (!doc) return nullptr;
  for (const auto& e : g_currentObjects)
    if (e.doc == doc) return e.node;
  return nullptr;
}

void Document_SetCurrentObject(Document* doc, ObjectNode* node) {
  if (!doc) return;
  CurrentObjectEntry* free = nullptr;
  for (auto& e : g_currentObjects) {
    if (e.doc == doc) {
      e.node = node;
      // Setting null releases the slot for another document.
      if (!node) e.doc = nullptr;
      return;
    }
    // Remembers the first free slot in case doc has none.
    if (!e.doc && !free) free = &e;
  }
  // Clearing a document that holds no slot needs no slot.
  if (!node) return;
  if (!free) free = &g_currentObjects[0];  // more open documents than slots: forget the oldest
  *free = {doc, node};
}

// Ids start at 1000: a document whose nextObjectId is 0 gives 1000, then 1001. Without a current
// document the result is 0.
uint32_t ObjectId_Next() {
  Document* doc = g_Engine.current;
  if (!doc) return 0;
  if (doc->nextObjectId < 1000) doc->nextObjectId = 1000;
  uint32_t id = uint32_t(doc->nextObjectId);
  doc->nextObjectId = int32_t(id + 1);
  return id;
}

// Walks each child of the document's root channel; ids below 1000 never lower the result.
void ObjectId_Reset() {
  Document* doc = g_Engine.current;
  if (!doc) return;
  uint32_t largest = 1000;
  for (const Channel* c = Channel_FirstChild(&doc->rootChannel); c; c = Channel_NextSibling(c))
    ChannelTree_LargestId(c, &largest);
  doc->nextObjectId = int32_t(largest + 1);
}

void ChannelTree_LargestId(const Channel* channel, uint32_t* largest) {
  if (!channel || !largest) return;
  uint32_t most = *largest;
  ChannelTree_ForEach(const_cast<Channel*>(channel), [&most](const Channel* k) { most = k->id > most ? k->id : most; });
  *largest = most;
}

void ObjectId_ResetAbove(uint32_t largest) {
  Document* doc = g_Engine.current;
  if (!doc) return;
  // Clamped like ObjectId_Next, so the next id is never below 1001.
  if (largest < 1000) largest = 1000;
  doc->nextObjectId = int32_t(largest + 1);
}

// Strips a trailing space and number to get a base, then scans the top-level objects whose names
// are the base, matched case-insensitively, followed by nothing or by whitespace and a number.
// Unnumbered ones are renamed in list order, and the result is one above the highest number.
// Example with "Rect" then "Rect 3" in the list: "Rect" becomes "Rect 1" (n=1), "Rect 3" raises n
// to 3, and the result is "Rect 4".
const char* ObjectName_Unique(const char* name) {
  static char base[kNameMax + 1];
  static char result[kNameMax + 24];  // the base, a space and a long's digits
  Document* doc = g_Engine.current;
  std::snprintf(base, sizeof base, "%s", name ? name : "");
  // "Rect 12" has the base "Rect"; "Rect12" and "12" keep theirs.
  size_t len = std::strlen(base);
  // digits ends as the index where the trailing run of digits starts.
  size_t digits = len;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(base[digits - 1]))) --digits;
  // digits >= 2 keeps at least one character before the space, so " 5" stays " 5".
  if (digits < len && digits >= 2 && base[digits - 1] == ' ') base[digits - 1] = 0;
  size_t baseLen = std::strlen(base);

  long n = 0;
  if (doc) {
    for (ObjectNode* o = FirstIn(&doc->objects); o; o = ObjectNode_NextSibling(o)) {
      const char* other = o->node.name;
      // A prefix match only; the next check rejects longer words such as "Rectangle".
      if (!other || strncasecmp(other, base, baseLen) != 0) continue;
      const char* rest = other + baseLen;
      if (*rest && !std::isspace(static_cast<unsigned char>(*rest))) continue;
      while (*rest && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
      long number = 0;
      while (std::isdigit(static_cast<unsigned char>(*rest)) && number < INT_MAX / 10) number = number * 10 + (*rest++ - '0');
      // Each same-based object without a number takes n + 1 in list order.
      if (number == 0) {
        char renamed[kNameMax + 24];
        std::snprintf(renamed, sizeof renamed, "%s %ld", base, n + 1);
        Rename(o, renamed);
        ++n;
      } else if (number > n) {
        n = number;
      }
    }
  }
  // No other object shares the base, so the base itself is returned from its static buffer.
  if (n == 0) return base;
  std::snprintf(result, sizeof result, "%s %ld", base, n + 1);
  return result;
}

// The node and its name come from Project_ReadPool. The root channel is a group named after the
// node, takes the next object id, and points extra at the node's activity, whose range starts as
// the document's new-object range.
ObjectNode* ObjectNode_New(const char* name, int makeUnique) {
  Document* doc = g_Engine.current;
  if (!doc) return nullptr;
  auto* node = static_cast<ObjectNode*>(AllocPoolMemoryZev(Project_ReadPool(), sizeof(ObjectNode), MEMF_CLEAR));
  if (!node) return nullptr;
  // This comes before the copy because ObjectName_Unique returns a static buffer that its next
  // call overwrites.
  if (makeUnique && name) name = ObjectName_Unique(name);
  if (name) {
    // A block of the engine's heap like AddName's, from the read's pool.
    const size_t bytes = std::strlen(name) + 1;
    char* copy = static_cast<char*>(AllocPoolMemoryZev(Project_ReadPool(), bytes, 0));
    if (!copy) {
      FreeMemoryZev(node);
      return nullptr;
    }
    std::memcpy(copy, name, bytes);
    node->node.name = copy;
    node->flags |= OBJ_NAME_OWNED;
  }
  node->document = doc;
  // root and rootChannel.extra point into the node itself.
  node->root = &node->rootChannel;
  ChannelGroup_New(&node->rootChannel, nullptr, node->node.name ? node->node.name : "");
  node->rootChannel.id = ObjectId_Next();
  node->rootChannel.flags |= 0x940;
  node->rootChannel.extra = &node->activity;
  node->activity.firstFrame = doc->newObjectFirst;
  node->activity.lastFrame = doc->newObjectLast;
  // Ties the root channel back to this node as an object owner.
  Channel_SetOwner(&node->rootChannel, node, OWNER_OBJECT);
  if (doc->flags & DOC_GROW_RANGES) node->flags |= OBJ_GROWS;
  node->flags |= OBJ_NEW;
  doc->flags |= DOC_MODIFIED;
  return node;
}

// The last frame counts whole. With the range 10..20, t = 20.5 is in range and t = 21 is not.
int ObjectNode_InRange(const ObjectNode* node, double t) {
  if (!node) return 0;
  return node->activity.firstFrame <= t && t <= node->activity.lastFrame + 0.99999;
}

// Enabled only when the node and every enclosing group have OBJ_ENABLED.
int ObjectNode_IsEnabled(const ObjectNode* node) {
  if (!node) return 0;
  // Group nesting is bounded when read, so the walk up is short.
  for (const ObjectNode* n = node; n; n = n->parent)
    if (!(n->flags & OBJ_ENABLED)) return 0;
  return 1;
}

int ObjectNode_IsActive(const ObjectNode* node, double t) {
  return ObjectNode_InRange(node, t) && ObjectNode_IsEnabled(node);
}

List* ObjectNode_List(const ObjectNode* node) {
  if (!node) return nullptr;
  if (node->parent) return GroupShape_Children(node->parent->shape);
  return node->document ? &node->document->objects : nullptr;
}

// Null at the end of the list, where succ is the end marker.
ObjectNode* ObjectNode_NextSibling(const ObjectNode* node) {
  Node* n = node ? node->node.succ : nullptr;
  return n && n->succ ? reinterpret_cast<ObjectNode*>(n) : nullptr;
}

// A pre-order step: the node's first child, else the next sibling of the node or of its nearest
// ancestor that has one. A null node starts at the first top-level object.
ObjectNode* ObjectNode_NextIn(Document* doc, ObjectNode* node) {
  if (!node) return doc ? FirstIn(&doc->objects) : nullptr;
  if (ObjectNode* child = FirstIn(GroupShape_Children(node->shape))) return child;
  for (ObjectNode* n = node; n; n = n->parent)
    if (ObjectNode* next = ObjectNode_NextSibling(n)) return next;
  return nullptr;
}

// Mirrors NextIn: the last child first, else the previous sibling of the node or of its nearest
// ancestor that has one. A null node starts at the last top-level object.
ObjectNode* ObjectNode_PrevIn(Document* doc, ObjectNode* node) {
  if (!node) return doc ? LastIn(&doc->objects) : nullptr;
  if (ObjectNode* child = LastIn(GroupShape_Children(node->shape))) return child;
  for (ObjectNode* n = node; n; n = n->parent)
    if (ObjectNode* prev = PrevSibling(n)) return prev;
  return nullptr;
}

ObjectNode* ObjectNode_Next(ObjectNode* node) { return ObjectNode_NextIn(g_Engine.current, node); }
ObjectNode* ObjectNode_Prev(ObjectNode* node) { return ObjectNode_PrevIn(g_Engine.current, node); }

// Starts after node (from the beginning when null) and skips unselected objects; null when none is
// left.
ObjectNode* ObjectNode_NextSelected(ObjectNode* node) {
  do node = ObjectNode_Next(node);
  while (node && !(node->flags & OBJ_SELECTED));
  return node;
}

// Returns node so calls can chain.
ObjectNode* ObjectNode_SetDirty(ObjectNode* node) {
  if (node) node->flags |= OBJ_DIRTY;
  return node;
}

// A null node deselects everything in the current document.
void ObjectNode_Select(ObjectNode* node) { SelectIn(node ? node->document : g_Engine.current, node); }

// Unlinks and destroys the node's shape, operator, channels, name and cache, then the node itself.
// If that leaves its group empty, the group is freed too, which can repeat up the tree; otherwise
// the group is measured again.
void ObjectNode_Free(ObjectNode* node) {
  if (!node) return;
  // Against the node's own document: while a project is freed there is no
  // current one, and a snapshot belongs to no list of any document.
  Document* doc = node->document;
  // Dropped from the selection first so no table slot keeps pointing at the freed node.
  if (doc && Document_CurrentObject(doc) == node) SelectIn(doc, nullptr);
  // Only unlinked when both links are set.
  if (node->node.succ && node->node.pred) Remove(&node->node);
  // Saved before the node's memory is freed.
  ObjectNode* group = node->parent;

  RenderCache_Clear(node);
  // Detached first: a group's children, freed by its shape, must not free
  // the group again when it becomes empty.
  Shape* shape = node->shape;
  Operator* op = node->op;
  node->shape = nullptr;
  node->op = nullptr;
  if (shape) shape->Destroy(1);
  if (op) op->Destroy(1);
  if (node->rootChannel.node.succ && node->rootChannel.node.pred) Remove(&node->rootChannel.node);
  Channel_FreeTree(&node->rootChannel);
  FreeName(&node->node);  // names are always the node's own copies here
  // Keeps the paint state from pointing at freed memory.
  if (g_Paint.toolObject == node) g_Paint.toolObject = nullptr;
  FreeMemoryZev(node);

  if (group && group->shape) {
    List* children = GroupShape_Children(group->shape);
    if (children && List_Empty(children))
      ObjectNode_Free(group);
    else
      group->shape->Measure();
  }
}

// Builds a new unlinked node with src's name, activity range, channel keys, shape and operator.
// Without keepIds the name is made unique and ids are new; with keepIds the root channel keeps
// src's id and the OBJ_COPY_WITH_IDS bit. Any failed step frees the partial copy and returns null.
ObjectNode* ObjectNode_Duplicate(ObjectNode* src, int keepIds, int bakeGroups) {
  if (!src) return nullptr;
  ObjectNode* copy = ObjectNode_New(src->node.name, !keepIds);
  if (!copy) return nullptr;
  copy->activity = src->activity;
  if (!Channel_CopyKeys(&src->rootChannel, &copy->rootChannel)) {
    ObjectNode_Free(copy);
    return nullptr;
  }
  if (keepIds) copy->rootChannel.id = src->rootChannel.id;
  // A fixed set of src's bits goes over the new node's own flags, without OBJ_CACHE_VALID because
  // the copy has no cache yet.
  uint32_t flags = (src->flags & 0x544) | (copy->flags & ~uint32_t(OBJ_CACHE_VALID));
  if (keepIds) flags |= src->flags & OBJ_COPY_WITH_IDS;
  copy->flags = flags;

  if (src->shape) {
    Shape* shape = Shape_New(src->shape->kind, copy, src->shape->flags);
    if (!shape || !shape->CopyFrom(src->shape, keepIds)) {
      ObjectNode_Free(copy);
      return nullptr;
    }
  }
  if (src->op) {
    Operator* op = Operator_New(src->op->kind, copy, 1);
    // Attached before CopyFrom so that a failed copy is destroyed along with the node.
    if (op) copy->op = op;
    if (!op || !op->CopyFrom(src->op, keepIds)) {
      ObjectNode_Free(copy);
      return nullptr;
    }
  }
  // Each enclosing group of src, innermost first, goes through GroupShape_Bake with copy->parent
  // pointing at that group for the call. The copy ends with no parent.
  if (bakeGroups && copy->shape) {
    for (ObjectNode* g = src->parent; g; g = g->parent) {
      copy->parent = g;
      if (g->shape) GroupShape_Bake(g->shape, copy);
    }
    copy->parent = nullptr;
  }
  return copy;
}

// Render cache.

long RenderCache_Size(const ObjectNode* node) {
  // The cache bitmap's bytes plus the packed mask's; 0 for a node with neither.
  if (!node) return 0;
  return (node->cacheBitmap ? long(node->cacheBitmap->byteSize) : 0) +
         (node->maskState.packed ? node->maskState.packedSize : 0);
}

// Leaves the entry empty with OBJ_CACHE_VALID cleared.
void RenderCache_Clear(ObjectNode* node) {
  if (!node) return;
  node->cacheRect.width = node->cacheRect.height = 0;
  node->maskState.rect.width = node->maskState.rect.height = 0;
  node->maskState.flags = 0;
  node->maskState.mask = nullptr;
  FreeBitmapZev(node->cacheBitmap);
  node->cacheBitmap = nullptr;
  MaskState_Free(&node->maskState);
  node->flags &= ~uint32_t(OBJ_CACHE_VALID);
}

void RenderCache_InvalidateFrom(ObjectNode* node) {
  if (!node || g_Engine.renderApi) return;
  // stop is node's next sibling, so the walk clears node and its descendants. When node has no
  // next sibling, the walk runs to the end of the depth-first order.
  ObjectNode* stop = ObjectNode_NextSibling(node);
  for (ObjectNode* n = node; n && n != stop; n = ObjectNode_NextIn(node->document, n)) RenderCache_Clear(n);
}

// Copies the part of source that changed this frame into the node's cache bitmap, saves the dirty
// part of the selection mask, then trims. Returns 1 while caching is off, and 0 for a missing
// document or source or a failed allocation or mask save.
int RenderCache_Store(ObjectNode* node, ZevBitmap* source) {
  if (!node || !CacheEnabled()) return 1;
  Document* doc = node->document;
  if (!doc || !source) return 0;
  ZevRect rect = doc->frameDirty;
  // The dirty rect is clipped to the document bounds, then to the source bitmap, then to the
  // selection's bounds.
  bool any = rect.Intersect(doc->bounds) && rect.width > 0 && rect.height > 0;
  ZevRect within{0, 0, source->width, source->height};
  any = any && rect.Intersect(within);
  // Under an active selection only what it covers can have changed.
  ZevRectT<long> maskBounds;
  if (any && Mask_Bounds(&maskBounds)) {
    ZevRect covered{int32_t(maskBounds.x), int32_t(maskBounds.y), int32_t(maskBounds.width), int32_t(maskBounds.height)};
    any = rect.Intersect(covered) && rect.width > 0 && rect.height > 0;
  }
  if (any) {
    ZevBitmap* bm = node->cacheBitmap;
    // The bitmap is reused only when both size and depth match.
    if (!bm || bm->width != rect.width || bm->height != rect.height || bm->depth != source->depth) {
      FreeBitmapZev(bm);
      node->cacheBitmap = bm = AllocBitmapZev(rect.width, rect.height, source->depth);
      if (!bm) {
        // On failure the whole entry, mask state included, is cleared rather than left half valid.
        RenderCache_Clear(node);
        return 0;
      }
    }
    CopyBitmapZev(source, &rect, bm, 0, 0);
    node->cacheRect = rect;
    node->flags |= OBJ_CACHE_VALID;
  }
  ZevRect maskDirty = doc->maskDirty;
  if (maskDirty.Intersect(doc->bounds) && maskDirty.width > 0 && maskDirty.height > 0 &&
      !Mask_SaveRect(&node->maskState, &maskDirty))
    return 0;
  // Each store can push the total over budget, so trimming follows it.
  RenderCache_Trim();
  return 1;
}

int RenderCache_StoreBeforeImage(ObjectNode* node) {
  // With caching on, a node lacking a document or a before image returns 0.
  return RenderCache_Store(node, node && node->document ? node->document->beforeImage : nullptr);
}

// Puts back the saved mask rect first, then the cached pixels at cacheRect's position in the frame
// buffer's work bitmap. An empty entry restores only the mask.
void RenderCache_Restore(ObjectNode* node) {
  if (!node) return;
  Mask_RestoreRect(&node->maskState);
  if (!node->cacheBitmap || node->cacheRect.width <= 0 || node->cacheRect.height <= 0) return;
  Document* doc = node->document;
  ZevBitmap* work = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  if (work) CopyBitmapZev(node->cacheBitmap, nullptr, work, node->cacheRect.x, node->cacheRect.y);
}

// Sums the undo cache and every node's cache and lets the undo side trim first. Then it clears
// objects from the end of the depth-first order backward until the total is within budget. A
// budget of 64 MB is 64 << 20 = 67108864 bytes.
void RenderCache_Trim() {
  Document* doc = g_Engine.current;
  if (!doc) return;
  long total = Undo_CacheMemory();
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n; n = ObjectNode_NextIn(doc, n)) total += RenderCache_Size(n);
  total = Undo_TrimCache(total);
  long budget = long(g_Engine.renderCacheBudgetMB) << 20;
  for (ObjectNode* n = ObjectNode_PrevIn(doc, nullptr); n && total > budget; n = ObjectNode_PrevIn(doc, n)) {
    total -= RenderCache_Size(n);
    RenderCache_InvalidateFrom(n);
  }
}

// Every cache is cleared, descendants included, as each node is reached.
void ObjectNodes_SetTime(Document* doc, double time) {
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n; n = ObjectNode_NextIn(doc, n)) {
    if (n->shape) n->shape->SetTime(time);
    if (n->op) Operator_SetTime(n->op, time);
    RenderCache_InvalidateFrom(n);
  }
}

// Frees the first node until the list is empty; Free unlinks each one, so the loop ends. A list
// with a null head is left alone.
void ObjectList_FreeAll(List* objects) {
  if (!objects || !objects->head) return;
  while (ObjectNode* n = FirstIn(objects)) ObjectNode_Free(n);
}
