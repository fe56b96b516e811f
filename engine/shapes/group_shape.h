// The group (shape kind 4): a shape whose drawing is a list of child
// objects. It gives them a common transform (their matrices are the
// group's times their own), draws them from the last to the first, and
// overrides their paint attributes with its own where it has them: colours,
// opacity, draw mode and strength once their channels are keyed; colour
// source, edit channel, brush, gradient and clone source once set at all.
// It lends its drop shadow to the children's shadow passes, unions their
// boxes into its own, stores them as nested object chunks, and can bake its
// look and transform into a child that leaves it.
#pragma once
#include <cstdint>

#include "shape.h"

class GroupShape : public Shape {
 public:
  GroupShape(ObjectNode* node, uint32_t flags);
  ~GroupShape() override;
  int Render(int32_t budgetMs, int onlyChanged) override;
  int RenderShadow(int32_t budgetMs) override;
  void DrawOutline() override;
  void Update() override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;
  void SetTime(double t) override;
  void ChannelChanged(Channel* channel) override;
  void Measure() override;

  List childList;  // ObjectNode entries; Shape::children points here
};

// Null when memory runs out.
Shape* GroupShape_Construct(ObjectNode* node, uint32_t flags);

// Bakes the group's keyed attributes, its gradient, shadow, clone source and
// brush, and its transform at every key time of the copy into a copy of one
// of its children (whose parent is the group while this runs).
void GroupShape_Bake(Shape* group, ObjectNode* copy);

// Adds a child object read from a file (at the head, the group's box,
// position and frame range widened to take it) and moves it to the tail,
// so that children keep the file order.
void GroupShape_AddChild(Shape* group, ObjectNode* child);
void GroupShape_MoveToTail(Shape* group, ObjectNode* child);
