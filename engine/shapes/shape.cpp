/*
 * Implements what every shape kind shares. This covers allocating a shape together with its
 * sixteen first keys; the transform, pivot, colour, opacity and draw-mode channels; the toWorld
 * and toLocal matrices; the render and shadow frames that install a shape's paint settings into
 * the global paint state and restore them; copying; and the common file record. A shape is made by
 * operator new, which also allocates its keys, then by its kind's constructor, and then by
 * Shape_InitChannels once the object has a channel root. Setters change fields and then call
 * Shape_UpdateMatrices, whose results every mapping reads. Drawing is bracketed by
 * Shape_InstallAttributes and Shape_EndRender, or by Shape_BeginShadow and Shape_EndShadow or
 * Shape_AbortShadow.
 */
#include "shape.h"

#include <cmath>
#include <initializer_list>

#include "brush_stroke_shape.h"
#include "brush_tip.h"
#include "channel.h"
#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "effect_operator.h"
#include "engine.h"
#include "eraser_shape.h"
#include "flood_fill_shape.h"
#include "frame_fill_shape.h"
#include "glyph_shape.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "group_shape.h"
#include "image_shape.h"
#include "notify.h"
#include "object_node.h"
#include "object_shadow_paint.h"
#include "object_shadow_record.h"
#include "operator.h"
#include "paint_state.h"
#include "path_shape.h"
#include "project_elements.h"
#include "project_file.h"
#include "selection_mask.h"
#include "zev_memory.h"
#include "zev_strings.h"

namespace {

// Constructors indexed by shape kind: 0 path, 1 brush stroke, 2 flood fill, 3 image, 4 group, 5
// glyph, 6 frame fill, 7 eraser. Shape_SetConstructor may replace entries.
ShapeConstructor g_shapeConstructors[SHAPE_KIND_COUNT] = {
    PathShape_Construct,  BrushStrokeShape_Construct, FloodFillShape_Construct, ImageShape_Construct,
    GroupShape_Construct, GlyphShape_Construct,       FrameFillShape_Construct, EraserShape_Construct,
};

ChannelRange MakeRange(double lo, double hi, int32_t decimals, double smallStep, double largeStep) {
  ChannelRange r = {};
  r.minimum = lo;
  r.maximum = hi;
  r.decimals = decimals;
  // Both display scales start at 1, so values show as stored.
  r.displayScale1 = r.displayScale2 = 1.0;
  r.smallStep = smallStep;
  r.largeStep = largeStep;
  return r;
}

ChannelRange AngleRange() {
  ChannelRange r = MakeRange(-1e30, 1e30, 1, 1.0, 45.0);
  r.displayScale1 = 180.0 / M_PI;  // radians shown in degrees
  return r;
}

// Truncation toward zero of a time or value that may come from a file.
int32_t Trunc32(double v) {
  // NaN and infinities give 0. Values beyond the int32 range saturate, so 3e9 gives INT32_MAX,
  // while -3.7 gives -3.
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A non-finite number from a file becomes the fallback.
double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

Document* CurrentDocument() { return g_Engine.current; }

// One bit of the keyframing defaults decides whether a new channel is animated.
bool Animatable(uint32_t bit) { return (g_Engine.keyframingDefaults & bit) != 0; }

void Hide(Channel* c, bool hidden) {
  if (!c) return;
  if (hidden)
    c->flags |= CHANNEL_HIDDEN;
  else
    c->flags &= ~uint32_t(CHANNEL_HIDDEN);
}

bool IsSelectionObject(const Shape* s) { return s->owner && (s->owner->flags & OBJ_SELECTION); }

int64_t FilePosition(ZevFileInfo* file) { return File_Position(file); }

// Affine maps as m00 m01 m02 m10 m11 m12: out = a after b.
void Compose(const double a[6], const double b[6], double out[6]) {
  // Built in a temporary so that out may alias a or b, as it does in Shape_UpdateMatrices.
  double r[6];
  r[0] = a[0] * b[0] + a[1] * b[3];
  r[1] = a[0] * b[1] + a[1] * b[4];
  r[2] = a[0] * b[2] + a[1] * b[5] + a[2];
  r[3] = a[3] * b[0] + a[4] * b[3];
  r[4] = a[3] * b[1] + a[4] * b[4];
  r[5] = a[3] * b[2] + a[4] * b[5] + a[5];
  for (int i = 0; i < 6; ++i) out[i] = r[i];
}

void Apply(const double m[6], double* x, double* y) {
  // A null coordinate counts as 0 in the product and is not written.
  double px = x ? *x : 0.0, py = y ? *y : 0.0;
  if (x) *x = m[0] * px + m[1] * py + m[2];
  if (y) *y = m[3] * px + m[4] * py + m[5];
}

// The names of the shape channels (catalog texts 9000 to 9018), looked up
// once for every catalog rather than once for every channel of every object.
constexpr uint32_t kFirstName = 9000, kNameCount = 19;
const char* const* ShapeChannelNames() {
  static const char* names[kNameCount];
  static uint32_t generation = 0;
  const uint32_t now = StringCatalogGenerationZev();
  // Names are fetched again whenever the string catalog's generation changes, so a new catalog is
  // picked up by the next object.
  if (generation != now) {
    for (uint32_t i = 0; i < kNameCount; ++i) names[i] = GetStringZev(kFirstName + i);
    generation = now;
  }
  return names;
}

// keys: the first keys of the value channels, made together (null entries
// when they could not be; the channel then makes its own). A channel whose
// key is at hand is made inline: sixteen of them for every object. The
// records are made once per shape, in the zero bytes the heap gave it.
inline __attribute__((always_inline)) Channel* MakeValue(Shape* s, ShapeValueChannel which, Channel* parent,
                                                         const char* name, uint32_t id, double* value,
                                                         ChannelRange* range, uint32_t keyBit, uint16_t ownerKind,
                                                         uint32_t extraFlags, int32_t frame,
                                                         void* const keys[SHAPECH_COUNT]) {
  Channel* c = &s->values[which];
  // With a ready key, the zeroed channel record is filled in place and takes that key as its
  // first; a channel that is not animatable gets CHANNEL_STATIC. Without one, Channel_New builds
  // the channel and its own key.
  if (auto* key = static_cast<Key*>(keys[which])) {
    Channel_InitZeroedRecord(c, parent, name, (Animatable(keyBit) ? 0u : uint32_t(CHANNEL_STATIC)) | extraFlags);
    Channel_InitValue(c, value, range);
    Channel_InitFirstKey(c, frame, key);
  } else {
    Channel_New(c, parent, name, value, range, Animatable(keyBit) ? 1 : 0, frame);
    c->flags |= extraFlags;
  }
  // Id, owner and owner kind are set after either path, replacing whatever creation set.
  c->id = id;
  c->owner = s->owner;
  c->ownerKind = ownerKind;
  return c;
}

Channel* MakeGroup(Shape* s, Channel* memory, Channel* root, const char* name, uint32_t id, bool owned) {
  Channel_InitZeroedRecord(memory, root, name, CHANNEL_GROUP | CHANNEL_GROUP_200);
  memory->id = id;
  // Only groups made with owned set get an owner; the transform group is made without one.
  if (owned) Channel_SetOwner(memory, s->owner, OWNER_OBJECT_PARAMETER);
  return memory;
}

// The "Effects" group, made when the stack first holds an effect.
int EnsureEffectsChannel(Shape* s) {
  if (s->effectsChannel) return 1;
  // A shape without an owner or channel root reports success without making the group.
  if (!s->owner || !s->owner->root) return 1;
  Channel* c = ChannelGroup_NewById(nullptr, nullptr, 9055);
  if (!c) return 0;
  c->id = CHID_EFFECTS;
  Channel_SetOwner(c, s->owner, OWNER_OBJECT_PARAMETER);
  // Placed after the last existing parameter group under the root.
  Shape_InsertChannelGroup(s->owner->root, c);
  s->effectsChannel = c;
  return 1;
}

void FreeEffectsChannel(Shape* s) {
  if (!s->effectsChannel) return;
  if (s->effectsChannel->parent) Remove(&s->effectsChannel->node);
  Channel_FreeTree(s->effectsChannel);
  s->effectsChannel = nullptr;
}

// The frame range of the object and its groups widened to the time.
void WidenRanges(Shape* s) {
  // Widens each ancestor's activity range to include the current frame; a range of 10..50 at time
  // 60 becomes 10..60. Structure listeners are told only when some range changed.
  int32_t frame = Trunc32(s->time);
  bool changed = false;
  for (ObjectNode* n = s->owner; n; n = n->parent) {
    if (n->activity.firstFrame > frame) {
      n->activity.firstFrame = frame;
      changed = true;
    }
    if (n->activity.lastFrame < frame) {
      n->activity.lastFrame = frame;
      changed = true;
    }
  }
  if (changed) {
    Notify_Post(CHANGE_STRUCTURE);
    Notify_Dispatch();
  }
}

void KeyNow(Channel* c, double time) {
  if (c && c->range) Channel_SetKeyTags(c, Trunc32(time), 0);
}

// Keys both channels of a pair when the first has a key at the current frame.
void KeyPairIfKeyed(Shape* s, ShapeValueChannel first) {
  // Acts only when channels exist and the first channel already has a key at the current frame.
  // That key is re-tagged, and so is the key of its partner, the next value channel; rotation has
  // no partner.
  if (!s->channelsMade) return;
  int32_t frame = Trunc32(s->time);
  if (!Channel_FindKey(&s->values[first], frame)) return;
  Channel_SetKeyTags(&s->values[first], frame, 0);
  if (first != SHAPECH_ROTATION) Channel_SetKeyTags(&s->values[first + 1], frame, 0);
}

}  // namespace

// Ranges shared by every shape's channels. The draw-mode range gets its item texts and popup flag
// in Shape_InitChannels.
ChannelRange g_ShapeRangePosition = MakeRange(-1e30, 1e30, 2, 1.0, 10.0);
ChannelRange g_ShapeRangeScale = MakeRange(-1e30, 1e30, 3, 0.01, 0.1);
ChannelRange g_ShapeRangeAngle = AngleRange();
ChannelRange g_ShapeRangeUnit = MakeRange(0.0, 1.0, 3, 0.01, 0.1);
ChannelRange g_ShapeRangeDrawMode = MakeRange(1.0, 38.0, 0, 1.0, 1.0);

double Shape_ClipAspect() {
  Document* doc = CurrentDocument();
  // Falls back to 1 without a document or clip, or for a non-positive or non-finite aspect,
  // because this value divides the matrices.
  if (doc && doc->clip && doc->clip->pixelAspect > 0 && std::isfinite(doc->clip->pixelAspect))
    return doc->clip->pixelAspect;
  return 1.0;
}

namespace {

// Per thread: the root of the last evaluated tree and the largest channel id met in it.
struct LastEvaluated {
  const Channel* root;
  uint32_t largestId;
};
thread_local LastEvaluated t_lastEvaluated{};

}  // namespace

void ChannelTree_Evaluate(Channel* channel, double t) {
  if (!channel) return;
  uint32_t largest = 0;
  // Evaluates each channel ChannelTree_ForEach visits at t and records the largest id seen, for
  // ChannelTree_TakeLastEvaluated.
  ChannelTree_ForEach(channel, [t, &largest](Channel* c) {
    Channel_Evaluate(c, t);
    largest = c->id > largest ? c->id : largest;
  });
  t_lastEvaluated = {channel, largest};
}

void ChannelTree_TakeLastEvaluated(const Channel** root, uint32_t* largestId) {
  // Reads the record and then clears it, so a second call sees a null root and 0.
  if (root) *root = t_lastEvaluated.root;
  if (largestId) *largestId = t_lastEvaluated.largestId;
  t_lastEvaluated = {};
}

int Shape_SetShadowVisible(void* object, int visible) {
  auto* node = static_cast<ObjectNode*>(object);
  // Returns 0 without changing any flag when the object has no shape or no shadow record.
  if (!node || !node->shape || !node->shape->objectShadow) return 0;
  if (visible)
    node->flags |= OBJ_DROP_SHADOW;
  else
    node->flags &= ~uint32_t(OBJ_DROP_SHADOW);
  return 1;
}

void Shape_InsertChannelGroup(Channel* root, Channel* group) {
  if (!root || !group) return;
  Node* after = nullptr;
  // The group goes after the last child flagged CHANNEL_GROUP_200, skipping itself, so groups
  // added this way follow the existing ones; with no such child, Insert gets no predecessor.
  for (Channel* c = Channel_FirstChild(root); c; c = Channel_NextSibling(c))
    if (c != group && (c->flags & CHANNEL_GROUP_200)) after = &c->node;
  group->parent = root;
  Insert(&root->children, &group->node, after);
}

// Construction.

namespace {

// The shape operator new has just returned and the keys made with it, until
// that shape's constructor takes them.
struct MadeWithShape {
  // Requested size of the shape block, used to check that a constructor's object lies inside it.
  size_t size;
  void* blocks[1 + SHAPECH_COUNT];  // the shape, then its keys
  // Set while keys wait for a constructor to take them.
  bool pending;
};
thread_local MadeWithShape t_madeWithShape{};

}  // namespace

void* Shape::operator new(size_t size) noexcept {
  MadeWithShape& made = t_madeWithShape;
  // Keys a shape made before did not take (a constructor that never ran).
  if (made.pending) FreeMemoryBlocksZev(made.blocks + 1, SHAPECH_COUNT);
  made.pending = false;
  // One pooled, zeroed allocation holds the shape and its keys. On failure this returns null, and
  // because the operator is noexcept the new-expression then yields null without running a
  // constructor.
  size_t sizes[1 + SHAPECH_COUNT];
  sizes[0] = size;
  for (int i = 0; i < SHAPECH_COUNT; ++i) sizes[1 + i] = sizeof(Key);
  if (!AllocPoolGroupZev(Project_ReadPool(), sizes, MEMF_CLEAR, 1 + SHAPECH_COUNT, made.blocks)) return nullptr;
  made.size = size;
  made.pending = true;
  return made.blocks[0];
}

// Releases only the shape block; its keys have been handed to channels or freed by ~Shape.
void Shape::operator delete(void* block) noexcept { FreeMemoryZev(block); }

Shape::Shape(int32_t shapeKind, ObjectNode* node, uint32_t shapeFlags) : kind(shapeKind), owner(node) {
  const char* self = reinterpret_cast<const char*>(this);
  MadeWithShape& made = t_madeWithShape;
  const char* block = static_cast<const char*>(made.blocks[0]);
  // Keys are taken only when this object lies inside the block operator new has just returned; a
  // shape built anywhere else does not take them.
  if (made.pending && self >= block && self < block + made.size) {
    std::memcpy(firstKeys, made.blocks + 1, sizeof firstKeys);
    made.pending = false;
  }
  NewList(&effects);
  // Shape_Construct runs before the kind's flags are ORed in, so those flags survive its defaults;
  // the node is pointed back at the shape last.
  Shape_Construct(this);
  flags |= shapeFlags;
  if (node) node->shape = this;
}

void Shape_Construct(Shape* s) {
  if (!s) return;
  NewList(&s->effects);
  // Defaults come from the global paint state; time and pixel aspect come from the current
  // document when there is one.
  s->scaleX = s->scaleY = s->pixelAspect = 1.0;
  if (Document* doc = CurrentDocument()) {
    s->pixelAspect = Shape_ClipAspect();
    s->time = Finite(doc->time, 0.0);
  }
  s->needsUpdate = 1;
  s->drawMode = g_Paint.drawMode;
  if (g_Paint.preserveAlpha)
    s->flags |= SHAPEF_PRESERVE_ALPHA;
  else
    s->flags &= ~uint32_t(SHAPEF_PRESERVE_ALPHA);
  s->strength = g_Paint.strength;
  s->editChannel = g_Paint.editChannel;
  for (int i = 0; i < 4; ++i) {
    s->foreColor[i] = g_Paint.foreColor[i];
    s->backColor[i] = g_Paint.backColor[i];
  }
  s->opacity = g_Paint.opacity;
  s->colorSource = g_Paint.colorSource;
  Shape_UpdateMatrices(s);
  // While a project is being read, the gradient and clone source are left to the file's records
  // instead of being made from the colour source.
  if (g_Engine.preferences & PREF_READING_PROJECT) return;
  if (s->colorSource == COLOR_GRADIENT)
    s->gradient = Gradient_New(s);
  else if (s->colorSource >= COLOR_RUB_THROUGH && s->colorSource <= COLOR_CLONE_ALIGNED)
    s->cloneSource = CloneSource_New();
}

void Shape_InitChannels(Shape* s, ObjectNode* node) {
  // Runs once per shape: a null shape, a missing node or root, or channels already made leave it
  // doing nothing.
  if (!s || !node || !node->root || s->channelsMade) return;
  s->owner = node;
  Channel* root = node->root;
  int32_t frame = Trunc32(s->time);
  // Every object has these sixteen keys: made with the shape, or else in
  // one allocation instead of sixteen. The channels made here own them.
  void* keys[SHAPECH_COUNT];
  // A null first entry means no keys came with the shape. The fallback allocation may fail and
  // leave null entries, and MakeValue then lets each channel make its own key.
  if (s->firstKeys[0]) {
    std::memcpy(keys, s->firstKeys, sizeof keys);
  } else {
    std::memset(keys, 0, sizeof keys);
    AllocMemoryBlocksZev(sizeof(Key), MEMF_CLEAR, SHAPECH_COUNT, keys);
  }
  const char* const* names = ShapeChannelNames();
  auto name = [names](uint32_t catalogId) { return names[catalogId - kFirstName]; };
  // Groups and values are created in this order: transform, pivot, fore colour, back colour,
  // opacity, draw mode, strength.
  Channel* t = MakeGroup(s, &s->transformGroup, root, name(9000), CHID_TRANSFORM, false);
  MakeValue(s, SHAPECH_X_POSITION, t, name(9005), CHID_X_POSITION, &s->positionX, &g_ShapeRangePosition,
            KEYDEF_TRANSLATION, OWNER_OBJECT_PARAMETER, 0x20000, frame, keys);
  MakeValue(s, SHAPECH_Y_POSITION, t, name(9006), CHID_Y_POSITION, &s->positionY, &g_ShapeRangePosition,
            KEYDEF_TRANSLATION, OWNER_OBJECT_PARAMETER, 0x20000, frame, keys);
  MakeValue(s, SHAPECH_X_SCALE, t, name(9007), CHID_X_SCALE, &s->scaleX, &g_ShapeRangeScale, KEYDEF_SCALE,
            OWNER_OBJECT_PARAMETER, 0, frame, keys);
  MakeValue(s, SHAPECH_Y_SCALE, t, name(9008), CHID_Y_SCALE, &s->scaleY, &g_ShapeRangeScale, KEYDEF_SCALE,
            OWNER_OBJECT_PARAMETER, 0, frame, keys);
  MakeValue(s, SHAPECH_ROTATION, t, name(9009), CHID_ROTATION, &s->rotation, &g_ShapeRangeAngle, KEYDEF_ROTATION,
            OWNER_OBJECT_PARAMETER, 0, frame, keys);
  Channel* p = MakeGroup(s, &s->pivotGroup, root, name(9001), CHID_PIVOT, true);
  MakeValue(s, SHAPECH_PIVOT_X, p, name(9010), CHID_PIVOT_X, &s->pivotX, &g_ShapeRangePosition, KEYDEF_PIVOT,
            OWNER_OBJECT_PARAMETER, 0x20000, frame, keys);
  MakeValue(s, SHAPECH_PIVOT_Y, p, name(9011), CHID_PIVOT_Y, &s->pivotY, &g_ShapeRangePosition, KEYDEF_PIVOT,
            OWNER_OBJECT_PARAMETER, 0x20000, frame, keys);
  // Extra flags for the red, green and blue channels of both colours.
  static const uint32_t colorFlags[3] = {0x24000, 0x28000, 0x30000};
  Channel* fore = MakeGroup(s, &s->foreColorGroup, root, name(9003), CHID_FORE_COLOR, true);
  for (int i = 0; i < 3; ++i)
    MakeValue(s, ShapeValueChannel(SHAPECH_FORE_RED + i), fore, name(9015 + uint32_t(i)), CHID_FORE_RED + uint32_t(i),
              &s->foreColor[i], &g_ShapeRangeUnit, KEYDEF_COLOR, OWNER_FORE_COLOR, colorFlags[i], frame, keys);
  Channel* back = MakeGroup(s, &s->backColorGroup, root, name(9004), CHID_BACK_COLOR, true);
  for (int i = 0; i < 3; ++i)
    MakeValue(s, ShapeValueChannel(SHAPECH_BACK_RED + i), back, name(9015 + uint32_t(i)), CHID_BACK_RED + uint32_t(i),
              &s->backColor[i], &g_ShapeRangeUnit, KEYDEF_COLOR, OWNER_BACK_COLOR, colorFlags[i], frame, keys);
  // Set here, before Shape_SetColorSource reads it to decide which groups to hide.
  s->channelsMade = 1;

  const bool selection = (node->flags & OBJ_SELECTION) != 0;
  // A selection object paints no colour of its own, so it drops any gradient or clone source.
  if (selection) {
    Gradient_Free(s->gradient);
    s->gradient = nullptr;
    CloneSource_Free(s->cloneSource);
    s->cloneSource = nullptr;
  }
  if (s->gradient) {
    s->gradient->owner = s;
    Gradient_InitChannels(s->gradient, s->time);
    // A new gradient takes the current gradient's settings.
    if (Gradient* current = Gradient_Current()) Gradient_Copy(current, s->gradient, nullptr, 1);
  }
  if (s->cloneSource) {
    CloneSource_CopySettings(CloneSource_Current(), s->cloneSource);
    CloneSource_InitChannels(s->cloneSource, s, s->colorSource, s->time);
    CloneSource_Fetch(s->cloneSource);
  }
  MakeValue(s, SHAPECH_OPACITY, root, name(9018), CHID_OPACITY, &s->opacity, &g_ShapeRangeUnit, KEYDEF_OPACITY,
            OWNER_OPACITY, 0, frame, keys);
  // The shared draw-mode range gets its popup item texts, catalog text 7038, each time an object's
  // channels are made.
  g_ShapeRangeDrawMode.items = GetStringZev(7038);
  g_ShapeRangeDrawMode.flags |= RANGE_POPUP;
  MakeValue(s, SHAPECH_DRAW_MODE, root, name(9012), CHID_DRAW_MODE, &s->drawMode, &g_ShapeRangeDrawMode,
            KEYDEF_DRAW_MODE, OWNER_DRAW_MODE, 0x4, frame, keys);
  MakeValue(s, SHAPECH_STRENGTH, root, name(9013), CHID_DRAW_MODE_PRESSURE, &s->strength, &g_ShapeRangeUnit,
            KEYDEF_DRAW_MODE, OWNER_STRENGTH, 0, frame, keys);
  // Selection objects hide the colour groups and the opacity, draw-mode and strength channels.
  if (selection) {
    for (Channel* c : {&s->foreColorGroup, &s->backColorGroup, &s->values[SHAPECH_OPACITY],
                       &s->values[SHAPECH_DRAW_MODE], &s->values[SHAPECH_STRENGTH]})
      Hide(c, true);
  }
  // The colour source is applied with notifications suspended; this call settles which colour
  // groups are shown.
  Notify_Suspend();
  Shape_SetColorSource(s, s->colorSource);
  Notify_Resume();
}

// Destruction.

void Shape_Destruct(Shape* s) {
  if (!s) return;
  // Kinds call this from their destructors. It frees the gradient, clone source, shadow and brush,
  // and nulls the pointers that ~Shape reads again.
  Gradient_Free(s->gradient);
  s->gradient = nullptr;
  CloneSource_Free(s->cloneSource);
  s->cloneSource = nullptr;
  ObjectShadow_Free(s);
  Brush_Free(s->brush);
  s->brush = nullptr;
}

// Last of every kind's destruction: the effect stack, then the object's
// channels below its root (the shape's own channels among them) lose their
// keys and links.
Shape::~Shape() {
  // When channels were never made, the keys in firstKeys belong to no channel, so they are freed
  // here.
  if (!channelsMade) FreeMemoryBlocksZev(firstKeys, SHAPECH_COUNT);
  Gradient_Free(gradient);
  gradient = nullptr;
  CloneSource_Free(cloneSource);
  cloneSource = nullptr;
  Brush_Free(brush);
  brush = nullptr;
  // Effects are freed before their group, and the whole channel list under the object's root goes
  // last.
  Shape_FreeEffects(this);
  FreeEffectsChannel(this);
  if (owner && owner->root) ChannelList_FreeAll(&owner->root->children);
}

void Shape::Destroy(int destroyFlags) {
  // Bit 1 also frees the memory; without it only the destructor runs and the block stays
  // allocated.
  if (destroyFlags & 1)
    delete this;
  else
    this->~Shape();
}

void Shape::GetPoint(int32_t, double* x, double* y) {
  // Default for kinds without points: both outputs are set to 0.
  if (x) *x = 0.0;
  if (y) *y = 0.0;
}

void Shape::GetTangentHandles(int32_t, double* a, double* b, double* c, double* d) {
  for (double* p : {a, b, c, d})
    if (p) *p = 0.0;
}

void Shape::SetTime(double t) { Shape_SetTime(this, t); }
void Shape::ChannelChanged(Channel* channel) { Shape_ChannelChanged(this, channel); }

void Shape::GetPointChannels(int32_t, Channel** out[6]) {
  for (int i = 0; i < 6; ++i)
    if (out && out[i]) *out[i] = nullptr;
}

Shape* Shape_New(int32_t kind, ObjectNode* node, uint32_t shapeFlags) {
  // Returns null for a kind outside the table or without a constructor; a constructor itself
  // returns null when memory runs out.
  if (kind < 0 || kind >= SHAPE_KIND_COUNT || !g_shapeConstructors[kind]) return nullptr;
  return g_shapeConstructors[kind](node, shapeFlags);
}

void Shape_SetConstructor(int32_t kind, ShapeConstructor constructor) {
  if (kind >= 0 && kind < SHAPE_KIND_COUNT) g_shapeConstructors[kind] = constructor;
}

// Time and channels.

void Shape_SetTime(Shape* s, double t) {
  if (!s) return;
  // Evaluates the object's channel tree at t, passes t to each effect on the stack, re-sorts the
  // gradient keys, and rebuilds the matrices from the evaluated values.
  s->time = t;
  if (s->owner) ChannelTree_Evaluate(s->owner->root, t);
  for (Node* n = s->effects.head; n && n->succ; n = n->succ) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (entry->effect) Operator_SetTime(entry->effect, t);
  }
  Gradient_SortKeys(s->gradient);
  Shape_UpdateMatrices(s);
}

void Shape_ChannelChanged(Shape* s, Channel* channel) {
  if (!s || !channel) return;
  // A ranged channel is keyed on its own; a group keys every ranged descendant. The object's frame
  // range then grows to cover the time.
  if (channel->range) {
    KeyNow(channel, s->time);
  } else {
    for (Channel* c = Channel_FirstChild(channel); c; c = Channel_NextSibling(c)) {
      if (c->range) KeyNow(c, s->time);
      if (Channel_FirstChild(c)) Shape_ChannelChanged(s, c);
    }
  }
  WidenRanges(s);
}

double Shape_GetTime(const Shape* s) { return s ? s->time : 0.0; }

void Shape_GetPosition(const Shape* s, double* x, double* y) {
  if (x) *x = s ? s->positionX : 0.0;
  if (y) *y = s ? s->positionY : 0.0;
}

void Shape_SetPosition(Shape* s, double x, double y) {
  if (!s) return;
  s->positionX = x;
  s->positionY = y;
  // Both position channels are re-keyed only when X already has a key at this frame; otherwise the
  // new value stays unkeyed.
  KeyPairIfKeyed(s, SHAPECH_X_POSITION);
  Shape_UpdateMatrices(s);
}

void Shape_MoveBy(Shape* s, double dx, double dy) {
  if (!s) return;
  s->positionX += dx;
  s->positionY += dy;
  // Shifts every key of both position channels by the same offset, moving the whole animation; an
  // offset of (5, 0) moves a key at x 20 to 25.
  if (s->channelsMade) {
    Channel_OffsetKeyValues(&s->values[SHAPECH_X_POSITION], dx);
    Channel_OffsetKeyValues(&s->values[SHAPECH_Y_POSITION], dy);
  }
  Shape_UpdateMatrices(s);
}

void Shape_GetScale(const Shape* s, double* sx, double* sy) {
  if (sx) *sx = s ? s->scaleX : 1.0;
  if (sy) *sy = s ? s->scaleY : 1.0;
}

void Shape_SetScale(Shape* s, double sx, double sy) {
  if (!s) return;
  // A zero scale becomes 0.0001 so the matrix keeps an inverse; negative scales pass through
  // unchanged.
  s->scaleX = sx == 0.0 ? 0.0001 : sx;
  s->scaleY = sy == 0.0 ? 0.0001 : sy;
  KeyPairIfKeyed(s, SHAPECH_X_SCALE);
  Shape_UpdateMatrices(s);
}

double Shape_GetRotation(const Shape* s) { return s ? s->rotation : 0.0; }

void Shape_SetRotation(Shape* s, double radians) {
  if (!s) return;
  s->rotation = radians;
  KeyPairIfKeyed(s, SHAPECH_ROTATION);
  Shape_UpdateMatrices(s);
}

void Shape_GetPivotReference(const Shape* s, double* x, double* y) {
  // The pivot is measured from the centre of the committed box; pivot (0, 0) on a 40 by 20 box
  // gives (20, 10).
  if (x) *x = s ? s->pivotX + s->committedWidth / 2 : 0.0;
  if (y) *y = s ? s->pivotY + s->committedHeight / 2 : 0.0;
}

int32_t Shape_GetDrawMode(const Shape* shape) {
  double m = shape ? shape->drawMode : 0.0;
  // Positive values below 2^30 are truncated, so 3.7 gives mode 3; zero, negatives, NaN and larger
  // values give 0.
  return m > 0.0 && m < double(1 << 30) ? int32_t(m) : 0;
}
int32_t Shape_GetEditChannel(const Shape* shape) { return shape ? shape->editChannel : 0; }
int32_t Shape_GetColorSource(const Shape* shape) { return shape ? shape->colorSource : 0; }

void Shape_SetColorSource(Shape* s, int32_t source) {
  if (!s) return;
  // Selection objects and shapes flagged solid-only are forced to solid colour without any change
  // to channel visibility.
  if (IsSelectionObject(s) || (s->flags & SHAPEF_SOLID_ONLY)) {
    s->colorSource = COLOR_SOLID;
    return;
  }
  const bool channels = s->channelsMade != 0;
  // Every colour-related group is hidden first, then only the groups the new source uses are shown
  // again.
  if (channels) {
    if (s->gradient && s->gradient->hasChannels) Hide(&s->gradient->group, true);
    if (s->cloneSource && s->cloneSource->tree) Hide(&s->cloneSource->group, true);
    Hide(&s->foreColorGroup, true);
    Hide(&s->backColorGroup, true);
  }
  bool failed = false;
  if (source == COLOR_SOLID) {
    if (channels) {
      Hide(&s->foreColorGroup, false);
      Hide(&s->backColorGroup, false);
    }
  } else if (source == COLOR_GRADIENT) {
    if (!s->gradient) {
      s->gradient = Gradient_New(s);
      if (s->gradient && channels) {
        Gradient_InitChannels(s->gradient, s->time);
        // A gradient made here on a shape with channels is fitted to the object's bounds.
        Gradient_FitToBounds(s->owner);
      }
    }
    if (!s->gradient) {
      failed = true;
    } else if (channels) {
      if (s->gradient->hasChannels) Hide(&s->gradient->group, false);
      Hide(&s->foreColorGroup, false);
    }
  } else if (source >= COLOR_RUB_THROUGH && source <= COLOR_CLONE_ALIGNED) {
    if (!s->cloneSource) {
      s->cloneSource = CloneSource_New();
      if (s->cloneSource) {
        CloneSource_CopySettings(CloneSource_Current(), s->cloneSource);
        if (channels) CloneSource_InitChannels(s->cloneSource, s, source, s->time);
      }
    }
    if (!s->cloneSource) {
      failed = true;
    } else {
      CloneSource_SetDisplayName(s->cloneSource, source);
      // Rub-through has no offsets to show.
      if (s->cloneSource->tree) Hide(&s->cloneSource->group, source == COLOR_RUB_THROUGH);
    }
  }
  // If the gradient or clone source could not be made, the shape falls back to solid colour with
  // both colour groups shown.
  if (failed) {
    if (channels) {
      Hide(&s->foreColorGroup, false);
      Hide(&s->backColorGroup, false);
    }
    source = COLOR_SOLID;
  }
  // The change is posted before the source is stored and dispatched after it.
  Notify_Post(CHANGE_STRUCTURE);
  s->colorSource = source;
  Notify_Dispatch();
}

void Shape_GetGradientPoints(const Shape* s, double* sx, double* sy, double* ex, double* ey) {
  const Gradient* g = s ? s->gradient : nullptr;
  if (!g) return;
  if (sx) *sx = g->startX;
  if (sy) *sy = g->startY;
  if (ex) *ex = g->endX;
  if (ey) *ey = g->endY;
}

void Shape_SetGradientPoints(Shape* s, double sx, double sy, double ex, double ey) {
  Gradient* g = s ? s->gradient : nullptr;
  if (!g) return;
  g->startX = sx;
  g->startY = sy;
  g->endX = ex;
  g->endY = ey;
  Document* doc = CurrentDocument();
  // The gradient's point channels are keyed at the document's time when there is a document,
  // otherwise at the shape's time.
  int32_t frame = Trunc32(doc ? doc->time : s->time);
  if (g->hasChannels)
    for (Channel& c : g->points) Channel_SetKeyTags(&c, frame, 0);
  Shape_UpdateMatrices(s);
}

double Shape_NextKeyTime(const Shape* s) {
  if (!s || !s->channelsMade) return -1.0;
  // Returns the first key of the X position channel later than the shape's time, or -1 when there
  // is none or no channels exist.
  for (Key* k = Key_First(&s->values[SHAPECH_X_POSITION]); k; k = Key_Next(k))
    if (k->frame > s->time) return k->frame;
  return -1.0;
}

// Matrices.

void Shape_UpdateMatrices(Shape* s) {
  if (!s) return;
  double px = 0, py = 0;
  Shape_GetPivotReference(s, &px, &py);
  double sx = s->scaleX, sy = s->scaleY, tx = s->positionX, ty = s->positionY;
  Document* doc = CurrentDocument();
  // Top-level shapes are scaled by the document's scale; a grouped shape instead gets its parent's
  // matrix composed on below.
  const bool inGroup = s->owner && s->owner->parent;
  if (!inGroup && doc) {
    sx *= doc->xScale;
    tx *= doc->xScale;
    sy *= doc->yScale;
    ty *= doc->yScale;
  }
  const double a = Shape_ClipAspect();
  // The x scale carries the shape's pixel aspect relative to the clip's.
  sx = sx * s->pixelAspect / a;
  // Most shapes are not turned: sin and cos of a zero (of either sign) are
  // that zero and 1, without the library call.
  const double rotation = s->rotation;
  const double c = rotation == 0.0 ? 1.0 : std::cos(rotation), sn = rotation == 0.0 ? rotation : std::sin(rotation);
  // toWorld maps local to frame in four steps: move the pivot reference to the origin, scale,
  // rotate with the clip aspect folded in, then move to the position. Example: no rotation, unit
  // scales and aspects, pivot reference (50, 20) and position (100, 100) give m02 50 and m12 80,
  // so the pivot lands on (100, 100).
  double* m = s->toWorld;
  m[0] = sx * c;
  m[1] = sy * sn / a;
  m[3] = -a * sx * sn;
  m[4] = sy * c;
  m[2] = tx - (m[0] * px + m[1] * py);
  m[5] = ty - (m[3] * px + m[4] * py);
  // A zero scale keeps a zero row instead of dividing by zero.
  const double isx = sx != 0.0 ? 1.0 / sx : 0.0, isy = sy != 0.0 ? 1.0 / sy : 0.0;
  // toLocal is the exact inverse. The determinant of the linear part is sx times sy, so each row
  // divides by one scale.
  double* r = s->toLocal;
  r[0] = isx * c;
  r[1] = -isx * sn / a;
  r[3] = isy * a * sn;
  r[4] = isy * c;
  r[2] = px - (r[0] * tx + r[1] * ty);
  r[5] = py - (r[3] * tx + r[4] * ty);
  // Inside a group the parent's maps are composed on: toWorld applies the shape's map and then the
  // parent's, and toLocal applies the parent's and then the shape's.
  if (inGroup && s->owner->parent->shape) {
    const Shape* parent = s->owner->parent->shape;
    Compose(parent->toWorld, s->toWorld, s->toWorld);
    Compose(s->toLocal, parent->toLocal, s->toLocal);
  }
  // A group then refreshes its children, which use its new matrix.
  if (s->kind == SHAPE_GROUP) GroupShape_UpdateChildMatrices(s);
}

void Shape_LocalToWorld(const Shape* s, double* x, double* y) {
  if (s) Apply(s->toWorld, x, y);
}

void Shape_WorldToLocal(const Shape* s, double* x, double* y) {
  if (s) Apply(s->toLocal, x, y);
}

void Shape_GetCorners(const Shape* s, double corners[8]) {
  if (!s || !corners) return;
  // Corners of the measured box relative to the origin, in the order min-min, max-min, max-max,
  // min-max, each mapped to the frame.
  const double x0 = s->boundsX - s->originX, y0 = s->boundsY - s->originY;
  const double x1 = x0 + s->width, y1 = y0 + s->height;
  const double pts[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = pts[2 * i];
    corners[2 * i + 1] = pts[2 * i + 1];
    Shape_LocalToWorld(s, &corners[2 * i], &corners[2 * i + 1]);
  }
}

// Effects.

int Shape_HasEnabledEffects(const Shape* shape) {
  if (!shape) return 0;
  for (Node* n = shape->effects.head; n && n->succ; n = n->succ)
    if (reinterpret_cast<EffectStackNode*>(n)->flags & EFFECT_NODE_ENABLED) return 1;
  return 0;
}

void Shape_FreeEffects(Shape* shape) {
  // Destroys each entry's operator and frees its node until the list is empty; a list that was
  // never set up is left alone.
  if (!shape || !shape->effects.head) return;
  while (Node* n = RemHead(&shape->effects)) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (entry->effect) entry->effect->Destroy(1);
    FreeMemoryZev(entry);
  }
}

// The render frame.

void Shape_PrepareSelection(Shape* s) {
  if (!s || !IsSelectionObject(s)) return;
  Mask_EnsureActive();
  // A selection with none of the add, subtract or intersect flags replaces the mask, so the mask
  // is cleared first.
  if (!(s->flags & (SHAPEF_SELECT_ADD | SHAPEF_SELECT_SUBTRACT | SHAPEF_SELECT_INTERSECT))) Mask_Clear();
  // Subtract takes precedence over intersect, and add is the default. The draw-mode override is
  // dropped so that the selection mode is installed.
  s->drawMode = (s->flags & SHAPEF_SELECT_SUBTRACT)    ? DRAW_SELECT_SUBTRACT
                : (s->flags & SHAPEF_SELECT_INTERSECT) ? DRAW_SELECT_INTERSECT
                                                        : DRAW_SELECT_ADD;
  s->overrides &= ~uint32_t(OVERRIDE_DRAW_MODE);
}

void Shape_InstallPaintAttributes(Shape* s) {
  // Each override bit keeps the global setting instead of the shape's.
  const uint32_t o = s->overrides;
  if (!(o & OVERRIDE_FORE_COLOR))
    for (int i = 0; i < 4; ++i) g_Paint.foreColor[i] = s->foreColor[i];
  if (!(o & OVERRIDE_BACK_COLOR))
    for (int i = 0; i < 4; ++i) g_Paint.backColor[i] = s->backColor[i];
  if (!(o & OVERRIDE_OPACITY)) g_Paint.opacity = s->opacity;
  if (!(o & OVERRIDE_EDIT_CHANNEL)) g_Paint.editChannel = s->editChannel;
  if (!(o & OVERRIDE_COLOR_SOURCE)) ColorSource_Set(s->colorSource);
  if (!(o & OVERRIDE_DRAW_MODE)) {
    g_Paint.preserveAlpha = (s->flags & SHAPEF_PRESERVE_ALPHA) ? 1 : 0;
    DrawMode_Set(Shape_GetDrawMode(s));
  }
  if (!(o & OVERRIDE_STRENGTH)) g_Paint.strength = s->strength;
  // The edit channel and preserve-alpha choose the pixel accessors.
  DrawMode_RebuildPipeline();
}

namespace {

void InstallTip(Shape* s, ShapeRenderFrame* f) {
  f->tip = nullptr;
  // With a brush override, or without a brush, the global tip stays as it is and nothing needs
  // restoring.
  if ((s->overrides & OVERRIDE_BRUSH) || !s->brush) return;
  BrushTip* tip = s->brush;
  g_Paint.brushTip = tip;
  f->tip = tip;
  // Saved because fitting the tip to the shape may change its size, aspect and angle; RestoreTip
  // puts them back.
  f->tipSize = tip->size;
  f->tipAspect = tip->aspect;
  f->tipAngle = tip->angle;
  if (s->flags & SHAPEF_BRUSH_FOLLOWS) Brush_FitToShape(tip, s);
  Brush_Build(tip, 0);
}

double TotalRotation(const Shape* s) {
  double angle = s->rotation;
  // Adds the rotation of every ancestor that has a shape.
  for (ObjectNode* g = s->owner ? s->owner->parent : nullptr; g; g = g->parent)
    if (g->shape) angle += g->shape->rotation;
  return angle;
}

void InstallGradientAndClone(Shape* s, int anchorClone) {
  if (s->gradient && g_Paint.colorSource == COLOR_GRADIENT && !(s->overrides & OVERRIDE_GRADIENT)) {
    // Gradient endpoints are stored in local units and mapped to the frame before the ramp is
    // built.
    double sx = s->gradient->startX, sy = s->gradient->startY, ex = s->gradient->endX, ey = s->gradient->endY;
    Shape_LocalToWorld(s, &sx, &sy);
    Shape_LocalToWorld(s, &ex, &ey);
    Gradient_BuildRamp(s->gradient, sx, sy, ex, ey, TotalRotation(s));
  }
  // Clone sources are fetched for any colour source numbered after the gradient. With anchorClone,
  // the clone reference point is mapped to the frame and anchors the source.
  if (s->cloneSource && g_Paint.colorSource > COLOR_GRADIENT && !(s->overrides & OVERRIDE_CLONE)) {
    CloneSource_Fetch(s->cloneSource);
    if (anchorClone) {
      double x = s->cloneRefX - s->originX, y = s->cloneRefY - s->originY;
      Shape_LocalToWorld(s, &x, &y);
      CloneSource_Anchor(x, y);
    }
  }
}

void RestoreTip(ShapeRenderFrame* f) {
  // A second call finds no tip and does nothing.
  if (!f->tip) return;
  Brush_FreeMasks(f->tip);
  f->tip->size = f->tipSize;
  f->tip->aspect = f->tipAspect;
  f->tip->angle = f->tipAngle;
  f->tip = nullptr;
}

}  // namespace

int Shape_InstallAttributes(Shape* s, ShapeRenderFrame* f, int anchorClone) {
  if (!s || !f) return 0;
  f->tip = nullptr;
  // Returns 0 with nothing installed for an inactive object. After a 1, the caller must call
  // Shape_EndRender, which restores the saved paint state and resumes notifications.
  if (!s->owner || !ObjectNode_IsActive(s->owner, s->time)) return 0;
  // The selection draw mode is set on the shape before its attributes are installed.
  Shape_PrepareSelection(s);
  Notify_Suspend();
  PaintState_Save(&f->saved);
  Shape_InstallPaintAttributes(s);
  InstallTip(s, f);
  InstallGradientAndClone(s, anchorClone);
  return 1;
}

void Shape_InstallTip(Shape* s, ShapeRenderFrame* f) {
  if (s && f) InstallTip(s, f);
}

void Shape_EndRender(Shape* s, ShapeRenderFrame* f) {
  if (!s || !f) return;
  PaintState_Restore(&f->saved);
  Notify_Resume();
  RestoreTip(f);
}

int Shape_BeginShadow(Shape* s, ShapeShadowFrame* f, int anchorClone) {
  if (!s || !f) return 0;
  f->render.tip = nullptr;
  ObjectNode* node = s->owner;
  // Returns 0 when there is no shadow to draw (inactive object, no shadow record, shadow off, or a
  // selection) and -1 when the shadow mask cannot be allocated. After a 1, the caller must finish
  // with Shape_EndShadow or Shape_AbortShadow.
  if (!node || !ObjectNode_IsActive(node, s->time) || !s->objectShadow || !(node->flags & OBJ_DROP_SHADOW) ||
      IsSelectionObject(s))
    return 0;
  if (!ShadowMask_Alloc()) return -1;
  const auto* shadow = static_cast<const ObjectShadow*>(s->objectShadow);
  // Position and scale are saved and then changed in place; RestoreShadowPlacement puts them back.
  f->positionX = s->positionX;
  f->positionY = s->positionY;
  f->scaleX = s->scaleX;
  f->scaleY = s->scaleY;
  const double a = Shape_ClipAspect();
  // The offset runs along the shadow direction with y pointing up. With unit scale and aspect,
  // direction 0 and distance 10 move the shape 10 right; direction pi/2 moves it 10 up, to a
  // smaller y.
  s->positionX += std::cos(shadow->direction) * shadow->distance * s->scaleX / a;
  s->positionY -= std::sin(shadow->direction) * shadow->distance * s->scaleY;
  s->scaleX *= shadow->scale;
  s->scaleY *= shadow->scale;
  Shape_UpdateMatrices(s);
  Notify_Suspend();
  PaintState_Save(&f->render.saved);
  // Only opacity, edit channel, colour source and preserve-alpha are installed; the colours stay
  // global and the draw mode is always the shadow mask.
  const uint32_t o = s->overrides;
  if (!(o & OVERRIDE_OPACITY)) g_Paint.opacity = s->opacity;
  if (!(o & OVERRIDE_EDIT_CHANNEL)) g_Paint.editChannel = s->editChannel;
  if (!(o & OVERRIDE_COLOR_SOURCE)) ColorSource_Set(s->colorSource);
  if (!(o & OVERRIDE_DRAW_MODE)) g_Paint.preserveAlpha = (s->flags & SHAPEF_PRESERVE_ALPHA) ? 1 : 0;
  DrawMode_Set(DRAW_SHADOW_MASK);
  InstallTip(s, &f->render);
  InstallGradientAndClone(s, anchorClone);
  return 1;
}

namespace {
void RestoreShadowPlacement(Shape* s, ShapeShadowFrame* f) {
  s->positionX = f->positionX;
  s->positionY = f->positionY;
  s->scaleX = f->scaleX;
  s->scaleY = f->scaleY;
  Shape_UpdateMatrices(s);
}
}  // namespace

void Shape_AbortShadow(Shape* s, ShapeShadowFrame* f) {
  // Ends a shadow frame before drawing finished: the shadow is rendered with 0, then the tip,
  // paint state and placement are restored.
  if (!s || !f) return;
  ObjectShadow_Render(s, 0);
  Notify_Resume();
  RestoreTip(&f->render);
  PaintState_Restore(&f->render.saved);
  RestoreShadowPlacement(s, f);
}

void Shape_EndShadow(Shape* s, ShapeShadowFrame* f, int drawn) {
  // The tip is restored before the shadow is rendered, and the paint state and placement after.
  if (!s || !f) return;
  Notify_Resume();
  RestoreTip(&f->render);
  ObjectShadow_Render(s, drawn ? 1 : 0);
  PaintState_Restore(&f->render.saved);
  RestoreShadowPlacement(s, f);
}

// Copying.

int Shape_CopyFrom(Shape* s, Shape* src, int keepIds) {
  if (!s || !src) return 0;
  // Plain fields, the matrices among them, are copied first. A failure later returns 0 and leaves
  // the copy partly done.
  s->flags = src->flags;
  s->width = src->width;
  s->height = src->height;
  s->committedWidth = src->committedWidth;
  s->committedHeight = src->committedHeight;
  s->boundsX = src->boundsX;
  s->boundsY = src->boundsY;
  s->originX = src->originX;
  s->originY = src->originY;
  s->cloneRefX = src->cloneRefX;
  s->cloneRefY = src->cloneRefY;
  s->needsUpdate = src->needsUpdate;
  s->opacity = src->opacity;
  s->drawMode = src->drawMode;
  s->strength = src->strength;
  s->editChannel = src->editChannel;
  s->colorSource = src->colorSource;
  for (int i = 0; i < 4; ++i) {
    s->foreColor[i] = src->foreColor[i];
    s->backColor[i] = src->backColor[i];
  }
  for (int i = 0; i < 6; ++i) {
    s->toWorld[i] = src->toWorld[i];
    s->toLocal[i] = src->toLocal[i];
  }
  s->positionX = src->positionX;
  s->positionY = src->positionY;
  s->scaleX = src->scaleX;
  s->scaleY = src->scaleY;
  s->rotation = src->rotation;
  s->pivotX = src->pivotX;
  s->pivotY = src->pivotY;
  s->pixelAspect = src->pixelAspect;

  // Keys are copied only when both shapes have channels.
  if (s->channelsMade && src->channelsMade) {
    const Channel* from[4] = {&src->transformGroup, &src->foreColorGroup, &src->backColorGroup, &src->pivotGroup};
    Channel* to[4] = {&s->transformGroup, &s->foreColorGroup, &s->backColorGroup, &s->pivotGroup};
    for (int i = 0; i < 4; ++i)
      if (!Channel_CopyKeys(from[i], to[i])) return 0;
    for (int i = 0; i < SHAPECH_COUNT; ++i)
      if (!Channel_CopyKeys(&src->values[i], &s->values[i])) return 0;
  }

  // The target's gradient or clone source is replaced only when the source has one; with keepIds,
  // the gradient copy is given the owner.
  if (src->gradient) {
    Gradient_Free(s->gradient);
    s->gradient = Gradient_New(s);
    if (!s->gradient) return 0;
    if (s->channelsMade) Gradient_InitChannels(s->gradient, s->time);
    if (!Gradient_Copy(src->gradient, s->gradient, keepIds ? s->owner : nullptr, 0)) return 0;
  }
  if (src->cloneSource) {
    CloneSource_Free(s->cloneSource);
    s->cloneSource = CloneSource_New();
    if (!s->cloneSource) return 0;
    CloneSource_CopySettings(src->cloneSource, s->cloneSource);
    CloneSource_InitChannels(s->cloneSource, s, s->colorSource, s->time);
    const CloneSourceRecord* a = src->cloneSource;
    CloneSourceRecord* b = s->cloneSource;
    if (a->tree && b->tree &&
        (!Channel_CopyKeys(&a->group, &b->group) || !Channel_CopyKeys(&a->sourceXChannel, &b->sourceXChannel) ||
         !Channel_CopyKeys(&a->sourceYChannel, &b->sourceYChannel)))
      return 0;
  }
  if (src->brush) {
    Brush_Free(s->brush);
    // A brush copy that fails leaves the target without a brush, and the copy still succeeds.
    s->brush = Brush_Copy(src->brush);
  }
  if (src->objectShadow) {
    ObjectShadow_Free(s);
    if (!ObjectShadow_Create(s) || !ObjectShadow_Copy(static_cast<const ObjectShadow*>(src->objectShadow),
                                                      static_cast<ObjectShadow*>(s->objectShadow)))
      return 0;
  }

  // The target's effects are dropped. An empty source stack also removes the Effects group;
  // otherwise each effect is copied, in order, into a new operator.
  Shape_FreeEffects(s);
  if (List_Empty(&src->effects)) {
    FreeEffectsChannel(s);
  } else {
    if (!EnsureEffectsChannel(s)) return 0;
    for (Node* n = src->effects.head; n->succ; n = n->succ) {
      auto* from = reinterpret_cast<EffectStackNode*>(n);
      auto* entry = static_cast<EffectStackNode*>(AllocMemoryZev(sizeof(EffectStackNode), MEMF_CLEAR));
      if (!entry) return 0;
      entry->effect = Operator_New(OPERATOR_EFFECT, s->owner, 0);
      if (!entry->effect || !from->effect || !entry->effect->CopyFrom(from->effect, keepIds)) {
        if (entry->effect) entry->effect->Destroy(1);
        FreeMemoryZev(entry);
        return 0;
      }
      entry->flags = from->flags;
      AddTail(&s->effects, &entry->node);
    }
  }
  // The colour source is applied again so that channel visibility matches the copied source.
  Notify_Suspend();
  Shape_SetColorSource(s, s->colorSource);
  Notify_Resume();
  return 1;
}

// The "SHAP" base record.

int Shape_Write(Shape* s, ZevFileInfo* file) {
  if (!s || !file) return 0;
  // Field order: flags, colour source, edit channel, committed size, origin, clone reference,
  // pixel aspect; then the gradient, clone, brush and shadow sub-records and the effect stack.
  if (!File_PutLong(file, int32_t(s->flags)) || !File_PutLong(file, s->colorSource) ||
      !File_PutLong(file, s->editChannel) || !File_PutDouble(file, s->committedWidth) ||
      !File_PutDouble(file, s->committedHeight) || !File_PutDouble(file, s->originX) ||
      !File_PutDouble(file, s->originY) || !File_PutDouble(file, s->cloneRefX) ||
      !File_PutDouble(file, s->cloneRefY) || !File_PutDouble(file, s->pixelAspect))
    return 0;
  // A sub-record that cannot be written leaves the record incomplete: the
  // whole write fails.
  if (!Gradient_Write(file, s->gradient) || !CloneSource_Write(file, s->cloneSource) ||
      !Brush_Write(file, s->brush) || !ObjectShadow_Write(file, s->objectShadow != nullptr))
    return 0;
  if (!File_PutLong(file, List_Entries(&s->effects))) return 0;
  for (Node* n = s->effects.head; n->succ; n = n->succ) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (!entry->effect || !File_PutLong(file, EffectOperator_LinkId(entry->effect)) ||
        !File_PutLong(file, int32_t(entry->flags)) || !entry->effect->Save(file))
      return 0;
  }
  int64_t at = FilePosition(file);
  if (at < 0) return 0;
  // The record is padded with a zero byte to an even file position; Shape_Read skips that byte.
  if ((at & 1) && !File_PutByte(file, 0)) return 0;
  return 1;
}

int Shape_Read(Shape* s, ZevFileInfo* file) {
  if (!s || !file) return 0;
  // Fields follow the write order from the colour source on. Fields added in later project
  // versions are read only from files that have them; otherwise they keep their current values.
  if (!File_GetLong(file, &s->colorSource)) return 0;
  if (ProjectVersion_AtLeast(2, 6) && !File_GetLong(file, &s->editChannel)) return 0;
  if (!File_GetDouble(file, &s->committedWidth) || !File_GetDouble(file, &s->committedHeight) ||
      !File_GetDouble(file, &s->originX) || !File_GetDouble(file, &s->originY))
    return 0;
  if (ProjectVersion_AtLeast(1, 1) && (!File_GetDouble(file, &s->cloneRefX) || !File_GetDouble(file, &s->cloneRefY)))
    return 0;
  if (ProjectVersion_AtLeast(2, 5) && !File_GetDouble(file, &s->pixelAspect)) return 0;
  // Non-finite values from the file become 0.
  s->committedWidth = Finite(s->committedWidth, 0.0);
  s->committedHeight = Finite(s->committedHeight, 0.0);
  s->originX = Finite(s->originX, 0.0);
  s->originY = Finite(s->originY, 0.0);
  s->cloneRefX = Finite(s->cloneRefX, 0.0);
  s->cloneRefY = Finite(s->cloneRefY, 0.0);
  // The aspect divides and scales every matrix: keep it a sane positive number.
  if (!(s->pixelAspect >= 0.001 && s->pixelAspect <= 1000.0)) s->pixelAspect = 1.0;
  // A read shape counts as committed, so Measure will not move its origin.
  s->needsUpdate = 0;

  if (!Gradient_Read(file, s) || !CloneSource_Read(file, s) || !Brush_Read(file, s)) return 0;
  if (ProjectVersion_AtLeast(2, 5) && !ObjectShadow_Read(file, s)) return 0;
  // After reading, the draw-mode channel is pointed at the shared range again.
  if (s->channelsMade) s->values[SHAPECH_DRAW_MODE].range = &g_ShapeRangeDrawMode;

  if (ProjectVersion_AtLeast(2, 7)) {
    int32_t count = 0;
    // A negative count, or one above SHAPE_MAX_EFFECTS, fails the read.
    if (!File_GetLong(file, &count) || count < 0 || count > SHAPE_MAX_EFFECTS) return 0;
    if (count > 0 && !EnsureEffectsChannel(s)) return 0;
    for (int32_t i = 0; i < count; ++i) {
      auto* entry = static_cast<EffectStackNode*>(AllocMemoryZev(sizeof(EffectStackNode), MEMF_CLEAR));
      if (!entry) return 0;
      // Without effect operators in the build the object is left out.
      entry->effect = Operator_New(OPERATOR_EFFECT, s->owner, 1);
      int32_t linkId = 0, nodeFlags = 0;
      if (!entry->effect || !File_GetLong(file, &linkId) || !File_GetLong(file, &nodeFlags) ||
          !entry->effect->Load(file)) {
        if (entry->effect) entry->effect->Destroy(1);
        FreeMemoryZev(entry);
        return 0;
      }
      entry->flags = uint32_t(nodeFlags);
      EffectOperator_SetLinkId(entry->effect, linkId);
      AddTail(&s->effects, &entry->node);
    }
  }
  int64_t at = FilePosition(file);
  if (at < 0) return 0;
  // Skips the pad byte Shape_Write adds after a record of odd length.
  if (at & 1) SeekFileZev(file, 1, 1);
  return 1;
}

// Group shapes.

List* GroupShape_Children(const Shape* shape) {
  // Null for any shape that is not a group.
  return shape && shape->kind == SHAPE_GROUP ? shape->children : nullptr;
}

void GroupShape_UpdateChildMatrices(Shape* group) {
  List* children = GroupShape_Children(group);
  if (!children || !children->head) return;
  // Each child node is an ObjectNode; children without a shape are skipped.
  for (Node* n = children->head; n->succ; n = n->succ)
    if (Shape* child = reinterpret_cast<ObjectNode*>(n)->shape) Shape_UpdateMatrices(child);
}
