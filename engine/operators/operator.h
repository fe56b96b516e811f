// Timeline operations held by objects: selection changes, fills and
// whole-frame effects. Operator is their abstract base; as with shapes, a
// table of constructors makes each kind, and an object whose kind has none
// is left out.
#pragma once
#include <cstdint>

#include "utilities.h"
#include "zev_file.h"

struct Channel;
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
  // Slots in their fixed order. Destroy frees the owner's channel subtree
  // (the operator's value channels live there), then the object when bit 0
  // of flags is set.
  virtual void Destroy(int flags);
  virtual int Apply(int32_t budgetMs) = 0;
  virtual int CopyFrom(Operator* source, int keepIds) { return 1; }
  virtual int Edit() { return 1; }
  virtual int Save(ZevFileInfo* file) { return 1; }
  virtual int Load(ZevFileInfo* file) { return 1; }
  virtual ~Operator();

  int32_t kind = 0;  // OperatorKind
  ObjectNode* owner = nullptr;
  int32_t cancelled = 0;  // an interactive constructor's dialog was cancelled
  int32_t standsForNode = 0;  // made as its node's operator (not an effect of a shape's stack)
  double time = 0.0;      // frames

 protected:
  // Stores the current document's time; a kind that stands for its node
  // (every kind but the empty one) becomes the node's operator and sets its
  // object flag 4.
  Operator(int32_t operatorKind, ObjectNode* node, int linkToNode = 0);
};

typedef Operator* (*OperatorConstructor)(ObjectNode* node, int32_t arg);
// Null for a kind outside 0..9, a kind without a constructor, or no memory.
Operator* Operator_New(int32_t kind, ObjectNode* node, int32_t arg);
void Operator_SetConstructor(int32_t kind, OperatorConstructor constructor);
// The time, and every channel of the owner's subtree that drives a live
// value set to its value at t.
void Operator_SetTime(Operator* op, double t);
// Keys an operator's animated channels at its time (trunc) and widens the
// frame ranges of its object and the groups above it.
void Operator_KeyChannels(Operator* op, Channel* channel);
