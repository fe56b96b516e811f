// The eraser (shape kind 7): a recorded stroke that paints with the shape's
// back colour in one of three modes, Paint, Erase (clears alpha) or Revert
// (back to the footage). It shares the samples, their record, the stamp
// walker and the hit test with the brush stroke; it has no colour source
// choice, gradient, clone source, fore-colour or draw-mode channels, drop
// shadow or closed form, and always stamps into the stroke buffer.
#pragma once
#include <cstdint>

#include "stroke_samples.h"

enum EraserMode : int32_t {
  ERASER_PAINT = 0,   // draw mode 1
  ERASER_ERASE = 1,   // draw mode 34
  ERASER_REVERT = 2,  // draw mode 35
};

class EraserShape : public SampledStrokeShape {
 public:
  EraserShape(ObjectNode* node, uint32_t flags);
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t) override { return 1; }
  void DrawOutline() override {}
  void Update() override { StrokeShape_Update(this, true); }
  int HitTest(double x, double y) override { return StrokeShape_HitTest(this, x, y, false, false); }
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;

  int32_t mode = ERASER_PAINT;  // EraserMode; other stored values keep the draw mode as it is
};

// Null when memory runs out.
Shape* EraserShape_Construct(ObjectNode* node, uint32_t flags);
// The eraser's outline: never closed.
inline EdgeList* EraserShape_BuildEdgeList(EraserShape* shape) { return StrokeShape_BuildEdgeList(shape, false); }
// Stamps the tip along the outline's consecutive points (one dab for a
// single point) into the stroke buffer and applies the buffer: 1 done, 0
// interrupted.
int EraserStroke_Render(EdgeList* list, int32_t budgetMs);
