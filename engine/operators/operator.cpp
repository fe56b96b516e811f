// The operator base: the constructor table of the operator kinds and what
// every operator shares.
#include "operator.h"

#include <cmath>

#include "channel.h"
#include "document.h"
#include "effect_operator.h"
#include "engine.h"
#include "expand_contract_operator.h"
#include "feather_selection_operator.h"
#include "fill_selection_operator.h"
#include "gbuffer_select_operator.h"
#include "notify.h"
#include "object_node.h"
#include "selection_operators.h"

namespace {
OperatorConstructor g_operatorConstructors[OPERATOR_KIND_COUNT] = {
    EmptyOperator_Create,        InvertSelectionOperator_Create,   FeatherSelectionOperator_Create,
    SelectAllOperator_Create,    SelectNoneOperator_Create,        FillSelectionOperator_Create,
    EffectOperator_Create,       ExpandSelectionOperator_Create,   ContractSelectionOperator_Create,
    GBufferSelectOperator_Create,
};
}  // namespace

// An effect operator of a shape's stack names its node without being the
// node's operator, so only the kinds that stand for their node link
// themselves.
Operator::Operator(int32_t operatorKind, ObjectNode* node, int linkToNode) : kind(operatorKind), owner(node) {
  if (g_Engine.current) time = g_Engine.current->time;
  if (linkToNode && node) {
    node->op = this;
    standsForNode = 1;
  }
}

Operator::~Operator() = default;

void Operator::Destroy(int destroyFlags) {
  // The node frees its tree again when it goes; by then the list is empty.
  // An effect of a shape's stack leaves the shape's channels alone.
  if (owner && standsForNode) Channel_FreeTree(&owner->rootChannel);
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

namespace {
void SetLiveValues(List* children, double t) {
  for (Node* n = children->head; n && n->succ; n = n->succ) {
    Channel* c = reinterpret_cast<Channel*>(n);
    if (c->value) *c->value = Channel_ValueAt(c, t);
    SetLiveValues(&c->children, t);
  }
}
}  // namespace

void Operator_SetTime(Operator* op, double t) {
  if (!op) return;
  op->time = t;
  if (op->owner) SetLiveValues(&op->owner->rootChannel.children, t);
}

namespace {

bool Animated(const Channel* c) { return c->value && !(c->flags & (CHANNEL_STATIC | CHANNEL_NO_KEYS)); }

void KeyTree(Channel* channel, int32_t frame) {
  for (Channel* c = Channel_FirstChild(channel); c; c = Channel_NextSibling(c)) {
    if (Animated(c)) Channel_SetKeyTags(c, frame, 0);
    if (Channel_FirstChild(c)) KeyTree(c, frame);
  }
}

int32_t FrameOf(double t) {
  if (!(t == t)) return 0;
  if (t > 2147483647.0) return INT32_MAX;
  if (t < -2147483648.0) return INT32_MIN;
  return int32_t(std::trunc(t));
}

}  // namespace

void Operator_KeyChannels(Operator* op, Channel* channel) {
  if (!op || !channel) return;
  const int32_t frame = FrameOf(op->time);
  if (Animated(channel))
    Channel_SetKeyTags(channel, frame, 0);
  else
    KeyTree(channel, frame);
  bool changed = false;
  for (ObjectNode* n = op->owner; n; n = n->parent) {
    if (frame < n->activity.firstFrame) {
      n->activity.firstFrame = frame;
      changed = true;
    }
    if (frame > n->activity.lastFrame) {
      n->activity.lastFrame = frame;
      changed = true;
    }
  }
  if (changed) {
    Notify_Post(CHANGE_STRUCTURE);
    Notify_Dispatch();
  }
}
