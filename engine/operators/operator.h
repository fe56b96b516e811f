// Timeline operations held by objects: selection changes, fills and
// whole-frame effects. Operator is their abstract base; as with shapes, a
// kind not in this build has no constructor and its object is left out.
#pragma once
#include <cstdint>

#include "utilities.h"
#include "zev_file.h"

struct ObjectNode;

enum OperatorKind : int32_t {
  OPERATOR_EMPTY = 0,
  OPERATOR_INVERT_SELECTION = 1,
  OPERATOR_FEATHER_SELECTION = 2,
  OPERATOR_SELECT_ALL = 3,
  OPERATOR_SELECT_NONE = 4,
  OPERATOR_FILL_SELECTION = 5,
  OPERATOR_EFFECT = 6,
  OPERATOR_EXPAND_SELECTION = 7,
  OPERATOR_CONTRACT_SELECTION = 8,
  OPERATOR_GBUFFER_SELECT = 9,
  OPERATOR_KIND_COUNT = 10,
};

class Operator : public EngineAllocated {
 public:
  // Slots in their fixed order.
  virtual void Destroy(int flags);  // bit 0 frees the memory
  virtual int Apply(int32_t budgetMs) = 0;
  virtual int CopyFrom(Operator* source, int keepIds) = 0;
  virtual int Edit() { return 0; }
  virtual int Save(ZevFileInfo* file) = 0;
  virtual int Load(ZevFileInfo* file) = 0;
  virtual ~Operator();

  int32_t kind = 0;  // OperatorKind
  ObjectNode* owner = nullptr;
  double time = 0.0;

 protected:
  Operator(int32_t operatorKind, ObjectNode* node);
};

typedef Operator* (*OperatorConstructor)(ObjectNode* node, int32_t arg);
// Null for a kind outside 0..9, a kind not in this build, or no memory.
Operator* Operator_New(int32_t kind, ObjectNode* node, int32_t arg);
void Operator_SetConstructor(int32_t kind, OperatorConstructor constructor);
void Operator_SetTime(Operator* op, double t);
