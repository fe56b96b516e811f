// The operator base: the constructor table of the operator kinds and what
// every operator shares.
#include "operator.h"

#include "channel.h"
#include "document.h"
#include "engine.h"
#include "object_node.h"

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
