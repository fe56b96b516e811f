// Expand and Contract: the separable square maximum or minimum of the active
// selection mask, 2d + 1 pixels wide, clipped at the edges of the area.
#pragma once
#include <cstdint>

#include "selection_operators.h"

class ExpandContractOperator : public ValueOperator {
 public:
  ExpandContractOperator(ObjectNode* node, int fromFile, bool expand);
  int Apply(int32_t budgetMs) override;
  int Edit() override;

 private:
  bool expand_;
};

Operator* ExpandSelectionOperator_Create(ObjectNode* node, int32_t fromFile);
Operator* ContractSelectionOperator_Create(ObjectNode* node, int32_t fromFile);

// One pass over a line segment of n bytes (step bytes apart): each byte
// becomes the maximum (expand) or minimum of the bytes within d of it, as
// they stood before. scratch holds 3 (n + 2d) bytes.
void MaxMin_Line(uint8_t* first, long step, long n, long d, bool expand, uint8_t* scratch);
// The same down cols neighbouring columns at once (rows rowBytes apart), a
// whole row of them at a time; writeRow, when given, names the rows that
// may change. scratch holds cols (1 + 2 (n + 2d)) bytes.
void MaxMin_Columns(uint8_t* top, long rowBytes, long cols, long n, long d, bool expand, uint8_t* scratch,
                    const bool* writeRow);
