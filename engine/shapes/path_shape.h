// The path (shape kind 0): control points joined by straight or cubic
// Hermite segments, in one or more sub-paths. It is scan-filled (flag 2),
// dabbed once at every outline point (flag 8) or stroked with the brush
// tip; flag 4 closes every sub-path and flag 1 anti-aliases a fill. Every
// point coordinate and tangent is a channel of the point's "Point" group,
// so the outline can change over time. The path hands its outline to the
// scan filler as an EdgeList.
#pragma once
#include <cstdint>

#include "path_fill.h"
#include "shape.h"

enum : int16_t {
  PATHPOINT_SELECTED = 0x1,
  PATHPOINT_SUBPATH_START = 0x2,
  PATHPOINT_PLAIN = 1,
  PATHPOINT_CURVE = 6,  // the segment ending at this point is a cubic
};

enum : uint32_t { CHANNEL_PATH_POINT_GROUP = 0x400 };

struct PathPoint {
  Node node;
  double x, y;          // local units, before the origin is subtracted
  Channel pointGroup;   // "Point", its id a fresh object id
  Channel xChannel;     // "X", id 7
  Channel yChannel;     // "Y", id 8
  int16_t flags;        // PATHPOINT_SELECTED, PATHPOINT_SUBPATH_START
  int16_t type;         // PATHPOINT_PLAIN or PATHPOINT_CURVE
  double tanX1, tanY1;  // incoming tangent
  double tanX2, tanY2;  // outgoing tangent
  Channel* tangents[4]; // "Tan X1", "Tan Y1", "Tan X2", "Tan Y2" (ids 9..12), made on demand
};

class PathShape : public Shape {
 public:
  PathShape(ObjectNode* node, uint32_t flags);
  ~PathShape() override;
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t budgetMs) override;
  void DrawOutline() override;
  void Update() override;
  int32_t GetPointCount() override { return count; }
  void GetPoint(int32_t i, double* x, double* y) override;
  void SetPoint(int32_t i, double x, double y) override;
  int32_t GetPointType(int32_t i) override;
  void SetPointType(int32_t i, int32_t type) override;
  void GetTangentHandles(int32_t i, double* h1x, double* h1y, double* h2x, double* h2y) override;
  void SetTangentHandles(int32_t i, double h1x, double h1y, double h2x, double h2y) override;
  void SelectPoint(int32_t i, int on) override;
  void DrawPointHandle(int32_t, int32_t) override {}
  int IsPointSelected(int32_t i) override;
  void DeletePointKey(int32_t i, double t) override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;
  void SetTime(double t) override;
  void ChannelChanged(Channel* channel) override;
  void PointChannelChanged(int32_t i) override;
  void GetPointChannels(int32_t i, Channel** out[6]) override;
  void Measure() override;

  Channel controlPoints = {};  // "Control Points", id 6
  List points;                 // PathPoint
  int32_t count = 0;
};

// Null when memory runs out.
Shape* PathShape_Construct(ObjectNode* node, uint32_t flags);

// Appends a point at (x, y) local: 1, or 0 when memory runs out.
int PathPoint_Add(PathShape* shape, double x, double y);
void PathPoint_Delete(PathShape* shape, int32_t i);
PathPoint* PathShape_PointAt(const PathShape* shape, int32_t i);
// The outline in frame pixels; null when memory runs out.
EdgeList* PathShape_BuildEdgeList(PathShape* shape);
// The bounding box of the cubic segment from start to end.
void Hermite_Extrema(const PathPoint* start, const PathPoint* end, double* minX, double* minY, double* maxX,
                     double* maxY);
// Draws an outline the way paths are drawn, inside the shape's render (or
// shadow) frame: filled, dabbed or stroked by the shape's flags, with the
// selection handling of a selection object. The list stays the caller's.
int PathOutline_Render(Shape* shape, EdgeList* list, int32_t budgetMs);
int PathOutline_RenderShadow(Shape* shape, EdgeList* list, int32_t budgetMs);
// The coverage callback of shape outlines: the coverage goes into the
// list's colour, which is plotted through the current plot function.
void EdgeList_PlotPixel(EdgeList* list, int x, int y, double coverage);
// Its row form (EdgeList::coverageRowFn): the run through the draw mode's
// whole-row path where there is one.
int EdgeList_PlotCoverageRow(EdgeList* list, int x, int y, int count, const uint8_t* coverage);
// The frame's size: the work bitmap's, else the current document's.
void Path_FrameSize(int32_t* width, int32_t* height);
// The filled form of the outline kinds: the outline scan-filled over the
// frame, its bounds added to the frame (or, for a selection, the mask)
// dirty rectangle. 1 done, 0 interrupted or out of memory.
int Path_FillOutline(EdgeList* list, int32_t budgetMs, bool selection);
// The hit test of the outline kinds against their outline: the shape's tip
// installed measure-only (unless a group lends its own), then inside when
// filled, near a point when dabbed (and dabbing applies), else segments.
int Path_HitOutline(Shape* shape, EdgeList* list, double x, double y, int (*segments)(EdgeList*, double, double),
                    bool dabbing);

enum : int32_t {
  PATH_POINT_RECORD_BYTES = 8,  // flags, type and group id of one stored point
};
