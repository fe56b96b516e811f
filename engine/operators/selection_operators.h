// Operators that change the current document's selection as a whole: the
// empty operator, Invert, Select All and Select None, and the shared frame
// of the kinds that carry one animated value (Feather, Expand, Contract and
// the G-buffer select's object id).
#pragma once
#include <cstdint>

#include "channel.h"
#include "operator.h"

struct Document;
struct SelectionMask;

class EmptyOperator : public Operator {
 public:
  explicit EmptyOperator(ObjectNode* node) : Operator(OPERATOR_EMPTY, node, 1) {}
  int Apply(int32_t budgetMs) override;
};

class InvertSelectionOperator : public Operator {
 public:
  explicit InvertSelectionOperator(ObjectNode* node);
  int Apply(int32_t budgetMs) override;
};

class SelectAllOperator : public Operator {
 public:
  explicit SelectAllOperator(ObjectNode* node);
  int Apply(int32_t budgetMs) override;
};

class SelectNoneOperator : public Operator {
 public:
  explicit SelectNoneOperator(ObjectNode* node);
  int Apply(int32_t budgetMs) override;
};

// Their entries of the operator kinds' constructor table.
Operator* EmptyOperator_Create(ObjectNode* node, int32_t arg);
Operator* InvertSelectionOperator_Create(ObjectNode* node, int32_t arg);
Operator* SelectAllOperator_Create(ObjectNode* node, int32_t arg);
Operator* SelectNoneOperator_Create(ObjectNode* node, int32_t arg);

// A kind with one animated value: its channel hangs under the owner's root
// channel and is keyed at the operator's frame when it is made.
class ValueOperator : public Operator {
 public:
  int CopyFrom(Operator* source, int keepIds) override;

  double value = 0.0;
  Channel channel{};

 protected:
  ValueOperator(int32_t kind, ObjectNode* node, const char* name, uint32_t id, ChannelRange* range,
                double initial);
};

// Operator_Apply's common start: the current document when the owner is
// active at the operator's time, else null (nothing to do).
Document* Operator_ActiveDocument(const Operator* op);
// The active mask's bitmap size (0 without one).
SelectionMask* Operator_ActiveMask(Document* doc, int* width, int* height);
// Under field rendering only rows y with (y XOR CurrentField) odd change.
bool Operator_RowAllowed(const Document* doc, int y);
// min(document x scale, y scale).
double Operator_DocumentScale(const Document* doc);

// The number dialog of Feather, Expand and Contract: title, one number
// field named label within 0..maximum. 1 with *value set on OK, 0 on
// Cancel.
int Operator_NumberDialog(const char* title, const char* label, int32_t maximum, double* value);
