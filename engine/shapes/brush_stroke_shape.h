// The brush stroke (shape kind 1): the positions and pen pressures sampled
// while the user painted, replayed by stepping the brush tip along the
// polyline of samples, or scan-filled (flag 2) or dabbed once per sample
// (flag 8). Pressure can steer dab size, opacity, strength and colour
// (shape flags 0x10000 to 0x80000).
#pragma once
#include <cstdint>

#include "path_fill.h"
#include "shape.h"
#include "zev_layout.h"

struct StrokeSample {
  int32_t x, y;      // 16.16 frame pixels at recording time
  int32_t pressure;  // 0..65535
};
ZEV_SIZE(StrokeSample, 12, 12);

enum : int32_t { STROKE_SAMPLE_BYTES = 12, STROKE_FULL_PRESSURE = 65535 };

class BrushStrokeShape : public Shape {
 public:
  BrushStrokeShape(ObjectNode* node, uint32_t flags);
  ~BrushStrokeShape() override;
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t budgetMs) override;
  void DrawOutline() override {}
  void Update() override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;
  void Measure() override;

  List recording;                  // samples while recording
  StrokeSample* samples = nullptr; // packed after recording or reading
  int32_t count = 0;
};

// Null when memory runs out.
Shape* BrushStrokeShape_Construct(ObjectNode* node, uint32_t flags);
// Appends a sample to the recording list: 1, or 0 when memory runs out.
int BrushStrokeShape_AddSample(BrushStrokeShape* shape, StrokeSample sample);
// The outline in frame pixels, each node's parameter the sample's pressure
// (0..1); null when memory runs out.
EdgeList* BrushStrokeShape_BuildEdgeList(BrushStrokeShape* shape);
// Steps the tip along the samples: 1 done, 0 interrupted.
int BrushStroke_Render(EdgeList* list, int32_t budgetMs);
int BrushStroke_PaintSegment(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs);
int BrushStroke_StampSegment(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs);
int BrushStroke_HitSegments(EdgeList* list, double x, double y);
