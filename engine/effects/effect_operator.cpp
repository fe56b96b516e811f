/*
 * Implements the effect operator: it loads an effect's plug-in through an adapter of the plug-in's
 * kind, runs it over the document's frame bitmaps, and copies, edits, saves and loads itself in
 * project records. Load finds the registry entry by category and name and calls Instantiate
 * quietly. Instantiate builds the adapter and hangs its parameter group under the shape's effects
 * channel, or uses the whole-frame object's root channel. Apply then drives that adapter once per
 * frame, using the edit-channel and field passes declared in effect_fields.h. Three lists of
 * missing, unusable and failed effects share one mutex; hosts empty them with the Take calls.
 */
#include "effect_operator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ae_adapter.h"
#include "document.h"
#include "draw_mode.h"
#include "effect_driver.h"
#include "effect_fields.h"
#include "effect_panel.h"
#include "engine.h"
#include "fx_adapter.h"
#include "gbuffer_select_operator.h"
#include "notify.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_file.h"
#include "ps_adapter.h"
#include "selection_mask.h"
#include "shape.h"
#include "ui_hooks.h"
#include "undo.h"

namespace {

// Effects named by projects and not installed (see EffectOperator_TakeMissing).
// A host that never asks keeps at most this many distinct names.
constexpr size_t kMaxMissingNames = 256;
// Guards g_Missing, g_Unusable and g_RunFailures alike: NoteMissing, NoteOnce and all three Take
// calls lock it.
std::mutex g_MissingLock;
std::vector<std::string> g_Missing;

// Names are kept as "category/name". A name already held is skipped by a linear search. Once 256
// are held, new names are dropped until EffectOperator_TakeMissing empties the list.
void NoteMissing(const char* category, const char* name) {
  std::string both = std::string(category) + "/" + name;
  std::lock_guard<std::mutex> hold(g_MissingLock);
  if (g_Missing.size() < kMaxMissingNames && std::find(g_Missing.begin(), g_Missing.end(), both) == g_Missing.end())
    g_Missing.push_back(both);
}

// Effects whose plug-in could not be set up (EffectOperator_TakeUnusable) or
// failed while rendering (EffectOperator_TakeRunFailures), and why the
// calling thread's last Instantiate failed.
std::vector<UnusableEffect> g_Unusable, g_RunFailures;
// Instantiate clears this on entry and sets it on most failure paths. Load reads it through
// NoteUnusable on the same thread right after a failed Instantiate. A failure that sets no reason,
// such as a shape without an effects channel, leaves it empty.
thread_local std::string t_InstantiateProblem;

// A null category or name becomes empty, giving for example "/Blur". The file is filled only for a
// plug-in entry whose load spec has a path.
UnusableEffect Described(const EffectEntry* entry, const std::string& why) {
  UnusableEffect u;
  u.effect = std::string(entry->category ? entry->category : "") + "/" + (entry->name ? entry->name : "");
  u.file = !entry->builtIn && entry->load.spec && entry->load.spec->path ? entry->load.spec->path : "";
  u.why = why;
  return u;
}

// Adds u to list unless its effect is there already.
void NoteOnce(std::vector<UnusableEffect>* list, UnusableEffect u) {
  std::lock_guard<std::mutex> hold(g_MissingLock);
  for (const UnusableEffect& known : *list)
    if (known.effect == u.effect) return;
  if (list->size() < kMaxMissingNames) list->push_back(std::move(u));
}

// Falls back to a general reason when the failed Instantiate recorded none.
void NoteUnusable(const EffectEntry* entry) {
  const std::string why = t_InstantiateProblem.empty() ? "it could not be set up" : t_InstantiateProblem;
  NoteOnce(&g_Unusable, Described(entry, why));
}

constexpr uint32_t kGroupFlags = CHANNEL_GROUP | CHANNEL_GROUP_200 | 0xD40;
// The default edit channel; Apply skips the keep-and-restore channel pass only for this value.
constexpr int32_t kEditRGBA = 1;
// Buffer size for the category and name strings Load reads.
constexpr int kNameMax = 1024;
// Stored Photoshop parameter blocks a record may carry.
constexpr int32_t kMaxBlock = 64 << 20;

// Answers 1 on every call; Apply hands it to Effect_Apply as the DTAG_ABORT hook.
int ContinueAlways(void*) { return 1; }

// An object with a shape holds stack effects; an object without one is a whole-frame effect object
// whose operator is the effect.
bool InStack(const ObjectNode* node) { return node && node->shape; }

// The second field of a frame lies half a frame on; 12.4 is still the first
// (its fraction in doubles is a hair above 0.4).
bool SecondField(double t) { return t - std::trunc(t) > 0.4 + 1e-9; }

// Seeking 0 from the current position yields the position. A failed seek or a position past the
// end gives 0, so Load then rejects any non-empty block; for example, position 100 in a 160-byte
// file leaves 60.
int64_t Remaining(ZevFileInfo* f) {
  int64_t pos = SeekFileZev(f, 0, 1), end = GetFileLengthZev(f);
  return pos < 0 || end < pos ? 0 : end - pos;
}

// Copies keys and live values of two parameter trees built alike, children
// before their parent; false at the first failure.
bool CopyTree(const Channel* from, Channel* to) {
  const Channel* a = Channel_FirstChild(from);
  Channel* b = Channel_FirstChild(to);
  for (; a && b; a = Channel_NextSibling(a), b = Channel_NextSibling(b)) {
    if (!CopyTree(a, b)) return false;
    if (!Channel_CopyKeys(a, b)) return false;
    if (a->value && b->value) *b->value = *a->value;
  }
  return true;
}

}  // namespace

// The time captured here is the one Apply tests the object's activity at. An edit channel outside
// 1..7 in the paint state falls back to whole-pixel editing.
EffectOperator::EffectOperator(ObjectNode* node) : Operator(OPERATOR_EFFECT, node) {
  time = Document_CurrentTime();
  editChannel = g_Paint.editChannel >= 1 && g_Paint.editChannel <= 7 ? g_Paint.editChannel : kEditRGBA;
}

EffectOperator::~EffectOperator() = default;

Operator* EffectOperator_Create(ObjectNode* node, int32_t) { return new EffectOperator(node); }

// Linear scan of the owner shape's effect list, ending at the node whose succ is null; whole-frame
// objects have no shape and get null.
EffectStackNode* EffectOperator_StackNode(const EffectOperator* op) {
  if (!op || !op->owner || !op->owner->shape) return nullptr;
  for (Node* n = op->owner->shape->effects.head; n && n->succ; n = n->succ) {
    auto* e = reinterpret_cast<EffectStackNode*>(n);
    if (e->effect == op) return e;
  }
  return nullptr;
}

// Any earlier adapter is unlinked and freed first, so calling again swaps the plug-in. With quiet
// set it answers 1 on success; otherwise it opens the panel through Edit and answers its result.
// Failures answer 0.
int EffectOperator::Instantiate(EffectEntry* entry, int quiet) {
  if (!entry) return 0;
  if (adapter) {
    if (adapter->paramGroup == &adapter->group && adapter->group.node.succ && adapter->group.node.pred)
      Remove(&adapter->group.node);
    EffectAdapter_Free(adapter);
    adapter = nullptr;
  }
  t_InstantiateProblem.clear();
  // A built-in entry's function pointer is used as is; a plug-in entry is loaded from its spec.
  void* main = entry->builtIn ? reinterpret_cast<void*>(entry->builtIn) : LoadPluginZev(&entry->load, 1);
  if (!main) {
    t_InstantiateProblem = PluginLoadProblemZev();
    return 0;
  }
  EffectAdapter* a = nullptr;
  switch (entry->kind) {
    case EFFECT_KIND_FX: a = FxAdapter_New(); break;
    case EFFECT_KIND_PS: a = PsAdapter_New(); break;
    case EFFECT_KIND_AE: a = AeAdapter_New(); break;
    default: break;
  }
  if (!a) {
    // No adapter could be made, so a loaded plug-in is handed back through PluginIdleZev before
    // failing.
    if (!entry->builtIn) PluginIdleZev(&entry->load, 1);
    t_InstantiateProblem = "no host runs its kind of plug-in";
    return 0;
  }
  Document* doc = g_Engine.current;
  a->kind = entry->kind;
  a->flags = ADAPTER_NEEDS_RENDER | ADAPTER_CREATED;
  a->settings = doc ? &doc->settings : nullptr;
  a->entry = entry;
  a->panelX = a->panelY = -1;
  a->passPath = "h";
  a->currentTime = doc ? doc->time : 0.0;
  if (owner) {
    a->firstFrame = owner->activity.firstFrame;
    // Computed in double so large frame numbers cannot overflow; frames 10 to 19 give 10.
    a->frameCount = double(owner->activity.lastFrame) - owner->activity.firstFrame + 1;
  }
  a->zero = 0.0;
  if (InStack(owner)) {
    Channel* effects = owner->shape->effectsChannel;
    // No reason is recorded on this path, so NoteUnusable reports the general one.
    if (!effects) {
      EffectAdapter_Free(a);
      return 0;
    }
    // The new group is appended under the shape's effects channel with a fresh id. Its flags and
    // owner link tie it to the adapter, so the group switch can find the effect.
    a->group.parent = effects;
    AddTail(&effects->children, &a->group.node);
    a->group.id = ObjectId_Next();
    a->group.flags = kGroupFlags;
    Channel_SetOwner(&a->group, a, OWNER_EFFECT_GROUP);
  } else if (owner) {
    // The whole-frame object's root channel becomes the parameter group.
    a->paramGroup = owner->root;
    a->paramGroup->flags |= kGroupFlags;
  }
  // On failure the group is unlinked before the adapter is freed. The reason depends on the kind:
  // FX, AE, and any other kind (PS) each get their own text.
  if (!a->Load(main)) {
    if (a->group.node.succ && a->group.node.pred) Remove(&a->group.node);
    EffectAdapter_Free(a);
    t_InstantiateProblem = entry->kind == EFFECT_KIND_FX   ? "its set-up call (EFFECT_INIT) failed"
                           : entry->kind == EFFECT_KIND_AE ? "its global set-up call answered an error"
                                                           : "out of memory while setting it up";
    return 0;
  }
  Notify_Post(CHANGE_STRUCTURE);
  a->object = owner;
  a->effectOperator = this;
  adapter = a;
  // The stack node is looked up again now that the operator is attached, and kept both here and in
  // the adapter.
  a->stackNode = stackNode = EffectOperator_StackNode(this);
  // For a whole-frame object the plug-in's group name is added to the node, and the root channel
  // takes the node's resulting name.
  if (owner && !InStack(owner) && a->groupName && AddName(&owner->node, a->groupName))
    owner->rootChannel.node.name = owner->node.name;
  return quiet ? 1 : Edit();
}

// The panel is closed before the adapter is freed, because closing reads the adapter to save its
// palette position and free its preview.
void EffectOperator::Destroy(int flags) {
  if (adapter) {
    EffectPanel_Close(adapter);
    if (adapter->paramGroup == &adapter->group && adapter->group.node.succ && adapter->group.node.pred)
      Remove(&adapter->group.node);
    EffectAdapter_Free(adapter);
    adapter = nullptr;
  }
  Operator::Destroy(flags);
}

// Answers 1 both after a successful run and when there is nothing to do. It answers 0 only when a
// copy cannot be allocated or the effect fails or aborts.
int EffectOperator::Apply(int32_t) {
  Document* doc = g_Engine.current;
  if (!adapter || !doc || !owner || !ObjectNode_IsActive(owner, time)) return 1;
  FrameBuffer* fb = doc->frameBuffer;
  if (!fb || !fb->work || !doc->beforeImage) return 1;
  ZevBitmap* work = fb->work;
  ZevBitmap* before = doc->beforeImage;
  // The frame bitmaps keep their identities (the work bitmap may be the
  // caller's pixels): the result is copied into the work bitmap at the end.
  if (work->width != before->width || work->height != before->height) return 1;
  adapter->stackNode = stackNode = EffectOperator_StackNode(this);

  // A stack effect dirties the whole document; a whole-frame effect lets Document_EffectArea
  // narrow the area.
  ZevRect dirty = doc->bounds;
  if (!stackNode) Document_EffectArea(&doc->settings, adapter, &dirty);

  const bool fields = doc->flags & DOC_RENDERING_FIELDS;
  // For the second field the roles swap: the work bitmap is read and the before image is written.
  const bool late = fields && SecondField(time);
  ZevBitmap* src = late ? work : before;
  ZevBitmap* dst = late ? before : work;

  ZevBitmap* kept = nullptr;
  // The destination is copied before src is prepared, so EditChannel_Restore can merge the edited
  // channel back over the untouched pixels.
  if (editChannel != kEditRGBA) {
    kept = AllocBitmapZev(src->width, src->height, 32);
    if (!kept) {
      // Without the copy the channel cannot be merged back: the frame fails.
      UserMessageZev(const_cast<char*>("Apply Effect"));
      return 0;
    }
    CopyBitmapZev(dst, nullptr, kept, 0, 0);
    EditChannel_Prepare(src, editChannel);
  }

  // Bit 0 of the first host flag is cleared for a second-field run and put back after the effect,
  // whatever the outcome.
  const uint32_t savedRefresh = doc->settings.hostFlags[0];
  int32_t fieldCode = FIELD_NONE;
  ZevBitmap* fieldRows = nullptr;
  const int32_t parity = CurrentField & 1;
  if (fields) {
    if (late) doc->settings.hostFlags[0] &= ~1u;
    if (editChannel == kEditRGBA) {
      // Counts the rows of the selected parity. A height of 5 gives 2 rows for parity 1 (rows 1
      // and 3) and 3 rows for parity 0 (rows 0, 2 and 4). Only whole-pixel editing saves rows;
      // channel editing hands the field to EditChannel_Restore through fieldCode.
      int32_t rows = parity ? src->height / 2 : (src->height + 1) / 2;
      if (rows > 0) {
        fieldRows = AllocBitmapZev(src->width, rows, 32);
        if (!fieldRows) {
          FreeBitmapZev(kept);
          doc->settings.hostFlags[0] = savedRefresh;
          return 0;
        }
        Field_Save(src, fieldRows, parity);
      }
    }
    // Parity 1 keeps the even rows, so the odd rows belong to the other field.
    if (parity) {
      Field_KeepEven(src);
      fieldCode = FIELD_ODD_OTHER;
    } else {
      Field_KeepOdd(src);
      fieldCode = FIELD_EVEN_OTHER;
    }
  }

  // The document scales are folded into the settings only for the run; both exits after the effect
  // restore them.
  const double oldX = doc->settings.xScale, oldY = doc->settings.yScale;
  doc->settings.xScale *= doc->xScale;
  doc->settings.yScale *= doc->yScale;
  ZevBitmap* mask = doc->activeMask ? SelectionMask_Bitmap(doc->activeMask) : nullptr;
  adapter->currentTime = doc->time;
  adapter->firstFrame = owner->activity.firstFrame;
  adapter->frameCount = double(owner->activity.lastFrame) - owner->activity.firstFrame + 1;
  adapter->zero = 0.0;

  int aborted = 0;
  // The effect gets s and d by address and may swap them. Any pointer other than src or dst fails
  // the frame.
  ZevBitmap* s = src;
  ZevBitmap* d = dst;
  TagItem tags[] = {{DTAG_MASK, reinterpret_cast<uintptr_t>(mask)},
                    {DTAG_ABORT, reinterpret_cast<uintptr_t>(&ContinueAlways)},
                    {DTAG_ABORTED, reinterpret_cast<uintptr_t>(&aborted)},
                    {DTAG_GBUFFERS, reinterpret_cast<uintptr_t>(doc->gbuffers.channel)},
                    {TAG_DONE, 0}};
  int ok = Effect_Apply(adapter, &s, &d, tags);
  doc->settings.hostFlags[0] = (doc->settings.hostFlags[0] & ~1u) | (savedRefresh & 1u);
  if (!ok || aborted || (s != src && s != dst) || (d != src && d != dst)) {
    FreeBitmapZev(kept);
    FreeBitmapZev(fieldRows);
    doc->settings.xScale = oldX;
    doc->settings.yScale = oldY;
    return 0;
  }
  // inPlace is true when the result is still in src. Otherwise the kept pixels and saved rows are
  // also written into d.
  const bool inPlace = s == src;
  if (kept) {
    EditChannel_Restore(s, kept, editChannel, fieldCode);
    if (!inPlace) CopyBitmapZev(kept, nullptr, d, 0, 0);
    FreeBitmapZev(kept);
  }
  if (fieldRows) {
    Field_Restore(s, fieldRows, parity);
    if (!inPlace) Field_Restore(d, fieldRows, parity);
    FreeBitmapZev(fieldRows);
  }
  doc->settings.xScale = oldX;
  doc->settings.yScale = oldY;
  // The result ends in the work bitmap, since the caller reads the frame from there.
  if (s != work) CopyBitmapZev(s, nullptr, work, 0, 0);
  Document_AddDirtyRect(&dirty);
  return 1;
}

// Answers 0 when source is not an effect operator or the plug-in cannot be set up again. The edit
// channel is copied even when the source has no adapter. The parameter values are copied with
// CopyTree, whose result is not checked. Panel position and group id are copied only with
// withPanel, and the id only for an adapter's own group. The flags are copied over the ones
// Instantiate set.
int EffectOperator::CopyFrom(Operator* source, int withPanel) {
  auto* from = dynamic_cast<EffectOperator*>(source);
  if (!from) return 0;
  editChannel = from->editChannel;
  if (!from->adapter) return 1;
  if (!Instantiate(from->adapter->entry, 1)) return 0;
  CopyTree(from->adapter->paramGroup, adapter->paramGroup);
  if (withPanel) {
    adapter->panelX = from->adapter->panelX;
    adapter->panelY = from->adapter->panelY;
    if (adapter->paramGroup == &adapter->group) adapter->group.id = from->adapter->group.id;
  }
  adapter->flags = from->adapter->flags;
  if (adapter->kind == EFFECT_KIND_PS) PsAdapter_CopyParameterBlock(from->adapter, adapter);
  return 1;
}

int EffectOperator::Edit() {
  if (!adapter) return 1;
  // Only a PS adapter whose panel was not shown makes Edit fail; the other kinds go on to mark the
  // object edited.
  isNew = 0;
  int shown = adapter->ShowPanel();
  if (adapter->kind == EFFECT_KIND_PS && !shown) return 0;
  if (owner) ObjectNode_SetDirty(owner);
  Notify_Post(CHANGE_OBJECT_EDITED);
  Notify_Dispatch();
  return 1;
}

int EffectOperator::Save(ZevFileInfo* f) {
  // The record holds category, name, version major and minor, edit channel, a PS flag and three
  // zero longs. PS effects then add a length (block size plus 12), three zeros and the block; a
  // 100-byte block stores 112.
  if (!adapter || !adapter->entry || !f) return 0;
  const EffectEntry* e = adapter->entry;
  const bool ps = adapter->kind == EFFECT_KIND_PS;
  if (!File_PutString(f, e->category ? e->category : "") || !File_PutString(f, e->name ? e->name : "") ||
      !File_PutLong(f, e->versionMajor) || !File_PutLong(f, e->versionMinor) || !File_PutLong(f, editChannel) ||
      !File_PutLong(f, ps ? 1 : 0) || !File_PutLong(f, 0) || !File_PutLong(f, 0) || !File_PutLong(f, 0))
    return 0;
  if (!ps) return 1;
  const uint8_t* block = nullptr;
  int32_t size = 0;
  // A filter without a parameter block stores an empty one.
  if (!PsAdapter_ParameterBlock(adapter, &block, &size) || size < 0 || size > kMaxBlock) return 0;
  if (!block) size = 0;
  return File_PutLong(f, size + 12) && File_PutLong(f, 0) && File_PutLong(f, 0) && File_PutLong(f, 0) &&
         (size == 0 || WriteFileZev(f, block, size));
}

// Reads the record Save writes, gated by project version: the edit channel from 2.6, and the data
// header from 2.3. Before 2.11 the data flag is inferred from the adapter being PS. An unknown
// effect is reported and its block skipped, but the call answers 0.
int EffectOperator::Load(ZevFileInfo* f) {
  if (!f) return 0;
  char category[kNameMax], name[kNameMax];
  int32_t major = 0, minor = 0;
  if (File_GetString(f, category, sizeof category) <= 0 || File_GetString(f, name, sizeof name) <= 0 ||
      !File_GetLong(f, &major) || !File_GetLong(f, &minor))
    return 0;
  EffectEntry* entry = EffectRegistry_Find(EffectRegistry_List(), category, name);
  int result = 0;
  if (entry) {
    result = Instantiate(entry, 1);
    if (!result) NoteUnusable(entry);
    // Document scales are reset to 1 after each found entry, whether or not it could be set up.
    if (Document* doc = g_Engine.current) doc->settings.xScale = doc->settings.yScale = 1.0;
  } else {
    UserMessageZev(const_cast<char*>("Can't Find Effect '%s/%s"), category, name);
    NoteMissing(category, name);
  }
  if (!ProjectVersion_AtLeast(2, 3)) return result;
  if (ProjectVersion_AtLeast(2, 6)) {
    int32_t edit = 0;
    if (!File_GetLong(f, &edit)) return 0;
    editChannel = edit >= 1 && edit <= 7 ? edit : kEditRGBA;
  }
  int32_t hasData = 0, reserved = 0;
  if (!File_GetLong(f, &hasData) || !File_GetLong(f, &reserved) || !File_GetLong(f, &reserved) ||
      !File_GetLong(f, &reserved))
    return 0;
  if (!ProjectVersion_AtLeast(2, 11)) hasData = adapter && adapter->kind == EFFECT_KIND_PS;
  if (!hasData) return result;
  int32_t length = 0;
  if (!File_GetLong(f, &length) || !File_GetLong(f, &reserved) || !File_GetLong(f, &reserved) ||
      !File_GetLong(f, &reserved))
    return 0;
  // The stored length counts 12 header bytes; a length of 12 or less means no block, so 112 reads
  // 100 bytes.
  const int64_t bytes = length > 12 ? int64_t(length) - 12 : 0;
  // The block lies within the record: a longer one fails the record.
  if (bytes > Remaining(f) || bytes > kMaxBlock) return 0;
  if (!entry) {
    SeekFileZev(f, bytes, 1);
    return 0;
  }
  if (bytes > 0) {
    auto* block = static_cast<uint8_t*>(AllocMemoryZev(size_t(bytes), 0));
    if (!block) return 0;
    if (!ReadFileZev(f, block, bytes)) {
      FreeMemoryZev(block);
      return 0;
    }
    // The block is read in every case but handed to the adapter only when the reader's option flag
    // is 1.
    if (g_ProjectRead.optionsFlag == 1 && adapter) PsAdapter_SetParameterBlock(adapter, block, int32_t(bytes));
    FreeMemoryZev(block);
  }
  return result;
}

// The id of the adapter's parameter group: its own group, or the whole-frame object's root
// channel. 0 without an adapter.
int32_t EffectOperator_LinkId(const Operator* op) {
  auto* e = dynamic_cast<const EffectOperator*>(op);
  return e && e->adapter ? int32_t(e->adapter->paramGroup->id) : 0;
}

// Only an adapter's own group takes the id; a whole-frame object's root channel keeps its id.
void EffectOperator_SetLinkId(Operator* op, int32_t linkId) {
  auto* e = dynamic_cast<EffectOperator*>(op);
  if (e && e->adapter && e->adapter->paramGroup == &e->adapter->group) e->adapter->group.id = uint32_t(linkId);
}

// Two phases. If previous sits in the cursor object's stack, the entry after it is answered.
// Otherwise the walk moves on through ObjectNode_Next. On each later object it answers the first
// stack entry's operator, or else the object's own effect operator if it has an adapter.
EffectOperator* EffectOperator_Next(EffectOperator* previous, ObjectNode** cursor) {
  if (!cursor) return nullptr;
  ObjectNode* node = *cursor;
  if (node && node->shape && previous) {
    bool found = false;
    for (Node* n = node->shape->effects.head; n && n->succ; n = n->succ) {
      auto* e = reinterpret_cast<EffectStackNode*>(n);
      if (found) return dynamic_cast<EffectOperator*>(e->effect);
      if (e->effect == previous) found = true;
    }
  }
  for (node = ObjectNode_Next(node); node; node = ObjectNode_Next(node)) {
    if (node->shape && !List_Empty(&node->shape->effects)) {
      auto* e = reinterpret_cast<EffectStackNode*>(node->shape->effects.head);
      if (auto* op = dynamic_cast<EffectOperator*>(e->effect)) {
        *cursor = node;
        return op;
      }
    }
    auto* op = dynamic_cast<EffectOperator*>(node->op);
    if (op && op->adapter) {
      *cursor = node;
      return op;
    }
  }
  *cursor = nullptr;
  return nullptr;
}

// EffectOperator_Next walks the current document, so doc is made current for the walk and the
// previous one restored. The needs are the OR of each active adapter's G-buffer query and the
// G-buffer selection needs.
uint32_t Document_GBufferNeeds(Document* doc, double time) {
  if (!doc) return 0;
  Document* saved = g_Engine.current;
  g_Engine.current = doc;
  uint32_t needs = 0;
  ObjectNode* cursor = nullptr;
  for (EffectOperator* op = EffectOperator_Next(nullptr, &cursor); op; op = EffectOperator_Next(op, &cursor)) {
    if (!op->adapter || !ObjectNode_IsActive(cursor, time)) continue;
    int32_t v = 0;
    op->adapter->Query(EFFECT_QUERY_GBUFFERS, &v);
    needs |= uint32_t(v);
  }
  needs |= GBufferSelect_Needs(doc, time);
  g_Engine.current = saved;
  return needs;
}

// Enabling, disabling and removing effects.
void Effect_SetEnabled(EffectAdapter* a, int on) {
  if (!a) return;
  if (a->object) Undo_Begin("Effect Enable Change", a->object, 0);
  EffectStackNode* node = a->stackNode;
  if (on) {
    if (node)
      node->flags |= EFFECT_NODE_ENABLED;
    else if (a->object)
      a->object->flags |= OBJ_ENABLED;
    a->flags &= ~uint32_t(ADAPTER_DISABLED);
  } else {
    if (node)
      node->flags &= ~uint32_t(EFFECT_NODE_ENABLED);
    else if (a->object)
      a->object->flags &= ~uint32_t(OBJ_ENABLED);
    a->flags |= ADAPTER_DISABLED;
  }
  if (a->object) ObjectNode_SetDirty(a->object);
  Notify_Post(0x12000);
  Notify_Dispatch();
}

// A stack entry is unlinked, its operator destroyed and the node freed. When the stack becomes
// empty, the shape's effects channel is freed too. A whole-frame object is freed after it stops
// being current. The adapter goes with it, so a must not be used afterwards.
void Effect_Remove(EffectAdapter* a) {
  if (!a || !a->object) return;
  ObjectNode* object = a->object;
  Undo_BeginById(8124, object, 0);
  if (EffectStackNode* node = a->stackNode) {
    ObjectNode_SetDirty(object);
    Shape* shape = object->shape;
    Remove(&node->node);
    if (node->effect) node->effect->Destroy(1);
    FreeMemoryZev(node);
    if (shape && List_Empty(&shape->effects) && shape->effectsChannel) {
      if (shape->effectsChannel->node.succ && shape->effectsChannel->node.pred) Remove(&shape->effectsChannel->node);
      Channel_FreeTree(shape->effectsChannel);
      shape->effectsChannel = nullptr;
    }
    Notify_Post(0x12001);
  } else {
    Document* doc = object->document;
    if (doc && Document_CurrentObject(doc) == object) Document_SetCurrentObject(doc, nullptr);
    ObjectNode_Free(object);
    if (doc) doc->flags |= 0x200;
    Notify_Post(0x18009);
  }
}

// The channel hooks' effect switch: a hidden effect group disables its
// stack entry, a shown one enables it.
void EffectStack_SetEnabledByGroup(Channel* group, void* object, int visible) {
  auto* node = static_cast<ObjectNode*>(object);
  if (!group || !node || !node->shape || group->ownerKind != OWNER_EFFECT_GROUP) return;
  auto* a = static_cast<EffectAdapter*>(group->owner);
  for (Node* n = node->shape->effects.head; n && n->succ; n = n->succ) {
    auto* e = reinterpret_cast<EffectStackNode*>(n);
    auto* op = dynamic_cast<EffectOperator*>(e->effect);
    if (!op || op->adapter != a) continue;
    if (visible)
      e->flags |= EFFECT_NODE_ENABLED;
    else
      e->flags &= ~uint32_t(EFFECT_NODE_ENABLED);
  }
}

// Swapping under the lock answers the list and leaves it empty; the other two Take calls work
// alike.
std::vector<std::string> EffectOperator_TakeMissing() {
  std::lock_guard<std::mutex> hold(g_MissingLock);
  std::vector<std::string> out;
  out.swap(g_Missing);
  return out;
}

std::vector<UnusableEffect> EffectOperator_TakeUnusable() {
  std::lock_guard<std::mutex> hold(g_MissingLock);
  std::vector<UnusableEffect> out;
  out.swap(g_Unusable);
  return out;
}

// Without an entry nothing is noted. A null why records the render-call text.
void EffectOperator_NoteRunFailure(const EffectAdapter* adapter, const char* why) {
  if (!adapter || !adapter->entry) return;
  NoteOnce(&g_RunFailures, Described(adapter->entry, why ? why : "its render call answered a failure"));
}

std::vector<UnusableEffect> EffectOperator_TakeRunFailures() {
  std::lock_guard<std::mutex> hold(g_MissingLock);
  std::vector<UnusableEffect> out;
  out.swap(g_RunFailures);
  return out;
}
