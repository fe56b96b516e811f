/*
 * Builds and manages an effect adapter's parameters and its preview. Each added parameter gets an
 * EffectParameter record on the adapter's list. Value types also get a channel in the adapter's
 * parameter group tree, placed by the position tag. Tag lists are read into ParsedTags, and a
 * ChannelRange is taken from the shared templates or copied and tailored per parameter. Colour and
 * point parameters expand into a group channel with one component record per channel. Reset, panel
 * commands and teardown walk these structures, and the preview path first scales inputs to the
 * preview gadget (Prepare), then runs the effect on them (Render).
 */
#include "effect_adapter.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "ae_adapter.h"
#include "effect_driver.h"
#include "effect_operator.h"
#include "engine.h"
#include "fx_adapter.h"
#include "notify.h"
#include "object_node.h"
#include "operator.h"
#include "selection_mask.h"
#include "ui_hooks.h"
#include "undo.h"

namespace {

// Bit of g_Engine.keyframingDefaults read by Effect_DefaultAnimatable; it gives the starting
// animatable setting of every parameter.
constexpr uint32_t kDefaultAnimatableBit = 0x400;
// Channel flag set on group channels created with PTAG_GROUP_OPEN; it shares its value with the
// bit above but lives in a different field.
constexpr uint32_t kChannelGroupOpen = 0x400;
// Flags that mark the three channels of a colour parameter in red, green, blue order, matching
// kColourNames.
constexpr uint32_t kChannelRed = 0x4000, kChannelGreen = 0x8000, kChannelBlue = 0x10000;
// Stands for an unbounded limit; ownRange ignores a min or max tag equal to it, so such a tag
// leaves the template's bound in place.
constexpr double kNoBound = 1e30;

// Fills the ChannelRange fields in argument order; used only to build the constant templates
// below.
ChannelRange MakeRange(uint8_t flags, double mn, double mx, int32_t decimals, uint8_t unit, double tick, double offset,
                       double s1, double s2, double small, double large, const char* items) {
  ChannelRange r{};
  r.flags = flags;
  r.minimum = mn;
  r.maximum = mx;
  r.decimals = decimals;
  r.unit = unit;
  r.tick = tick;
  r.displayOffset = offset;
  r.displayScale1 = s1;
  r.displayScale2 = s2;
  r.smallStep = small;
  r.largeStep = large;
  r.items = items;
  return r;
}

// Angles are stored in radians: display scale 57.29… turns them into degrees, the small step is
// one degree and the large step is 45 degrees.
const ChannelRange kAngle = MakeRange(0, -kNoBound, kNoBound, 2, 0xB0, 45, 0, 57.29577951308232, 1,
                                      0.017453292519943295, 0.7853981633974483, nullptr);
// Percent values are stored on 0..1 with steps of 0.005 and 0.1.
const ChannelRange kPercent = MakeRange(1, 0, 1, 0, '%', 25, 0, 200, 0.5, 0.005, 0.1, nullptr);
const ChannelRange kSignedPercent = MakeRange(1, -1, 1, 0, '%', 25, 0, 200, 0.5, 0.005, 0.1, nullptr);
const ChannelRange kNumber = MakeRange(0, -kNoBound, kNoBound, 2, 0, 25, 0, 200, 0.005, 0.005, 0.1, nullptr);
// Check boxes range 0..1 with the popup labels "Off,On".
const ChannelRange kCheck = MakeRange(1, 0, 1, 0, 0, 50, 0, 1, 1, 1, 50, "Off,On");
const ChannelRange kRanged = MakeRange(0, -kNoBound, kNoBound, 2, 0, 50, 0, 1, 1, 1, 50, nullptr);
const ChannelRange kColour = MakeRange(1, 0, 1, 0, '%', 25, 0, 200, 0.5, 0.005, 0.1, nullptr);

// Tags after PTAG_GADGET_TAGS, copied.
TagItem* KeptTags(const TagItem* tags) {
  // Copies the tags after the first PTAG_GADGET_TAGS marker, not the marker itself, and returns
  // null when there is no marker. Example: {A, PTAG_GADGET_TAGS, B, C} gives a clone of {B, C,
  // TAG_DONE}; a marker at the end gives a list holding only TAG_DONE.
  std::vector<TagItem> kept;
  bool after = false;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    if (after) kept.push_back(*t);
    if (t->tag == PTAG_GADGET_TAGS) after = true;
  }
  if (!after) return nullptr;
  kept.push_back({TAG_DONE, 0});
  return CloneTagItems(kept.data());
}

// Float tags carry a pointer to a double; a zero pointer reads as 0.0.
double DoubleAt(uintptr_t p) { return p ? *reinterpret_cast<const double*>(p) : 0.0; }

// Defaults: bounds unbounded, decimals -1 meaning "keep the range's", group kind 1.
struct ParsedTags {
  bool havePosition = false;
  int32_t position = 0;
  const ChannelRange* range = nullptr;
  Channel* parent = nullptr;
  bool groupOpen = false, animatable = false, locked = false, linked = false;
  bool haveChannelId = false;
  uint32_t channelId = 0;
  bool slider = false;
  int32_t decimals = -1;
  bool haveMin = false, haveMax = false;
  double minimum = -kNoBound, maximum = kNoBound;
  double softMin = -kNoBound, softMax = kNoBound;
  const char* items = nullptr;
  double* value2 = nullptr;
  double* value3 = nullptr;
  void (*callback)(EffectRecord*, void*) = nullptr;
  int32_t width = 0, height = 0;
  bool newPage = false, flag10 = false;
  const int32_t* defaultPair = nullptr;
  bool haveGroupKind = false;
  int32_t groupKind = 1;
};

// Later tags override earlier ones. Animatable starts from the engine default, and the tag can
// only switch it on. Integer values are cut to int32_t before becoming doubles.
ParsedTags ReadTags(const TagItem* tags) {
  ParsedTags p;
  p.animatable = Effect_DefaultAnimatable();
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    uintptr_t v = t->value;
    switch (t->tag) {
      case PTAG_POSITION: p.havePosition = true; p.position = int32_t(v); break;
      case PTAG_RANGE: p.range = reinterpret_cast<const ChannelRange*>(v); break;
      case PTAG_PARENT: p.parent = reinterpret_cast<Channel*>(v); break;
      case PTAG_GROUP_OPEN: p.groupOpen = true; break;
      case PTAG_ANIMATABLE: p.animatable = true; break;
      case PTAG_LOCKED: p.locked = true; break;
      case PTAG_LINKED: p.linked = true; break;
      case PTAG_CHANNEL_ID: p.haveChannelId = true; p.channelId = uint32_t(v); break;
      case PTAG_SLIDER: p.slider = true; break;
      case PTAG_DECIMALS: p.decimals = int32_t(v); break;
      // A hard bound tag also sets the soft bound, so a soft tag only survives when it comes after
      // the hard one.
      case PTAG_MIN: p.haveMin = true; p.minimum = p.softMin = int32_t(v); break;
      case PTAG_MAX: p.haveMax = true; p.maximum = p.softMax = int32_t(v); break;
      case PTAG_MIN_F: p.haveMin = true; p.minimum = p.softMin = DoubleAt(v); break;
      case PTAG_MAX_F: p.haveMax = true; p.maximum = p.softMax = DoubleAt(v); break;
      case PTAG_SOFT_MIN: p.softMin = int32_t(v); break;
      case PTAG_SOFT_MAX: p.softMax = int32_t(v); break;
      case PTAG_SOFT_MIN_F: p.softMin = DoubleAt(v); break;
      case PTAG_SOFT_MAX_F: p.softMax = DoubleAt(v); break;
      case PTAG_POPUP_ITEMS: p.items = reinterpret_cast<const char*>(v); break;
      case PTAG_VALUE2: p.value2 = reinterpret_cast<double*>(v); break;
      case PTAG_VALUE3: p.value3 = reinterpret_cast<double*>(v); break;
      case PTAG_CALLBACK: p.callback = reinterpret_cast<void (*)(EffectRecord*, void*)>(v); break;
      case PTAG_GADGET_WIDTH: p.width = int32_t(v); break;
      case PTAG_GADGET_HEIGHT: p.height = int32_t(v); break;
      case PTAG_NEW_PAGE: p.newPage = true; break;
      case PTAG_FLAG_10: p.flag10 = true; break;
      case PTAG_DEFAULT: p.defaultPair = reinterpret_cast<const int32_t*>(v); break;
      case PTAG_GROUP_KIND: p.haveGroupKind = true; p.groupKind = int32_t(v); break;
      default: break;
    }
  }
  return p;
}

// The channel after which a new channel of the group goes: null for the head.
Channel* InsertionPoint(Channel* group, const ParsedTags& p) {
  // Counts children from 1. Example: children A,B,C with position 2 returns B, so the new channel
  // follows B; position 0 or below returns null (the head); no position, or one past the count
  // such as 5, returns C. An empty group returns null.
  Channel* last = nullptr;
  int n = 0;
  for (Channel* c = Channel_FirstChild(group); c; c = Channel_NextSibling(c)) {
    ++n;
    last = c;
    if (p.havePosition && n == p.position) return c;
  }
  if (p.havePosition && p.position <= 0) return nullptr;
  return last;
}

// Relinks the channel into the group's children after `after`, or at the head when it is null; a
// null channel, or one placed after itself, is left alone.
void MoveChannel(Channel* group, Channel* channel, Channel* after) {
  if (!channel || channel == after) return;
  Remove(&channel->node);
  Insert(&group->children, &channel->node, after ? &after->node : nullptr);
}

EffectParameter* NewParameter(EffectAdapter* a, uint32_t type, const char* name, const TagItem* tags) {
  // Zeroed allocation, so every field not set here starts as zero or null (id, channel, ownValue,
  // pluginData).
  auto* p = static_cast<EffectParameter*>(AllocMemoryZev(sizeof(EffectParameter), MEMF_CLEAR));
  if (!p) return nullptr;
  p->type = int32_t(type);
  p->adapter = a;
  p->name = String_Dup(name ? name : "");
  p->tags = tags ? CloneTagItems(tags) : nullptr;
  if (!p->name) {
    FreeMemoryZev(p);
    return nullptr;
  }
  return p;
}

// Replaces the flags outright with the given base flag, then adds the tag-driven ones.
void FinishParameter(EffectParameter* p, const ParsedTags& t, uint32_t flags) {
  p->flags = flags;
  if (t.slider) p->flags |= PARAM_SLIDER;
  if (t.newPage) p->flags |= PARAM_NEW_PAGE;
  if (t.flag10) p->flags |= PARAM_FLAG_10;
  p->softMin = t.softMin;
  p->softMax = t.softMax;
  p->customWidth = t.width;
  p->customHeight = t.height;
  p->callback = t.callback;
}

Channel* MakeValueChannel(EffectAdapter* a, Channel* parent, const char* name, double* value,
                          ChannelRange* range, const ParsedTags& t, int32_t frame) {
  // Owning the channel as OWNER_EFFECT_PARAMETER is what lets EffectParameter_Changed react to its
  // edits.
  Channel* c = Channel_New(nullptr, parent, name, value, range, t.animatable, frame);
  if (!c) return nullptr;
  Channel_SetOwner(c, a, OWNER_EFFECT_PARAMETER);
  Channel_AssignId(c);
  return c;
}

// Depth-first over the group tree. The shared flag begins undo once, before the first value
// channel changes. Each value channel loses its keys, returns to its initial value and gets one
// key at the given frame.
void ResetTree(EffectAdapter* a, Channel* group, int32_t frame, bool* undone) {
  for (Channel* c = Channel_FirstChild(group); c; c = Channel_NextSibling(c)) {
    if (c->value) {
      if (!*undone) {
        EffectParameter_Undo(a, c, 1);
        *undone = true;
      }
      Channel_FreeKeys(c);
      *c->value = c->initialValue;
      Channel_AddFirstKey(c, frame);
      EffectParameter_Changed(c);
    }
    ResetTree(a, c, frame, undone);
  }
}

}  // namespace

EffectAdapter::EffectAdapter() {
  NewList(&parameters);
  // Zeroing must come before NewList, or it would wipe the list headers just set up.
  std::memset(&group, 0, sizeof group);
  NewList(&group.children);
  NewList(&group.keys);
}

EffectAdapter::~EffectAdapter() = default;

// Numbers and popups share kNumber; ranged, layer, point and pick types share kRanged. Other types
// return null and get no range unless PTAG_RANGE supplies one.
const ChannelRange* EffectParameter_Template(uint32_t type) {
  switch (type) {
    case EPT_ANGLE: return &kAngle;
    case EPT_PERCENT: return &kPercent;
    case EPT_SIGNED_PERCENT: return &kSignedPercent;
    case EPT_NUMBER:
    case EPT_POPUP: return &kNumber;
    case EPT_CHECK: return &kCheck;
    case EPT_RANGED_NUMBER:
    case EPT_LAYER:
    case EPT_POINT:
    case EPT_PICK_NUMBER: return &kRanged;
    case EPT_COLOR: return &kColour;
    default: return nullptr;
  }
}

void EffectParameter_Free(EffectParameter* p) {
  if (!p) return;
  // Component records skip pluginData; only the other records free it.
  if (!(p->flags & PARAM_COMPONENT)) FreeMemoryZev(p->pluginData);
  FreeTagItems(p->tags);
  FreeTagItems(p->keptTags);
  FreeMemoryZev(p->name);
  FreeMemoryZev(p);
}

EffectParameter* AddEffectParameter(EffectAdapter* a, uint32_t type, void* value, const char* name,
                                    const TagItem* tags) {
  if (!a) return nullptr;
  Notify_Post(CHANGE_STRUCTURE);
  // Frame is the current document time truncated to a whole number, 0 without a document.
  const int32_t frame = int32_t(std::trunc(Document_CurrentTime()));
  ParsedTags t = ReadTags(tags);
  // Without PTAG_PARENT the parameter goes under the adapter's parameter group.
  Channel* parent = t.parent ? t.parent : a->paramGroup;
  Channel* after = InsertionPoint(parent, t);

  // The range.
  const ChannelRange* base = t.range;
  // An explicit PTAG_RANGE wins over the type's template.
  if (!base) base = EffectParameter_Template(type);
  if (type == EPT_LAYER) t.locked = true;
  ChannelRange* range = const_cast<ChannelRange*>(base);
  // Makes a private, RANGE_OWNED copy of base. Popups become 1..item count with their item string.
  // Tag bounds and decimals override the copy unless they are the unbounded markers or -1.
  auto ownRange = [&]() -> ChannelRange* {
    auto* r = static_cast<ChannelRange*>(AllocMemoryZev(sizeof(ChannelRange), MEMF_CLEAR));
    if (!r) return nullptr;
    if (base) *r = *base;
    r->flags |= RANGE_OWNED;
    if (type == EPT_POPUP) {
      r->flags |= RANGE_POPUP;
      r->minimum = 1.0;
      r->maximum = String_CountItems(t.items);
      r->items = t.items;
    }
    if (t.haveMin && t.minimum != -kNoBound) r->minimum = t.minimum;
    if (t.haveMax && t.maximum != kNoBound) r->maximum = t.maximum;
    if (t.decimals != -1) r->decimals = t.decimals;
    return r;
  };
  bool owned = false;
  // Without these tags or types the channel points at the shared constant template, which is why
  // ownership is tracked in `owned`.
  if (base && (t.haveMin || t.haveMax || type == EPT_POPUP || type == EPT_LAYER || type == EPT_POINT ||
               type == EPT_PICK_NUMBER)) {
    range = ownRange();
    if (!range) return nullptr;
    owned = true;
  }

  // Colour makes a group with Red, Green, Blue channels and point makes one with X, Y. Each
  // channel gets its own record. Only the first record is returned, flagged PARAM_FIRST, with an
  // id and kept tags; the rest are PARAM_COMPONENT.
  if (type == EPT_COLOR || type == EPT_POINT) {
    const bool colour = type == EPT_COLOR;
    EffectParameter* first = NewParameter(a, type, name, tags);
    if (!first) {
      if (owned) FreeMemoryZev(range);
      return nullptr;
    }
    Channel* g = ChannelGroup_New(nullptr, parent, first->name);
    if (!g) {
      EffectParameter_Free(first);
      if (owned) FreeMemoryZev(range);
      return nullptr;
    }
    Channel_SetOwner(g, a, OWNER_EFFECT_PARAMETER);
    Channel_AssignId(g);
    if (t.haveChannelId) g->id = t.channelId;
    MoveChannel(parent, g, after);
    static const char* const kColourNames[] = {"Red", "Green", "Blue"};
    static const char* const kPointNames[] = {"X", "Y"};
    // The first channel uses `value`; the others use the PTAG_VALUE2 and PTAG_VALUE3 pointers.
    double* values[] = {static_cast<double*>(value), t.value2, t.value3};
    const int count = colour ? 3 : 2;
    const uint32_t marks[] = {kChannelRed, kChannelGreen, kChannelBlue};
    EffectParameter* result = nullptr;
    for (int i = 0; i < count; ++i) {
      EffectParameter* p = i == 0 ? first : NewParameter(a, type, colour ? kColourNames[i] : kPointNames[i], tags);
      if (!p) return nullptr;
      ChannelRange* r = range;
      // Each later component gets its own copy of an owned range, so every channel holds a
      // separate one.
      if (i > 0 && owned) {
        r = static_cast<ChannelRange*>(AllocMemoryZev(sizeof(ChannelRange), 0));
        if (!r) {
          EffectParameter_Free(p);
          return nullptr;
        }
        *r = *range;
      }
      Channel* c = MakeValueChannel(a, g, colour ? kColourNames[i] : kPointNames[i], values[i], r, t, frame);
      if (!c) {
        if (i > 0 && owned) FreeMemoryZev(r);
        if (i == 0 && owned) FreeMemoryZev(range);
        EffectParameter_Free(p);
        return nullptr;
      }
      if (colour) c->flags |= marks[i];
      p->channel = c;
      FinishParameter(p, t, i == 0 ? PARAM_FIRST : PARAM_COMPONENT);
      if (i == 0) {
        p->id = ++a->parameterCounter;
        p->keptTags = KeptTags(tags);
        result = p;
      }
      AddTail(&a->parameters, &p->node);
    }
    return result;
  }

  EffectParameter* p = NewParameter(a, type, name, tags);
  if (!p) {
    if (owned) FreeMemoryZev(range);
    return nullptr;
  }
  // A value of 1 asks the record to hold the value itself in ownValue.
  if (value == reinterpret_cast<void*>(1)) value = &p->ownValue;
  // PTAG_DEFAULT points at eight bytes copied into the value as a double; file names are excluded
  // because their value is a string buffer.
  if (value && t.defaultPair && type != EPT_FILE_NAME) std::memcpy(value, t.defaultPair, sizeof(double));
  Channel* c = nullptr;
  bool counted = true;
  // File names keep the pointer as text. Groups of kind 1, or with no kind, get a channel group.
  // Previews take no id. Other types get a value channel when they have a value, except buttons
  // and custom controls.
  switch (type) {
    case EPT_FILE_NAME:
      p->fileName = static_cast<char*>(value);
      break;
    case EPT_GROUP:
      if (!t.haveGroupKind || t.groupKind == 1) {
        c = ChannelGroup_New(nullptr, parent, p->name);
        if (!c) {
          EffectParameter_Free(p);
          return nullptr;
        }
        Channel_SetOwner(c, a, OWNER_EFFECT_PARAMETER);
        Channel_AssignId(c);
        if (t.haveChannelId) c->id = t.channelId;
        if (t.groupOpen) c->flags |= kChannelGroupOpen;
        // A non-animatable group is locked.
        if (!t.animatable) c->flags |= CHANNEL_LOCKED;
      }
      break;
    case EPT_PREVIEW:
      counted = false;
      break;
    default:
      if (value && type != EPT_BUTTON && type != EPT_CUSTOM_CONTROL) {
        c = MakeValueChannel(a, parent, p->name, static_cast<double*>(value), range, t, frame);
        if (!c) {
          if (owned) FreeMemoryZev(range);
          EffectParameter_Free(p);
          return nullptr;
        }
        if (t.haveChannelId) c->id = t.channelId;
        if (t.linked) c->flags |= CHANNEL_LINKED;
        if (t.locked) c->flags |= CHANNEL_LOCKED;
        // Check boxes and popups are static and hold their values.
        if (type == EPT_CHECK || type == EPT_POPUP) c->flags |= CHANNEL_STATIC | CHANNEL_HOLD;
      } else if (owned) {
        FreeMemoryZev(range);
      }
      break;
  }
  // These types never attach the range to a channel, so an owned copy is released here.
  if (type == EPT_FILE_NAME || type == EPT_GROUP || type == EPT_PREVIEW) {
    if (owned) FreeMemoryZev(range);
  }
  // Ids come from the adapter counter in creation order; a preview keeps id 0 from the zeroed
  // record.
  if (counted) p->id = ++a->parameterCounter;
  p->channel = c;
  FinishParameter(p, t, PARAM_FIRST);
  p->keptTags = KeptTags(tags);
  AddTail(&a->parameters, &p->node);
  // Placement happens last, after the channel exists in the parent, using the slot found before
  // creation.
  if (c) MoveChannel(parent, c, after);
  return p;
}

EffectParameter* EffectAdapter_AddParameter(EffectAdapter* adapter, uint32_t type, void* value, const char* name, ...) {
  // Reads tag and value pairs until a zero tag, at most 256 pairs, then adds TAG_DONE.
  std::vector<TagItem> tags;
  va_list ap;
  va_start(ap, name);
  for (int i = 0; i < 256; ++i) {
    uintptr_t tag = va_arg(ap, uintptr_t);
    if (!tag) break;
    uintptr_t v = va_arg(ap, uintptr_t);
    tags.push_back({Tag(tag), v});
  }
  va_end(ap);
  tags.push_back({TAG_DONE, 0});
  return AddEffectParameter(adapter, type, value, name, tags.data());
}

EffectParameter* EffectAdapter_FindParameter(EffectAdapter* adapter, const void* value) {
  if (!adapter || !value) return nullptr;
  // Linear search that ends at the list node whose successor is null. Component records are
  // skipped, so the first colour channel's value finds the head record.
  for (Node* n = adapter->parameters.head; n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (p->flags & PARAM_COMPONENT) continue;
    if (p->channel && p->channel->value == value) return p;
  }
  return nullptr;
}

int CustomControl_Gadget(void* event) {
  auto* e = static_cast<CustomGadgetEvent*>(event);
  // Only adapters of the AE kind receive the event; the answer is 1 either way.
  if (e && e->parameter && e->parameter->adapter && e->parameter->adapter->kind == EFFECT_KIND_AE)
    AeAdapter_CustomControl(e);
  return 1;
}

int CustomControl_GadgetClass(void* item, int32_t message, void* argument) {
  auto* it = static_cast<ZevItem*>(item);
  if (!it) return 0;
  auto* p = static_cast<EffectParameter*>(it->user);
  // Create, size, free and destroy need no work, and an item without a parameter is accepted
  // without doing anything.
  if (message == 100 || message == 101 || message == 102 || message == 103 || !p) return 1;
  CustomGadgetEvent e{};
  e.parameter = p;
  e.message = message;
  e.box = {0, 0, it->width, it->height};
  // Only release, press and drag carry pointer coordinates; other messages leave the mouse fields
  // zero.
  if ((message == 107 || message == 108 || message == 109) && argument) {
    const auto* pointer = static_cast<const ZevPanelEvent*>(argument);
    e.mouseX = pointer->x;
    e.mouseY = pointer->y;
  }
  if (it->panel) GetPalettePositionZev(it->panel, &e.panelX, &e.panelY);
  return CustomControl_Gadget(&e);
}

// Frame is the truncated current time, so every reset channel gets its one key there.
void EffectAdapter_ResetParameters(EffectAdapter* a) {
  if (!a) return;
  const int32_t frame = int32_t(std::trunc(Document_CurrentTime()));
  bool undone = false;
  ResetTree(a, a->paramGroup, frame, &undone);
  EffectAdapter_PostChanged(a);
}

void EffectPanel_Command(EffectAdapter* a, uint32_t command) {
  if (!a) return;
  switch (command) {
    case 1: a->About(); break;
    case 2:
      // Command 2 shows an alert and then resets all parameters; command 5 asks before enabling
      // but disables at once.
      StopAlertZev(const_cast<char*>("Reset the effect's parameters?"));
      EffectAdapter_ResetParameters(a);
      break;
    case 3: a->Dialog(); break;
    case 4: Effect_Remove(a); break;
    case 5:
      if (a->flags & ADAPTER_DISABLED) {
        StopAlertZev(const_cast<char*>("Enable the effect?"));
        Effect_SetEnabled(a, 1);
      } else {
        Effect_SetEnabled(a, 0);
      }
      break;
    default: break;
  }
}

void EffectAdapter_Free(EffectAdapter* a) {
  if (!a) return;
  // Unload first, then parameter records, then channels; the embedded group's own keys are freed
  // only when it is the one in use.
  a->Unload();
  while (Node* n = RemHead(&a->parameters)) EffectParameter_Free(reinterpret_cast<EffectParameter*>(n));
  ChannelList_FreeAll(&a->paramGroup->children);
  if (a->paramGroup == &a->group) Channel_FreeKeys(&a->group);
  FreeMemoryZev(a->groupName);
  a->groupName = nullptr;
  // Plugin entries that are not built in are handed to PluginIdleZev.
  if (a->entry && !a->entry->builtIn) PluginIdleZev(&a->entry->load, 1);
  delete a;
}

// Preview.
void EffectPreview_Geometry(int32_t sw, int32_t sh, int32_t aw, int32_t ah, double* scale, int32_t* w, int32_t* h) {
  // d is the larger of the two ratios, so the image fits both sides. Example: 800x600 into 200x200
  // gives d = max(4, 3) = 4, scale 0.25, and a 200x150 preview. A missing area or a d that is not
  // positive becomes 1, and sizes are clamped to 1..1000000.
  double d = aw > 0 && ah > 0 ? std::fmax(double(sw) / aw, double(sh) / ah) : 1.0;
  if (!(d > 0.0)) d = 1.0;
  *scale = 1.0 / d;
  double fw = std::trunc(sw / d), fh = std::trunc(sh / d);
  *w = fw < 1.0 ? 1 : fw > 1e6 ? 1000000 : int32_t(fw);
  *h = fh < 1.0 ? 1 : fh > 1e6 ? 1000000 : int32_t(fh);
}

void EffectPreview_Prepare(EffectAdapter* a, ZevBitmap* source, ZevBitmap* mask, ZevGBuffer** gbuffers,
                           const ZevRect* maskRect) {
  // Needs a preview gadget, a source and an interior of positive size; otherwise nothing changes.
  if (!a || !a->previewGadget || !source) return;
  int32_t aw = 0, ah = 0;
  PreviewGadget_Interior(a, &aw, &ah);
  if (aw <= 0 || ah <= 0) return;
  int32_t w, h;
  EffectPreview_Geometry(source->width, source->height, aw, ah, &a->previewScale, &w, &h);
  a->previewRect = {0, 0, w, h};
  // The scaled source bitmap is reused while its size matches, but the mask and gbuffers are
  // rebuilt on every call.
  if (a->previewSource && (a->previewSource->width != w || a->previewSource->height != h)) {
    FreeBitmapZev(a->previewSource);
    a->previewSource = nullptr;
  }
  if (!a->previewSource) a->previewSource = AllocBitmapZev(w, h, source->depth);
  if (!a->previewSource) return;
  ScaleBitmapZev(source, a->previewSource);
  FreeBitmapZev(a->previewMask);
  a->previewMask = nullptr;
  if (mask) {
    a->previewMask = AllocBitmapZev(w, h, 8);
    if (a->previewMask) {
      if (maskRect) {
        double s = a->previewScale;
        // The mask rectangle is scaled and truncated; for example x 100 at scale 0.25 becomes 25.
        // Without one, the rectangle stays the whole preview.
        a->previewRect = {int32_t(maskRect->x * s), int32_t(maskRect->y * s), int32_t(maskRect->width * s),
                          int32_t(maskRect->height * s)};
      }
      ScaleBitmapZev(mask, a->previewMask);
    }
  }
  for (auto& g : a->previewGBuffers) {
    FreeGBufferZev(g);
    g = nullptr;
  }
  // Up to eight gbuffers are scaled, each in its own format; null slots stay null.
  if (gbuffers)
    for (int i = 0; i < 8; ++i)
      if (gbuffers[i]) {
        a->previewGBuffers[i] = AllocGBufferZev(w, h, gbuffers[i]->format);
        if (a->previewGBuffers[i]) ScaleGBufferZev(gbuffers[i], a->previewGBuffers[i]);
      }
}

void EffectPreview_Render(EffectAdapter* a, int render) {
  // Does nothing while the adapter is rendering or before Prepare has made a source; render 0
  // shows the unprocessed source.
  if (!a || !a->previewSource || (a->flags & ADAPTER_RENDERING)) return;
  if (!render) {
    PreviewGadget_Show(a, a->previewSource);
    return;
  }
  ZevBitmap* result = AllocBitmapZev(a->previewSource->width, a->previewSource->height, 32);
  if (!result) return;
  const ZevRect& r = a->previewRect;
  // When the effect works in place or covers only part of the preview, the source is copied first
  // so untouched pixels show it.
  if ((a->flags & ADAPTER_IN_PLACE) || r.x != 0 || r.y != 0 || r.width != result->width || r.height != result->height)
    CopyBitmapZev(a->previewSource, nullptr, result, 0, 0);
  ZevBitmap* maskCopy = nullptr;
  // With a selection, the mask is saved here and copied back after the effect, so the prepared
  // mask is kept for the next render.
  if ((a->flags & ADAPTER_SELECTION) && a->previewMask) {
    maskCopy = AllocBitmapZev(a->previewMask->width, a->previewMask->height, 8);
    if (maskCopy) CopyBitmapZev(a->previewMask, nullptr, maskCopy, 0, 0);
  }
  // previewing, together with the FxAdapter begin and end calls around Effect_Apply, marks this
  // run as a preview; the saved array carries state between the two calls.
  a->previewing = 1;
  int32_t saved[6] = {};
  FxAdapter_PreviewBegin(a, saved);
  ZevBitmap* src = a->previewSource;
  ZevBitmap* dst = result;
  // The tag list hands the scaled mask and the gbuffer array to the effect.
  TagItem tags[] = {{0x20005, 0},
                    {0x20004, 0},
                    {0x20006, reinterpret_cast<uintptr_t>(a->previewMask)},
                    {0x20007, reinterpret_cast<uintptr_t>(a->previewGBuffers)},
                    {TAG_DONE, 0}};
  Effect_Apply(a, &src, &dst, tags);
  a->previewing = 0;
  FxAdapter_PreviewEnd(a, saved);
  PreviewGadget_Show(a, result);
  if (maskCopy && a->previewMask) CopyBitmapZev(maskCopy, nullptr, a->previewMask, 0, 0);
  FreeBitmapZev(result);
  FreeBitmapZev(maskCopy);
}

// Shared small operations.
int Effect_DefaultAnimatable() { return (g_Engine.keyframingDefaults & kDefaultAnimatableBit) != 0; }

// The channel is not used; undo starts only when asked and the adapter has an object.
void EffectParameter_Undo(EffectAdapter* a, Channel*, int on) {
  if (on && a && a->object) Undo_Begin("Effect Parameter Change", a->object, 0);
}

void EffectParameter_Changed(Channel* channel) {
  if (!channel) return;
  auto* a = static_cast<EffectAdapter*>(channel->owner);
  // Only channels owned by an effect parameter or group count. For those, the whole parameter
  // group is keyed through the operator, the object is marked dirty and outlines are notified.
  if (!a || (channel->ownerKind != OWNER_EFFECT_PARAMETER && channel->ownerKind != OWNER_EFFECT_GROUP)) return;
  if (a->effectOperator) Operator_KeyChannels(a->effectOperator, a->paramGroup);
  if (a->object) ObjectNode_SetDirty(a->object);
  Notify_Post(CHANGE_OUTLINES);
}

void EffectAdapter_PostChanged(EffectAdapter* a) {
  // A disabled effect posts no edit notice.
  if (a && !(a->flags & ADAPTER_DISABLED)) Notify_Post(CHANGE_OBJECT_EDITED);
}

int32_t Document_RenderQuality() {
  Document* d = g_Engine.current;
  // Without a document, full quality is reported.
  return d ? d->settings.quality : QUALITY_FULL;
}

void Document_EffectArea(RenderSettings*, EffectAdapter*, ZevRect* rect) {
  Document* d = g_Engine.current;
  // Takes the document bounds, or an empty rectangle without a document; a non-empty mask bound
  // replaces them.
  if (!rect) return;
  *rect = d ? d->bounds : ZevRect{0, 0, 0, 0};
  ZevRectT<long> b{};
  if (d && Mask_Bounds(&b) && !b.Empty())
    *rect = {int32_t(b.x), int32_t(b.y), int32_t(b.width), int32_t(b.height)};
}

double Document_CurrentTime() { return g_Engine.current ? g_Engine.current->time : 0.0; }

void Effect_PostKeyed() { Notify_Post(CHANGE_STRUCTURE); }

void PreviewGadget_Show(EffectAdapter* a, ZevBitmap* bitmap) {
  // Draws the bitmap through the gadget's handler with draw message 105.
  if (a && a->previewGadget && a->previewGadget->handler) a->previewGadget->handler(a->previewGadget, 105, bitmap);
}

void PreviewGadget_Interior(EffectAdapter* a, int32_t* w, int32_t* h) {
  *w = *h = 0;
  if (!a || !a->previewGadget) return;
  // Reads the gadget's first two int32 values as its size and takes 4 off each, floored at 0; for
  // example 104x84 gives 100x80.
  const int32_t* size = reinterpret_cast<const int32_t*>(a->previewGadget);
  *w = size[0] - 4 > 0 ? size[0] - 4 : 0;
  *h = size[1] - 4 > 0 ? size[1] - 4 : 0;
}
