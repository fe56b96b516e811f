#include "channel_records.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "project_elements.h"
#include "zev_memory.h"
#include "zev_strings.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool NameIs(const char* name, const char* text, size_t len) {
  return name && std::strlen(name) == len && strncasecmp(name, text, len) == 0;
}

// The id of a component "\x01<digits>"; false when it is not a valid id.
bool ParseId(const char* text, size_t len, uint32_t* id) {
  if (len < 2) return false;
  uint64_t v = 0;
  for (size_t i = 1; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  *id = uint32_t(v);
  return true;
}

// The first child holding each id under one channel, for a reader that
// resolves many paths by id under a channel whose children it appends one by
// one: a project names one of its thousands of objects in every channel
// record, and walking the object list for each is quadratic.
struct ChildIndex {
  Channel* parent = nullptr;
  bool stale = true;
  // Open addressing over a power-of-two table, probed linearly; an empty
  // slot has no channel. At most half the slots are used.
  struct Slot {
    uint32_t id;
    Channel* channel;
  };
  std::vector<Slot> slots;
  size_t used = 0;

  static size_t Hash(uint32_t id) { return size_t(id * 0x9E3779B1u); }

  // The slot holding id, or the empty one where it would go.
  Slot& Find(uint32_t id) {
    const size_t mask = slots.size() - 1;
    for (size_t i = Hash(id) & mask;; i = (i + 1) & mask)
      if (!slots[i].channel || slots[i].id == id) return slots[i];
  }
  // Keeps the first channel added for an id.
  void Add(uint32_t id, Channel* c) {
    if (2 * (used + 1) > slots.size()) {
      std::vector<Slot> old;
      old.swap(slots);
      slots.assign(old.empty() ? 64 : 2 * old.size(), Slot{0, nullptr});
      for (const Slot& s : old)
        if (s.channel) Find(s.id) = s;
    }
    Slot& slot = Find(id);
    if (!slot.channel) {
      slot = {id, c};
      ++used;
    }
  }
  Channel* Get(uint32_t id) {
    if (slots.empty()) return nullptr;
    return Find(id).channel;
  }

  bool Build() {
    try {
      slots.clear();
      used = 0;
      for (Channel* c = Channel_FirstChild(parent); c; c = Channel_NextSibling(c)) Add(c->id, c);
      stale = false;
      return true;
    } catch (const std::bad_alloc&) {
      Drop();
      return false;
    }
  }
  void Drop() {
    parent = nullptr;
    stale = true;
    used = 0;
    std::vector<Slot>().swap(slots);
  }
};
ChildIndex g_Index;

// The child of current with the id when the index knows (*known set), the
// same as the walk below finds.
Channel* IndexedChild(Channel* current, uint32_t id, bool* known) {
  *known = false;
  if (!current || current != g_Index.parent || (g_Index.stale && !g_Index.Build())) return nullptr;
  Channel* first = g_Index.Get(id);
  if (!first) {
    *known = true;  // no child holds the id
    return nullptr;
  }
  // A hidden first holder: the walk goes on to the next one.
  if (first->flags & CHANNEL_HIDDEN_LOOKUP) return nullptr;
  *known = true;
  return first;
}

Channel* FindComponent(Channel* current, const char* text, size_t len, const char* const* aliases) {
  if (text[0] == CHANNEL_PATH_ID) {
    uint32_t id;
    if (!ParseId(text, len, &id)) return nullptr;
    bool known = false;
    Channel* indexed = IndexedChild(current, id, &known);
    if (indexed) return indexed;
    for (Channel* c = known ? nullptr : Channel_FirstChild(current); c; c = Channel_NextSibling(c))
      if (c->id == id && !(c->flags & CHANNEL_HIDDEN_LOOKUP)) return c;
    if (id >= CHID_TREE_SEARCH_FROM) {
      Channel* root = Channel_CurrentRoot();
      if (root) return ChannelTree_FindById(&root->children, id);
    }
    return nullptr;
  }
  const char* name = text;
  size_t nameLen = len;
  if (aliases) {
    for (const char* const* pair = aliases; pair[0] && pair[1]; pair += 2) {
      if (NameIs(pair[0], text, len)) {
        name = pair[1];
        nameLen = std::strlen(name);
        break;
      }
    }
  }
  for (Channel* c = Channel_FirstChild(current); c; c = Channel_NextSibling(c))
    if (!(c->flags & CHANNEL_HIDDEN_LOOKUP) && NameIs(Channel_Name(c), name, nameLen)) return c;
  return nullptr;
}

// Reads the elements of one record and counts the bytes they take, failing
// as soon as one read fails or would reach past the record's data.
struct RecordReader {
  ZevFileInfo* file;
  int64_t length;
  int64_t used = 0;
  bool ok = true;

  bool Count(int n) {
    if (n <= 0 || used + n > length) ok = false;
    if (ok) used += n;
    return ok;
  }
  int32_t Long() {
    int32_t v = 0;
    if (ok) Count(File_GetLong(file, &v));
    return ok ? v : 0;
  }
  double Packed() {
    double v = 0;
    if (ok) Count(File_GetPacked(file, &v));
    return ok ? v : 0.0;
  }
  int32_t Frame(bool packed) {
    if (!packed) return Long();
    // A stored fractional frame is the key's frame truncated.
    double t = Packed() + 1e-7;
    if (!(t > -2147483648.0)) return INT32_MIN;
    if (t >= 2147483647.0) return INT32_MAX;
    return int32_t(t);
  }
  bool more() const { return ok && used < length; }
  // Skips what is left of the data and the pad.
  bool Finish() {
    if (used < length && SeekFileZev(file, length - used, 1) < 0) return false;
    used = length;
    return Chunk_SkipPad(file, int32_t(length)) != 0;
  }
};

// Reads the path at the start of a record and finds its channel. A record
// whose path is not found is skipped whole; an absolute path that is not
// found clears the context.
Channel* ReadPath(RecordReader& r, Channel** context, const char* const* aliases) {
  char path[CHANNEL_PATH_MAX];
  if (!r.Count(File_GetString(r.file, path, sizeof path))) return nullptr;
  Channel* found = ChannelPath_Find(context ? *context : nullptr, path, aliases);
  if (!found) {
    r.Finish();
    if (path[0] == ':' && context) *context = nullptr;
    return nullptr;
  }
  if (context) *context = found;
  return found;
}

// The trailing tangent or kind chunk of a "CHNL" record: a tag (not looked
// at), a length, per key a time and the data, then a pad.
template <typename PerKey>
bool ReadTrailingChunk(ZevFileInfo* file, bool packedTimes, PerKey perKey) {
  uint32_t tag;
  int32_t length;
  if (!File_GetRawLong(file, &tag) || !File_GetLong(file, &length) || length < 0) return false;
  RecordReader r{file, length};
  while (r.more()) {
    int32_t frame = r.Frame(packedTimes);
    perKey(r, frame);
  }
  return r.ok && Chunk_SkipPad(file, length);
}

// Keys a record lists out of order are inserted by a walk over the keys
// already set; a hostile record could make that quadratic, so the walking
// one record may cause is bounded.
constexpr int64_t kOutOfOrderBudget = 20000000;

// The channel's keys in an array, for the trailing chunks' lookups by frame.
struct KeyIndex {
  Key** keys = nullptr;
  int count = 0;
  explicit KeyIndex(const Channel* c) {
    if (!c) return;
    int n = List_Entries(&c->keys);
    keys = n ? static_cast<Key**>(AllocMemoryZev(sizeof(Key*) * size_t(n), 0)) : nullptr;
    if (!keys) return;
    for (Key* k = Key_First(c); k; k = Key_Next(k)) keys[count++] = k;
  }
  ~KeyIndex() { FreeMemoryZev(keys); }
  bool ok() const { return keys || count == 0; }
  Key* Find(int32_t frame) const {
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
      int mid = lo + (hi - lo) / 2;
      if (keys[mid]->frame == frame) return keys[mid];
      if (keys[mid]->frame < frame)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return nullptr;
  }
};

bool IsKnownKind(int32_t kind) {
  return kind == KEY_LINEAR || kind == KEY_SMOOTH || kind == KEY_LINEAR3 || kind == KEY_HOLD || kind == KEY_BEZIER;
}

}  // namespace

void ChannelPath_IndexChildren(Channel* parent) {
  g_Index.Drop();
  g_Index.parent = parent;
}

void ChannelPath_ChildAppended(Channel* parent, Channel* child) {
  if (!parent || parent != g_Index.parent || g_Index.stale || !child) return;
  try {
    g_Index.Add(child->id, child);
  } catch (const std::bad_alloc&) {
    g_Index.stale = true;
  }
}

void ChannelPath_IndexStale() { g_Index.stale = true; }

void ChannelPath_DropIndex(Channel* parent) {
  if (parent == g_Index.parent) g_Index.Drop();
}

Channel* ChannelPath_Find(Channel* start, const char* path, const char* const* aliases) {
  if (!path) return nullptr;
  Channel* current = start;
  for (;; ++path) {
    if (IsSeparator(*path)) {
      if (current && current->parent) current = current->parent;
    } else if (*path == ':') {
      current = Channel_CurrentRoot();
    } else {
      break;
    }
  }
  if (!current || !*path) return nullptr;
  while (*path) {
    size_t len = 0;
    while (path[len] && !IsSeparator(path[len])) ++len;
    if (len > 0) {
      current = FindComponent(current, path, len, aliases);
      if (!current) return nullptr;
    }
    path += len;
    while (IsSeparator(*path)) ++path;
  }
  return current;
}

Channel* ChannelState_Read(ZevFileInfo* file, int32_t length, Channel** context, const char* const* aliases) {
  if (!file || length < 0) return nullptr;
  RecordReader r{file, length};
  Channel* channel = ReadPath(r, context, aliases);
  if (!channel) return nullptr;
  uint32_t flags = uint32_t(r.Long());
  if (flags & CHHD_EXTRA_BLOCK) {
    int32_t words[4];
    for (int32_t& w : words) w = r.Long();
    if (r.ok && channel->extra) {
      channel->extra->firstFrame = words[0];
      channel->extra->lastFrame = words[1];
      channel->extra->word3 = words[2];
      channel->extra->word4 = words[3];
    }
  }
  if (!r.ok) {
    HdcMessageRun("Channel state of \"%s\" is cut short", Channel_Name(channel) ? Channel_Name(channel) : "");
    return nullptr;
  }
  if (channel->flags & CHANNEL_VISIBILITY) Channel_SetOwnerVisible(channel, !(flags & CHHD_OWNER_HIDDEN));
  if (!r.Finish()) return nullptr;
  return channel;
}

Channel* ChannelRecord_Read(ZevFileInfo* file, int32_t length, Channel** context, const char* const* aliases) {
  if (!file || length < 0) return nullptr;
  RecordReader r{file, length};
  Channel* channel = ReadPath(r, context, aliases);
  if (!channel) return nullptr;
  // The channel's first key (every channel has one) holds the record's
  // first key in turn: one block less to free and make again.
  void* spare = nullptr;
  if (Key* first = Key_First(channel)) {
    Remove(reinterpret_cast<Node*>(&first->node));
    static const Key kBlank{};
    std::memcpy(first, &kBlank, sizeof kBlank);
    spare = first;
  }
  Channel_FreeKeys(channel);

  uint32_t flags = uint32_t(r.Long());
  double staticValue = (flags & CHNL_ANIMATED) ? 0.0 : r.Packed();
  int32_t kind = (flags & CHNL_HOLD)     ? KEY_HOLD
                 : (flags & CHNL_LINEAR) ? KEY_LINEAR
                 : (flags & CHNL_SMOOTH) ? KEY_SMOOTH
                 : (flags & CHNL_BEZIER) ? KEY_BEZIER
                                         : 0;  // none named: keys keep the kind they are given
  const bool packedTimes = flags & CHNL_PACKED_TIMES;
  const char* name = Channel_Name(channel) ? Channel_Name(channel) : "";

  int64_t keyCount = 0, outOfOrderWork = 0;
  while (r.more()) {
    int32_t frame = r.Frame(packedTimes);
    double value = r.Packed();
    if (!r.ok) break;
    if (!channel->value) {
      FreeMemoryZev(spare);
      r.Finish();
      return nullptr;
    }
    Key* last = Key_Last(channel);
    if (last && frame <= last->frame) {
      outOfOrderWork += keyCount;
      if (outOfOrderWork > kOutOfOrderBudget) {
        r.ok = false;
        break;
      }
    }
    ++keyCount;
    *channel->value = value;
    Key* k = Channel_SetKeyWith(channel, frame, SETKEY_REAL_KEY | SETKEY_DEFER, nullptr, spare);
    spare = nullptr;
    if (k && kind) k->kind = kind;
  }
  FreeMemoryZev(spare);
  if (!r.ok) {
    // A truncated or damaged record: keep what was read consistent.
    HdcMessageRun("Channel record of \"%s\" is cut short", name);
    Channel_ComputeCoefficients(channel);
    return nullptr;
  }

  channel->flags &= ~uint32_t(CHANNEL_STATIC);
  if (!(flags & CHNL_ANIMATED)) {
    channel->flags |= CHANNEL_STATIC;
    if (channel->value) *channel->value = staticValue;
  }
  channel->flags &= ~uint32_t(CHANNEL_EXTRAPOLATE);
  if (flags & CHNL_EXTRAPOLATE) channel->flags |= CHANNEL_EXTRAPOLATE;
  bool ok = r.Finish();

  KeyIndex index(flags & (CHNL_TANGENTS | CHNL_KINDS) ? channel : nullptr);
  if (!index.ok()) ok = false;
  if (ok && (flags & CHNL_TANGENTS)) {
    ok = ReadTrailingChunk(file, packedTimes, [&](RecordReader& t, int32_t frame) {
      double inOffset = t.Packed(), outOffset = t.Packed(), inWeight = t.Packed(), outWeight = t.Packed();
      Key* k = t.ok ? index.Find(frame) : nullptr;
      if (!k) return;
      k->inSlopeOffset = inOffset;
      k->outSlopeOffset = outOffset;
      k->inWeight = inWeight;
      k->outWeight = outWeight;
    });
  }
  if (ok && (flags & CHNL_KINDS)) {
    ok = ReadTrailingChunk(file, packedTimes, [&](RecordReader& t, int32_t frame) {
      int32_t keyKind = t.Long();
      Key* k = t.ok ? index.Find(frame) : nullptr;
      if (k && IsKnownKind(keyKind)) k->kind = keyKind;
    });
  }
  Channel_ComputeCoefficients(channel);
  if (!ok) {
    HdcMessageRun("Channel record of \"%s\" is cut short", name);
    return nullptr;
  }
  return channel;
}
