// What the recorded-stroke kinds (brush strokes and erasers) share: the
// pen samples, recorded into a list while the user paints and packed into
// an array afterwards, their box, outline, copy and file record; the
// segment walkers that step the brush tip along the samples (painting dab
// by dab or stamping into the stroke buffer, time-sliced every 20 dabs);
// and the stroke hit test.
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

// The sample part of a recorded stroke. Its local coordinates are the
// sample positions; the origin is the sample box's minimum once Update ran.
class SampledStrokeShape : public Shape {
 public:
  // Frees the recording and the samples, then what every shape owns.
  ~SampledStrokeShape() override;
  // The box of all samples (the array, or the recording before Update).
  void Measure() override;

  List recording;                  // samples while recording
  StrokeSample* samples = nullptr; // packed after recording or reading
  int32_t count = 0;

 protected:
  SampledStrokeShape(int32_t kind, ObjectNode* node, uint32_t flags);
};

// Appends a sample to the recording list: 1, or 0 when memory runs out.
int StrokeShape_AddSample(SampledStrokeShape* shape, StrokeSample sample);
// Update of a recorded stroke: packs the recording, measures and places
// the shape at its box, and keeps a copy of the current tip unless filled.
// A gradient moves into the stroke's local space, or with refitGradient is
// refitted to the new box.
void StrokeShape_Update(SampledStrokeShape* shape, bool refitGradient);
// The outline in frame pixels, each node's parameter the sample's pressure
// (0..1); closed only when mayClose and the shape's flag 4 say so. Null
// when memory runs out.
EdgeList* StrokeShape_BuildEdgeList(SampledStrokeShape* shape, bool mayClose);
// The hit test of a stroke kind: the box test while the object is not
// active; else the outline against the shape's tip, measured only: inside
// when filled, near a sample when dabbed (and dabbing applies), near a
// walked dab otherwise.
int StrokeShape_HitTest(SampledStrokeShape* shape, double x, double y, bool mayClose, bool dabbing);
// Replaces the samples with a copy of the source's: 1, 0 out of memory.
int StrokeShape_CopySamples(SampledStrokeShape* shape, const SampledStrokeShape* source);
// The record after the kind's own leading fields: count, then x, y,
// pressure for each sample, all big-endian 32-bit.
int StrokeShape_WriteSamples(const SampledStrokeShape* shape, ZevFileInfo* file);
// Reads that record: a count above what the rest of the file can hold or a
// truncated sample fails the read; pressures are clamped to 0..65535; a
// count of 0 or below holds no samples.
int StrokeShape_ReadSamples(SampledStrokeShape* shape, ZevFileInfo* file);

// One step of the walkers: a segment from (x0, y0) to (x1, y1) with the
// pressure going from p0 to p1; 0 when the budget ran out with input
// waiting.
typedef int (*StrokeSegmentFn)(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs);
int BrushStroke_PaintSegment(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs);
int BrushStroke_StampSegment(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs);
// Walks the outline's consecutive points with segment (a single point with
// single, from the point to itself), and back to the first point when the
// list is closed; each call gets what is left of the budget. 1 done, 0
// interrupted.
int StrokeWalk_Segments(EdgeList* list, int32_t budgetMs, StrokeSegmentFn segment, StrokeSegmentFn single);
// The brush stroke's walk: dab by dab when the draw mode paints
// immediately, else stamped and the buffer applied once at the end.
int BrushStroke_Render(EdgeList* list, int32_t budgetMs);
// 1 when a dab walked along the outline (closing segment included when the
// list is closed) would cover (x, y).
int BrushStroke_HitSegments(EdgeList* list, double x, double y);
