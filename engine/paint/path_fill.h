// The polygon and Bezier scan filler. Outline kinds (paths, brush strokes,
// erasers, glyphs) and brush tips hand their outline to it as an EdgeList of
// points joined by straight or cubic segments. It fills the outline by the
// even-odd rule (plain, or anti-aliased with 16 x 16 samples a pixel,
// optionally inverted, optionally in bands on all processors), strokes it
// with the brush, stamps one dab per point, or tests a point against it.
// Every covered pixel goes to the list's coverage callback. Cubic segments
// are flattened to straight lines first.
#pragma once
#include <cstdint>

#include "draw_mode.h"
#include "zev_list.h"

enum : uint16_t {
  EDGE_SUBPATH_START = 0x2,  // the point starts a sub-path
  EDGE_KIND_CUBIC = 6,       // the segment ending at this point is a cubic
};

// One outline point. Tangents are relative to the point (Hermite form: the
// cubic from P to Q has control points P + out(P)/3 and Q - in(Q)/3).
struct EdgeNode {
  Node node;
  double x, y;
  double inX, inY;
  double outX, outY;
  double parameter;  // splits take the mean of their ends
  uint16_t flags;    // EDGE_SUBPATH_START
  uint16_t kind;     // EDGE_KIND_CUBIC, else straight
};

// One straight edge of the table, top first; y values are whole scan lines.
struct Edge {
  double topX, topY, bottomX, bottomY;
  double dxdy;
  int32_t index;  // creation order: ties sort the same way in every band
};

struct ActiveEdge {
  double topY, bottomY, topX, bottomX;
  double x;       // at the current scan line
  double dxdy;
  double savedX;  // at the top sub-line of the row
  int32_t index;
};

enum EdgeListFlags : uint32_t {
  EDGELIST_CLOSED = 0x1,
  EDGELIST_ANTI_ALIAS = 0x2,
  EDGELIST_INVERTED = 0x4,
  EDGELIST_MULTIPROCESSOR = 0x8,
};

struct EdgeList;
typedef void (*EdgeCoverageFn)(EdgeList* list, int x, int y, double coverage);
// A run of count columns from x of row y with coverage bytes (byte / 255):
// the same as coverageFn for each column in turn; 0 when it painted nothing
// and the columns go to coverageFn.
typedef int (*EdgeCoverageRowFn)(EdgeList* list, int x, int y, int count, const uint8_t* coverage);

struct EdgeList {
  List points;              // EdgeNode, in outline order
  Edge* edges;              // the edge table, sorted by top y (owned)
  int32_t edgeCount;
  ActiveEdge* active;       // room for every edge (owned)
  int32_t activeCount;
  uint8_t* coverage;        // one byte per pixel column of the clip (owned)
  double* area;             // exact areas of an inverted row (owned)
  int32_t coverageSize;
  int32_t touchedMin, touchedMax;  // columns touched since the last flush
  int64_t line;             // the current scan line
  int32_t scanLeft, scanTop, scanRight, scanBottom;  // clip in scan units
  int32_t clipLeft, clipTop, clipRight, clipBottom;  // clip in pixels, right and bottom exclusive
  double clipTopD, clipBottomD;
  int32_t firstX, firstY, lastX, lastY;  // the outline's pixel range
  double minX, minY, maxX, maxY;         // the outline's bounds in pixels
  double maxBottom;         // the lowest edge bottom, scan units
  int32_t nextEdge;         // the next edge to activate
  int32_t scale;            // scan units a pixel: 16 anti-aliased, else 1
  uint32_t flags;           // EdgeListFlags
  PlotColor color;          // what the shape paints with
  EdgeCoverageFn coverageFn;
  EdgeCoverageRowFn coverageRowFn;  // optional
  void* owner;              // caller words, carried into band copies
  intptr_t words[4];
};

// Allocates an empty list (zero-filled); null when memory runs out.
EdgeList* EdgeList_New();
// Appends a point; null when memory runs out.
EdgeNode* EdgeList_AddPoint(EdgeList* list, double x, double y);

// Subdivides every cubic segment until flat; 0 when a node cannot be made.
int Path_FlattenCurves(EdgeList* list);
// Builds the edge table at s scan units a pixel and the outline's range.
int EdgeTable_Build(EdgeList* list, int32_t s);

struct PathFillRect {
  int32_t x, y, w, h;
};
// Flattens and builds the table with its clip: a negative width (height)
// leaves that direction unclipped, and it is then clipped to the outline's
// pixel range. 0 when flattening or an allocation fails.
int PathFill_Setup(EdgeList* list, const PathFillRect* rect, int multiprocessor);
int PathFill_SetupSize(EdgeList* list, int32_t w, int32_t h, int multiprocessor);
// Flattens the outline and sets the range the setup sets (minX, maxX, minY,
// maxY) without building the table: what a measure needs. 0 when
// flattening fails.
int PathFill_Bounds(EdgeList* list);
// Fills pixel rows y0..y1: 1 done, 0 interrupted (budget spent with input
// waiting) or failed.
int PathFill_Run(EdgeList* list, int32_t y0, int32_t y1, int32_t budgetMs);
void PathFill_Reset(EdgeList* list);
void EdgeList_Free(EdgeList* list);
// A band's own list: settings, clip, colour, callback and caller words, and
// only the edges that reach rows first..last. Null when memory runs out.
EdgeList* EdgeList_CopyBand(const EdgeList* list, int32_t first, int32_t last);

// The rows first..last of a fill on the calling thread (the band worker's
// scan): plain or anti-aliased as the list says.
int PathFill_ScanRows(EdgeList* list, int32_t first, int32_t last, int32_t budgetMs);
int PathFill_ScanRowsAA(EdgeList* list, int32_t first, int32_t last, int32_t budgetMs);

// The straight segments a stroke walks, in order: a sub-path start only
// moves the pen unless the list is closed, when each sub-path is closed back
// to its own start. fn returns 0 to stop the walk (the walk then returns 0).
typedef int (*PathSegmentFn)(void* context, double x0, double y0, double x1, double y1, int32_t budgetMs);
int Path_WalkSegments(EdgeList* list, PathSegmentFn fn, void* context, int32_t budgetMs);

// Strokes the flattened outline with the current brush tip (the line
// walkers of the dab module), or dabs it once at every point.
int Path_Stroke(EdgeList* list, int32_t budgetMs);
int Path_DabPoints(EdgeList* list, int32_t budgetMs);

// Hit tests within the current brush tip's tolerance (at least 2 pixels).
int Path_HitSegments(EdgeList* list, double x, double y);
int Path_HitPoints(EdgeList* list, double x, double y);
int Path_HitInside(EdgeList* list, double x, double y);

// The exact fraction of the unit pixel [p, p + 1] that lies right of a line
// crossing the pixel row from x = a (top) to x = b (bottom).
double PathFill_RightFraction(double a, double b, double p);
