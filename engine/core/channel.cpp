/*
 * Animation channels form a tree of records, each with a key list kept in ascending frame order
 * and an optional pointer to a live value. Keys are set and deleted through Channel_SetKeyWith and
 * Channel_DeleteKey, which also key linked siblings and widen the owning objects' activity ranges.
 * Channel_ComputeCoefficients turns the keys into per-segment cubics in time and value, and
 * Channel_ValueAt reads only those cubics, so it must run after any key change (SETKEY_DEFER
 * leaves that to the caller). Whole trees are freed in batches of blocks. Behaviour that depends
 * on the rest of the program comes through hooks installed by Channel_SetHooks.
 */
#include "channel.h"

#include <cmath>
#include <cstring>

#include "notify.h"
#include "zev_memory.h"
#include "zev_strings.h"

namespace {

// Empty until Channel_SetHooks; every hook is tested for null before use, so an unset hook reads
// as no root, not reading, or no action.
ChannelHooks g_Hooks{};

// Key lists link the key's embedded node, so keys go into and come out of lists through this cast.
Node* AsNode(Key* k) { return reinterpret_cast<Node*>(&k->node); }

Key* NewKey() { return static_cast<Key*>(AllocMemoryZev(sizeof(Key), MEMF_CLEAR)); }

// A channel without a live value pointer reads as its initial value.
double LiveValue(const Channel* c) { return c->value ? *c->value : c->initialValue; }

// Locked channels lock their descendants.
bool LockedFromAbove(const Channel* c) {
  for (; c; c = c->parent)
    if (c->flags & CHANNEL_LOCKED) return true;
  return false;
}

// The root channel of the object that holds c in its tree (c itself when it
// is one): objects are the channels of owner kind 3 with an activity block.
Channel* ObjectRootOf(Channel* c) {
  for (; c; c = c->parent)
    if (c->ownerKind == OWNER_OBJECT) return c;
  return nullptr;
}

int KeyCount(const Channel* c) { return List_Entries(&c->keys); }

double Clamp(const Channel* c, double v) { return Channel_Clamp(c, v); }

// Inserts a key at frame into c (which has none there) with c's live value,
// made in memory when given (zero-filled, taken over).
Key* InsertKey(Channel* c, int32_t frame, void* memory = nullptr) {
  // Memory handed in becomes the key, so the caller must not free it afterwards.
  Key* k = memory ? static_cast<Key*>(memory) : NewKey();
  if (!k) return nullptr;
  // before is the last key earlier than frame; inserting after it keeps ascending order, and the
  // new key copies its kind, else the first key's kind, else the channel default.
  Key* before = Channel_KeyBefore(c, frame);
  k->frame = frame;
  k->value = LiveValue(c);
  k->inWeight = k->outWeight = 1.0;
  if (before)
    k->kind = before->kind;
  else if (Key* first = Key_First(c))
    k->kind = first->kind;
  else
    k->kind = c->defaultKeyKind;
  Insert(&c->keys, AsNode(k), before ? AsNode(before) : nullptr);
  return k;
}

// Puts k (zero-filled, or null when it could not be made) at the head of
// the channel's keys as a key at frame holding the live value.
Key* AddFirstKey(Channel* channel, int32_t frame, Key* k) {
  return k ? Channel_InitFirstKey(channel, frame, k) : nullptr;
}

bool IsLinkedSibling(const Channel* self, const Channel* other) {
  // A channel always counts as its own linked sibling; two different channels count only when both
  // carry CHANNEL_LINKED.
  return other == self || ((self->flags & CHANNEL_LINKED) && (other->flags & CHANNEL_LINKED));
}

}  // namespace

// The hooks are copied by value; a null pointer clears every hook.
void Channel_SetHooks(const ChannelHooks* hooks) { g_Hooks = hooks ? *hooks : ChannelHooks{}; }

Channel* Channel_CurrentRoot() { return g_Hooks.currentRoot ? g_Hooks.currentRoot() : nullptr; }

int Channel_ProjectReading() { return g_Hooks.projectReading ? g_Hooks.projectReading() : 0; }

static Channel* NewChannelRecord(void* memory, Channel* parent, const char* name, uint32_t flags) {
  auto* c = static_cast<Channel*>(memory);
  // Only a record allocated here is marked CHANNEL_ALLOCATED, which is what later lets freeing
  // release the record itself; caller memory is never freed by this file.
  if (!c) {
    c = static_cast<Channel*>(AllocMemoryZev(sizeof(Channel), MEMF_CLEAR));
    if (!c) return nullptr;
    flags |= CHANNEL_ALLOCATED;
  }
  Channel_InitRecord(c, parent, name, flags);
  return c;
}

static Channel* NewValueChannel(void* memory, Channel* parent, const char* name, double* value,
                                ChannelRange* range, int animatable, int32_t frame, void* keyMemory) {
  // A channel that is not animatable is marked CHANNEL_STATIC, which Channel_SetKeyWith and
  // Channel_ValueAt treat specially.
  Channel* c = NewChannelRecord(memory, parent, name, animatable ? 0u : uint32_t(CHANNEL_STATIC));
  if (!c) {
    // The key memory is taken over even when the channel cannot be made, so it is freed here.
    FreeMemoryZev(keyMemory);
    return nullptr;
  }
  Channel_InitValue(c, value, range);
  // If NewKey fails, AddFirstKey gets null and the channel is left with no keys.
  AddFirstKey(c, frame, keyMemory ? static_cast<Key*>(keyMemory) : NewKey());
  return c;
}

Channel* Channel_New(void* memory, Channel* parent, const char* name, double* value, ChannelRange* range,
                     int animatable, int32_t frame, void* keyMemory) {
  return NewValueChannel(memory, parent, name, value, range, animatable, frame, keyMemory);
}

Channel* Channel_NewById(void* memory, Channel* parent, uint32_t catalogId, double* value, ChannelRange* range,
                         int animatable, int32_t frame, void* keyMemory) {
  return NewValueChannel(memory, parent, GetStringZev(catalogId), value, range, animatable, frame, keyMemory);
}

Channel* ChannelGroup_New(void* memory, Channel* parent, const char* name) {
  return NewChannelRecord(memory, parent, name, CHANNEL_GROUP | CHANNEL_GROUP_200);
}

Channel* ChannelGroup_NewById(void* memory, Channel* parent, uint32_t catalogId) {
  return NewChannelRecord(memory, parent, GetStringZev(catalogId), CHANNEL_GROUP | CHANNEL_GROUP_200);
}

Channel* Channel_SetOwner(Channel* channel, void* owner, uint16_t ownerKind) {
  if (!channel) return nullptr;
  channel->owner = owner;
  channel->ownerKind = ownerKind;
  return channel;
}

void Channel_AssignId(Channel* channel) {
  if (!channel) return;
  // The id is one more than the largest sibling id, for example siblings 1 and 4 give 5; gaps are
  // never reused and a channel without a parent gets 1.
  uint32_t largest = 0;
  if (channel->parent) {
    for (Channel* s = Channel_FirstChild(channel->parent); s; s = Channel_NextSibling(s))
      if (s != channel && s->id > largest) largest = s->id;
  }
  channel->id = largest + 1;
}

// Lists that go whole are walked once and emptied after, not unlinked node
// by node.
void Channel_FreeKeys(Channel* channel) {
  if (!channel) return;
  Node* n = channel->keys.head;
  // The walk stops at the list's end node, whose succ is null; resetting the list afterwards
  // leaves no pointer to freed keys.
  while (Node* next = n->succ) {
    FreeMemoryZev(n);
    n = next;
  }
  NewList(&channel->keys);
}

namespace {

// Blocks of a tree that goes whole, freed a few dozen at a time.
struct FreeBatch {
  // Add flushes when all 64 slots are full, and the destructor frees whatever remains, so blocks
  // stay valid until the batch goes out of scope.
  void* blocks[64];
  size_t count = 0;
  void Add(void* block) {
    if (count == sizeof blocks / sizeof blocks[0]) Flush();
    blocks[count++] = block;
  }
  void Flush() {
    FreeMemoryBlocksZev(blocks, count);
    count = 0;
  }
  ~FreeBatch() { Flush(); }
};

// Channel_Free into the batch.
void FreeChannel(Channel* channel, FreeBatch& batch) {
  Node* n = channel->keys.head;
  while (Node* next = n->succ) {
    batch.Add(n);
    n = next;
  }
  NewListInline(&channel->keys);
  // A range without RANGE_OWNED is shared with something else and is left untouched.
  if (channel->range && (channel->range->flags & RANGE_OWNED)) {
    batch.Add(channel->range);
    channel->range = nullptr;
  }
  // An embedded record keeps its memory but is left with an empty key list and no owned range.
  if (channel->flags & CHANNEL_ALLOCATED) batch.Add(channel);
}

void FreeChildren(List* children, FreeBatch& batch);

void FreeTree(Channel* channel, FreeBatch& batch) {
  // Children go first so each child's blocks join the batch before the record holding their list.
  FreeChildren(&channel->children, batch);
  FreeChannel(channel, batch);
}

void FreeChildren(List* children, FreeBatch& batch) {
  Node* n = children->head;
  while (Node* next = n->succ) {
    // Unlinked as far as the channel can tell: an embedded one that outlives
    // this stays marked as in no list.
    n->succ = n->pred = nullptr;
    FreeTree(reinterpret_cast<Channel*>(n), batch);
    n = next;
  }
  NewListInline(children);
}

}  // namespace

// Frees keys, owned range and an allocated record only; children are not touched and the record is
// not unlinked from its parent.
void Channel_Free(Channel* channel) {
  if (!channel) return;
  FreeBatch batch;
  FreeChannel(channel, batch);
}

void ChannelList_FreeAll(List* children) {
  if (!children) return;
  FreeBatch batch;
  FreeChildren(children, batch);
}

void Channel_FreeTree(Channel* channel) {
  if (!channel) return;
  FreeBatch batch;
  FreeTree(channel, batch);
}

Key* Channel_AddFirstKey(Channel* channel, int32_t frame) {
  if (!channel) return nullptr;
  return AddFirstKey(channel, frame, NewKey());
}

// Both searches walk back from the last key: keys are mostly set in
// ascending order (a project read appends them), which then costs one step.
Key* Channel_FindKey(const Channel* channel, int32_t frame) {
  if (!channel) return nullptr;
  // Walking back stops at the first key earlier than frame, so with keys 0, 10 and 20 a search for
  // 10 takes two steps and one for 15 also takes two.
  for (Key* k = Key_Last(channel); k && k->frame >= frame; k = Key_Prev(k))
    if (k->frame == frame) return k;
  return nullptr;
}

Key* Channel_KeyBefore(const Channel* channel, int32_t frame) {
  if (!channel) return nullptr;
  // Returns the last key strictly earlier than frame, or null when none is.
  Key* k = Key_Last(channel);
  while (k && k->frame >= frame) k = Key_Prev(k);
  return k;
}

double Channel_ValueAt(const Channel* channel, double t) {
  if (!channel) return 0.0;
  // Static and locked channels report the live value without clamping.
  if (channel->flags & (CHANNEL_STATIC | CHANNEL_LOCKED)) return LiveValue(channel);
  Key* first = Key_First(channel);
  if (!first) return Clamp(channel, LiveValue(channel));
  Key* last = Key_Last(channel);
  // One key holds its value at every time.
  if (first == last) return Clamp(channel, first->value);
  // NaN lands on the first key.
  double tc = t;
  if (!(tc >= first->frame)) tc = first->frame;
  if (tc > last->frame) tc = last->frame;
  Key* k = last;
  while (k->frame > tc) k = Key_Prev(k);
  double value;
  if (Key* n = Key_Next(k)) {
    double f = k->kind == KEY_BEZIER ? Bezier_SolveTime(k->timeA, k->timeB, k->timeC, k->timeD, tc)
                                     : (tc - k->frame) / (double(n->frame) - k->frame);
    // The segment value is a cubic in f; a linear segment from 0 to 20 over frames 0 to 10 has
    // valueC 20 and valueD 0, so t = 5 gives f = 0.5 and 10.
    value = ((k->valueA * f + k->valueB) * f + k->valueC) * f + k->valueD;
  } else {
    value = k->value;
    Key* p = Key_Prev(k);
    // Past the last key, extrapolation continues the last segment's slope by t - tc; keys 0 to 20
    // over frames 0 to 10 give 30 at t = 15, and inside the range t - tc is zero.
    if ((channel->flags & CHANNEL_EXTRAPOLATE) && p)
      value = k->value + (k->value - p->value) * (t - tc) / (double(k->frame) - p->frame);
  }
  return Clamp(channel, value);
}

namespace {
// A root that rounding put just outside the segment still belongs to it:
// rejecting it would make the segment jump back to its first value.
bool InSegment(double& x) {
  const double slack = 1e-9;
  // The 1e-9 slack is accepted and the root pulled back to 0 or 1.
  if (!(x >= -slack && x <= 1 + slack)) return false;
  x = x < 0 ? 0 : x > 1 ? 1 : x;
  return true;
}
}  // namespace

// Finds f in [0, 1] with a f^3 + b f^2 + c f + d = t, falling to the quadratic and then the linear
// case when leading coefficients are below 1e-8; anything unsolvable or non-finite gives 0.
double Bezier_SolveTime(double a, double b, double c, double d, double t) {
  const double eps = 1e-8;
  double x = 0.0;
  if (std::fabs(a) >= eps) {
    double p = b / a, q = c / a, r = (d - t) / a;
    double Q = (p * p - 3 * q) / 9;
    double R = (2 * p * p * p - 9 * p * q + 27 * r) / 54;
    double disc = R * R - Q * Q * Q;
    // A non-negative discriminant means a single real root (or repeated roots), taken directly.
    if (disc >= 0) {
      // R = 0 takes the positive sign: a zero sign would lose the root
      // whenever Q < 0.
      double s = R >= 0 ? 1.0 : -1.0;
      double A = -s * std::cbrt(std::fabs(R) + std::sqrt(disc));
      double B = A == 0 ? Q : Q / A;
      x = A + B - p / 3;
    } else {
      const double pi = 3.14159265358979323846;
      double ratio = R / std::sqrt(Q * Q * Q);
      // Rounding can push the ratio past 1 in size, which would make acos return NaN.
      if (ratio > 1) ratio = 1;
      if (ratio < -1) ratio = -1;
      double theta = std::acos(ratio);
      double angles[3] = {theta / 3, (theta - 2 * pi) / 3, (theta + 2 * pi) / 3};
      x = 0.0;
      for (double angle : angles) {
        double root = -2 * std::sqrt(Q) * std::cos(angle) - p / 3;
        if (InSegment(root)) {
          x = root;
          break;
        }
      }
    }
  } else if (std::fabs(b) >= eps) {
    // c = 0 takes the positive sign too, or the segment would stay at f = 0.
    double s = c >= 0 ? 1.0 : -1.0;
    double disc = c * c - 4 * b * (d - t);
    if (disc < 0) return 0.0;
    // This form of the roots avoids subtracting nearly equal numbers; the second root is (d - t) /
    // q.
    double q = -0.5 * (c + s * std::sqrt(disc));
    double x1 = q / b;
    double x2 = q != 0 ? (d - t) / q : 1234.0;
    if (InSegment(x1))
      x = x1;
    else if (InSegment(x2))
      x = x2;
    else
      x = 0.0;
  } else if (std::fabs(c) >= eps) {
    x = (t - d) / c;
  }
  return std::isfinite(x) ? x : 0.0;
}

// Slopes are per key step, not per frame, because the rows are 1 4 1 over key indices; scratch
// holds elimination factors and fewer than four keys leaves slopes as they were.
void Channel_NaturalSlopes(Channel* channel) {
  if (!channel) return;
  int n = KeyCount(channel);
  if (n < 4) return;
  Key* k0 = Key_First(channel);
  Key* k1 = Key_Next(k0);
  Key* k2 = Key_Next(k1);
  Key* last = Key_Last(channel);
  Key* l1 = Key_Prev(last);
  Key* l2 = Key_Prev(l1);
  // Right-hand sides of the not-a-knot system over the key index.
  k0->slope = k2->value + 4 * k1->value - 5 * k0->value;
  for (Key* k = k1; k != last; k = Key_Next(k)) k->slope = 3 * (Key_Next(k)->value - Key_Prev(k)->value);
  last->slope = 5 * last->value - 4 * l1->value - l2->value;
  // Forward elimination; scratch of key i holds the eliminated
  // super-diagonal of row i - 1.
  k0->slope *= 0.5;
  k1->scratch = 2.0;
  k1->slope = (k1->slope - k0->slope) * 0.5;
  for (Key* k = k2; k != last; k = Key_Next(k)) {
    Key* p = Key_Prev(k);
    k->scratch = 1 / (4 - p->scratch);
    k->slope = (k->slope - p->slope) / (4 - k->scratch);
  }
  last->scratch = 1 / (4 - l1->scratch);
  last->slope = (last->slope - 4 * l1->slope) / (2 - 4 * last->scratch);
  // Back substitution from the second last key down to the first.
  for (Key* k = l1; k; k = Key_Prev(k)) k->slope -= Key_Next(k)->scratch * Key_Next(k)->slope;
}

void Channel_ComputeCoefficients(Channel* channel) {
  // No range, static, locked or no keys all leave the coefficients as they were.
  if (!channel || !channel->range || (channel->flags & (CHANNEL_STATIC | CHANNEL_LOCKED))) return;
  if (!Key_First(channel)) return;
  const bool hold = channel->flags & CHANNEL_HOLD;
  int n = KeyCount(channel);

  if (n >= 4 && !hold) {
    bool smooth = false;
    for (Key* k = Key_First(channel); k; k = Key_Next(k)) smooth |= k->kind == KEY_SMOOTH;
    if (smooth) Channel_NaturalSlopes(channel);
  }

  if (!hold) {
    for (Key* k = Key_First(channel); k; k = Key_Next(k)) {
      Key* p = Key_Prev(k);
      Key* nx = Key_Next(k);
      if (p && nx) {
        double baseT = (double(nx->frame) - p->frame) * 0.5, baseV = (nx->value - p->value) * 0.5;
        // u runs from -1 at p to 1 at nx; with p, k, nx at frames 0, 2, 10, u = -0.6, inTime = 5 *
        // 0.4 = 2 and outTime = 5 * 1.6 = 8, the distances to each neighbour.
        double u = 2 * (double(k->frame) - p->frame) / (double(nx->frame) - p->frame) - 1;
        k->inTime = baseT * (u + 1);
        k->inValue = baseV * (u + 1);
        k->outTime = baseT * (1 - u);
        k->outValue = baseV * (1 - u);
      } else if (nx) {
        k->outTime = (double(nx->frame) - k->frame) * 0.5;
        k->outValue = (nx->value - k->value) * 0.5;
        // End keys fill their missing side with constants that later steps never read, since every
        // use of in or out values requires the matching neighbour.
        k->inTime = 1234.0;
        k->inValue = 4321.0;
      } else if (p) {
        k->inTime = (double(k->frame) - p->frame) * 0.5;
        k->inValue = (k->value - p->value) * 0.5;
        k->outTime = 1234.0;
        k->outValue = 4321.0;
      }
      if (nx) {
        k->outTime *= k->outWeight;
        // The slope offset, in value per frame, is scaled to the segment's span before the weight
        // applies.
        k->outValue = ((double(nx->frame) - k->frame) * k->outSlopeOffset + k->outValue) * k->outWeight;
      }
      if (p) {
        k->inTime *= k->inWeight;
        k->inValue = ((double(k->frame) - p->frame) * k->inSlopeOffset + k->inValue) * k->inWeight;
      }
      // Keep the time handles inside the neighbouring segments.
      if (p && k->frame - k->inTime / 3 < p->frame) k->inTime = (double(k->frame) - p->frame) * 3.0;
      if (nx && k->frame + k->outTime / 3 > nx->frame) k->outTime = (double(nx->frame) - k->frame) * 3.0;
    }
  }

  for (Key* k = Key_First(channel); k; k = Key_Next(k)) {
    Key* nx = Key_Next(k);
    if (!nx) {
      k->valueA = k->valueB = k->valueC = 0;
      // The last key starts no segment; constant coefficients give its own value and the loop
      // ends.
      k->valueD = k->value;
      k->timeA = k->timeB = k->timeC = 0;
      k->timeD = k->frame;
      break;
    }
    k->timeA = 0;
    k->timeB = 0;
    // Unless the segment is Bezier, time is linear in f across the segment.
    k->timeC = double(nx->frame) - k->frame;
    k->timeD = k->frame;
    int kind = k->kind;
    // Two keys make every kind but hold and Bezier linear, three make every kind but hold and
    // linear Bezier, and CHANNEL_HOLD overrides all.
    if (n == 2 && kind != KEY_HOLD && kind != KEY_BEZIER) kind = KEY_LINEAR;
    if (n == 3 && kind != KEY_HOLD && kind != KEY_LINEAR) kind = KEY_BEZIER;
    if (hold) kind = KEY_HOLD;
    switch (kind) {
      case KEY_HOLD:
        k->valueA = k->valueB = k->valueC = 0;
        k->valueD = k->value;
        break;
      case KEY_SMOOTH: {
        // Hermite form with per-step slopes, which fit directly because f runs 0 to 1 across one
        // key step.
        double m0 = k->slope, m1 = nx->slope, dv = nx->value - k->value;
        k->valueA = m1 - 2 * dv + m0;
        k->valueB = 3 * dv - 2 * m0 - m1;
        k->valueC = m0;
        k->valueD = k->value;
        break;
      }
      case KEY_BEZIER: {
        double t0 = k->frame, t1 = nx->frame, y0 = k->value, y1 = nx->value;
        double dto = k->outTime, dvo = k->outValue, dti = nx->inTime, dvi = nx->inValue;
        // Time and value are both Hermite cubics whose end tangents are k's out handle and nx's in
        // handle; Channel_ValueAt inverts the time cubic with Bezier_SolveTime.
        k->timeA = dti - 2 * t1 + 2 * t0 + dto;
        k->timeB = -dti - 2 * dto - 3 * t0 + 3 * t1;
        k->timeC = dto;
        k->timeD = t0;
        k->valueA = dvi + 2 * y0 - 2 * y1 + dvo;
        k->valueB = 3 * y1 - dvi - 2 * dvo - 3 * y0;
        k->valueC = dvo;
        k->valueD = y0;
        break;
      }
      default:  // 1 and 3; a kind that names no segment shape is drawn linear
        k->valueA = k->valueB = 0;
        k->valueC = nx->value - k->value;
        k->valueD = k->value;
        break;
    }
  }
}

void Channel_WidenOwnerRange(Channel* channel, int32_t frame) {
  // Nothing widens while a project is read or for document and clip channels.
  if (!channel || Channel_ProjectReading()) return;
  if (channel->ownerKind == OWNER_DOCUMENT || channel->ownerKind == OWNER_CLIP) return;
  bool changed = false;
  // The object and every enclosing group: their root channels nest.
  for (Channel* c = ObjectRootOf(channel); c && c->ownerKind == OWNER_OBJECT; c = c->parent) {
    ActivityBlock* block = c->extra;
    if (!block) continue;
    if (frame < block->firstFrame) {
      block->firstFrame = frame;
      changed = true;
    }
    if (frame > block->lastFrame) {
      block->lastFrame = frame;
      changed = true;
    }
  }
  if (changed) Notify_Post(CHANGE_STRUCTURE);
}

Key* Channel_SetKey(Channel* channel, int32_t frame, const TagItem* tags) {
  if (!channel) return nullptr;
  // Missing tags read as 0: mode 0, no given value and no key memory.
  return Channel_SetKeyWith(channel, frame, static_cast<uint32_t>(GetTagData(SETKEY_MODE, 0, tags)),
                            reinterpret_cast<const double*>(GetTagData(SETKEY_VALUE, 0, tags)),
                            reinterpret_cast<void*>(GetTagData(SETKEY_MEMORY, 0, tags)));
}

Key* Channel_SetKeyWith(Channel* channel, int32_t frame, uint32_t mode, const double* given, void* keyMemory) {
  if (!channel) return nullptr;
  // Freed on every way out that does not make a key in it.
  struct Spare {
    void* memory;
    ~Spare() { FreeMemoryZev(memory); }
  } spare{keyMemory};
  // The live value changes before any check, so it stays changed even when no key results.
  if (given && channel->value) *channel->value = *given;
  double value = given ? *given : LiveValue(channel);
  const bool defer = mode & SETKEY_DEFER;

  if (channel->flags & CHANNEL_NO_KEYS) return nullptr;
  if (!Channel_ProjectReading() && LockedFromAbove(channel)) return nullptr;

  // A static channel without SETKEY_REAL_KEY only rewrites its single key, never adds one, and
  // returns null.
  if ((channel->flags & CHANNEL_STATIC) && !(mode & SETKEY_REAL_KEY)) {
    if (KeyCount(channel) == 1) {
      Key_First(channel)->value = value;
      if (!defer) Channel_ComputeCoefficients(channel);
    }
    Channel_WidenOwnerRange(channel, frame);
    return nullptr;
  }

  // An existing key is rewritten in place; linked siblings are not keyed in this case.
  if (Key* existing = Channel_FindKey(channel, frame)) {
    existing->value = value;
    if (!defer) Channel_ComputeCoefficients(channel);
    return existing;
  }

  Key* result = nullptr;
  auto keyOne = [&](Channel* c) {
    // Channels without a range or already keyed at frame are skipped; only the channel itself uses
    // the given memory, and clearing spare hands it to the key.
    if (!c->range || Channel_FindKey(c, frame)) return;
    Key* k = InsertKey(c, frame, c == channel ? spare.memory : nullptr);
    if (c == channel) spare.memory = nullptr;
    if (c == channel && k) {
      k->value = value;  // the given value even without a live value
      result = k;
    }
    if (!defer) Channel_ComputeCoefficients(c);
    Channel_WidenOwnerRange(c, frame);
  };
  // Each linked sibling, the channel included, gets a key at frame with its own live value; only
  // the channel's key is returned.
  if (channel->parent && (channel->flags & CHANNEL_LINKED)) {
    for (Channel* s = Channel_FirstChild(channel->parent); s; s = Channel_NextSibling(s))
      if (IsLinkedSibling(channel, s)) keyOne(s);
  } else {
    keyOne(channel);
  }
  return result;
}

void Channel_DeleteKey(Channel* channel, int32_t frame) {
  // Nothing happens unless the channel has a key at frame and more than one key.
  if (!channel || !Channel_FindKey(channel, frame) || KeyCount(channel) <= 1) return;
  auto deleteOne = [&](Channel* c) {
    // A linked sibling keeps its last key as well.
    if (!c->range || KeyCount(c) <= 1) return;
    Key* k = Channel_FindKey(c, frame);
    if (!k) return;
    Remove(AsNode(k));
    FreeMemoryZev(k);
    Channel_ComputeCoefficients(c);
  };
  if (channel->parent && (channel->flags & CHANNEL_LINKED)) {
    for (Channel* s = Channel_FirstChild(channel->parent); s; s = Channel_NextSibling(s))
      if (IsLinkedSibling(channel, s)) deleteOne(s);
  } else {
    deleteOne(channel);
  }
}

int Channel_CopyKeys(const Channel* source, Channel* destination) {
  if (!source || !destination) return 0;
  // On an allocation failure the destination ends with no keys, its flags, block and value
  // unchanged, and 0 is returned.
  Channel_FreeKeys(destination);
  for (Key* k = Key_First(source); k; k = Key_Next(k)) {
    Key* copy = NewKey();
    if (!copy) {
      Channel_FreeKeys(destination);
      return 0;
    }
    *copy = *k;
    AddTail(&destination->keys, AsNode(copy));
  }
  // The activity block is copied only when both channels have one.
  if (source->extra && destination->extra) *destination->extra = *source->extra;
  // Whether the destination's record is the heap's stays its own.
  destination->flags = (source->flags & ~uint32_t(CHANNEL_ALLOCATED)) | (destination->flags & CHANNEL_ALLOCATED);
  if (source->value && destination->value) *destination->value = *source->value;
  Channel_ComputeCoefficients(destination);
  return 1;
}

void Channel_OffsetKeyValues(Channel* channel, double delta) {
  if (!channel) return;
  for (Key* k = Key_First(channel); k; k = Key_Next(k)) k->value += delta;
  Channel_ComputeCoefficients(channel);
}

Channel* ChannelTree_FindByValue(const List* children, const double* value) {
  if (!children) return nullptr;
  // Depth-first, parent before its children; the first channel whose value pointer is the same
  // address wins.
  for (Node* n = children->head; n->succ; n = n->succ) {
    auto* c = reinterpret_cast<Channel*>(n);
    if (c->value == value) return c;
    if (Channel* found = ChannelTree_FindByValue(&c->children, value)) return found;
  }
  return nullptr;
}

Channel* ChannelTree_FindById(const List* children, uint32_t id) {
  if (!children) return nullptr;
  for (Node* n = children->head; n->succ; n = n->succ) {
    auto* c = reinterpret_cast<Channel*>(n);
    if (c->id == id) return c;
    if (Channel* found = ChannelTree_FindById(&c->children, id)) return found;
  }
  return nullptr;
}

void* Channel_OwnerObject(const Channel* channel) {
  if (!channel) return nullptr;
  switch (channel->ownerKind) {
    case OWNER_DOCUMENT:
    case OWNER_CLIP:
    case OWNER_SPECIAL:
      return nullptr;
    case OWNER_EFFECT_GROUP:
    case OWNER_EFFECT_PARAMETER: {
      // An effect's channels live in the tree of the object it belongs to.
      Channel* root = ObjectRootOf(channel->parent);
      return root ? root->owner : nullptr;
    }
    default:
      return channel->owner;
  }
}

void Channel_SetOwnerVisible(Channel* channel, int visible) {
  if (!channel) return;
  if (channel->ownerKind == OWNER_CLIP) {
    if (g_Hooks.setClipVisible) g_Hooks.setClipVisible(channel, visible);
    return;
  }
  void* object = Channel_OwnerObject(channel);
  if (!object) return;
  if (channel->ownerKind == OWNER_EFFECT_GROUP) {
    if (g_Hooks.setEffectEnabled) g_Hooks.setEffectEnabled(channel, object, visible);
  } else if (channel->id == CHID_DROP_SHADOW && g_Hooks.setShadowVisible &&
             g_Hooks.setShadowVisible(object, visible)) {
    // handled: the object has a shape with a drop shadow
  } else if (channel->ownerKind == OWNER_OBJECT) {
    if (g_Hooks.setObjectVisible) g_Hooks.setObjectVisible(object, visible);
  }
}

int Buffer_Ensure(SizedBuffer* buffer, size_t n) {
  if (!buffer) return 0;
  // A large enough buffer is kept; growing frees the old memory first, so its contents are not
  // preserved.
  if (buffer->data && buffer->size >= n) return 1;
  FreeMemoryZev(buffer->data);
  buffer->data = AllocMemoryZev(n, 0);
  // A failed allocation leaves an empty buffer, never a size without memory.
  buffer->size = buffer->data ? n : 0;
  return buffer->data ? 1 : 0;
}
