/*
 * Keeps a stroke's samples (16.16 fixed-point positions with pressure) and turns them into dabs,
 * hit tests, bounds and file data. While a stroke is drawn, StrokeShape_AddSample appends to the
 * recording list; StrokeShape_Update moves those into the flat samples array, commits bounds and
 * origin, and takes on the current paint attributes. StrokeShape_BuildEdgeList maps the samples to
 * world points, with pressure as each point's parameter. StrokeWalk_Segments then feeds
 * consecutive point pairs to a segment callback, and WalkSegment or HitSegment step along each
 * pair one pixel at a time.
 */
#include "stroke_samples.h"

#include <cmath>
#include <cstring>

#include "brush_record.h"
#include "brush_tip.h"
#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "dab.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "object_node.h"
#include "path_shape.h"
#include "project_elements.h"
#include "zev_memory.h"
#include "zev_timer.h"

namespace {

// A list entry holding one sample while the stroke is still being recorded.
struct RecordedSample {
  Node node;
  StrokeSample sample;
};

// Only the recording list is freed; the samples array is left as it is.
void FreeRecording(SampledStrokeShape* s) {
  if (!s->recording.head) return;
  while (Node* n = RemHead(&s->recording)) FreeMemoryZev(n);
}

// Visits the samples array when there is one, otherwise the recording list; the two are never
// visited together.
template <typename Fn>
void ForEachSample(const SampledStrokeShape* s, Fn fn) {
  if (s->samples) {
    for (int32_t i = 0; i < s->count; ++i) fn(s->samples[i]);
  } else if (s->recording.head) {
    for (Node* n = s->recording.head; n->succ; n = n->succ) fn(reinterpret_cast<RecordedSample*>(n)->sample);
  }
}

typedef void (*DabFn)(double, double);

// Puts dabs one pixel apart along the major axis (the axis with the larger extent), interpolating
// the minor coordinate and pressure linearly. From (0,0) to (10,3), u runs 0..9 with the minor
// coordinate at 0.3 per step; the end point is left for the next segment. Returns 0 when the
// budget ran out mid-walk, otherwise 1.
int WalkSegment(DabFn dab, double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs) {
  // A zero-length segment is one dab at p0. When bit 0 of the tip's flags is set, the tip's
  // last-dab position is reset before that dab.
  if (x0 == x1 && y0 == y1) {
    g_Pressure = p0;
    if (BrushTip* tip = g_Paint.brushTip)
      if (tip->flags & 1) tip->lastDabX = tip->lastDabY = BRUSH_NO_POSITION;
    dab(x0, y0);
    return 1;
  }
  const ZevTimeStamp start = StartTimerZev();
  const bool alongY = std::fabs(y0 - y1) > std::fabs(x0 - x1);
  const double u0 = alongY ? y0 : x0, u1 = alongY ? y1 : x1;
  const double m0 = alongY ? x0 : y0, m1 = alongY ? x1 : y1;
  const double dmajor = u1 - u0;
  const double slope = (m1 - m0) / dmajor, pslope = (p1 - p0) / dmajor;
  // Only steps whose major coordinate lies near the frame can put anything
  // down: a segment reaching far off the frame walks just those.
  Document* doc = g_Engine.current;
  const BrushTip* tip = g_Paint.brushTip;
  // The tip's mask width plus height widens the window, so a dab centred just off the frame whose
  // mask still reaches into it is painted.
  const double margin = 4.0 + (tip ? double(tip->maskWidth) + tip->maskHeight : 0.0);
  const double lo = -margin, hi = double(doc ? (alongY ? doc->height : doc->width) : 0) + margin;
  int count = 0;
  auto step = [&](double u) {
    if (u < lo || u > hi) return true;
    const double minor = m0 + (u - u0) * slope;
    g_Pressure = p0 + (u - u0) * pslope;
    if (alongY)
      dab(minor, u);
    else
      dab(u, minor);
    // The budget is checked every 20 dabs rather than on each one.
    if (++count == 20) {
      count = 0;
      if (Walk_BudgetSpent(budgetMs, start)) return false;
    }
    return true;
  };
  // A segment without finite ends puts nothing down. Steps past the frame
  // can put nothing down either, so the walk ends there; and a walk that
  // would first cross more than a million pixels of nothing jumps to the
  // frame in whole steps.
  if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(m0) || !std::isfinite(m1)) return 1;
  constexpr double kFarSteps = 1 << 20;
  if (u1 < u0) {
    double u = u0;
    if (u - hi > kFarSteps) {
      if (u1 > hi) return 1;
      // Whole steps keep u's fractional part, so the dabs land where a full walk would have put
      // them. For example, u0 = 5,000,000 with hi = 1000 jumps straight to 1000.
      u -= std::ceil(u - hi);
    }
    for (; u > u1; u -= 1.0) {
      if (u < lo) break;
      if (!step(u)) return 0;
    }
  } else {
    double u = u0;
    if (lo - u > kFarSteps) {
      if (u1 < lo) return 1;
      u += std::ceil(lo - u);
    }
    do {
      if (u > hi) break;
      if (!step(u)) return 0;
      u += 1.0;
    } while (u < u1);
  }
  return 1;
}

struct Hit {
  double qx, qy;
  bool hit;
};

void HitDab(Hit* h, double x, double y) {
  const BrushTip* tip = g_Paint.brushTip;
  const int64_t w = tip ? tip->maskWidth : 0, hh = tip ? tip->maskHeight : 0;
  const int64_t l = ((w * (tip ? tip->anchorX : 0)) >> 16) + 1, t = ((hh * (tip ? tip->anchorY : 0)) >> 16) + 1;
  const double left = double(l > 2 ? l : 2), right = double(w - l + 2 > 2 ? w - l + 2 : 2);
  const double top = double(t > 2 ? t : 2), bottom = double(hh - t + 2 > 2 ? hh - t + 2 : 2);
  if (x - left <= h->qx && h->qx <= x + right && y - top <= h->qy && h->qy <= y + bottom) h->hit = true;
}

// Uses the same one-pixel stepping as WalkSegment, without the frame window or budget, and stops
// at the first hit.
bool HitSegment(Hit* h, double x0, double y0, double x1, double y1) {
  if (x0 == x1 && y0 == y1) {
    HitDab(h, x0, y0);
    return h->hit;
  }
  const bool alongY = std::fabs(y0 - y1) > std::fabs(x0 - x1);
  const double u0 = alongY ? y0 : x0, u1 = alongY ? y1 : x1, m0 = alongY ? x0 : y0, m1 = alongY ? x1 : y1;
  const double slope = (m1 - m0) / (u1 - u0);
  auto at = [&](double u) {
    const double minor = m0 + (u - u0) * slope;
    if (alongY)
      HitDab(h, minor, u);
    else
      HitDab(h, u, minor);
    return h->hit;
  };
  if (u1 < u0) {
    for (double u = u0; u > u1; u -= 1.0)
      if (at(u)) return true;
  } else {
    double u = u0;
    do {
      if (at(u)) return true;
      u += 1.0;
    } while (u < u1);
  }
  return false;
}

// The list ends in a node whose successor is null; both helpers return null there rather than that
// node.
EdgeNode* FirstNode(const EdgeList* l) {
  Node* n = l->points.head;
  return n && n->succ ? reinterpret_cast<EdgeNode*>(n) : nullptr;
}
EdgeNode* NextNode(const EdgeNode* e) {
  Node* n = e->node.succ;
  return n && n->succ ? reinterpret_cast<EdgeNode*>(n) : nullptr;
}

}  // namespace

SampledStrokeShape::SampledStrokeShape(int32_t shapeKind, ObjectNode* node, uint32_t shapeFlags)
    : Shape(shapeKind, node, shapeFlags) {
  NewList(&recording);
  needsUpdate = 1;
}

SampledStrokeShape::~SampledStrokeShape() {
  FreeRecording(this);
  FreeMemoryZev(samples);
  samples = nullptr;
  Shape_Destruct(this);
}

// Appends to the recording only. The samples array is rebuilt from it by StrokeShape_Update.
int StrokeShape_AddSample(SampledStrokeShape* s, StrokeSample sample) {
  if (!s) return 0;
  auto* n = static_cast<RecordedSample*>(AllocMemoryZev(sizeof(RecordedSample), MEMF_CLEAR));
  if (!n) return 0;
  n->sample = sample;
  AddTail(&s->recording, &n->node);
  ++s->count;
  return 1;
}

// Sample coordinates are 16.16 fixed point: x = 229376 is 3.5 pixels.
void SampledStrokeShape::Measure() {
  double minX = 1e7, minY = 1e7, maxX = -1e7, maxY = -1e7;
  ForEachSample(this, [&](const StrokeSample& p) {
    const double x = p.x / 65536.0, y = p.y / 65536.0;
    minX = std::fmin(minX, x);
    minY = std::fmin(minY, y);
    maxX = std::fmax(maxX, x);
    maxY = std::fmax(maxY, y);
  });
  width = maxX - minX;
  height = maxY - minY;
  boundsX = minX;
  boundsY = minY;
  Shape_UpdateMatrices(this);
}

// Runs only while needsUpdate is set. It replaces the samples array with the recorded samples and
// empties the recording; when the allocation fails, count becomes 0.
void StrokeShape_Update(SampledStrokeShape* s, bool refitGradient) {
  if (!s || !s->needsUpdate) return;
  int32_t n = 0;
  for (Node* m = s->recording.head; m && m->succ; m = m->succ) ++n;
  FreeMemoryZev(s->samples);
  s->samples = n ? static_cast<StrokeSample*>(AllocMemoryZev(size_t(n) * sizeof(StrokeSample), 0)) : nullptr;
  s->count = s->samples ? n : 0;
  int32_t i = 0;
  for (Node* m = s->recording.head; s->samples && m && m->succ; m = m->succ)
    s->samples[i++] = reinterpret_cast<RecordedSample*>(m)->sample;
  FreeRecording(s);
  // The stroke's strength, opacity and colours become the current paint attributes.
  if (BrushTip* tip = g_Paint.brushTip) tip->scale = BRUSH_FIXED_ONE;
  g_Paint.strength = s->strength;
  g_Paint.opacity = s->opacity;
  for (int k = 0; k < 4; ++k) {
    g_Paint.foreColor[k] = s->foreColor[k];
    g_Paint.backColor[k] = s->backColor[k];
  }
  s->Measure();
  s->committedWidth = s->width;
  s->committedHeight = s->height;
  // The origin becomes the box minimum, so local sample vectors start at (0,0), and the position
  // is moved by the same amount from the pivot reference.
  s->originX = s->boundsX;
  s->originY = s->boundsY;
  s->needsUpdate = 0;
  double px = 0, py = 0;
  Shape_GetPivotReference(s, &px, &py);
  s->positionX = px + s->boundsX;
  s->positionY = py + s->boundsY;
  Shape_UpdateMatrices(s);
  s->ChannelChanged(&s->transformGroup);
  if (s->gradient) {
    if (refitGradient) {
      if (s->owner) Gradient_FitToBounds(s->owner);
    } else {
      // The gradient ends are shifted into the new origin: a start at (120,80) with bounds at
      // (100,50) becomes (20,30).
      Shape_SetGradientPoints(s, s->gradient->startX - s->boundsX, s->gradient->startY - s->boundsY,
                              s->gradient->endX - s->boundsX, s->gradient->endY - s->boundsY);
    }
  }
  Shape_UpdateMatrices(s);
  if (s->cloneSource) CloneSource_CopySettings(s->cloneSource, CloneSource_Current());
  // An unfilled stroke keeps its own copy of the current tip. The old tip is freed only when the
  // copy succeeds.
  if (!(s->flags & SHAPEF_FILLED) && g_Paint.brushTip) {
    BrushTip* copy = Brush_Copy(g_Paint.brushTip);
    if (copy) {
      Brush_Free(s->brush);
      s->brush = copy;
    }
  }
}

// Each point is the sample minus the origin, mapped to world space, with its parameter set to
// pressure as a fraction of STROKE_FULL_PRESSURE. When any point cannot be added, the whole list
// is freed and null is returned.
EdgeList* StrokeShape_BuildEdgeList(SampledStrokeShape* s, bool mayClose) {
  if (!s) return nullptr;
  EdgeList* list = EdgeList_New();
  if (!list) return nullptr;
  bool failed = false;
  ForEachSample(s, [&](const StrokeSample& p) {
    if (failed) return;
    double x = p.x / 65536.0 - s->originX, y = p.y / 65536.0 - s->originY;
    Shape_LocalToWorld(s, &x, &y);
    EdgeNode* n = EdgeList_AddPoint(list, x, y);
    if (!n) {
      failed = true;
      return;
    }
    n->kind = 1;
    n->parameter = p.pressure / double(STROKE_FULL_PRESSURE);
  });
  if (failed) {
    EdgeList_Free(list);
    return nullptr;
  }
  if (mayClose && (s->flags & SHAPEF_CLOSED)) list->flags |= EDGELIST_CLOSED;
  if (s->flags & SHAPEF_ANTI_ALIAS) list->flags |= EDGELIST_ANTI_ALIAS;
  list->coverageFn = EdgeList_PlotPixel;
  list->coverageRowFn = EdgeList_PlotCoverageRow;
  return list;
}

int BrushStroke_PaintSegment(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs) {
  return WalkSegment(Dab_Paint, x0, y0, x1, y1, p0, p1, budgetMs);
}

int BrushStroke_StampSegment(double x0, double y0, double x1, double y1, double p0, double p1, int32_t budgetMs) {
  return WalkSegment(Dab_Stamp, x0, y0, x1, y1, p0, p1, budgetMs);
}

// One timer covers the whole walk, so each segment gets what is left of the budget. An empty list
// returns 1, and a lone point goes to single as a zero-length segment. A closed list adds a
// segment from the last point back to the first.
int StrokeWalk_Segments(EdgeList* list, int32_t budgetMs, StrokeSegmentFn segment, StrokeSegmentFn single) {
  if (!list) return 0;
  const ZevTimeStamp start = StartTimerZev();
  auto remaining = [&]() { return Walk_RemainingBudget(budgetMs, start); };
  EdgeNode* first = FirstNode(list);
  if (!first) return 1;
  EdgeNode* next = NextNode(first);
  if (!next) {
    single(first->x, first->y, first->x, first->y, first->parameter, first->parameter, remaining());
    return 1;
  }
  const EdgeNode* prev = first;
  for (EdgeNode* n = next; n; n = NextNode(n)) {
    if (!segment(prev->x, prev->y, n->x, n->y, prev->parameter, n->parameter, remaining())) return 0;
    prev = n;
  }
  if ((list->flags & EDGELIST_CLOSED) &&
      !segment(prev->x, prev->y, first->x, first->y, prev->parameter, first->parameter, remaining()))
    return 0;
  return 1;
}

int BrushStroke_Render(EdgeList* list, int32_t budgetMs) {
  if (!list) return 0;
  Brush_ResetLastDab();
  // One sample is one dab, painted at once whatever the draw mode.
  const bool single = FirstNode(list) && !NextNode(FirstNode(list));
  // Stateful draw modes paint each dab at once. Other modes stamp the dabs, and Stroke_ApplyMP
  // applies them in one pass after the walk.
  const bool immediate = (g_Paint.drawModeFlags & DRAWMODE_STATEFUL) != 0;
  if (!StrokeWalk_Segments(list, budgetMs, immediate ? BrushStroke_PaintSegment : BrushStroke_StampSegment,
                           BrushStroke_PaintSegment))
    return 0;
  // The buffer stays: a selection stroke that intersects reads it afterwards.
  if (!immediate && !single) Stroke_ApplyMP(0);
  return 1;
}

int BrushStroke_HitSegments(EdgeList* list, double qx, double qy) {
  if (!list) return 0;
  Brush_ResetLastDab();
  Hit h = {qx, qy, false};
  EdgeNode* first = FirstNode(list);
  if (!first) return 0;
  EdgeNode* next = NextNode(first);
  if (!next) return HitSegment(&h, first->x, first->y, first->x, first->y) ? 1 : 0;
  const EdgeNode* prev = first;
  for (EdgeNode* n = next; n; n = NextNode(n)) {
    if (HitSegment(&h, prev->x, prev->y, n->x, n->y)) return 1;
    prev = n;
  }
  if ((list->flags & EDGELIST_CLOSED) && HitSegment(&h, prev->x, prev->y, first->x, first->y)) return 1;
  return 0;
}

// When the object is not active at the shape's time, or has no owner, the test falls back to the
// local bounding box. An edge list that cannot be built counts as a hit.
int StrokeShape_HitTest(SampledStrokeShape* s, double x, double y, bool mayClose, bool dabbing) {
  if (!s) return 0;
  if (!s->owner || !ObjectNode_IsActive(s->owner, s->time)) {
    Shape_WorldToLocal(s, &x, &y);
    return x >= 0 && x <= s->width && y >= 0 && y <= s->height ? 1 : 0;
  }
  if (s->count <= 0) return 0;
  EdgeList* list = StrokeShape_BuildEdgeList(s, mayClose);
  if (!list) return 1;
  const int hit = Path_HitOutline(s, list, x, y, BrushStroke_HitSegments, dabbing);
  EdgeList_Free(list);
  return hit;
}

// Copies only the samples array, not the recording. When the allocation fails, it returns 0 and
// leaves the shape with no samples.
int StrokeShape_CopySamples(SampledStrokeShape* s, const SampledStrokeShape* src) {
  if (!s || !src) return 0;
  FreeMemoryZev(s->samples);
  s->samples = nullptr;
  s->count = 0;
  if (src->samples && src->count > 0) {
    s->samples = static_cast<StrokeSample*>(AllocMemoryZev(size_t(src->count) * sizeof(StrokeSample), 0));
    if (!s->samples) return 0;
    std::memcpy(s->samples, src->samples, size_t(src->count) * sizeof(StrokeSample));
    s->count = src->count;
  }
  return 1;
}

// Writes the count, then x, y and pressure as three longs per sample (12 bytes). Samples still in
// the recording are not written.
int StrokeShape_WriteSamples(const SampledStrokeShape* s, ZevFileInfo* file) {
  const int32_t n = s->samples ? s->count : 0;
  if (!File_PutLong(file, n)) return 0;
  for (int32_t i = 0; i < n; ++i)
    if (!File_PutLong(file, s->samples[i].x) || !File_PutLong(file, s->samples[i].y) ||
        !File_PutLong(file, s->samples[i].pressure))
      return 0;
  return 1;
}

int StrokeShape_ReadSamples(SampledStrokeShape* s, ZevFileInfo* file) {
  int32_t stored = 0;
  if (!File_GetLong(file, &stored)) return 0;
  FreeMemoryZev(s->samples);
  s->samples = nullptr;
  s->count = 0;
  // A negative count holds no samples.
  if (stored <= 0) return 1;
  // A count the record cannot hold is not read: 12 bytes a sample.
  const int64_t at = SeekFileZev(file, 0, 1), end = GetFileLengthZev(file);
  // The count is checked against the bytes left in the file: with 120 bytes remaining, at most 10
  // samples are accepted.
  if (at < 0 || end < at || int64_t(stored) > (end - at) / STROKE_SAMPLE_BYTES) return 0;
  auto* array = static_cast<StrokeSample*>(AllocMemoryZev(size_t(stored) * sizeof(StrokeSample), 0));
  if (!array) return 0;
  for (int32_t i = 0; i < stored; ++i) {
    StrokeSample& p = array[i];
    // A short read frees the partial array and leaves the shape with no samples.
    if (!File_GetLong(file, &p.x) || !File_GetLong(file, &p.y) || !File_GetLong(file, &p.pressure)) {
      FreeMemoryZev(array);
      return 0;
    }
    // Pressure is clamped to 0..STROKE_FULL_PRESSURE.
    p.pressure = p.pressure < 0 ? 0 : p.pressure > STROKE_FULL_PRESSURE ? STROKE_FULL_PRESSURE : p.pressure;
  }
  s->samples = array;
  s->count = stored;
  s->Measure();
  Shape_UpdateMatrices(s);
  return 1;
}
