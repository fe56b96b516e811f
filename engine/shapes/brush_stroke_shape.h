// The brush stroke (shape kind 1): the positions and pen pressures sampled
// while the user painted, replayed by stepping the brush tip along the
// polyline of samples, or scan-filled (flag 2) or dabbed once per sample
// (flag 8). Pressure can steer dab size, opacity, strength and colour
// (shape flags 0x10000 to 0x80000).
#pragma once
#include <cstdint>

#include "stroke_samples.h"

class BrushStrokeShape : public SampledStrokeShape {
 public:
  BrushStrokeShape(ObjectNode* node, uint32_t flags);
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t budgetMs) override;
  void DrawOutline() override {}
  void Update() override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;
};

// Null when memory runs out.
Shape* BrushStrokeShape_Construct(ObjectNode* node, uint32_t flags);
// Appends a sample to the recording list: 1, or 0 when memory runs out.
inline int BrushStrokeShape_AddSample(BrushStrokeShape* shape, StrokeSample sample) {
  return StrokeShape_AddSample(shape, sample);
}
// The outline in frame pixels, closed with shape flag 4; null when memory
// runs out.
inline EdgeList* BrushStrokeShape_BuildEdgeList(BrushStrokeShape* shape) {
  return StrokeShape_BuildEdgeList(shape, true);
}
