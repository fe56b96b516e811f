/*
 * Keeps a shape's gradient record: colour and opacity keys in two position-ordered lists and, once
 * the gradient has an owner and its own channel group, one channel group per key whose value
 * channels are bound to that key's fields. Gradient_New makes the empty record.
 * Gradient_InitChannels then hangs the gradient group and its four end-point channels under the
 * owner's root, and keys added after that get a group placed right after their neighbour's.
 * Gradient_Copy rebuilds the destination's keys through the same add functions. Gradient_Write
 * stores only type, angle, flags and each key's group id and flags; Gradient_Read recreates the
 * keys and gives their groups the stored ids.
 */
#include "gradient_record.h"

#include <cmath>

#include "channel_records.h"
#include "document.h"
#include "engine.h"
#include "object_node.h"
#include "project_elements.h"
#include "project_file.h"
#include "shape.h"
#include "zev_memory.h"

namespace {



int32_t DocumentFrame() {
  Document* doc = g_Engine.current;
  double t = doc ? doc->time : 0.0;
  return std::isfinite(t) && std::fabs(t) < 2e9 ? int32_t(t) : 0;
}

// Follows shape, then object node, then root channel, and is null as soon as any link is missing.
Channel* OwnerRoot(const Gradient* g) {
  return g && g->owner && g->owner->owner ? g->owner->owner->root : nullptr;
}

// A value channel under parent, owned by the gradient's object.
void MakeValue(Channel* memory, Channel* parent, uint32_t catalogId, uint32_t id, double* value, ChannelRange* range,
               uint32_t extraFlags, ObjectNode* node, int32_t frame) {
  // The channel is created first; the fixed id passed in then replaces its id, and extraFlags are
  // ORed onto whatever flags it was created with.
  Channel_NewById(memory, parent, catalogId, value, range, 1, frame);
  memory->id = id;
  memory->flags |= extraFlags;
  Channel_SetOwner(memory, node, OWNER_OBJECT_PARAMETER);
}

// A key's group under the gradient group, after pred (or first).
void MakeKeyGroup(Channel* group, Gradient* g, uint32_t catalogId, Channel* pred, ObjectNode* node) {
  // The group is created without a parent. Its parent is set by hand and it is linked into the
  // gradient group's children, so it sits among the point channels and the other key groups.
  ChannelGroup_NewById(group, nullptr, catalogId);
  group->parent = &g->group;
  Insert(&g->group.children, &group->node, pred ? &pred->node : nullptr);
  // Each new key group gets a fresh object id; Gradient_Copy (with an owner) and Gradient_Read
  // overwrite it afterwards.
  group->id = ObjectId_Next();
  Channel_SetOwner(group, node, OWNER_OBJECT_PARAMETER);
}

// Removes the channel from its parent's children only when it has a parent, then frees it and
// everything below it.
void UnlinkTree(Channel* c) {
  if (c->parent) Remove(&c->node);
  c->parent = nullptr;
  Channel_FreeTree(c);
}

// Scans the whole list and keeps the last key whose position is strictly below position. The node
// whose succ is null is the list's end marker, so the loop never treats it as a key.
template <typename K>
K* LastBelow(List* list, double position) {
  K* found = nullptr;
  for (Node* n = list->head; n->succ; n = n->succ)
    if (reinterpret_cast<K*>(n)->position < position) found = reinterpret_cast<K*>(n);
  return found;
}

template <typename K>
Channel* LastGroup(List* list) {
  for (Node* n = list->tailPred; n->pred; n = n->pred)
    if (reinterpret_cast<K*>(n)->hasChannels) return &reinterpret_cast<K*>(n)->group;
  return nullptr;
}

template <typename K>
void InsertKey(List* list, K* key) {
  // In a position-ordered list the new key goes after the last key below it, so a key equal to
  // existing ones lands after them. Example: keys 0.2, 0.5, 0.5 and a new 0.5 go after 0.2, i.e.
  // before both 0.5 keys.
  K* after = LastBelow<K>(list, key->position);
  if (after)
    Insert(list, &key->node, &after->node);
  else
    AddTail(list, &key->node);
}

ObjectNode* NodeOf(const Gradient* g) { return g->owner ? g->owner->owner : nullptr; }

void InitColorKeyChannels(Gradient* g, ColorKey* k, Channel* pred) {
  ObjectNode* node = NodeOf(g);
  int32_t frame = DocumentFrame();
  MakeKeyGroup(&k->group, g, 9014, pred, node);
  // Six value channels in the order position, tangent 1, tangent 2, red, green, blue. Their ids
  // are CHID_KEY_POSITION + i, so those ids must stay consecutive in that order. The tangents take
  // the position range and the rest the unit range; color[3] gets no channel.
  static const uint32_t catalog[6] = {9032, 9033, 9034, 9015, 9016, 9017};
  static const uint32_t flags[6] = {0x20000, 0x20000, 0x20000, 0x24000, 0x28000, 0x30000};
  double* values[6] = {&k->position, &k->tangent1, &k->tangent2, &k->color[0], &k->color[1], &k->color[2]};
  for (int i = 0; i < 6; ++i)
    MakeValue(&k->channels[i], &k->group, catalog[i], CHID_KEY_POSITION + uint32_t(i), values[i],
              i == 1 || i == 2 ? &g_ShapeRangePosition : &g_ShapeRangeUnit, flags[i], node, frame);
  k->hasChannels = true;
}

void InitOpacityKeyChannels(Gradient* g, OpacityKey* k, Channel* pred) {
  ObjectNode* node = NodeOf(g);
  int32_t frame = DocumentFrame();
  MakeKeyGroup(&k->group, g, 9018, pred, node);
  // Four channels with ids from their own table; opacity[1] gets no channel.
  static const uint32_t catalog[4] = {9032, 9033, 9034, 9018};
  static const uint32_t ids[4] = {CHID_KEY_POSITION, CHID_KEY_TANGENT1, CHID_KEY_TANGENT2, CHID_KEY_OPACITY};
  double* values[4] = {&k->position, &k->tangent1, &k->tangent2, &k->opacity[0]};
  for (int i = 0; i < 4; ++i)
    MakeValue(&k->channels[i], &k->group, catalog[i], ids[i], values[i],
              i == 1 || i == 2 ? &g_ShapeRangePosition : &g_ShapeRangeUnit, 0x20000, node, frame);
  k->hasChannels = true;
}

// Where a new key's group goes: after the group of the key before it, else
// (opacity keys) after the last colour key's group, else first.
Channel* GroupBefore(Gradient* g, Node* keyNode, bool opacity) {
  // A node whose pred is null is the list header, so the walk stops before reading it as a key.
  // Earlier keys without channels are skipped.
  for (Node* n = keyNode->pred; n && n->pred; n = n->pred) {
    Channel* c = opacity ? &reinterpret_cast<OpacityKey*>(n)->group : &reinterpret_cast<ColorKey*>(n)->group;
    bool has = opacity ? reinterpret_cast<OpacityKey*>(n)->hasChannels : reinterpret_cast<ColorKey*>(n)->hasChannels;
    if (has) return c;
  }
  // Opacity groups thus follow every colour key's group; a colour key with no channelled
  // predecessor gets null and goes first.
  if (opacity) return LastGroup<ColorKey>(&g->colorKeys);
  return nullptr;
}

// Only a gradient with an owner and its own group gives new keys channels.
bool WantsChannels(const Gradient* g) { return g->owner && g->hasChannels; }

}  // namespace

Gradient* Gradient_New(Shape* owner) {
  // MEMF_CLEAR zero-fills the record, so type is 0 (linear), angle 0 and hasChannels false until
  // Gradient_InitChannels.
  auto* g = static_cast<Gradient*>(AllocMemoryZev(sizeof(Gradient), MEMF_CLEAR));
  if (!g) return nullptr;
  NewList(&g->colorKeys);
  NewList(&g->opacityKeys);
  NewList(&g->group.children);
  NewList(&g->group.keys);
  g->owner = owner;
  return g;
}

int Gradient_InitChannels(Gradient* g, double time) {
  // A second call returns 1 and changes nothing; a null gradient returns 0.
  if (!g || g->hasChannels) return g ? 1 : 0;
  Channel* root = OwnerRoot(g);
  ObjectNode* node = NodeOf(g);
  int32_t frame = std::isfinite(time) && std::fabs(time) < 2e9 ? int32_t(time) : 0;
  ChannelGroup_NewById(&g->group, nullptr, 9002);
  g->group.id = CHID_GRADIENT;
  Channel_SetOwner(&g->group, node, OWNER_OBJECT_PARAMETER);
  // The group is linked into the object tree only when the owner chain reaches a root; it and the
  // point channels are made either way.
  if (root) Shape_InsertChannelGroup(root, &g->group);
  double* values[4] = {&g->startX, &g->startY, &g->endX, &g->endY};
  // Catalog ids 9027 + i and channel ids CHID_GRADIENT_START_X + i are taken as consecutive,
  // matching startX, startY, endX, endY. Keys added before this call get no channels.
  for (int i = 0; i < 4; ++i)
    MakeValue(&g->points[i], &g->group, 9027 + uint32_t(i), CHID_GRADIENT_START_X + uint32_t(i), values[i],
              &g_ShapeRangePosition, 0x20000, node, frame);
  g->hasChannels = true;
  return 1;
}

void Gradient_FreeColorKey(ColorKey* key) {
  if (!key) return;
  // A zero-filled key that was never linked has a null pred, so only linked keys are removed from
  // their list.
  if (key->node.pred) Remove(&key->node);
  if (key->hasChannels) UnlinkTree(&key->group);
  FreeMemoryZev(key);
}

void Gradient_FreeOpacityKey(OpacityKey* key) {
  if (!key) return;
  if (key->node.pred) Remove(&key->node);
  if (key->hasChannels) UnlinkTree(&key->group);
  FreeMemoryZev(key);
}

namespace {
void FreeKeys(Gradient* g) {
  // Frees the head until the head is the end marker (succ null); each free unlinks the node, so
  // the loop advances.
  while (Node* n = g->colorKeys.head->succ ? g->colorKeys.head : nullptr)
    Gradient_FreeColorKey(reinterpret_cast<ColorKey*>(n));
  while (Node* n = g->opacityKeys.head->succ ? g->opacityKeys.head : nullptr)
    Gradient_FreeOpacityKey(reinterpret_cast<OpacityKey*>(n));
}
}  // namespace

void Gradient_Free(Gradient* g) {
  if (!g) return;
  // Keys go first: each key group is unlinked from the gradient group before that group's tree is
  // freed.
  FreeKeys(g);
  if (g->hasChannels) UnlinkTree(&g->group);
  FreeMemoryZev(g);
}

ColorKey* Gradient_AddColorKey(Gradient* g, double position, const double color[4]) {
  if (!g) return nullptr;
  auto* k = static_cast<ColorKey*>(AllocMemoryZev(sizeof(ColorKey), MEMF_CLEAR));
  if (!k) return nullptr;
  k->position = position;
  // A null colour gives all four components 0.
  for (int i = 0; i < 4; ++i) k->color[i] = color ? color[i] : 0.0;
  InsertKey(&g->colorKeys, k);
  // The key joins the position-ordered list first, so GroupBefore can find the group of the key
  // before it.
  if (WantsChannels(g)) InitColorKeyChannels(g, k, GroupBefore(g, &k->node, false));
  return k;
}

OpacityKey* Gradient_AddOpacityKey(Gradient* g, double position, double opacity) {
  if (!g) return nullptr;
  auto* k = static_cast<OpacityKey*>(AllocMemoryZev(sizeof(OpacityKey), MEMF_CLEAR));
  if (!k) return nullptr;
  k->position = position;
  // opacity[1] stays 0 from the cleared allocation.
  k->opacity[0] = opacity;
  InsertKey(&g->opacityKeys, k);
  if (WantsChannels(g)) InitOpacityKeyChannels(g, k, GroupBefore(g, &k->node, true));
  return k;
}

int Gradient_Copy(const Gradient* source, Gradient* dest, ObjectNode* owner, int keepPoints) {
  if (!source || !dest) return 0;
  // The destination's keys are freed first, so its lists end up holding copies only.
  FreeKeys(dest);
  dest->type = source->type;
  dest->angle = source->angle;
  dest->flags = source->flags;
  // Channel keys are copied only when both gradients have channels; a failed copy returns 0 with
  // the destination partly filled.
  if (source->hasChannels && dest->hasChannels && !Channel_CopyKeys(&source->group, &dest->group)) return 0;
  // With keepPoints set, the destination keeps its own end points and their channels.
  if (!keepPoints) {
    dest->startX = source->startX;
    dest->startY = source->startY;
    dest->endX = source->endX;
    dest->endY = source->endY;
    if (source->hasChannels && dest->hasChannels)
      for (int i = 0; i < 4; ++i)
        if (!Channel_CopyKeys(&source->points[i], &dest->points[i])) return 0;
  }
  // Each source key is re-added through the add functions, so a destination key gets channels
  // exactly when the destination wants them, whatever the source had.
  for (Node* n = source->colorKeys.head; n->succ; n = n->succ) {
    auto* s = reinterpret_cast<const ColorKey*>(n);
    ColorKey* k = Gradient_AddColorKey(dest, s->position, s->color);
    if (!k) return 0;
    k->flags = s->flags;
    k->tangent1 = s->tangent1;
    k->tangent2 = s->tangent2;
    if (s->hasChannels && k->hasChannels) {
      // With an owner given, the copied group keeps the source group's id in place of the fresh
      // one.
      if (owner) k->group.id = s->group.id;
      for (int i = 0; i < 6; ++i)
        if (!Channel_CopyKeys(&s->channels[i], &k->channels[i])) return 0;
    }
  }
  for (Node* n = source->opacityKeys.head; n->succ; n = n->succ) {
    auto* s = reinterpret_cast<const OpacityKey*>(n);
    OpacityKey* k = Gradient_AddOpacityKey(dest, s->position, s->opacity[0]);
    if (!k) return 0;
    k->flags = s->flags;
    k->tangent1 = s->tangent1;
    k->tangent2 = s->tangent2;
    k->opacity[1] = s->opacity[1];
    if (s->hasChannels && k->hasChannels) {
      if (owner) k->group.id = s->group.id;
      for (int i = 0; i < 4; ++i)
        if (!Channel_CopyKeys(&s->channels[i], &k->channels[i])) return 0;
    }
  }
  return 1;
}

namespace {
// Stable insertion by position: the lists are short and nearly sorted.
template <typename K>
void SortList(List* list) {
  // Checks first for non-decreasing order, starting from 0.0, so a list whose first key is
  // negative is always re-sorted.
  double previous = 0.0;
  bool sorted = true;
  for (Node* n = list->head; n->succ; n = n->succ) {
    double p = reinterpret_cast<K*>(n)->position;
    if (p < previous) {
      sorted = false;
      break;
    }
    previous = p;
  }
  if (sorted) return;
  List out;
  NewList(&out);
  // Each node goes after the last node in out whose position is not above its own, or first when
  // there is none. Equal positions keep their order: 0.5a, 0.2, 0.5b becomes 0.2, 0.5a, 0.5b. Only
  // the lists are reordered; the channel groups stay where they are.
  while (Node* n = RemHead(list)) {
    double p = reinterpret_cast<K*>(n)->position;
    Node* pred = nullptr;
    for (Node* m = out.head; m->succ; m = m->succ)
      if (!(p < reinterpret_cast<K*>(m)->position)) pred = m;
    Insert(&out, n, pred);
  }
  while (Node* n = RemHead(&out)) AddTail(list, n);
}
}  // namespace

void Gradient_SortKeys(Gradient* g) {
  if (!g) return;
  SortList<ColorKey>(&g->colorKeys);
  SortList<OpacityKey>(&g->opacityKeys);
}

int Gradient_Write(ZevFileInfo* file, const Gradient* g) {
  if (!file) return 0;
  // A missing gradient is the single long -1, which Gradient_Read takes as no gradient.
  if (!g) return File_PutLong(file, -1);
  // Layout: type, angle, flags, colour key count, each colour key's group id and flags, opacity
  // key count, then the opacity keys the same way.
  if (!File_PutLong(file, g->type) || !File_PutLong(file, g->angle) || !File_PutLong(file, g->flags)) return 0;
  if (!File_PutLong(file, List_Entries(&g->colorKeys))) return 0;
  for (Node* n = g->colorKeys.head; n->succ; n = n->succ) {
    auto* k = reinterpret_cast<const ColorKey*>(n);
    if (!File_PutLong(file, int32_t(k->group.id)) || !File_PutLong(file, k->flags)) return 0;
  }
  if (!File_PutLong(file, List_Entries(&g->opacityKeys))) return 0;
  for (Node* n = g->opacityKeys.head; n->succ; n = n->succ) {
    auto* k = reinterpret_cast<const OpacityKey*>(n);
    if (!File_PutLong(file, int32_t(k->group.id)) || !File_PutLong(file, k->flags)) return 0;
  }
  return 1;
}

namespace {
// A stored id below the read's id mark may already name another channel of
// the document: that one moves to a fresh id.
void ClaimId(Channel* group, int32_t id) {
  Document* doc = g_Engine.current;
  // The clashing channel's id changes, so the channel path index is marked stale. The group takes
  // the stored id in every case.
  if (doc && id < g_ProjectRead.idMark)
    if (Channel* clash = ChannelTree_FindById(&doc->rootChannel.children, uint32_t(id)))
      if (clash != group) {
        clash->id = ObjectId_Next();
        ChannelPath_IndexStale();
      }
  group->id = uint32_t(id);
}

bool ReadCount(ZevFileInfo* file, int32_t* count) {
  // Rejects a negative count or one above GRADIENT_MAX_KEYS before the loops below allocate that
  // many keys.
  return File_GetLong(file, count) && *count >= 0 && *count <= GRADIENT_MAX_KEYS;
}
}  // namespace

int Gradient_Read(ZevFileInfo* file, Shape* shape) {
  int32_t first = 0;
  if (!file || !shape || !File_GetLong(file, &first)) return 0;
  // A -1 marker leaves the shape's current gradient untouched and succeeds.
  if (first == -1) return 1;
  // From here a later read failure returns 0 with the shape holding the new gradient and the keys
  // read so far.
  Gradient_Free(shape->gradient);
  shape->gradient = nullptr;
  Gradient* g = Gradient_New(shape);
  if (!g) return 0;
  shape->gradient = g;
  Gradient_InitChannels(g, shape->time);
  if (!ProjectVersion_AtLeast(2, 2)) {
    // Older files hold a direction code: 1..7 linear in 45 degree steps,
    // 8 radial.
    g->type = first == 8 ? GRADIENT_RADIAL : GRADIENT_LINEAR;
    // Example: code 3 gives 135 degrees. Code 8 gives a radial gradient at angle 0, and any other
    // code a linear one at 0.
    g->angle = first >= 1 && first <= 7 ? 45 * first : 0;
  } else {
    g->type = first;
    if (!File_GetLong(file, &g->angle)) return 0;
  }
  int32_t count = 0;
  if (!File_GetLong(file, &g->flags) || !ReadCount(file, &count)) return 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t id = 0, flags = 0;
    if (!File_GetLong(file, &id) || !File_GetLong(file, &flags)) return 0;
    // Keys are made at position 0 with a zero colour. No key lies strictly below 0, so each lands
    // at the tail and the file's key order is kept.
    ColorKey* k = Gradient_AddColorKey(g, 0.0, nullptr);
    if (!k) return 0;
    k->flags = flags;
    if (k->hasChannels) ClaimId(&k->group, id);
  }
  if (!ReadCount(file, &count)) return 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t id = 0, flags = 0;
    if (!File_GetLong(file, &id) || !File_GetLong(file, &flags)) return 0;
    OpacityKey* k = Gradient_AddOpacityKey(g, 0.0, 0.0);
    if (!k) return 0;
    k->flags = flags;
    if (k->hasChannels) ClaimId(&k->group, id);
  }
  return 1;
}
