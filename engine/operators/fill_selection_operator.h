// Fill: paints (or, over a transparent background, erases) every selected
// pixel with the operator's colour, then deselects.
#pragma once
#include <cstdint>

#include "operator.h"

class FillSelectionOperator : public Operator {
 public:
  explicit FillSelectionOperator(ObjectNode* node);
  int Apply(int32_t budgetMs) override;
  int CopyFrom(Operator* source, int keepIds) override;
  int Save(ZevFileInfo* file) override;
  int Load(ZevFileInfo* file) override;

  double color[4];  // red, green, blue, alpha (alpha is not stored)
};

Operator* FillSelectionOperator_Create(ObjectNode* node, int32_t arg);
