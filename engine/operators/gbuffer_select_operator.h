// G-buffer select: selects the pixels of one object of 3D footage by its
// object-id G-buffer (with its coverage when the footage has one), replacing,
// adding to, subtracting from or intersecting the selection.
#pragma once
#include <cstdint>

#include "selection_operators.h"

struct Document;

enum GBufferSelectFlags : int32_t {
  GBSEL_ANTI_ALIAS = 1,
  GBSEL_USE_COVERAGE = 2,
  GBSEL_ADD = 4,
  GBSEL_SUBTRACT = 8,
  GBSEL_INTERSECT = 16,
};

class GBufferSelectOperator : public ValueOperator {
 public:
  GBufferSelectOperator(ObjectNode* node, int fromFile);
  int Apply(int32_t budgetMs) override;
  int CopyFrom(Operator* source, int keepIds) override;
  int Edit() override;
  int Save(ZevFileInfo* file) override;
  int Load(ZevFileInfo* file) override;

  int32_t pickRequested = 0;
  int32_t isNew = 0;
  int32_t pickPending = 0;
  int32_t selectFlags = GBSEL_USE_COVERAGE;
  double pickX = 0.0, pickY = 0.0;
};

Operator* GBufferSelectOperator_Create(ObjectNode* node, int32_t fromFile);

// The G-buffer channels the document's active G-buffer selections need at
// a time: 4, or 0x44 with Use Coverage.
uint32_t GBufferSelect_Needs(Document* doc, double time);
