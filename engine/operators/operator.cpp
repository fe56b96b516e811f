// The operator base: the constructor table of the operator kinds and what
// every operator shares.
#include "operator.h"

// Constructors of the kinds built into the engine. A kind that is not part
// of this build leaves its symbol undefined, which makes its entry null.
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
