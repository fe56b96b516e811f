/*
 * Records undo history for the current document. Steps are added at the head of the undo list, and
 * each push frees the redo list and the tail steps beyond the undo level. Object steps hold
 * detached duplicates tagged with their undo kind and the ids of their next sibling and parent.
 * Lookups go by root-channel id, and the cache functions measure or clear the duplicates' render
 * caches.
 */
#include "undo.h"

#include <initializer_list>

#include "channel.h"
#include "document.h"
#include "engine.h"
#include "notify.h"
#include "object_node.h"
#include "shape.h"

namespace {

ObjectNode* FindIn(List* list, uint32_t id, int depth);

// A snapshot of the id among the nodes of a list, searched into group
// children (snapshots are copies, so their nesting is what was copied).
ObjectNode* FindIn(List* list, uint32_t id, int depth) {
  // Nesting deeper than 64 levels is not searched. Each node is matched before its group children,
  // so an outer copy wins over an inner one with the same id.
  if (!list || !list->head || depth > 64) return nullptr;
  for (Node* n = list->head; n->succ; n = n->succ) {
    auto* o = reinterpret_cast<ObjectNode*>(n);
    if (o->rootChannel.id == id) return o;
    if (ObjectNode* inner = FindIn(GroupShape_Children(o->shape), id, depth + 1)) return inner;
  }
  return nullptr;
}

long StepCacheSize(const UndoStep* step) {
  long total = 0;
  if (step->kind != UNDO_OBJECTS) return 0;
  for (Node* n = step->entries.head; n->succ; n = n->succ) total += RenderCache_Size(reinterpret_cast<ObjectNode*>(n));
  return total;
}

void FreeStep(UndoStep* step) {
  if (step->kind == UNDO_OBJECTS) {
    while (Node* n = step->entries.head->succ ? step->entries.head : nullptr) ObjectNode_Free(reinterpret_cast<ObjectNode*>(n));
  } else {
    while (Node* n = RemHead(&step->entries)) {
      auto* entry = reinterpret_cast<UndoChannelEntry*>(n);
      if (auto* c = static_cast<Channel*>(entry->channel)) {
        Channel_FreeKeys(c);
        FreeMemoryZev(c);
      }
      FreeMemoryZev(entry->data[0]);
      FreeMemoryZev(entry->data[1]);
      FreeMemoryZev(entry);
    }
  }
  FreeName(&step->node);
  FreeMemoryZev(step);
}

ObjectNode* FindSnapshot(List* steps, uint32_t id, int* cursor) {
  if (!steps || !steps->head) return nullptr;
  int count = 0;
  for (Node* s = steps->head; s->succ; s = s->succ) {
    auto* step = reinterpret_cast<UndoStep*>(s);
    if (step->kind != UNDO_OBJECTS) continue;
    for (Node* n = step->entries.head; n->succ; n = n->succ) {
      auto* o = reinterpret_cast<ObjectNode*>(n);
      if (o->rootChannel.id != id) continue;
      // With a cursor, the match numbered *cursor (from 0, in list order) is returned and the
      // cursor is advanced, so repeated calls walk every snapshot of the id: cursor 0 gives the
      // first match and leaves 1. Without a cursor, the first match is returned.
      if (!cursor || count == *cursor) {
        if (cursor) ++*cursor;
        return o;
      }
      ++count;
    }
  }
  return nullptr;
}

long TrimList(List* steps, long total, long budget) {
  if (!steps || !steps->head) return total;
  // The budget is checked only between steps, so a whole step's caches are cleared even if that
  // takes the total well below budget.
  for (Node* s = steps->head; s->succ && total > budget; s = s->succ) {
    auto* step = reinterpret_cast<UndoStep*>(s);
    if (step->kind != UNDO_OBJECTS) continue;
    for (Node* n = step->entries.head; n->succ; n = n->succ) {
      auto* o = reinterpret_cast<ObjectNode*>(n);
      total -= RenderCache_Size(o);
      RenderCache_Clear(o);
    }
  }
  return total;
}

}  // namespace

ObjectNode* Snapshot_Find(List* list, uint32_t id) { return FindIn(list, id, 0); }

ObjectNode* UndoStep_AddSnapshot(List* list, ObjectNode* node, int32_t kind) {
  if (!list || !node) return nullptr;
  // One snapshot per id per list: a node already copied into this list, even inside a copied
  // group, gives null.
  if (Snapshot_Find(list, node->rootChannel.id)) return nullptr;
  Notify_Suspend();
  // Neighbours are kept as ids (0 for none), read before duplicating; the early return also
  // resumes notifications.
  ObjectNode* next = ObjectNode_NextSibling(node);
  uint32_t nextId = next ? next->rootChannel.id : 0;
  uint32_t parentId = node->parent ? node->parent->rootChannel.id : 0;
  ObjectNode* snapshot = ObjectNode_Duplicate(node, 1, 0);
  if (!snapshot) {
    Notify_Resume();
    return nullptr;
  }
  snapshot->undoKind = kind;
  snapshot->undoNextId = nextId;
  snapshot->undoParentId = parentId;
  snapshot->parent = nullptr;
  AddTail(list, &snapshot->node);
  Notify_Resume();
  return snapshot;
}

void UndoStep_Push(UndoStep* step, const char* text) {
  Document* doc = g_Engine.current;
  if (!doc || !step) return;
  AddName(&step->node, text ? text : "");
  AddHead(&doc->undoList, &step->node);
  Notify_Suspend();
  UndoList_Free(&doc->redoList);
  int levels = g_Engine.undoLevels > 0 ? g_Engine.undoLevels : 0;
  // Oldest steps sit at the tail: with 20 levels and a 21st step pushed, the tail step is freed.
  while (List_Entries(&doc->undoList) > levels) {
    Node* oldest = RemTail(&doc->undoList);
    if (!oldest) break;
    FreeStep(reinterpret_cast<UndoStep*>(oldest));
  }
  Notify_Resume();
  Notify_Post(CHANGE_UNDO_LISTS);
}

List* Undo_Begin(const char* text, ObjectNode* node, int32_t kind) {
  if (!node) return nullptr;
  auto* step = static_cast<UndoStep*>(AllocMemoryZev(sizeof(UndoStep), MEMF_CLEAR));
  if (!step) return nullptr;
  NewList(&step->entries);
  step->kind = UNDO_OBJECTS;
  UndoStep_AddSnapshot(&step->entries, node, kind);
  // When duplication fails, the empty step is freed unpushed and null is returned; otherwise
  // callers may add further snapshots to the returned list.
  if (List_Empty(&step->entries)) {
    FreeMemoryZev(step);
    return nullptr;
  }
  UndoStep_Push(step, text);
  return &step->entries;
}

List* Undo_BeginById(uint32_t catalogId, ObjectNode* node, int32_t kind) {
  return Undo_Begin(GetStringZev(catalogId), node, kind);
}

ObjectNode* Undo_FindSnapshot(uint32_t id, int* cursor) {
  Document* doc = g_Engine.current;
  return doc ? FindSnapshot(&doc->undoList, id, cursor) : nullptr;
}

ObjectNode* Redo_FindSnapshot(uint32_t id, int* cursor) {
  Document* doc = g_Engine.current;
  return doc ? FindSnapshot(&doc->redoList, id, cursor) : nullptr;
}

void UndoList_Free(List* list) {
  if (!list || !list->head) return;
  while (Node* n = RemHead(list)) FreeStep(reinterpret_cast<UndoStep*>(n));
}

void UndoList_FreeAll(Document* doc) {
  if (!doc) return;
  Notify_Suspend();
  UndoList_Free(&doc->redoList);
  UndoList_Free(&doc->undoList);
  Notify_Resume();
  Notify_Post(CHANGE_UNDO_LISTS);
  Notify_Dispatch();
}

long Undo_CacheMemory() {
  Document* doc = g_Engine.current;
  if (!doc) return 0;
  long total = 0;
  for (List* steps : {&doc->undoList, &doc->redoList})
    for (Node* s = steps->head; s && s->succ; s = s->succ) total += StepCacheSize(reinterpret_cast<UndoStep*>(s));
  return total;
}

long Undo_TrimCache(long total) {
  Document* doc = g_Engine.current;
  if (!doc) return total;
  // Megabytes to bytes: a budget of 64 gives 67108864. The undo list is trimmed before the redo
  // list, and the remaining total is returned.
  long budget = long(g_Engine.renderCacheBudgetMB) << 20;
  total = TrimList(&doc->undoList, total, budget);
  return TrimList(&doc->redoList, total, budget);
}
