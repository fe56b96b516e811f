/*
 * Implements the path shape: a linked list of PathPoints, each owning a "Point" channel group with
 * X, Y and up to four tangent channels under the shape's "Control Points" group, so evaluating the
 * object's channel tree at a time moves the outline. Edits arrive in world coordinates, are mapped
 * through the shape's matrices, and are followed by Measure, which rebuilds the bounding box from
 * every segment (cubic segments by their extrema) and refreshes the matrices. Rendering turns the
 * points into an EdgeList in frame pixels and hands it to PathOutline_Render, between
 * Shape_InstallAttributes and Shape_EndRender. The needsUpdate flag marks a path still being
 * drawn: while it is set, Measure moves the origin and position to the box, and Update commits the
 * box once.
 */
#include "path_shape.h"

#include <cmath>

#include "brush_record.h"
#include "brush_tip.h"
#include "channel_records.h"
#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "object_node.h"
#include "operator.h"
#include "project_elements.h"
#include "project_file.h"
#include "selection_mask.h"
#include "zev_memory.h"

namespace {

// Set by SetupPointValue on every point value channel made here: X, Y and the tangents.
constexpr uint32_t kChannelLinked = 0x20000;
// Ids for tanX1, tanY1, tanX2 and tanY2 in that order; index k matches TangentValue and
// PathPoint::tangents.
constexpr uint32_t kTangentIds[4] = {9, 10, 11, 12};

// Converts a time to a whole frame, truncating toward zero and saturating: NaN gives 0, 3.9 gives
// 3, -3.9 gives -3, and 1e12 gives INT32_MAX.
int32_t Frame(double t) {
  if (!std::isfinite(t)) return 0;
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return int32_t(t);
}

// A successor that has no successor of its own is the list's end marker, so null is returned for
// it.
PathPoint* Next(const PathPoint* p) {
  Node* n = p->node.succ;
  return n && n->succ ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

// Uses the same test on the head, so an empty list yields null.
PathPoint* First(const PathShape* s) {
  Node* n = s->points.head;
  return n && n->succ ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

// Address of tangent component k, 0 to 3 in the order tanX1, tanY1, tanX2, tanY2; k must be in
// that range.
double* TangentValue(PathPoint* p, int k) {
  double* v[4] = {&p->tanX1, &p->tanY1, &p->tanX2, &p->tanY2};
  return v[k];
}

// Gives a new point value channel its id, the linked flag and the shape's owner; a null channel
// from a failed creation is skipped.
void SetupPointValue(PathShape* s, Channel* c, uint32_t id) {
  if (!c) return;
  c->id = id;
  c->flags |= kChannelLinked;
  Channel_SetOwner(c, s->owner, OWNER_OBJECT_PARAMETER);
}

// New point channels are animated only when the control-points keyframing default is on.
int Animatable() { return (g_Engine.keyframingDefaults & KEYDEF_CONTROL_POINTS) ? 1 : 0; }

// Missing tangent channels of a point; 0 when one cannot be made.
int EnsureTangents(PathShape* s, PathPoint* p) {
  // Channels that already exist are kept. After a failure, the channels made before it stay
  // attached, and a later call fills only the gaps. The channels take name ids 9023 to 9026.
  for (int k = 0; k < 4; ++k) {
    if (p->tangents[k]) continue;
    Channel* c = Channel_NewById(nullptr, &p->pointGroup, 9023 + uint32_t(k), TangentValue(p, k),
                                 &g_ShapeRangePosition, Animatable(), Frame(s->time));
    if (!c) return 0;
    SetupPointValue(s, c, kTangentIds[k]);
    p->tangents[k] = c;
  }
  return 1;
}

// Every segment of the outline: to the next point, or for a closed path
// from a sub-path's last point back to its first.
template <typename Fn>
void ForEachSegment(const PathShape* s, Fn fn) {
  // Example: for points A B C D E, with D starting a sub-path and the path closed, the segments
  // are A-B, B-C, C-A, D-E and E-D; if the path is open, only A-B, B-C and D-E. The first point's
  // sub-path flag is ignored because it always starts one.
  const bool closed = (s->flags & SHAPEF_CLOSED) != 0;
  PathPoint* first = First(s);
  PathPoint* subStart = first;
  for (PathPoint* p = first; p; p = Next(p)) {
    if (p != first && (p->flags & PATHPOINT_SUBPATH_START)) subStart = p;
    PathPoint* q = Next(p);
    PathPoint* end = nullptr;
    if (q && !(q->flags & PATHPOINT_SUBPATH_START))
      end = q;
    else if (closed)
      end = subStart;
    if (end) fn(p, end);
  }
}

void KeyNow(Channel* c, double time) {
  if (c && c->range) Channel_SetKeyTags(c, Frame(time), 0);
}

void KeyGroup(PathShape* s, Channel* group) {
  if (!group) return;
  if (group->range) {
    KeyNow(group, s->time);
    return;
  }
  for (Channel* c = Channel_FirstChild(group); c; c = Channel_NextSibling(c)) {
    if (c->range) KeyNow(c, s->time);
    if (Channel_FirstChild(c)) KeyGroup(s, c);
  }
}

Document* Current() { return g_Engine.current; }

bool IsSelection(const Shape* s) { return s->owner && (s->owner->flags & OBJ_SELECTION); }

// A fill of one colour through a draw mode that reads only the pixel it
// writes: it paints each pixel at most once (its bands share no row), so it
// may read the frame in place of a before-image still owed its copy.
bool FillsEachPixelOnce(const Shape* s, bool selection) {
  const int source = g_Paint.colorSource, mode = g_Paint.drawMode;
  return (s->flags & SHAPEF_FILLED) && !selection && (source == COLOR_SOLID || source == COLOR_NO_OVERRIDE) &&
         (mode == DRAW_PAINT || mode == DRAW_MULTIPLY || mode == DRAW_SCREEN);
}

void StartColor(EdgeList* list) {
  list->color = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
}

}  // namespace

void Path_FrameSize(int32_t* w, int32_t* h) {
  Document* doc = g_Engine.current;
  const ZevBitmap* work = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  *w = work ? work->width : doc ? doc->width : 0;
  *h = work ? work->height : doc ? doc->height : 0;
}

// Bounds are read after the run, so an interrupted fill still marks what it painted. The list is
// reset whether or not setup succeeded, and a failed setup returns 0.
int Path_FillOutline(EdgeList* list, int32_t budgetMs, bool selection) {
  int32_t w = 0, h = 0;
  Path_FrameSize(&w, &h);
  int result = 0;
  if (PathFill_SetupSize(list, w, h, 1)) {
    result = PathFill_Run(list, list->firstY, list->lastY, budgetMs);
    if (list->firstX <= list->lastX && list->firstY <= list->lastY) {
      if (selection)
        Document_AddMaskDirtyLTRB(list->firstX, list->firstY, list->lastX, list->lastY);
      else
        Document_AddDirtyLTRB(list->firstX, list->firstY, list->lastX, list->lastY);
    }
  }
  PathFill_Reset(list);
  return result;
}

void EdgeList_PlotPixel(EdgeList* list, int x, int y, double coverage) {
  // Kernels may change the colour they are handed: every pixel starts
  // from the list's own.
  PlotColor c = list->color;
  c.coverage = coverage;
  PlotFunction(x, y, &c);
}

int EdgeList_PlotCoverageRow(EdgeList* list, int x, int y, int count, const uint8_t* coverage) {
  // A fill goes down its rows: the pixels two rows below are asked for
  // while this one is painted, in time for when they are painted.
  DrawMode_PrefetchRun(x, y + 2, count);
  return DrawMode_CoverageSpanRow(x, y, count, &list->color, coverage);
}

PathShape::PathShape(ObjectNode* node, uint32_t shapeFlags) : Shape(SHAPE_PATH, node, shapeFlags) {
  NewList(&points);
  needsUpdate = 1;
  // Without an owner node the path gets no channels, and points added later have no parent group.
  if (!node) return;
  Shape_InitChannels(this, node);
  ChannelGroup_NewById(&controlPoints, nullptr, 9019);
  controlPoints.id = CHID_CONTROL_POINTS;
  Channel_SetOwner(&controlPoints, node, OWNER_OBJECT_PARAMETER);
  // The Control Points group goes straight after the transform group when that group hangs under
  // the same root; otherwise Insert gets no predecessor.
  if (node->root) {
    controlPoints.parent = node->root;
    Node* after = transformGroup.parent == node->root ? &transformGroup.node : nullptr;
    Insert(&node->root->children, &controlPoints.node, after);
  }
}

PathShape::~PathShape() {
  // Set first so that PathPoint_Delete does not re-measure after each removal.
  needsUpdate = 1;
  while (count > 0 && First(this)) PathPoint_Delete(this, 0);
  Shape_Destruct(this);
}

Shape* PathShape_Construct(ObjectNode* node, uint32_t flags) { return new PathShape(node, flags); }

// Walks from the head, so each lookup is linear in i. A null shape or a negative or out-of-range
// index gives null.
PathPoint* PathShape_PointAt(const PathShape* s, int32_t i) {
  if (!s || i < 0 || i >= s->count) return nullptr;
  PathPoint* p = First(s);
  for (int32_t k = 0; p && k < i; ++k) p = Next(p);
  return p;
}

int PathPoint_Add(PathShape* s, double x, double y) {
  if (!s) return 0;
  // Cleared memory leaves the tangents at 0 and the tangent channel pointers null until
  // EnsureTangents runs.
  auto* p = static_cast<PathPoint*>(AllocMemoryZev(sizeof(PathPoint), MEMF_CLEAR));
  if (!p) return 0;
  p->x = x;
  p->y = y;
  p->flags = 0;
  p->type = PATHPOINT_PLAIN;
  Channel* parent = s->owner ? &s->controlPoints : nullptr;
  ChannelGroup_NewById(&p->pointGroup, parent, 9020);
  // Each point group gets a fresh object id; Read and CopyFrom may overwrite it with a stored one.
  p->pointGroup.id = ObjectId_Next();
  p->pointGroup.flags |= CHANNEL_PATH_POINT_GROUP;
  Channel_SetOwner(&p->pointGroup, s->owner, OWNER_PATH_POINT);
  const int32_t frame = Frame(s->time);
  Channel_NewById(&p->xChannel, &p->pointGroup, 9021, &p->x, &g_ShapeRangePosition, Animatable(), frame);
  SetupPointValue(s, &p->xChannel, 7);
  Channel_NewById(&p->yChannel, &p->pointGroup, 9022, &p->y, &g_ShapeRangePosition, Animatable(), frame);
  SetupPointValue(s, &p->yChannel, 8);
  // Points are appended, so index count - 1 is always the point just added.
  AddTail(&s->points, &p->node);
  ++s->count;
  return 1;
}

void PathPoint_Delete(PathShape* s, int32_t i) {
  PathPoint* p = PathShape_PointAt(s, i);
  if (!p) return;
  Remove(&p->node);
  // The group is unlinked from its parent list only when both of its links are set.
  if (p->pointGroup.node.succ && p->pointGroup.node.pred) Remove(&p->pointGroup.node);
  Channel_FreeTree(&p->pointGroup);
  FreeMemoryZev(p);
  --s->count;
  // A committed path is re-measured at once; a path still being drawn waits for Update.
  if (!s->needsUpdate) s->Measure();
}

void Hermite_Extrema(const PathPoint* a, const PathPoint* b, double* minX, double* minY, double* maxX,
                     double* maxY) {
  // Each axis is the Hermite cubic p0 + t(c + t(e + d t)), built from a's outgoing tangent and b's
  // incoming tangent. Its derivative c + 2e t + 3d t² is zero at (-2e ± sqrt(4e² - 12cd)) / (6d).
  const double p0[2] = {a->x, a->y}, p1[2] = {b->x, b->y};
  const double t0[2] = {a->tanX2, a->tanY2}, t1[2] = {b->tanX1, b->tanY1};
  double lo[2], hi[2];
  for (int k = 0; k < 2; ++k) {
    const double c = t0[k];
    const double e = 3 * p1[k] - 3 * p0[k] - 2 * t0[k] - t1[k];
    const double d = t0[k] + t1[k] - 2 * p1[k] + 2 * p0[k];
    const double q = 4 * e * e - 12 * c * d;
    double r1 = 0, r2 = 0;
    // Roots outside 0..1, or NaN, are replaced by 0, which evaluates to p0 and adds nothing. With
    // no real root, or d zero, both stay 0 and only the endpoints count. Example: p0 0, p1 1 and
    // both tangents 0 give c 0, e 3, d -2, roots 0 and 1, so the extent is 0..1.
    if (q >= 0 && d != 0) {
      const double r = std::sqrt(q);
      r1 = (r - 2 * e) / (6 * d);
      r2 = (-2 * e - r) / (6 * d);
      if (!(r1 >= 0 && r1 <= 1)) r1 = 0;
      if (!(r2 >= 0 && r2 <= 1)) r2 = 0;
    }
    auto at = [&](double t) { return p0[k] + t * (c + t * (e + d * t)); };
    const double v[4] = {at(r1), at(r2), p0[k], p1[k]};
    lo[k] = hi[k] = v[0];
    for (double x : v) {
      lo[k] = std::fmin(lo[k], x);
      hi[k] = std::fmax(hi[k], x);
    }
  }
  *minX = lo[0];
  *minY = lo[1];
  *maxX = hi[0];
  *maxY = hi[1];
}

void PathShape::Measure() {
  // These start values lie outside any working coordinate. With no segment at all (one point, or
  // only one-point sub-paths on an open path), the box stays inverted and width and height come
  // out as -2e7.
  double minX = 1e7, minY = 1e7, maxX = -1e7, maxY = -1e7;
  auto add = [&](double x, double y) {
    minX = std::fmin(minX, x);
    minY = std::fmin(minY, y);
    maxX = std::fmax(maxX, x);
    maxY = std::fmax(maxY, y);
  };
  // A straight segment adds its two endpoints. A segment whose end point is a curve adds the box
  // of its cubic, which can reach past both endpoints.
  ForEachSegment(this, [&](const PathPoint* a, const PathPoint* b) {
    if (b->type == PATHPOINT_CURVE) {
      double x0, y0, x1, y1;
      Hermite_Extrema(a, b, &x0, &y0, &x1, &y1);
      add(x0, y0);
      add(x1, y1);
    } else {
      add(a->x, a->y);
      add(b->x, b->y);
    }
  });
  width = maxX - minX;
  height = maxY - minY;
  boundsX = minX;
  boundsY = minY;
  // While the path is uncommitted, the origin follows the box corner and the position moves there
  // too, so stored coordinates minus the origin start at zero. The gradient is refitted to the new
  // box.
  if (needsUpdate) {
    originX = minX;
    originY = minY;
    Shape_SetPosition(this, minX, minY);
    if (gradient) Gradient_FitToBounds(owner);
  }
  // Runs after any position change so that every mapping sees it.
  Shape_UpdateMatrices(this);
}

void PathShape::Update() {
  if (!needsUpdate) return;
  // Measure runs with needsUpdate still set, so it moves the origin and position to the box corner
  // one last time before the box is committed.
  Measure();
  // The committed size must be stored before Shape_GetPivotReference runs, because it reads that
  // size.
  committedWidth = width;
  committedHeight = height;
  originX = boundsX;
  originY = boundsY;
  needsUpdate = 0;
  double px = 0, py = 0;
  Shape_GetPivotReference(this, &px, &py);
  // Position becomes the pivot reference offset by the box corner. Example: pivot 0 with a 40 by
  // 20 box at (10, 5) gives (30, 15).
  positionX = px + boundsX;
  positionY = py + boundsY;
  Shape_UpdateMatrices(this);
  // Keys every transform channel at the current time through KeyGroup.
  ChannelChanged(&transformGroup);
  if (cloneSource) CloneSource_CopySettings(cloneSource, CloneSource_Current());
  // A stroked or dabbed path keeps its own copy of the current brush tip; a failed copy leaves the
  // old brush in place.
  if (!(flags & SHAPEF_FILLED) && g_Paint.brushTip) {
    BrushTip* copy = Brush_Copy(g_Paint.brushTip);
    if (copy) {
      Brush_Free(brush);
      brush = copy;
    }
  }
}

void PathShape::GetPoint(int32_t i, double* x, double* y) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  // Stored coordinates minus the origin are the local coordinates the matrices expect. Null
  // outputs are skipped, and an invalid index leaves both outputs untouched.
  double px = p->x - originX, py = p->y - originY;
  Shape_LocalToWorld(this, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
}

void PathShape::SetPoint(int32_t i, double x, double y) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  double lx = x, ly = y;
  Shape_WorldToLocal(this, &lx, &ly);
  p->x = lx + originX;
  p->y = ly + originY;
  // Measure may move the origin and position of an uncommitted path, so the point is mapped back
  // afterwards. If it no longer lands on (x, y) within 1e-6, the position is shifted by the
  // difference.
  Measure();
  double mx = p->x - originX, my = p->y - originY;
  Shape_LocalToWorld(this, &mx, &my);
  if (std::fabs(mx - x) > 1e-6 || std::fabs(my - y) > 1e-6) Shape_SetPosition(this, positionX + (x - mx), positionY + (y - my));
  // The new coordinates are keyed at the shape's time, on channels that have a range.
  KeyNow(&p->xChannel, time);
  KeyNow(&p->yChannel, time);
}

int32_t PathShape::GetPointType(int32_t i) {
  PathPoint* p = PathShape_PointAt(this, i);
  // Returns 1 (PATHPOINT_PLAIN) for an index that does not exist.
  return p ? p->type : 1;
}

void PathShape::SetPointType(int32_t i, int32_t type) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  p->type = int16_t(type);
  // Any type change makes sure all four tangent channels exist, whether or not the type uses them;
  // a failure here is ignored.
  EnsureTangents(this, p);
}

void PathShape::GetTangentHandles(int32_t i, double* h1x, double* h1y, double* h2x, double* h2y) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  // Handles sit a quarter of the tangent away from the point, the incoming one behind and the
  // outgoing one ahead. Example: a point at (100, 0) with tanX2 40 has its outgoing handle at
  // (110, 0) in local units.
  double ax = p->x - p->tanX1 / 4 - originX, ay = p->y - p->tanY1 / 4 - originY;
  double bx = p->x + p->tanX2 / 4 - originX, by = p->y + p->tanY2 / 4 - originY;
  Shape_LocalToWorld(this, &ax, &ay);
  Shape_LocalToWorld(this, &bx, &by);
  if (h1x) *h1x = ax;
  if (h1y) *h1y = ay;
  if (h2x) *h2x = bx;
  if (h2y) *h2y = by;
}

void PathShape::SetTangentHandles(int32_t i, double h1x, double h1y, double h2x, double h2y) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  Shape_WorldToLocal(this, &h1x, &h1y);
  Shape_WorldToLocal(this, &h2x, &h2y);
  const double px = p->x - originX, py = p->y - originY;
  // Inverse of GetTangentHandles: each tangent is four times the handle's offset, so a handle 10
  // units right of the point gives tanX2 40.
  p->tanX1 = (px - h1x) * 4;
  p->tanY1 = (py - h1y) * 4;
  p->tanX2 = (h2x - px) * 4;
  p->tanY2 = (h2y - py) * 4;
  EnsureTangents(this, p);
  // Every tangent channel is keyed at the shape's time; KeyNow skips null entries.
  for (Channel* c : p->tangents) KeyNow(c, time);
  if (!needsUpdate) Measure();
}

void PathShape::SelectPoint(int32_t i, int on) {
  for (PathPoint* p = First(this); p; p = Next(p)) {
    // An index of -1 selects or clears every point; otherwise only the point at i changes, found
    // by a fresh walk for each point.
    if (i != -1 && p != PathShape_PointAt(this, i)) continue;
    if (on)
      p->flags |= PATHPOINT_SELECTED;
    else
      p->flags &= ~int16_t(PATHPOINT_SELECTED);
  }
}

int PathShape::IsPointSelected(int32_t i) {
  PathPoint* p = PathShape_PointAt(this, i);
  return p && (p->flags & PATHPOINT_SELECTED) ? 1 : 0;
}

void PathShape::DeletePointKey(int32_t i, double t) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  // Removes the keys at t's frame from X, Y and whichever tangent channels exist, then
  // re-measures.
  const int32_t frame = Frame(t);
  Channel_DeleteKey(&p->xChannel, frame);
  Channel_DeleteKey(&p->yChannel, frame);
  for (Channel* c : p->tangents)
    if (c) Channel_DeleteKey(c, frame);
  Measure();
}

void PathShape::DrawOutline() {}

// Same as Shape_SetTime, except that Measure replaces the plain matrix update (Measure itself ends
// by refreshing the matrices), so the box follows the evaluated points.
void PathShape::SetTime(double t) {
  time = t;
  if (owner) ChannelTree_Evaluate(owner->root, t);
  for (Node* n = effects.head; n && n->succ; n = n->succ) {
    auto* entry = reinterpret_cast<EffectStackNode*>(n);
    if (entry->effect) Operator_SetTime(entry->effect, t);
  }
  Gradient_SortKeys(gradient);
  Measure();
}

// Keys the channel, or every ranged channel below a group, at the shape's time. Unlike
// Shape_ChannelChanged, it leaves the object's frame range alone.
void PathShape::ChannelChanged(Channel* channel) { KeyGroup(this, channel); }

void PathShape::PointChannelChanged(int32_t i) {
  PathPoint* p = PathShape_PointAt(this, i);
  if (p) ChannelChanged(&p->pointGroup);
}

void PathShape::GetPointChannels(int32_t i, Channel** out[6]) {
  if (!out) return;
  // Every requested slot is cleared first, so a bad index leaves nulls. Tangent slots stay null
  // for tangent channels not yet made.
  for (int k = 0; k < 6; ++k)
    if (out[k]) *out[k] = nullptr;
  PathPoint* p = PathShape_PointAt(this, i);
  if (!p) return;
  if (out[0]) *out[0] = &p->xChannel;
  if (out[1]) *out[1] = &p->yChannel;
  for (int k = 0; k < 4; ++k)
    if (out[2 + k]) *out[2 + k] = p->tangents[k];
}

EdgeList* PathShape_BuildEdgeList(PathShape* s) {
  if (!s) return nullptr;
  EdgeList* list = EdgeList_New();
  if (!list) return nullptr;
  for (PathPoint* p = First(s); p; p = Next(p)) {
    // Each point and the ends of its two tangents are mapped to the frame. Storing the differences
    // gives tangents transformed by the matrix's linear part, without the translation.
    double px = p->x - s->originX, py = p->y - s->originY;
    double ix = px + p->tanX1, iy = py + p->tanY1;
    double ox = px + p->tanX2, oy = py + p->tanY2;
    Shape_LocalToWorld(s, &px, &py);
    Shape_LocalToWorld(s, &ix, &iy);
    Shape_LocalToWorld(s, &ox, &oy);
    EdgeNode* n = EdgeList_AddPoint(list, px, py);
    // If any point fails, the whole list is freed and null is returned.
    if (!n) {
      EdgeList_Free(list);
      return nullptr;
    }
    n->inX = ix - px;
    n->inY = iy - py;
    n->outX = ox - px;
    n->outY = oy - py;
    n->kind = uint16_t(p->type);
    n->flags = uint16_t(p->flags);
  }
  if (s->flags & SHAPEF_CLOSED) list->flags |= EDGELIST_CLOSED;
  if (s->flags & SHAPEF_ANTI_ALIAS) list->flags |= EDGELIST_ANTI_ALIAS;
  // The callbacks plot with the list's colour, which PathOutline_Render sets before drawing.
  list->coverageFn = EdgeList_PlotPixel;
  list->coverageRowFn = EdgeList_PlotCoverageRow;
  return list;
}

int PathOutline_Render(Shape* shape, EdgeList* list, int32_t budgetMs) {
  StartColor(list);
  Document* doc = Current();
  const bool selection = IsSelection(shape);
  // The before-image owed to the document is settled first, unless the fill reads each pixel only
  // once.
  if (doc && doc->beforeOwed && !FillsEachPixelOnce(shape, selection)) Document_SettleBeforeImage(doc);
  int result = 0;
  if (shape->flags & SHAPEF_FILLED) {
    // A selection fill starts from an empty stroke buffer.
    if (selection) StrokeBuffer_Clear(doc);
    // An intersecting fill records its coverage there, band by band.
    if (doc && selection && (shape->flags & SHAPEF_SELECT_INTERSECT)) doc->strokeCleared = 0;
    result = Path_FillOutline(list, budgetMs, selection);
  } else if (shape->flags & SHAPEF_DABBED) {
    StrokeBuffer_Clear(doc);
    result = Path_DabPoints(list, budgetMs);
  } else {
    StrokeBuffer_Clear(doc);
    // Both dirty rectangles are saved and then cleared, so that after the stroke frameDirty holds
    // only what the stroke painted.
    ZevRect keptStroke = doc ? doc->frameDirty : ZevRect{};
    ZevRect keptMask = doc ? doc->maskDirty : ZevRect{};
    Document_ClearDirty();
    result = Path_Stroke(list, budgetMs);
    if (doc) {
      ZevRect painted = doc->frameDirty;
      doc->maskDirty = keptMask;
      // For a selection, the painted area marks the mask dirty and the saved frame rectangle is
      // put back. For a normal stroke, the saved frame rectangle is added to the painted one. The
      // mask rectangle is restored in both cases.
      if (selection) {
        Document_AddMaskDirtyRect(&painted);
        doc->frameDirty = keptStroke;
      } else {
        Document_AddDirtyRect(&keptStroke);
      }
    }
  }
  // Only a completed render of an intersecting selection narrows the mask to the stroke's
  // coverage.
  if (result == 1 && selection && (shape->flags & SHAPEF_SELECT_INTERSECT)) Mask_IntersectStroke();
  return result;
}

int PathOutline_RenderShadow(Shape* shape, EdgeList* list, int32_t budgetMs) {
  StartColor(list);
  Document* doc = Current();
  // The shadow pass skips the before-image and the selection handling; a filled outline marks the
  // frame dirty, never the mask.
  if (shape->flags & SHAPEF_FILLED) return Path_FillOutline(list, budgetMs, false);
  StrokeBuffer_Clear(doc);
  return (shape->flags & SHAPEF_DABBED) ? Path_DabPoints(list, budgetMs) : Path_Stroke(list, budgetMs);
}

int PathShape::Render(int32_t budgetMs, int) {
  // An empty path or an inactive object counts as drawn (1). Only a failed edge list returns 0,
  // and the render frame is ended first.
  if (count == 0) return 1;
  ShapeRenderFrame frame;
  if (!Shape_InstallAttributes(this, &frame)) return 1;
  EdgeList* list = PathShape_BuildEdgeList(this);
  if (!list) {
    Shape_EndRender(this, &frame);
    return 0;
  }
  int result = PathOutline_Render(this, list, budgetMs);
  EdgeList_Free(list);
  Shape_EndRender(this, &frame);
  return result;
}

int PathShape::RenderShadow(int32_t budgetMs) {
  if (count == 0) return 1;
  ShapeShadowFrame frame;
  // Shape_BeginShadow returns 0 when there is no shadow to draw (reported as done, 1) and a
  // negative value when its mask cannot be allocated (0).
  const int begun = Shape_BeginShadow(this, &frame);
  if (begun == 0) return 1;
  if (begun < 0) return 0;
  EdgeList* list = PathShape_BuildEdgeList(this);
  if (!list) {
    Shape_AbortShadow(this, &frame);
    return 0;
  }
  int result = PathOutline_RenderShadow(this, list, budgetMs);
  EdgeList_Free(list);
  // The result tells Shape_EndShadow whether drawing finished.
  Shape_EndShadow(this, &frame, result);
  return result;
}

int Path_HitOutline(Shape* s, EdgeList* list, double x, double y, int (*segments)(EdgeList*, double, double),
                    bool dabbing) {
  // The shape's own tip is installed for the test unless a brush override is set. Its size, aspect
  // and angle are saved because fitting to the shape may change them; they and the global tip are
  // put back before returning.
  BrushTip* previous = g_Paint.brushTip;
  BrushTip* tip = (s->overrides & OVERRIDE_BRUSH) ? nullptr : s->brush;
  double size = 0, aspect = 0, angle = 0;
  if (tip) {
    g_Paint.brushTip = tip;
    size = tip->size;
    aspect = tip->aspect;
    angle = tip->angle;
    if (s->flags & SHAPEF_BRUSH_FOLLOWS) Brush_FitToShape(tip, s);
    Brush_Build(tip, 1);
  }
  int hit;
  if (s->flags & SHAPEF_FILLED)
    hit = Path_HitInside(list, x, y);
  else if (dabbing && (s->flags & SHAPEF_DABBED))
    hit = Path_HitPoints(list, x, y);
  else
    hit = segments(list, x, y);
  if (tip) {
    tip->size = size;
    tip->aspect = aspect;
    tip->angle = angle;
    g_Paint.brushTip = previous;
  }
  return hit;
}

int PathShape::HitTest(double x, double y) {
  // Without an owner, or outside the object's active frames, only the local box is tested:
  // 0..width by 0..height after mapping to local.
  if (!owner || !ObjectNode_IsActive(owner, time)) {
    Shape_WorldToLocal(this, &x, &y);
    return x >= 0 && x <= width && y >= 0 && y <= height ? 1 : 0;
  }
  if (count == 0) return 0;
  EdgeList* list = PathShape_BuildEdgeList(this);
  // A list that cannot be built counts as a hit.
  if (!list) return 1;
  const int hit = Path_HitOutline(this, list, x, y, Path_HitSegments, true);
  EdgeList_Free(list);
  return hit;
}

int PathShape::CopyFrom(Shape* source, int keepIds) {
  if (!Shape_CopyFrom(this, source, keepIds)) return 0;
  // A source of another kind copies only the base fields.
  if (!source || source->kind != SHAPE_PATH) return 1;
  auto* src = static_cast<PathShape*>(source);
  // needsUpdate is forced on while the old points are removed, so PathPoint_Delete does not
  // re-measure a half-emptied path; the old value is then restored.
  const int32_t kept = needsUpdate;
  needsUpdate = 1;
  while (count > 0 && First(this)) PathPoint_Delete(this, 0);
  needsUpdate = kept;
  Channel_CopyKeys(&src->controlPoints, &controlPoints);
  for (PathPoint* from = First(src); from; from = Next(from)) {
    // A failed append stops the copy, which still returns 1 with the points copied so far.
    if (!PathPoint_Add(this, from->x, from->y)) break;
    PathPoint* p = reinterpret_cast<PathPoint*>(points.tailPred);
    // SetPointType also creates all four tangent channels, so each keyed source tangent has a
    // target; the tangent values are copied after it.
    SetPointType(count - 1, from->type);
    p->tanX1 = from->tanX1;
    p->tanY1 = from->tanY1;
    p->tanX2 = from->tanX2;
    p->tanY2 = from->tanY2;
    Channel_CopyKeys(&from->pointGroup, &p->pointGroup);
    // With keepIds, the point group takes the source's id instead of its fresh one.
    if (keepIds) p->pointGroup.id = from->pointGroup.id;
    Channel_CopyKeys(&from->xChannel, &p->xChannel);
    Channel_CopyKeys(&from->yChannel, &p->yChannel);
    for (int k = 0; k < 4; ++k)
      if (from->tangents[k] && (p->tangents[k] || EnsureTangents(this, p)))
        Channel_CopyKeys(from->tangents[k], p->tangents[k]);
    p->flags = from->flags;
  }
  return 1;
}

int PathShape::Write(ZevFileInfo* file) {
  if (!Shape_Write(this, file) || !File_PutLong(file, count)) return 0;
  // Each point writes only flags, type and group id, 8 bytes matching PATH_POINT_RECORD_BYTES. Any
  // failed write fails the whole record.
  for (PathPoint* p = First(this); p; p = Next(p))
    if (!File_PutShort(file, p->flags) || !File_PutShort(file, p->type) ||
        !File_PutLong(file, int32_t(p->pointGroup.id)))
      return 0;
  return 1;
}

int PathShape::Read(ZevFileInfo* file) {
  if (!Shape_Read(this, file)) return 0;
  int32_t stored = 0;
  if (!File_GetLong(file, &stored) || stored < 0) return 0;
  // Every point takes 8 bytes: a count the record cannot hold is not read.
  const int64_t at = SeekFileZev(file, 0, 1), end = GetFileLengthZev(file);
  // The stored count is checked against the bytes left. Example: 80 bytes after the count allow at
  // most 10 points, so the loop is bounded by the file's length.
  if (at < 0 || end < at || int64_t(stored) > (end - at) / PATH_POINT_RECORD_BYTES) return 0;
  Document* doc = Current();
  for (int32_t i = 0; i < stored; ++i) {
    int16_t pointFlags = 0, type = 0;
    int32_t id = 0;
    if (File_GetShort(file, &pointFlags) != 2 || File_GetShort(file, &type) != 2 || !File_GetLong(file, &id))
      return 0;
    // Each point starts at (0, 0) local.
    if (!PathPoint_Add(this, 0.0, 0.0)) return 0;
    PathPoint* p = reinterpret_cast<PathPoint*>(points.tailPred);
    p->flags = pointFlags;
    SetPointType(count - 1, type);
    // An id below the project's read mark may clash with a channel already in the document. That
    // channel gets a fresh id and the channel path index is marked stale, so the stored id can be
    // kept.
    if (id < g_ProjectRead.idMark && doc) {
      if (Channel* clash = ChannelTree_FindById(&doc->rootChannel.children, uint32_t(id))) {
        clash->id = ObjectId_Next();
        ChannelPath_IndexStale();
      }
    }
    p->pointGroup.id = uint32_t(id);
  }
  return 1;
}
