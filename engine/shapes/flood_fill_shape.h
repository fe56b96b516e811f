// The flood fill (shape kind 2): paints the four-connected region of
// similar colour around a seed point of the current frame. The seed is the
// shape's position; the colour tolerance is animatable. The region is found
// with a scanline search over the document's stroke buffer, which serves as
// the visited map and then as the coverage the region is painted with.
#pragma once
#include <cstdint>

#include "shape.h"

class FloodFillShape : public Shape {
 public:
  FloodFillShape(ObjectNode* node, uint32_t flags);
  ~FloodFillShape() override;
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t) override { return 1; }
  void DrawOutline() override {}
  void Update() override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;

  Channel toleranceChannel = {};  // "Tolerance", id 31
  double tolerance = 0.2;         // 0..1
  int32_t reserved = 0;           // stored and copied
};

// Null when memory runs out.
Shape* FloodFillShape_Construct(ObjectNode* node, uint32_t flags);

// Fills from the seed into the current document's stroke buffer and paints
// the region: 1 finished (also for a seed outside the frame, which changes
// nothing), 0 interrupted by the time budget (or out of memory).
int FloodFill_Run(int32_t seedX, int32_t seedY, double tolerance, int32_t antiAlias, int32_t budgetMs,
                  int32_t needsUpdate, FloodFillShape* shape);
// The region FloodFill_Run last found (frame pixels).
ZevRectT<long> FloodFill_Area();
