// Object nodes: the entries of a document's (or a group's) object list.
// Each has a name, a shape and/or an operator, flags, a root channel that
// groups all its animation channels and carries its frame range, and a
// render-cache entry. Group shapes hold further nodes, so the objects form a
// tree that is walked depth first.
#pragma once
#include <cstdint>

#include "channel.h"
#include "selection_mask.h"
#include "zev_bitmap.h"
#include "zev_list.h"
#include "zev_rect.h"

struct Document;
class Shape;
class Operator;

enum ObjectFlags : uint32_t {
  OBJ_CACHE_VALID = 0x1,
  OBJ_DIRTY = 0x2,
  OBJ_SELECTION = 0x4,       // kept by duplication
  OBJ_SELECTED = 0x8,
  OBJ_NAME_OWNED = 0x10,
  OBJ_GROWS = 0x40,          // grows its range to the time (document flag 0x20)
  OBJ_DESCENDANT_RESTORED = 0x80,
  OBJ_ENABLED = 0x100,
  OBJ_COPY_WITH_IDS = 0x200,
  OBJ_DROP_SHADOW = 0x400,
  OBJ_NEW = 0x113,
};

struct ObjectNode {
  Node node;               // node.name: the object's name (owned with OBJ_NAME_OWNED)
  Shape* shape;
  Operator* op;
  uint32_t flags;          // ObjectFlags
  ObjectNode* parent;      // the enclosing group's object, null at top level
  Channel* root;           // &rootChannel
  Document* document;      // the document the node was made for
  Channel rootChannel;     // group channel: id = object id, extra = &activity
  ActivityBlock activity;  // flags, first frame, last frame, two more words
  // Undo snapshot data.
  int32_t undoKind;
  uint32_t undoNextId;     // root-channel id of the next sibling, 0 none
  uint32_t undoParentId;   // root-channel id of the parent, 0 none
  // Render cache.
  ZevRect cacheRect;
  ZevBitmap* cacheBitmap;
  MaskState maskState;     // the selection mask's rectangle, packed
  ZevRect shadowRect;      // what the last drop shadow changed
};

inline const char* ObjectNode_Name(const ObjectNode* n) { return n->node.name ? n->node.name : ""; }

// Null without a current document or when memory runs out; the node is in
// no list yet.
ObjectNode* ObjectNode_New(const char* name, int makeUnique);
// A name no other top-level object of the current document has (in a
// shared buffer, valid until the next call). May rename existing objects
// "Rect" to "Rect 1".
const char* ObjectName_Unique(const char* name);
uint32_t ObjectId_Next();
// The next id becomes one above the largest channel id of the current
// document's tree (at least 1001).
void ObjectId_Reset();
// The same in parts, for a reader that walks each object's channels while
// they are at hand: ChannelTree_LargestId raises *largest to every id below
// the channel and its own, ObjectId_ResetAbove sets the next id from the
// largest found in the whole tree (1000 when none is larger).
void ChannelTree_LargestId(const Channel* channel, uint32_t* largest);
void ObjectId_ResetAbove(uint32_t largest);

int ObjectNode_InRange(const ObjectNode* node, double t);
int ObjectNode_IsEnabled(const ObjectNode* node);
int ObjectNode_IsActive(const ObjectNode* node, double t);

// Depth-first walks of the current document's objects.
ObjectNode* ObjectNode_Next(ObjectNode* node);
ObjectNode* ObjectNode_Prev(ObjectNode* node);
ObjectNode* ObjectNode_NextSelected(ObjectNode* node);
// The same walks in a given document.
ObjectNode* ObjectNode_NextIn(Document* doc, ObjectNode* node);
ObjectNode* ObjectNode_PrevIn(Document* doc, ObjectNode* node);
// The list a node lives in (the document's or its group's).
List* ObjectNode_List(const ObjectNode* node);
ObjectNode* ObjectNode_NextSibling(const ObjectNode* node);

ObjectNode* ObjectNode_SetDirty(ObjectNode* node);
void ObjectNode_Free(ObjectNode* node);
void ObjectNode_Select(ObjectNode* node);
ObjectNode* ObjectNode_Duplicate(ObjectNode* node, int keepIds, int bakeGroups);

// The document's current object (null when none).
ObjectNode* Document_CurrentObject(const Document* doc);
void Document_SetCurrentObject(Document* doc, ObjectNode* node);

// Render cache; inert while the render-API flag is set or the budget is 0.
void RenderCache_Clear(ObjectNode* node);
void RenderCache_InvalidateFrom(ObjectNode* node);
int RenderCache_Store(ObjectNode* node, ZevBitmap* source);
int RenderCache_StoreBeforeImage(ObjectNode* node);
void RenderCache_Restore(ObjectNode* node);
void RenderCache_Trim();
// Bytes a node's cache entry holds.
long RenderCache_Size(const ObjectNode* node);

// Every object's shape and operator to the time, depth first.
void ObjectNodes_SetTime(Document* doc, double time);
void ObjectList_FreeAll(List* objects);
