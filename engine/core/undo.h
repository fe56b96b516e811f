// Undo and redo history: named steps holding object snapshots (or, made by
// the effect-parameter undo, channel records).
#pragma once
#include <cstdint>

#include "zev_list.h"

struct Document;
struct ObjectNode;

enum : int32_t { UNDO_OBJECTS = 0 };

struct UndoStep {
  Node node;      // node.name: the step's text (owned)
  List entries;   // ObjectNode snapshots, or channel-record entries
  int32_t kind;   // UNDO_OBJECTS, else channel records
};

// An entry of a channel-record step: a copy of a channel and two owned blocks.
struct UndoChannelEntry {
  Node node;
  void* channel;  // owned copy of a Channel (its keys too)
  void* data[2];
};

List* Undo_Begin(const char* text, ObjectNode* node, int32_t kind);
List* Undo_BeginById(uint32_t catalogId, ObjectNode* node, int32_t kind);
void UndoStep_Push(UndoStep* step, const char* text);
ObjectNode* UndoStep_AddSnapshot(List* list, ObjectNode* node, int32_t kind);
ObjectNode* Snapshot_Find(List* list, uint32_t id);
ObjectNode* Undo_FindSnapshot(uint32_t id, int* cursor);
ObjectNode* Redo_FindSnapshot(uint32_t id, int* cursor);
void UndoList_Free(List* list);
void UndoList_FreeAll(Document* doc);
long Undo_CacheMemory();
long Undo_TrimCache(long bytes);
