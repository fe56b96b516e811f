// The frame fill (shape kind 6): paints every pixel of the current frame,
// or of the bounding box of the active selection, with the shape's colour
// source through its draw mode. It has no outline, brush or drop shadow,
// and no transform channels: its render places it on the area it fills.
#pragma once
#include <cstdint>

#include "shape.h"

class FrameFillShape : public Shape {
 public:
  FrameFillShape(ObjectNode* node, uint32_t flags);
  ~FrameFillShape() override;
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t) override { return 1; }
  void Update() override;
  int HitTest(double, double) override { return 0; }
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;
};

// Null when memory runs out.
Shape* FrameFillShape_Construct(ObjectNode* node, uint32_t flags);

// The worker of the fill: task k of n paints its contiguous band of the
// rectangle's rows.
int FrameFillShape_BandWorker(int k, int n, void* rect);
// How many tasks a fill of the rectangle asks for: a band of about ten rows
// each, or one band when the draw mode reads pixels another band may be
// writing.
int FrameFillShape_TaskCount(const ZevRectT<long>* rect);
