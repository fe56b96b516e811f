// Animation channels and keys. Every animatable value of the engine is a
// Channel: a node of one tree per document that points at the live double it
// drives and holds that value's keyframes. Group channels only give the tree
// its structure. Segment curves are computed when keys change, so evaluation
// is a walk back from the last key and one cubic.
#pragma once
#include <cstdint>
#include <type_traits>

#include "zev_layout.h"
#include "zev_list.h"
#include "zev_tags.h"

// The kind of the segment that starts at a key.
enum KeyKind : int32_t {
  KEY_LINEAR = 1,
  KEY_SMOOTH = 2,  // natural spline over the key values
  KEY_LINEAR3 = 3, // evaluated like KEY_LINEAR
  KEY_HOLD = 4,
  KEY_BEZIER = 6,  // Hermite curve in time and value through the tangents
};

enum ChannelFlags : uint32_t {
  CHANNEL_NO_KEYS = 0x1,         // keys cannot be set
  CHANNEL_STATIC = 0x2,          // not animated: evaluation gives the live value
  CHANNEL_HOLD = 0x4,            // every segment holds, no tangents
  CHANNEL_LOCKED = 0x8,          // no keys except while a project is read; locks descendants
  CHANNEL_ALLOCATED = 0x20,      // allocated by Channel_New / ChannelGroup_New
  CHANNEL_GROUP = 0x80,          // set together with CHANNEL_GROUP_200
  CHANNEL_VISIBILITY = 0x100,    // has a visibility switch
  CHANNEL_GROUP_200 = 0x200,
  CHANNEL_LINKED = 0x20000,      // keys are set on every linked sibling at once
  CHANNEL_HIDDEN_LOOKUP = 0x80000, // skipped by channel paths
  CHANNEL_EXTRAPOLATE = 0x400000,  // continues the last slope past the last key
};

enum ChannelOwnerKind : uint16_t {
  OWNER_NONE = 0,
  OWNER_DOCUMENT = 1,
  OWNER_CLIP = 2,
  OWNER_OBJECT = 3,  // object node or whole-frame effect object
  OWNER_PATH_POINT = 4,
  OWNER_FORE_COLOR = 5,
  OWNER_BACK_COLOR = 6,
  OWNER_OPACITY = 7,
  OWNER_STRENGTH = 8,
  OWNER_DRAW_MODE = 9,
  OWNER_OBJECT_PARAMETER = 10,
  OWNER_EFFECT_GROUP = 11,
  OWNER_EFFECT_PARAMETER = 99,
  OWNER_SPECIAL = 100,
};

// Well-known channel ids, fixed by the owners.
enum ChannelId : uint32_t {
  CHID_DOCUMENT_ROOT = 1,
  CHID_CLIP = 2,
  CHID_TRANSFORM = 3,
  CHID_PIVOT = 4,
  CHID_GRADIENT = 5,
  CHID_CONTROL_POINTS = 6,
  CHID_X_POSITION = 13,
  CHID_Y_POSITION = 14,
  CHID_X_SCALE = 15,
  CHID_Y_SCALE = 16,
  CHID_ROTATION = 17,
  CHID_PIVOT_X = 18,
  CHID_PIVOT_Y = 19,
  CHID_FORE_COLOR = 20,
  CHID_BACK_COLOR = 21,
  CHID_FORE_RED = 22,
  CHID_FORE_GREEN = 23,
  CHID_FORE_BLUE = 24,
  CHID_BACK_RED = 25,
  CHID_BACK_GREEN = 26,
  CHID_BACK_BLUE = 27,
  CHID_OPACITY = 28,
  CHID_DRAW_MODE = 29,
  CHID_DRAW_MODE_PRESSURE = 30,
  CHID_TOLERANCE = 31,
  CHID_GRADIENT_START_X = 32,
  CHID_GRADIENT_START_Y = 33,
  CHID_GRADIENT_END_X = 34,
  CHID_GRADIENT_END_Y = 35,
  CHID_KEY_POSITION = 36,
  CHID_KEY_TANGENT1 = 37,
  CHID_KEY_TANGENT2 = 38,
  CHID_KEY_RED = 39,
  CHID_KEY_GREEN = 40,
  CHID_KEY_BLUE = 41,
  CHID_KEY_OPACITY = 42,
  CHID_FEATHER_PIXELS = 43,
  CHID_CLONE = 44,
  CHID_CLONE_SOURCE_X = 45,
  CHID_CLONE_SOURCE_Y = 46,
  CHID_DROP_SHADOW = 48,
  CHID_SHADOW_COLOR = 49,
  CHID_SHADOW_RED = 50,
  CHID_SHADOW_GREEN = 51,
  CHID_SHADOW_BLUE = 52,
  CHID_SHADOW_OPACITY = 53,
  CHID_SHADOW_DISTANCE = 54,
  CHID_SHADOW_DIRECTION = 55,
  CHID_SHADOW_SOFTNESS = 56,
  CHID_EFFECTS = 57,
  CHID_SELECTION_RADIUS = 58,
  CHID_SHADOW_SCALE = 59,
  CHID_GBUFFER_OBJECT_ID = 60,
  // Ids from here on are searched in the whole document tree by channel paths.
  CHID_TREE_SEARCH_FROM = 61,
};

enum : uint8_t {
  RANGE_POPUP = 0x1,  // items hold the labels of a popup
  RANGE_OWNED = 0x2,  // owned by its channel and freed with it
};

// The value range of a channel: evaluation clamps to [minimum, maximum]; the
// rest serves editing interfaces. Normally static data of the owner.
struct ChannelRange {
  uint8_t flags;
  uint8_t reserved0[7];
  double minimum;
  double maximum;
  int32_t decimals;
  uint8_t unit;  // unit character shown after the value
  uint8_t reserved1[3];
  double tick;          // display step of a slider's marks
  double displayOffset; // shown = (value + offset) x scale1 x scale2
  double displayScale1;
  double displayScale2;
  double smallStep;
  double largeStep;
  const char* items;  // popup labels, comma-separated
  ZEV_PAD32(reserved2, 4)
};
ZEV_LAYOUT(ChannelRange, minimum, 8, 8);
ZEV_LAYOUT(ChannelRange, maximum, 16, 16);
ZEV_LAYOUT(ChannelRange, decimals, 24, 24);
ZEV_LAYOUT(ChannelRange, unit, 28, 28);
ZEV_LAYOUT(ChannelRange, tick, 32, 32);
ZEV_LAYOUT(ChannelRange, largeStep, 72, 72);
ZEV_LAYOUT(ChannelRange, items, 80, 80);
ZEV_SIZE(ChannelRange, 88, 88);

// An owner's activity block, the extra record of object, document and clip
// root channels: flags, first frame, last frame and two further words.
struct ActivityBlock {
  uint32_t flags;
  int32_t firstFrame;
  int32_t lastFrame;
  int32_t word3;
  int32_t word4;
};
ZEV_SIZE(ActivityBlock, 20, 20);

// One keyframe; the cubics describe the segment from this key to the next.
struct Key {
  MinNode node;
  double value;
  int32_t frame;
  int32_t kind;  // KeyKind
  double slope;  // smooth segments: value per segment
  double scratch;
  double timeA, timeB, timeC, timeD;      // frame = ((a f + b) f + c) f + d
  double valueA, valueB, valueC, valueD;  // value = ((a f + b) f + c) f + d
  double inTime, inValue;                 // in-tangent
  double outTime, outValue;               // out-tangent
  double inSlopeOffset, outSlopeOffset;   // 0.0 for a new key
  double inWeight, outWeight;             // 1.0 for a new key
};
ZEV_LAYOUT(Key, value, 8, 16);
ZEV_LAYOUT(Key, frame, 16, 24);
ZEV_LAYOUT(Key, kind, 20, 28);
ZEV_LAYOUT(Key, slope, 24, 32);
ZEV_LAYOUT(Key, timeA, 40, 48);
ZEV_LAYOUT(Key, valueA, 72, 80);
ZEV_LAYOUT(Key, inTime, 104, 112);
ZEV_LAYOUT(Key, inSlopeOffset, 136, 144);
ZEV_LAYOUT(Key, outWeight, 160, 168);
ZEV_SIZE(Key, 168, 176);

// A channel, embedded in its owner or allocated zero-filled. Its name lives
// in the node's name field and is not owned by the channel.
struct Channel {
  Node node;
  uint32_t id;
  Channel* parent;
  List children;
  uint32_t flags;  // ChannelFlags, plus owners' own bits
  void* owner;
  uint16_t ownerKind;       // ChannelOwnerKind
  uint16_t defaultKeyKind;  // KeyKind, 6 at creation
  double initialValue;      // the value at creation
  double* value;            // the live value this channel drives
  List keys;                // ascending frames, at most one key a frame
  ChannelRange* range;      // value channels only
  ActivityBlock* extra;     // an owner's activity block, or null
};
ZEV_LAYOUT(Channel, id, 16, 32);
ZEV_LAYOUT(Channel, parent, 20, 40);
ZEV_LAYOUT(Channel, children, 24, 48);
ZEV_LAYOUT(Channel, flags, 36, 72);
ZEV_LAYOUT(Channel, owner, 40, 80);
ZEV_LAYOUT(Channel, ownerKind, 44, 88);
ZEV_LAYOUT(Channel, initialValue, 48, 96);
ZEV_LAYOUT(Channel, value, 56, 104);
ZEV_LAYOUT(Channel, keys, 60, 112);
ZEV_LAYOUT(Channel, range, 72, 136);
ZEV_LAYOUT(Channel, extra, 76, 144);
ZEV_SIZE(Channel, 80, 152);

inline const char* Channel_Name(const Channel* c) { return c->node.name; }
// Iteration helpers over the embedded lists.
inline Key* Key_First(const Channel* c) {
  Node* n = c->keys.head;
  return n->succ ? reinterpret_cast<Key*>(n) : nullptr;
}
inline Key* Key_Last(const Channel* c) {
  Node* n = c->keys.tailPred;
  return n->pred ? reinterpret_cast<Key*>(n) : nullptr;
}
inline Key* Key_Next(const Key* k) {
  MinNode* n = k->node.succ;
  return n->succ ? reinterpret_cast<Key*>(n) : nullptr;
}
inline Key* Key_Prev(const Key* k) {
  MinNode* n = k->node.pred;
  return n->pred ? reinterpret_cast<Key*>(n) : nullptr;
}
inline Channel* Channel_FirstChild(const Channel* c) {
  Node* n = c->children.head;
  return n->succ ? reinterpret_cast<Channel*>(n) : nullptr;
}
inline Channel* Channel_NextSibling(const Channel* c) {
  Node* n = c->node.succ;
  return n && n->succ ? reinterpret_cast<Channel*>(n) : nullptr;
}

// Visits the channel and then each child's tree, in list order, as a
// recursion over the children would. The walk keeps its way back in a
// small array rather than a call a channel (the trees of objects are walked
// at every time change and every read); a tree deeper than the array is
// walked on by recursion from there.
template <typename Visit>
void ChannelTree_ForEach(Channel* root, const Visit& visit) {
  enum { kDepth = 32 };
  Channel* way[kDepth];
  int depth = 0;
  visit(root);
  Channel* c = Channel_FirstChild(root);
  for (;;) {
    if (!c) {
      if (depth == 0) return;
      c = Channel_NextSibling(way[--depth]);
      continue;
    }
    visit(c);
    Channel* child = Channel_FirstChild(c);
    if (!child) {
      c = Channel_NextSibling(c);
    } else if (depth < kDepth) {
      way[depth++] = c;
      c = child;
    } else {
      for (; child; child = Channel_NextSibling(child)) ChannelTree_ForEach(child, visit);
      c = Channel_NextSibling(c);
    }
  }
}

// What the channel module needs from the rest of the engine, installed by
// whoever owns that state (engine globals, documents, objects, effects).
// Any hook may be null.
struct ChannelHooks {
  // The current document's root channel, or null.
  Channel* (*currentRoot)();
  // Nonzero while a project is read (keys may then be set on locked channels
  // and owners' frame ranges are left alone).
  int (*projectReading)();
  // Owner visibility: a footage clip's channel (the document is found from
  // the clip channel), an effect adapter group's effect, an object's drop
  // shadow (channel id 48) and an object itself.
  void (*setClipVisible)(Channel* clipChannel, int visible);
  void (*setEffectEnabled)(Channel* effectGroup, void* object, int visible);
  int (*setShadowVisible)(void* object, int visible);  // 0: the object casts no shadow
  void (*setObjectVisible)(void* object, int visible);
};
void Channel_SetHooks(const ChannelHooks* hooks);  // null restores the defaults
Channel* Channel_CurrentRoot();
int Channel_ProjectReading();

// Creation. Null only when memory runs out. The channel is appended to the
// parent's children (when there is a parent) and gets one key at frame,
// made in keyMemory when given: a zero-filled block of sizeof(Key) from the
// engine's heap (AllocMemoryZev or AllocMemoryBlocksZev), which the channel
// then owns like any key of its own.
Channel* Channel_New(void* memory, Channel* parent, const char* name, double* value,
                     ChannelRange* range, int animatable, int32_t frame, void* keyMemory = nullptr);
Channel* Channel_NewById(void* memory, Channel* parent, uint32_t catalogId, double* value,
                         ChannelRange* range, int animatable, int32_t frame, void* keyMemory = nullptr);
Channel* ChannelGroup_New(void* memory, Channel* parent, const char* name);

// The steps Channel_New takes, inline for an owner that makes its channels
// by the dozen in memory of its own. The record: cleared, named, with the
// flags, default key kind 6, empty lists, and the last child of parent
// (when given). The zeroed form skips the clearing, for a record in memory
// that is still all zero bytes.
inline void Channel_InitZeroedRecord(Channel* c, Channel* parent, const char* name, uint32_t flags) {
  c->node.name = const_cast<char*>(name);  // not owned
  c->parent = parent;
  c->flags = flags;
  c->defaultKeyKind = KEY_BEZIER;
  NewListInline(&c->keys);
  NewListInline(&c->children);
  if (parent) LinkNodeAfter(&c->node, parent->children.tailPred);
}
inline void Channel_InitRecord(Channel* c, Channel* parent, const char* name, uint32_t flags) {
  // A copy of a blank record: the compiler makes it a few wide stores, where
  // a memset of this size becomes a string instruction slow to start.
  static const Channel kBlank{};
  __builtin_memcpy(c, &kBlank, sizeof *c);
  Channel_InitZeroedRecord(c, parent, name, flags);
}
// The value the channel shows and keeps: value (its initial value, 0 without
// one) within range.
inline void Channel_InitValue(Channel* c, double* value, ChannelRange* range) {
  c->value = value;
  c->range = range;
  c->initialValue = value ? *value : 0.0;
}
// The first key: k (zero-filled) at the head of the keys, at frame, holding
// the live value (the value at creation without one), with the channel's
// default kind, weights 1.0 and the constant value cubic.
inline Key* Channel_InitFirstKey(Channel* c, int32_t frame, Key* k) {
  k->frame = frame;
  k->value = c->value ? *c->value : c->initialValue;
  k->kind = c->defaultKeyKind;
  k->inWeight = k->outWeight = 1.0;
  k->valueD = k->value;
  LinkNodeAfter(reinterpret_cast<Node*>(&k->node), reinterpret_cast<Node*>(&c->keys.head));
  return k;
}
Channel* ChannelGroup_NewById(void* memory, Channel* parent, uint32_t catalogId);
Channel* Channel_SetOwner(Channel* channel, void* owner, uint16_t ownerKind);
void Channel_AssignId(Channel* channel);

// Freeing. A channel is unlinked from its parent's list by its owner, not here.
void Channel_Free(Channel* channel);
void Channel_FreeTree(Channel* channel);
void ChannelList_FreeAll(List* children);
void Channel_FreeKeys(Channel* channel);

double Channel_ValueAt(const Channel* channel, double frame);
// A value clamped to the channel's range (unchanged without one).
inline double Channel_Clamp(const Channel* c, double v) {
  if (!c->range) return v;
  if (v < c->range->minimum) return c->range->minimum;
  if (v >= c->range->maximum) return c->range->maximum;
  return v;
}
// Stores the channel's value at the time into the live value it drives (a
// channel without one, or a static or locked one, keeps its live value):
// Channel_ValueAt, with a channel of one key, the commonest, taken here.
inline void Channel_Evaluate(Channel* c, double frame) {
  if (!c->value || (c->flags & (CHANNEL_STATIC | CHANNEL_LOCKED))) return;
  Node* first = c->keys.head;
  if (first->succ && !first->succ->succ)
    *c->value = Channel_Clamp(c, reinterpret_cast<const Key*>(first)->value);
  else
    *c->value = Channel_ValueAt(c, frame);
}

// Tags of Channel_SetKey.
enum : Tag {
  SETKEY_MODE = 0x11000,   // SETKEY_REAL_KEY | SETKEY_DEFER
  SETKEY_VALUE = 0x11001,  // double*: the new value (also stored into the live value)
  // void*: a zero-filled block of sizeof(Key) from the engine's heap for the
  // channel's new key; taken over, and freed when no key is made in it.
  SETKEY_MEMORY = 0x11002,
};
enum : uint32_t {
  SETKEY_REAL_KEY = 1,  // a real key even on a static channel
  SETKEY_DEFER = 2,     // the caller recomputes the curves later
};
Key* Channel_SetKey(Channel* channel, int32_t frame, const TagItem* tags);
// Channel_SetKey with the tags' values as arguments (0 or null for a tag
// not given), for callers that set keys by the thousand.
Key* Channel_SetKeyWith(Channel* channel, int32_t frame, uint32_t mode, const double* value, void* keyMemory);

namespace channel_detail {
template <typename T>
inline uintptr_t TagValue(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<uintptr_t>(v);
}
}  // namespace channel_detail

// Channel_SetKey with the tags as arguments: tag, value, ..., 0. Any integer
// or pointer type may be passed; each becomes a pointer-sized tag word.
template <typename... T>
inline Key* Channel_SetKeyTags(Channel* channel, int32_t frame, T... words) {
  static_assert(sizeof...(T) % 2 == 1, "tags come in pairs and end with 0");
  uintptr_t flat[] = {channel_detail::TagValue(words)...};
  TagItem items[sizeof...(T) / 2 + 1];
  for (size_t i = 0; i < sizeof...(T) / 2; ++i) {
    items[i].tag = Tag(flat[2 * i]);
    items[i].value = flat[2 * i + 1];
  }
  items[sizeof...(T) / 2] = {TAG_DONE, 0};
  return Channel_SetKey(channel, frame, items);
}

Key* Channel_AddFirstKey(Channel* channel, int32_t frame);
void Channel_DeleteKey(Channel* channel, int32_t frame);
Key* Channel_FindKey(const Channel* channel, int32_t frame);
Key* Channel_KeyBefore(const Channel* channel, int32_t frame);
int Channel_CopyKeys(const Channel* source, Channel* destination);
void Channel_OffsetKeyValues(Channel* channel, double delta);
void Channel_ComputeCoefficients(Channel* channel);
void Channel_NaturalSlopes(Channel* channel);
double Bezier_SolveTime(double a, double b, double c, double d, double t);
void Channel_WidenOwnerRange(Channel* channel, int32_t frame);

// The object a channel belongs to: null for a null channel and for owner
// kinds 1, 2 and 100; for effect groups and parameters (11, 99) the object
// whose channel tree holds them; else the owner itself.
void* Channel_OwnerObject(const Channel* channel);
// Shows or hides what the channel's owner stands for (footage, an effect, a
// drop shadow, an object) through the installed hooks.
void Channel_SetOwnerVisible(Channel* channel, int visible);

// Depth-first searches: a node before its children, siblings in list order.
Channel* ChannelTree_FindByValue(const List* children, const double* value);
Channel* ChannelTree_FindById(const List* children, uint32_t id);

// A growable scratch buffer.
struct SizedBuffer {
  void* data;
  size_t size;
};
// 1 when the buffer holds at least n bytes (a smaller one is replaced, its
// contents not kept); 0 when that allocation fails.
int Buffer_Ensure(SizedBuffer* buffer, size_t n);
