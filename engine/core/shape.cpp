/*
 * Builds shapes and operators through per-kind constructor tables indexed by kind; the tables
 * start from weakly linked constructors, and the SetConstructor functions may replace entries. The
 * Shape base supplies the default point operations and links itself into its node. On teardown it
 * frees its effect stack and the object's channels. SetTime evaluates every channel under the
 * owner's root, then passes the time to each effect operator.
 */
#include "shape.h"

#include <initializer_list>

#include "channel.h"
#include "zev_memory.h"
#include "object_node.h"
#include "operator.h"

// Constructors of the kinds built into the engine. A kind that is not part
// of this build leaves its symbol undefined, which makes its entry null.
#define VQ_KIND_CONSTRUCTOR extern __attribute__((weak))
VQ_KIND_CONSTRUCTOR Shape* PathShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* BrushStrokeShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* FloodFillShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* ImageShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* GroupShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* GlyphShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* FrameFillShape_Create(ObjectNode*, uint32_t);
VQ_KIND_CONSTRUCTOR Shape* EraserShape_Create(ObjectNode*, uint32_t);

namespace {

// Indexed by ShapeKind, so the order must follow the enum: entry 4 is GroupShape_Create for
// SHAPE_GROUP. Shape_SetConstructor may overwrite an entry after start.
ShapeConstructor g_shapeConstructors[SHAPE_KIND_COUNT] = {
    PathShape_Create,  BrushStrokeShape_Create, FloodFillShape_Create,  ImageShape_Create,
    GroupShape_Create, GlyphShape_Create,       FrameFillShape_Create, EraserShape_Create,
};

// Stores every value channel's value at t into its live value.
void ChannelTree_Evaluate(Channel* channel, double t) {
  // Depth first: a channel's own value is stored before its children's values, and channels
  // without a value pointer are still walked for their children.
  if (!channel) return;
  if (channel->value) *channel->value = Channel_ValueAt(channel, t);
  for (Channel* c = Channel_FirstChild(channel); c; c = Channel_NextSibling(c)) ChannelTree_Evaluate(c, t);
}

}  // namespace

namespace {
ChannelRange MakeRange(uint8_t flags, double minimum, double maximum, int32_t decimals, double tick, double shownScale,
                       double smallStep, double largeStep) {
  ChannelRange r{};
  r.flags = flags;
  r.minimum = minimum;
  r.maximum = maximum;
  r.decimals = decimals;
  r.tick = tick;
  r.displayScale1 = shownScale;
  r.displayScale2 = 1.0;
  r.smallStep = smallStep;
  r.largeStep = largeStep;
  return r;
}
}  // namespace

ChannelRange g_ShapeRangePosition = MakeRange(0, -1e30, 1e30, 2, 10.0, 1.0, 1.0, 10.0);
ChannelRange g_ShapeRangeScale = MakeRange(0, -1e30, 1e30, 3, 0.1, 1.0, 0.01, 0.1);
// Radians, shown in degrees with steps of 1 and 45 degrees.
ChannelRange g_ShapeRangeAngle = MakeRange(0, -1e30, 1e30, 1, 15.0, 57.29577951308232, 1.0, 45.0);
ChannelRange g_ShapeRangeUnit = MakeRange(0, 0.0, 1.0, 3, 0.1, 1.0, 0.01, 0.1);
ChannelRange g_ShapeRangeDrawMode = MakeRange(RANGE_POPUP, 1.0, 38.0, 0, 1.0, 1.0, 1.0, 1.0);

// After ends at the last flagged child in list order. A group already linked (both links set) is
// unlinked first, so calling this again moves it instead of linking it twice.
void Shape_InsertChannelGroup(Channel* root, Channel* group) {
  if (!root || !group) return;
  Node* after = nullptr;
  for (Channel* c = Channel_FirstChild(root); c; c = Channel_NextSibling(c))
    if (c->flags & CHANNEL_GROUP_200) after = &c->node;
  if (group->node.succ && group->node.pred) Remove(&group->node);
  Insert(&root->children, &group->node, after);
  group->parent = root;
}

// flags starts at 0, so the OR sets it to shapeFlags. The node already points at the shape before
// the kind's own constructor body runs.
Shape::Shape(int32_t shapeKind, ObjectNode* node, uint32_t shapeFlags) : kind(shapeKind), owner(node) {
  flags |= shapeFlags;
  NewList(&effects);
  if (node) node->shape = this;
}

// Last of every kind's destruction: the object's channels below its root
// (the shape's own channels among them) lose their keys and links.
Shape::~Shape() {
  // Only the root channel's children are freed, not the root itself; the owner must still be valid
  // here.
  Shape_FreeEffects(this);
  if (owner && owner->root) ChannelList_FreeAll(&owner->root->children);
}

// Bit 0 set deletes, running the kind's destructor chain and returning the memory through
// EngineAllocated; clear, only the destructors run and the memory stays with the caller.
void Shape::Destroy(int destroyFlags) {
  if (destroyFlags & 1)
    delete this;
  else
    this->~Shape();
}

void Shape::GetPoint(int32_t, double* x, double* y) {
  if (x) *x = 0.0;
  if (y) *y = 0.0;
}

void Shape::GetTangentHandles(int32_t, double* a, double* b, double* c, double* d) {
  for (double* p : {a, b, c, d})
    if (p) *p = 0.0;
}

void Shape::SetTime(double t) {
  time = t;
  if (owner) ChannelTree_Evaluate(owner->root, t);
  // Effects get the time in stack order, after the channels; entries without an operator are
  // skipped. The n->succ test stops at the list's tail marker.
  for (Node* n = effects.head; n && n->succ; n = n->succ) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (entry->effect) Operator_SetTime(entry->effect, t);
  }
}

// out holds six places to store channel pointers; each non-null place is set to null, meaning the
// point has no channels.
void Shape::GetPointChannels(int32_t, Channel** out[6]) {
  for (int i = 0; i < 6; ++i)
    if (out && out[i]) *out[i] = nullptr;
}

Shape* Shape_New(int32_t kind, ObjectNode* node, uint32_t shapeFlags) {
  if (kind < 0 || kind >= SHAPE_KIND_COUNT || !g_shapeConstructors[kind]) return nullptr;
  return g_shapeConstructors[kind](node, shapeFlags);
}

void Shape_SetConstructor(int32_t kind, ShapeConstructor constructor) {
  if (kind >= 0 && kind < SHAPE_KIND_COUNT) g_shapeConstructors[kind] = constructor;
}

// Truncates toward zero: 3.7 gives 3. Zero, negative values, NaN (every comparison is false) and
// values from 2^30 up give 0.
int32_t Shape_GetDrawMode(const Shape* shape) {
  double m = shape ? shape->drawMode : 0.0;
  return m > 0.0 && m < double(1 << 30) ? int32_t(m) : 0;
}
int32_t Shape_GetEditChannel(const Shape* shape) { return shape ? shape->editChannel : 0; }
int32_t Shape_GetColorSource(const Shape* shape) { return shape ? shape->colorSource : 0; }
// Example: source 3 on a shape without 0x40 stays 3; source 6, or any source on a shape with 0x40,
// becomes 1.
void Shape_SetColorSource(Shape* shape, int32_t source) {
  if (!shape) return;
  // Fixed-solid shapes and unknown sources stay Solid.
  shape->colorSource = (shape->flags & 0x40) || source < 1 || source > 5 ? 1 : source;
}

int Shape_HasEnabledEffects(const Shape* shape) {
  if (!shape) return 0;
  // Stops at the first enabled entry; an empty stack gives 0.
  for (Node* n = shape->effects.head; n && n->succ; n = n->succ)
    if (reinterpret_cast<EffectStackNode*>(n)->flags & EFFECT_NODE_ENABLED) return 1;
  return 0;
}

// A null head means the list was never set up. Each operator is destroyed with bit 0, so its
// memory goes too, then the entry itself.
void Shape_FreeEffects(Shape* shape) {
  if (!shape || !shape->effects.head) return;
  while (Node* n = RemHead(&shape->effects)) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (entry->effect) entry->effect->Destroy(1);
    FreeMemoryZev(entry);
  }
}

List* GroupShape_Children(const Shape* shape) {
  return shape && shape->kind == SHAPE_GROUP ? shape->children : nullptr;
}

// The child goes to the end of the object list and, when the group has an owner, its root channel
// goes to the end of the owner's root children, so both orders agree.
void GroupShape_AddChild(Shape* group, ObjectNode* child) {
  List* children = GroupShape_Children(group);
  if (!children || !child) return;
  child->parent = group->owner;
  AddTail(children, &child->node);
  if (group->owner) {
    Channel* root = group->owner->root;
    child->root->parent = root;
    AddTail(&root->children, &child->root->node);
  }
}

// Requires the child to be linked (succ set). Only the object list is reordered; the child's root
// channel keeps its place.
void GroupShape_MoveToTail(Shape* group, ObjectNode* child) {
  List* children = GroupShape_Children(group);
  if (!children || !child || !child->node.succ) return;
  Remove(&child->node);
  AddTail(children, &child->node);
}

// Operators.

#define VQ_OPERATOR_CONSTRUCTOR extern __attribute__((weak))
VQ_OPERATOR_CONSTRUCTOR Operator* EmptyOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* InvertSelectionOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* FeatherSelectionOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* SelectAllOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* SelectNoneOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* FillSelectionOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* EffectOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* ExpandSelectionOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* ContractSelectionOperator_Create(ObjectNode*, int32_t);
VQ_OPERATOR_CONSTRUCTOR Operator* GBufferSelectOperator_Create(ObjectNode*, int32_t);

namespace {
// Indexed by operator kind like the shape table; a kind missing from the build has a null entry,
// and Operator_New returns null for it.
OperatorConstructor g_operatorConstructors[OPERATOR_KIND_COUNT] = {
    EmptyOperator_Create,        InvertSelectionOperator_Create,   FeatherSelectionOperator_Create,
    SelectAllOperator_Create,    SelectNoneOperator_Create,        FillSelectionOperator_Create,
    EffectOperator_Create,       ExpandSelectionOperator_Create,   ContractSelectionOperator_Create,
    GBufferSelectOperator_Create,
};
}  // namespace

// The object reader and duplication link the operator into its node: an
// effect operator of a shape's stack names the node without being its
// operator.
Operator::Operator(int32_t operatorKind, ObjectNode* node) : kind(operatorKind), owner(node) {}

Operator::~Operator() = default;

void Operator::Destroy(int destroyFlags) {
  if (destroyFlags & 1)
    delete this;
  else
    this->~Operator();
}

Operator* Operator_New(int32_t kind, ObjectNode* node, int32_t arg) {
  if (kind < 0 || kind >= OPERATOR_KIND_COUNT || !g_operatorConstructors[kind]) return nullptr;
  return g_operatorConstructors[kind](node, arg);
}

void Operator_SetConstructor(int32_t kind, OperatorConstructor constructor) {
  if (kind >= 0 && kind < OPERATOR_KIND_COUNT) g_operatorConstructors[kind] = constructor;
}

void Operator_SetTime(Operator* op, double t) {
  if (op) op->time = t;
}
