// Shape and operator kinds for tests: a filled rectangle, a group that
// reads its children as object chunks, and an operator that records its
// calls. Each records what was asked of it in a shared log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "object_node.h"
#include "operator.h"
#include "shape.h"

// Calls in order: "render:<name>", "shadow:<name>", "apply:<name>".
std::vector<std::string>& StubLog();

class StubRect : public Shape {
 public:
  StubRect(ObjectNode* node, uint32_t flags) : Shape(SHAPE_PATH, node, flags) {}
  int Render(int32_t budgetMs, int onlyFlagged) override;
  int RenderShadow(int32_t budgetMs) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;

  // Stored: the rectangle and its colour (0xAARRGGBB).
  int32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t color = 0xFFFFFFFF;
  double weight = 0.5;  // a stored number, written packed
  int32_t extras = 0;   // stored: STUB_* bits
  int failRender = 0;   // Render answers 0
  void ApplyExtras();
};

enum : int32_t {
  STUB_SHADOW = 1,        // has a drop shadow (drawn 2 pixels down and right, black)
  STUB_EFFECT = 2,        // one enabled effect that swaps red and blue
  STUB_FAIL = 4,          // Render fails
  STUB_DISABLED_EFFECT = 8,
};

// The effect of STUB_EFFECT: swaps red and blue of every pixel of the work
// bitmap (the object's layer while it runs).
class StubEffect : public Operator {
 public:
  explicit StubEffect(ObjectNode* node) : Operator(OPERATOR_EFFECT, node) {}
  int Apply(int32_t budgetMs) override;
  int CopyFrom(Operator*, int) override { return 1; }
  int Save(ZevFileInfo*) override { return 1; }
  int Load(ZevFileInfo*) override { return 1; }
};

class StubGroup : public Shape {
 public:
  StubGroup(ObjectNode* node, uint32_t flags);
  ~StubGroup() override;
  int Render(int32_t budgetMs, int onlyFlagged) override;
  int RenderShadow(int32_t budgetMs) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;

  List childList;
};

class StubOperator : public Operator {
 public:
  StubOperator(ObjectNode* node) : Operator(OPERATOR_SELECT_ALL, node) {}
  int Apply(int32_t budgetMs) override;
  int CopyFrom(Operator* source, int keepIds) override;
  int Save(ZevFileInfo* file) override;
  int Load(ZevFileInfo* file) override;
  int32_t value = 0;
};

// Installs the stubs as kinds 0 (rectangle), 4 (group) and operator kind 3;
// RemoveStubKinds takes them out again.
void InstallStubKinds();
void RemoveStubKinds();
