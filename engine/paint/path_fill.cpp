/*
 * Turns outlines of points with Bézier handles into fills, strokes, dabs and hit tests.
 * Path_FlattenCurves splits each cubic segment into points until flat; EdgeTable_Build joins each
 * subpath's points into edges sorted by top, and PathFill_Setup sets the clip and scan rectangles
 * (16 times finer when anti-aliased) and must run before any scan. PathFill_Run scans rows, in
 * MPForkZev bands on copies of the list when allowed: per line, edges are activated, dropped,
 * placed and sorted, and active edges taken in pairs give spans for the list's coverage functions.
 * The walk functions visit flattened segments for strokes and hit tests.
 */
#include "path_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "brush_record.h"
#include "brush_tip.h"
#include "dab.h"
#include "paint_state.h"
#include "zev_memory.h"
#include "zev_mp.h"
#include "zev_timer.h"

namespace {

// Flattening stops halving a segment this deep, and makes at most this many
// points in one pass: an outline with points far off the frame (values
// reach 1e30) would otherwise ask for more points than memory holds. Such
// segments stay coarse, which only matters far outside any frame.
constexpr int kFlattenDepth = 24;
constexpr int32_t kFlattenNodes = 1 << 18;
// An unclipped direction is clipped to the outline's range, and that range
// to this many pixels either side of 0: no buffer or loop is sized from an
// outline that reaches far off the frame.
constexpr int32_t kUnclippedLimit = 1 << 22;
// Rectangles from callers are kept where scan units fit 32 bits.
constexpr int32_t kRectLimit = 1 << 25;

// Compared with a squared distance, so a control point may lie up to about 0.22 pixels (the root
// of 0.05) off the chord.
constexpr double kFlatTolerance = 0.05;

EdgeNode* NextNode(const EdgeNode* n) {
  Node* s = n->node.succ;
  return s && s->succ ? reinterpret_cast<EdgeNode*>(s) : nullptr;
}
EdgeNode* FirstNode(const EdgeList* l) {
  Node* h = l->points.head;
  return h && h->succ ? reinterpret_cast<EdgeNode*>(h) : nullptr;
}

// A coordinate that any later product keeps finite.
double Sane(double v) {
  if (std::isnan(v)) return 0.0;
  return v < -1e100 ? -1e100 : v > 1e100 ? 1e100 : v;
}

// NaN gives lo, and the int32 conversion only happens strictly between lo and hi; it truncates
// toward zero, so callers pass values already floored or ceiled.
int32_t ClampToInt(double v, int32_t lo, int32_t hi) {
  if (std::isnan(v)) return lo;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  return int32_t(v);
}

// ClampToInt(std::floor(v), lo, hi) without rounding to a whole double
// first: past the two tests v lies between lo and hi, where truncation,
// stepped down for a negative fraction, is the floor.
inline int32_t FloorToInt(double v, int32_t lo, int32_t hi) {
  // The negated test also sends NaN to lo. Example: -2.5 truncates to -2, which lies above -2.5,
  // so the result is -3.
  if (!(v > double(lo))) return lo;
  if (v >= double(hi)) return hi;
  const int32_t i = int32_t(v);
  return double(i) > v ? i - 1 : i;
}

int32_t ClampI64(int64_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : int32_t(v); }

// made counts nodes inserted over every segment of one flattening call, against kFlattenNodes;
// failed latches once an allocation fails and turns every later Subdivide into a no-op.
struct Flattener {
  int32_t made = 0;
  bool failed = false;

  // The inner control points come from the handles as p + out/3 and q - in/3; each must lie within
  // the tolerance of the line through p and q, as squared perpendicular distance. A zero-length
  // chord counts as flat whatever its handles.
  static bool Flat(const EdgeNode* p, const EdgeNode* q) {
    const double dx = q->x - p->x, dy = q->y - p->y;
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0.0) return true;
    const double cx[2] = {p->x + p->outX / 3.0, q->x - q->inX / 3.0};
    const double cy[2] = {p->y + p->outY / 3.0, q->y - q->inY / 3.0};
    for (int i = 0; i < 2; ++i) {
      const double t = ((cx[i] - p->x) * dx + (cy[i] - p->y) * dy) / len2;
      const double ex = cx[i] - (p->x + t * dx), ey = cy[i] - (p->y + t * dy);
      if (ex * ex + ey * ey > kFlatTolerance) return false;
    }
    return true;
  }

  // Halves the cubic from p to q (new points go right after p) until flat.
  void Subdivide(EdgeList* list, EdgeNode* p, EdgeNode* q, int depth) {
    if (failed || depth >= kFlattenDepth || made >= kFlattenNodes || Flat(p, q)) return;
    // A de Casteljau split at t = 1/2. Example: p (0,0) with out (0,3) and q (2,0) with in (0,-3)
    // give controls (0,1) and (2,1), midpoints (0,0.5), (1,1), (2,0.5), then (0.5,0.75) and
    // (1.5,0.75), and the new point (1,0.75).
    const double c1x = p->x + p->outX / 3.0, c1y = p->y + p->outY / 3.0;
    const double c2x = q->x - q->inX / 3.0, c2y = q->y - q->inY / 3.0;
    const double m01x = (p->x + c1x) / 2, m01y = (p->y + c1y) / 2;
    const double m12x = (c1x + c2x) / 2, m12y = (c1y + c2y) / 2;
    const double m23x = (c2x + q->x) / 2, m23y = (c2y + q->y) / 2;
    const double m012x = (m01x + m12x) / 2, m012y = (m01y + m12y) / 2;
    const double m123x = (m12x + m23x) / 2, m123y = (m12y + m23y) / 2;
    const double midx = (m012x + m123x) / 2, midy = (m012y + m123y) / 2;
    auto* n = static_cast<EdgeNode*>(AllocMemoryZev(sizeof(EdgeNode), MEMF_CLEAR));
    if (!n) {
      failed = true;
      return;
    }
    ++made;
    n->x = midx;
    n->y = midy;
    // Handles are stored as three times the offset to the inner control point, so both halves keep
    // that form: in the example the new point gets in (1.5,0) and out (1.5,0).
    n->inX = 3 * (midx - m012x);
    n->inY = 3 * (midy - m012y);
    n->outX = 3 * (m123x - midx);
    n->outY = 3 * (m123y - midy);
    n->kind = EDGE_KIND_CUBIC;
    n->flags = 0;
    n->parameter = (p->parameter + q->parameter) / 2;
    // p's out handle and q's in handle shrink to the halves' before recursing, and n goes in right
    // after p, keeping the list order p, n, q.
    p->outX = 3 * (m01x - p->x);
    p->outY = 3 * (m01y - p->y);
    q->inX = 3 * (q->x - m23x);
    q->inY = 3 * (q->y - m23y);
    Insert(&list->points, &n->node, &p->node);
    Subdivide(list, p, n, depth + 1);
    Subdivide(list, n, q, depth + 1);
  }
};

// Points are scaled by s and y floored to whole scan lines, x kept as is; edges are oriented top
// to bottom, and index records insertion order to break ties. EdgeTable_Build allots one edge per
// point and makes at most one per point.
void AddEdge(EdgeList* l, const EdgeNode* a, const EdgeNode* b, double s) {
  double ax = a->x * s, ay = std::floor(a->y * s), bx = b->x * s, by = std::floor(b->y * s);
  if (ay == by) return;  // horizontal edges never become active
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  Edge* e = &l->edges[l->edgeCount];
  e->topX = ax;
  e->topY = ay;
  e->bottomX = bx;
  e->bottomY = by;
  e->dxdy = (bx - ax) / (by - ay);
  e->index = l->edgeCount;
  ++l->edgeCount;
}

// Sized for every edge, since at most all of them can be active at once; an empty table needs no
// array.
bool EnsureActive(EdgeList* l) {
  if (l->active || l->edgeCount == 0) return true;
  l->active = static_cast<ActiveEdge*>(AllocMemoryZev(sizeof(ActiveEdge) * size_t(l->edgeCount), 0));
  return l->active != nullptr;
}

// After this the next Activate adds again every edge that has started and not yet ended, which
// rebuilds the active set for any line.
void Restart(EdgeList* l) {
  l->activeCount = 0;
  l->nextEdge = 0;
}

// Edge bookkeeping of scan line y.
void Activate(EdgeList* l, int64_t y) {
  // Edges are sorted by top, so the cursor takes each edge starting at or above y once; an edge
  // ending at or above y, or above the scan top, is passed over. Nothing is added at or below the
  // scan bottom.
  if (y >= l->scanBottom) return;
  while (l->nextEdge < l->edgeCount && l->edges[l->nextEdge].topY <= double(y)) {
    const Edge& e = l->edges[l->nextEdge++];
    if (e.bottomY < double(l->scanTop) || e.bottomY <= double(y)) continue;
    ActiveEdge& a = l->active[l->activeCount++];
    a.topY = e.topY;
    a.bottomY = e.bottomY;
    a.topX = e.topX;
    a.bottomX = e.bottomX;
    a.dxdy = e.dxdy;
    a.index = e.index;
    a.x = a.savedX = e.topX;
  }
}

// An edge covers lines y with top <= y < bottom; the half-open range keeps a vertex shared by two
// edges from being counted twice.
void Drop(EdgeList* l, int64_t y) {
  // Edges that stay before the first one that ends keep their places.
  const int32_t n = l->activeCount;
  int32_t k = 0;
  while (k < n && l->active[k].bottomY > double(y)) ++k;
  for (int32_t i = k + 1; i < n; ++i)
    if (l->active[i].bottomY > double(y)) l->active[k++] = l->active[i];
  l->activeCount = k;
}

inline bool Before(const ActiveEdge& a, const ActiveEdge& b) { return a.x < b.x || (a.x == b.x && a.index < b.index); }

void Advance(EdgeList* l, int64_t y) {
  ActiveEdge* a = l->active;
  const int32_t n = l->activeCount;
  for (int32_t i = 0; i < n; ++i) a[i].x = (double(y) - a[i].topY) * a[i].dxdy + a[i].topX;
  // Insertion sort: the order changes little from line to line, and an
  // edge already after its left neighbour stays where it is.
  for (int32_t i = 1; i < n; ++i) {
    if (!Before(a[i], a[i - 1])) continue;
    const ActiveEdge v = a[i];
    int32_t j = i - 1;
    do {
      a[j + 1] = a[j];
      --j;
    } while (j >= 0 && Before(v, a[j]));
    a[j + 1] = v;
  }
}

void StartRun(EdgeList* l, int64_t first) {
  // A run that continues right after the last line scanned keeps its active set; any other start,
  // including the first after a reset (line INT64_MIN), rebuilds it from the top.
  if (l->line != first - 1) Restart(l);
}

bool BudgetSpent(int32_t budgetMs, ZevTimeStamp start) {
  return budgetMs > 0 && ElapsedTimeZev(start) > budgetMs && AnyMsgsWaitingZev();
}

// The anti-aliased coverage row.
bool EnsureCoverage(EdgeList* l) {
  // One byte per pixel across clipRight - clipLeft + 1 columns; a new size also frees area, which
  // is sized from coverageSize.
  const int64_t size = int64_t(l->clipRight) - l->clipLeft + 1;
  if (size < 1) return false;
  if (!l->coverage || l->coverageSize != size) {
    FreeMemoryZev(l->coverage);
    FreeMemoryZev(l->area);
    l->area = nullptr;
    l->coverage = static_cast<uint8_t*>(AllocMemoryZev(size_t(size), MEMF_CLEAR));
    l->coverageSize = l->coverage ? int32_t(size) : 0;
    if (!l->coverage) return false;
  } else {
    std::memset(l->coverage, 0, size_t(size));
  }
  l->touchedMin = INT32_MAX;
  l->touchedMax = INT32_MIN;
  return true;
}

void Coverage_AddSpan(EdgeList* l, double left, double right) {
  const int32_t a = FloorToInt(left, l->scanLeft, l->scanRight);
  const int32_t b = FloorToInt(right, l->scanLeft, l->scanRight);
  if (b <= a) return;
  // a and b are in sixteenths of a pixel. Example with clipLeft 0: a 37 and b 70 give pixels 2 to
  // 4, adding 11, 16 and 6, which sum to b - a.
  const int32_t pa = (a >> 4) - l->clipLeft, pb = (b >> 4) - l->clipLeft;
  uint8_t* c = l->coverage;
  if (pa == pb) {
    c[pa] = uint8_t(c[pa] + (b - a));
  } else {
    c[pa] = uint8_t(c[pa] + (16 - (a & 15)));
    for (int32_t p = pa + 1; p < pb; ++p) c[p] = uint8_t(c[p] + 16);
    if (b & 15) c[pb] = uint8_t(c[pb] + (b & 15));
  }
  // When b lies on a pixel boundary pixel pb got nothing, so the touched range ends one before it.
  const int32_t last = (b & 15) ? pb : pb - 1;
  if (pa < l->touchedMin) l->touchedMin = pa;
  if (last > l->touchedMax) l->touchedMax = last;
}

void Coverage_Lower(EdgeList* l) {
  for (int32_t p = l->touchedMin; p <= l->touchedMax; ++p)
    if (l->coverage[p]) --l->coverage[p];
}

// t is a sub-line and t >> 4 its pixel row, floored for negative lines too. An inverted list
// writes 1 - coverage to every column of the clip width; otherwise the touched range goes to the
// row function first, and pixel by pixel only when there is none or it returns 0. The touched
// bytes are cleared even outside the scan range.
void Coverage_FlushRow(EdgeList* l, int64_t t) {
  const bool inverted = (l->flags & EDGELIST_INVERTED) != 0;
  if (t >= l->scanTop && t < l->scanBottom) {
    const int y = int(t >> 4);
    if (inverted) {
      for (int32_t x = l->clipLeft; x < l->clipRight; ++x)
        l->coverageFn(l, x, y, (255 - l->coverage[x - l->clipLeft]) / 255.0);
    } else if (l->touchedMin <= l->touchedMax &&
               !(l->coverageRowFn && l->coverageRowFn(l, l->touchedMin + l->clipLeft, y,
                                                      l->touchedMax - l->touchedMin + 1, l->coverage + l->touchedMin))) {
      for (int32_t p = l->touchedMin; p <= l->touchedMax; ++p)
        l->coverageFn(l, p + l->clipLeft, y, l->coverage[p] / 255.0);
    }
  }
  if (l->touchedMin <= l->touchedMax)
    std::memset(l->coverage + l->touchedMin, 0, size_t(l->touchedMax - l->touchedMin + 1));
  l->touchedMin = INT32_MAX;
  l->touchedMax = INT32_MIN;
}

inline double XAt(const ActiveEdge& a, double y) { return (y - a.topY) * a.dxdy + a.topX; }

// Whether the row from sub-line t can be painted with exact areas: no edge
// starts or ends inside it, and pairs stay at least a pixel apart, inside
// and from their neighbours, at its top and bottom.
bool ExactRowPossible(EdgeList* l, int64_t t) {
  // Positions are in sixteenths of a pixel, so 16 is one pixel: t is the row's first sub-line, t +
  // 15 its last and t + 16 the next row's top. An odd active count cannot be paired.
  const double t0 = double(t), t15 = double(t + 15), t16 = double(t + 16);
  if (l->nextEdge < l->edgeCount && l->edges[l->nextEdge].topY < t16) return false;
  const int32_t n = l->activeCount;
  if (n & 1) return false;
  for (int32_t i = 0; i < n; ++i)
    if (l->active[i].bottomY < t16) return false;
  double prevHigh = -INFINITY;
  for (int32_t i = 0; i < n; i += 2) {
    const ActiveEdge& L = l->active[i];
    const ActiveEdge& R = l->active[i + 1];
    const double lt = XAt(L, t0), lb = XAt(L, t15), rt = XAt(R, t0), rb = XAt(R, t15);
    const double lbe = XAt(L, t16), rbe = XAt(R, t16);
    if (lt > rt) return false;
    if (rt - lt < 16 || rb - lb < 16 || rbe - lbe < 16) return false;
    // The pair's left edge keeps a pixel from the previous pair's right
    // edge over the whole row, so no pixel belongs to two pairs.
    const double low = std::min(std::min(lt, lb), lbe);
    if (low - prevHigh < 16) return false;
    prevHigh = std::max(std::max(rt, rb), rbe);
  }
  return true;
}

// The integral of u clamped to 0..1: 0 up to 0, u squared over 2 up to 1, u - 0.5 beyond.
double AntiDerivative(double u) { return u <= 0 ? 0.0 : u < 1 ? u * u / 2 : u - 0.5; }

// Coverage bytes of 255, as many as a run takes at a time.
struct FullCoverage {
  FullCoverage() { std::memset(bytes, 255, sizeof bytes); }
  uint8_t bytes[1024];
};
const FullCoverage kFullCoverage;

// count columns from x of row y at coverage 1: through the row form where
// the list has one that paints them, else column by column.
void PlotFullRun(EdgeList* l, int32_t x, int y, int32_t count) {
  while (count > 0) {
    const int32_t n = std::min(count, int32_t(sizeof kFullCoverage.bytes));
    if (!l->coverageRowFn || !l->coverageRowFn(l, x, y, n, kFullCoverage.bytes))
      for (int32_t i = 0; i < n; ++i) l->coverageFn(l, x + i, y, 1.0);
    x += n;
    count -= n;
  }
}

void ExactRow(EdgeList* l, int64_t t) {
  // Pairs edges as the sub-line scan does, but gives each pixel the exact area between the pair
  // over the row: the fraction right of the left edge less the fraction right of the right edge.
  // An inverted list gathers these in area and writes 1 - area, at most 1, to every column, then
  // clears it.
  const int y = int(t >> 4);
  const bool rowInside = y >= l->clipTop && y < l->clipBottom;
  const bool inverted = (l->flags & EDGELIST_INVERTED) != 0;
  if (!rowInside) return;
  const double t0 = double(t), t16 = double(t + 16);
  double* area = l->area;
  for (int32_t i = 0; i + 1 < l->activeCount; i += 2) {
    const ActiveEdge& L = l->active[i];
    const ActiveEdge& R = l->active[i + 1];
    const double la = XAt(L, t0) / 16, lb = XAt(L, t16) / 16, ra = XAt(R, t0) / 16, rb = XAt(R, t16) / 16;
    const double lo = std::floor(std::min(la, lb)), loR = std::floor(std::min(ra, rb));
    const double hiL = std::ceil(std::max(la, lb)), hi = std::ceil(std::max(ra, rb));
    const int32_t x0 = ClampToInt(lo, l->clipLeft, l->clipRight);
    const int32_t x1 = ClampToInt(hi, l->clipLeft, l->clipRight);
    const int32_t xl = ClampToInt(hiL, l->clipLeft, l->clipRight);  // first pixel right of the left edge
    const int32_t xr = ClampToInt(loR, l->clipLeft, l->clipRight);  // first pixel the right edge crosses
    for (int32_t x = x0; x < x1; ++x) {
      if (!inverted && x >= xl && x < xr) {
        // Between the edges every pixel has coverage 1 - 0: the run goes
        // to the row form as bytes of 255.
        const int32_t end = std::min(x1, xr);
        PlotFullRun(l, x, y, end - x);
        x = end - 1;
        continue;
      }
      // Example: a vertical left edge at 2.25 gives pixel 2 a fraction of 0.75, and pixel 3 and
      // beyond 1.
      const double fl = x >= xl ? 1.0 : PathFill_RightFraction(la, lb, x);
      const double fr = x < xr ? 0.0 : PathFill_RightFraction(ra, rb, x);
      const double c = fl - fr;
      if (inverted)
        area[x - l->clipLeft] += c;
      else
        l->coverageFn(l, x, y, c);
    }
  }
  if (inverted) {
    for (int32_t x = l->clipLeft; x < l->clipRight; ++x) {
      double& a = area[x - l->clipLeft];
      l->coverageFn(l, x, y, 1.0 - (a > 1.0 ? 1.0 : a));
      a = 0.0;
    }
  }
}

struct BandJob {
  EdgeList* list;
  int32_t y0, y1;
  int32_t budgetMs;
};

int ScanBand(EdgeList* l, int32_t first, int32_t last, int32_t budgetMs) {
  return (l->flags & EDGELIST_ANTI_ALIAS) ? PathFill_ScanRowsAA(l, first, last, budgetMs)
                                          : PathFill_ScanRows(l, first, last, budgetMs);
}

int BandWorker(int a, int b, void* context) {
  const BandJob* job = static_cast<const BandJob*>(context);
  const int64_t n = int64_t(job->y1) - job->y0 + 1;
  // Band a of b, counted from 1, takes an even share of the rows. Example: rows 0 to 99 in 3 bands
  // give 0 to 32, 33 to 65 and 66 to 99.
  const int32_t first = int32_t(job->y0 + (a - 1) * n / b);
  const int32_t last = int32_t(job->y0 + a * n / b - 1);
  if (last < first) return 1;
  // A lone band scans the list itself. Bands that run side by side each
  // scan a copy of their own: the list's scan state must not change while
  // the others copy it.
  if (b == 1) return ScanBand(job->list, first, last, job->budgetMs);
  EdgeList* copy = EdgeList_CopyBand(job->list, first, last);
  if (!copy) return 0;
  const int result = ScanBand(copy, first, last, job->budgetMs);
  EdgeList_Free(copy);
  return result;
}

// The brush tip's hit tolerances.
struct Tolerance {
  double left, right, above, below;
};
Tolerance TipTolerance() {
  const BrushTip* tip = g_Paint.brushTip;
  const int64_t w = tip ? tip->maskWidth : 0, h = tip ? tip->maskHeight : 0;
  const int64_t ax = tip ? tip->anchorX : 0, ay = tip ? tip->anchorY : 0;
  // The anchor, in units of 1/65536 of the mask's size, splits the tip mask into the parts left of
  // and above it. Example: width 20 at anchor 32768 gives 10, so the left and right tolerances are
  // 11 each; without a tip every tolerance is 2.
  const int64_t l = w * ax / 65536, t = h * ay / 65536;
  Tolerance r;
  r.left = double(std::max<int64_t>(2, l + 1));
  r.right = double(std::max<int64_t>(2, w - l + 1));
  r.above = double(std::max<int64_t>(2, t + 1));
  r.below = double(std::max<int64_t>(2, h - t + 1));
  return r;
}

}  // namespace

// The edge runs straight from x = a at the row's top to b at its bottom, in pixels; the result is
// the mean over the row of u = p + 1 - x clamped to 0..1, the share of pixel p right of the edge.
// Example: a 2 and b 3 at p 2 give u from 1 to 0 and a result of 0.5.
double PathFill_RightFraction(double a, double b, double p) {
  const double u0 = p + 1 - a, u1 = p + 1 - b;
  const double du = u1 - u0;
  if (std::fabs(du) < 1e-12) return u0 <= 0 ? 0.0 : u0 >= 1 ? 1.0 : u0;
  return (AntiDerivative(u1) - AntiDerivative(u0)) / du;
}

EdgeList* EdgeList_New() {
  auto* l = static_cast<EdgeList*>(AllocMemoryZev(sizeof(EdgeList), MEMF_CLEAR));
  if (!l) return nullptr;
  NewList(&l->points);
  l->scale = 1;
  l->line = INT64_MIN;
  return l;
}

EdgeNode* EdgeList_AddPoint(EdgeList* list, double x, double y) {
  if (!list) return nullptr;
  auto* n = static_cast<EdgeNode*>(AllocMemoryZev(sizeof(EdgeNode), MEMF_CLEAR));
  if (!n) return nullptr;
  n->x = x;
  n->y = y;
  n->kind = 1;
  AddTail(&list->points, &n->node);
  return n;
}

// Clamps every coordinate, marks the first point as a subpath start, then splits each cubic
// segment, its kind read from its end point; in a closed list the segment from each subpath's last
// point back to its start is split too. Points inserted for a segment are not visited again, since
// the walk moves on to the q taken before splitting.
int Path_FlattenCurves(EdgeList* list) {
  if (!list) return 0;
  EdgeNode* first = FirstNode(list);
  if (!first) return 1;
  for (EdgeNode* n = first; n; n = NextNode(n)) {
    n->x = Sane(n->x);
    n->y = Sane(n->y);
    n->inX = Sane(n->inX);
    n->inY = Sane(n->inY);
    n->outX = Sane(n->outX);
    n->outY = Sane(n->outY);
  }
  first->flags |= EDGE_SUBPATH_START;
  const bool closed = (list->flags & EDGELIST_CLOSED) != 0;
  Flattener f;
  EdgeNode* start = first;
  for (EdgeNode* p = first; p;) {
    if (p->flags & EDGE_SUBPATH_START) start = p;
    EdgeNode* q = NextNode(p);
    if (q && !(q->flags & EDGE_SUBPATH_START)) {
      if (q->kind == EDGE_KIND_CUBIC) f.Subdivide(list, p, q, 0);
    } else if (closed && start != p && start->kind == EDGE_KIND_CUBIC) {
      // The closing cubic: its end counts one past the last point.
      const double kept = start->parameter;
      // Example: p's parameter 4 gives the closing segment's end 5, so its inserted points lie
      // between 4 and 5; the start's own value is put back after.
      start->parameter = p->parameter + 1;
      f.Subdivide(list, p, start, 0);
      start->parameter = kept;
    }
    if (f.failed) return 0;
    p = q;
  }
  return 1;
}

namespace {
// The outline's range over its (flattened) points; empty: min above max.
void NodeRange(EdgeList* l) {
  l->minX = l->minY = 1e300;
  l->maxX = l->maxY = -1e300;
  for (EdgeNode* n = FirstNode(l); n; n = NextNode(n)) {
    l->minX = std::min(l->minX, n->x);
    l->maxX = std::max(l->maxX, n->x);
    l->minY = std::min(l->minY, n->y);
    l->maxY = std::max(l->maxY, n->y);
  }
}
}  // namespace

int PathFill_Bounds(EdgeList* l) {
  if (!l) return 0;
  PathFill_Reset(l);
  if (!Path_FlattenCurves(l)) return 0;
  NodeRange(l);
  return 1;
}

// Rebuilds the edge table at scale s from the current points: one edge between each pair of
// neighbours in a subpath and one closing each subpath, whether the list is closed or not. first
// and last X and Y are the pixel range of the points held to the clip, with last below first for
// an empty list.
int EdgeTable_Build(EdgeList* l, int32_t s) {
  if (!l) return 0;
  FreeMemoryZev(l->edges);
  FreeMemoryZev(l->active);
  l->edges = nullptr;
  l->active = nullptr;
  l->edgeCount = l->activeCount = 0;
  l->nextEdge = 0;
  l->scale = s;
  int64_t count = 0;
  for (EdgeNode* n = FirstNode(l); n; n = NextNode(n)) ++count;
  NodeRange(l);
  l->maxBottom = -1e300;
  if (count > 0) {
    l->edges = static_cast<Edge*>(AllocMemoryZev(sizeof(Edge) * size_t(count), 0));
    if (!l->edges) return 0;
    EdgeNode* first = FirstNode(l);
    const EdgeNode* start = first;
    const EdgeNode* prev = first;
    for (EdgeNode* n = first; n; n = NextNode(n)) {
      if (n == first) continue;
      if (n->flags & EDGE_SUBPATH_START) {
        AddEdge(l, prev, start, s);
        start = n;
      } else {
        AddEdge(l, prev, n, s);
      }
      prev = n;
    }
    AddEdge(l, prev, start, s);
    std::sort(l->edges, l->edges + l->edgeCount, [](const Edge& a, const Edge& b) {
      return a.topY < b.topY || (a.topY == b.topY && a.index < b.index);
    });
    for (int32_t i = 0; i < l->edgeCount; ++i) l->maxBottom = std::max(l->maxBottom, l->edges[i].bottomY);
  }
  if (count == 0) {
    l->firstX = l->firstY = 0;
    l->lastX = l->lastY = -1;
  } else {
    const double left = double(l->clipLeft), right = double(l->clipRight);
    // Example: points from y 3.2 to 10.5 inside a clip of 0 to 100 give rows 3 to 10.
    l->firstY = l->minY >= l->clipTopD ? ClampToInt(std::floor(l->minY), INT32_MIN, INT32_MAX) : l->clipTop;
    l->lastY = l->maxY <= l->clipBottomD ? ClampToInt(std::ceil(l->maxY) - 1, INT32_MIN, INT32_MAX)
                                         : ClampI64(int64_t(l->clipBottom) - 1, INT32_MIN, INT32_MAX);
    l->firstX = l->minX >= left ? ClampToInt(std::floor(l->minX), INT32_MIN, INT32_MAX) : l->clipLeft;
    l->lastX = l->maxX <= right ? ClampToInt(std::ceil(l->maxX) - 1, INT32_MIN, INT32_MAX)
                                : ClampI64(int64_t(l->clipRight) - 1, INT32_MIN, INT32_MAX);
  }
  l->line = int64_t(std::max(0.0, l->edgeCount ? l->edges[0].topY : 0.0)) - 1;
  return 1;
}

int PathFill_Setup(EdgeList* l, const PathFillRect* rect, int multiprocessor) {
  if (!l || !rect) return 0;
  PathFill_Reset(l);
  if (!Path_FlattenCurves(l)) return 0;
  const int32_t s = (l->flags & EDGELIST_ANTI_ALIAS) ? 16 : 1;
  // A negative width or height leaves that direction open: clip and scan span all of int32, so the
  // edge table's ranges go unclipped, and are then narrowed to the outline's own pixel range
  // within kUnclippedLimit.
  const bool openX = rect->w < 0, openY = rect->h < 0;
  // Held to kRectLimit, x + w is at most 2^26, and times 16 at most 2^30, inside int32.
  const int32_t x = ClampI64(rect->x, -kRectLimit, kRectLimit), y = ClampI64(rect->y, -kRectLimit, kRectLimit);
  const int32_t w = ClampI64(rect->w, 0, kRectLimit), h = ClampI64(rect->h, 0, kRectLimit);
  l->clipLeft = openX ? INT32_MIN : x;
  l->clipRight = openX ? INT32_MAX : x + w;
  l->clipTop = openY ? INT32_MIN : y;
  l->clipBottom = openY ? INT32_MAX : y + h;
  l->clipTopD = double(l->clipTop);
  l->clipBottomD = double(l->clipBottom);
  l->scanLeft = openX ? INT32_MIN : x * s;
  l->scanRight = openX ? INT32_MAX : (x + w) * s;
  l->scanTop = openY ? INT32_MIN : y * s;
  l->scanBottom = openY ? INT32_MAX : (y + h) * s;
  if (!EdgeTable_Build(l, s)) return 0;
  if (openX) {
    l->clipLeft = ClampI64(l->firstX, -kUnclippedLimit, kUnclippedLimit);
    l->clipRight = ClampI64(int64_t(l->lastX) + 1, -kUnclippedLimit, kUnclippedLimit);
    if (l->clipRight < l->clipLeft) l->clipRight = l->clipLeft;
    l->scanLeft = l->clipLeft * s;
    l->scanRight = l->clipRight * s;
    l->firstX = std::max(l->firstX, l->clipLeft);
    l->lastX = std::min(l->lastX, l->clipRight - 1);
  }
  if (openY) {
    l->clipTop = ClampI64(l->firstY, -kUnclippedLimit, kUnclippedLimit);
    l->clipBottom = ClampI64(int64_t(l->lastY) + 1, -kUnclippedLimit, kUnclippedLimit);
    if (l->clipBottom < l->clipTop) l->clipBottom = l->clipTop;
    l->clipTopD = double(l->clipTop);
    l->clipBottomD = double(l->clipBottom);
    l->scanTop = l->clipTop * s;
    l->scanBottom = l->clipBottom * s;
    l->firstY = std::max(l->firstY, l->clipTop);
    l->lastY = std::min(l->lastY, l->clipBottom - 1);
  }
  if (multiprocessor) l->flags |= EDGELIST_MULTIPROCESSOR;
  if (!EnsureActive(l)) return 0;
  return 1;
}

int PathFill_SetupSize(EdgeList* list, int32_t w, int32_t h, int multiprocessor) {
  PathFillRect r = {0, 0, w, h};
  return PathFill_Setup(list, &r, multiprocessor);
}

void PathFill_Reset(EdgeList* l) {
  if (!l) return;
  FreeMemoryZev(l->active);
  FreeMemoryZev(l->coverage);
  FreeMemoryZev(l->area);
  l->active = nullptr;
  l->coverage = nullptr;
  l->area = nullptr;
  l->coverageSize = 0;
  l->activeCount = 0;
  l->line = INT64_MIN;
}

void EdgeList_Free(EdgeList* l) {
  if (!l) return;
  PathFill_Reset(l);
  FreeMemoryZev(l->edges);
  while (Node* n = RemHead(&l->points)) FreeMemoryZev(n);
  FreeMemoryZev(l);
}

// The copy takes every setting, functions and clip included, then arrays of its own: it keeps the
// edges that reach rows first to last in scan units, in their sorted order, and no points, so it
// can be scanned but not flattened.
EdgeList* EdgeList_CopyBand(const EdgeList* l, int32_t first, int32_t last) {
  if (!l) return nullptr;
  EdgeList* c = EdgeList_New();
  if (!c) return nullptr;
  *c = *l;
  NewList(&c->points);
  c->edges = nullptr;
  c->active = nullptr;
  c->coverage = nullptr;
  c->area = nullptr;
  c->coverageSize = 0;
  c->edgeCount = c->activeCount = c->nextEdge = 0;
  c->line = INT64_MIN;
  const double s = double(l->scale);
  const double top = s * (double(last) + 1), bottom = s * double(first);
  if (l->edgeCount > 0) {
    c->edges = static_cast<Edge*>(AllocMemoryZev(sizeof(Edge) * size_t(l->edgeCount), 0));
    if (!c->edges) {
      EdgeList_Free(c);
      return nullptr;
    }
    for (int32_t i = 0; i < l->edgeCount; ++i) {
      const Edge& e = l->edges[i];
      if (e.topY <= top && e.bottomY >= bottom) c->edges[c->edgeCount++] = e;
    }
  }
  if (!EnsureActive(c)) {
    EdgeList_Free(c);
    return nullptr;
  }
  return c;
}

// Each edge x rounds to the nearest pixel boundary, and each pair paints columns xl up to xr; an
// inverted list paints every column outside the pairs instead. A 0 on budget leaves line at the
// last row scanned, so a call starting at the next row goes on with the same active set.
int PathFill_ScanRows(EdgeList* l, int32_t first, int32_t last, int32_t budgetMs) {
  if (!l || !l->coverageFn) return 1;
  first = std::max(first, l->clipTop);
  last = std::min<int64_t>(last, int64_t(l->clipBottom) - 1);
  if (last < first) return 1;
  if (!EnsureActive(l)) return 0;
  const bool inverted = (l->flags & EDGELIST_INVERTED) != 0;
  const ZevTimeStamp start = StartTimerZev();
  StartRun(l, first);
  int rows = 0;
  for (int64_t y = first; y <= last; ++y) {
    l->line = y;
    Activate(l, y);
    Drop(l, y);
    Advance(l, y);
    // Only a non-inverted list stops early, since an inverted one still paints whole rows below
    // the outline.
    if (!inverted && l->activeCount == 0 && (l->nextEdge >= l->edgeCount || y > l->lastY)) break;
    int32_t from = l->clipLeft;
    for (int32_t i = 0; i + 1 < l->activeCount; i += 2) {
      const int32_t xl = FloorToInt(l->active[i].x + 0.5, l->clipLeft, l->clipRight);
      const int32_t xr = FloorToInt(l->active[i + 1].x + 0.5, l->clipLeft, l->clipRight);
      if (inverted) {
        for (int32_t x = from; x < xl; ++x) l->coverageFn(l, x, int(y), 1.0);
        if (xr > from) from = xr;
        if (xl > from) from = xl;
      } else {
        for (int32_t x = xl; x < xr; ++x) l->coverageFn(l, x, int(y), 1.0);
      }
    }
    if (inverted)
      for (int32_t x = from; x < l->clipRight; ++x) l->coverageFn(l, x, int(y), 1.0);
    if (++rows == 16) {
      rows = 0;
      if (BudgetSpent(budgetMs, start)) return 0;
    }
  }
  return 1;
}

// Sixteen sub-lines per pixel row. At each row's first sub-line the row is painted with exact
// areas when ExactRowPossible allows, and its other 15 sub-lines are skipped; otherwise each
// sub-line adds its spans to the coverage bytes and the row is flushed on its last. The budget is
// checked every 48 sub-lines and every 16 exact rows.
int PathFill_ScanRowsAA(EdgeList* l, int32_t first, int32_t last, int32_t budgetMs) {
  if (!l || !l->coverageFn) return 1;
  first = std::max(first, l->clipTop);
  last = std::min<int64_t>(last, int64_t(l->clipBottom) - 1);
  if (last < first) return 1;
  if (!EnsureActive(l) || !EnsureCoverage(l)) return 0;
  const bool inverted = (l->flags & EDGELIST_INVERTED) != 0;
  if (inverted && !l->area) {
    l->area = static_cast<double*>(AllocMemoryZev(sizeof(double) * size_t(l->coverageSize), MEMF_CLEAR));
    if (!l->area) return 0;
  }
  const ZevTimeStamp start = StartTimerZev();
  const int64_t tFirst = int64_t(first) * 16, tLast = int64_t(last) * 16 + 15;
  StartRun(l, tFirst);
  int subLines = 0, exactRows = 0;
  bool pending = false;
  for (int64_t t = tFirst; t <= tLast; ++t) {
    l->line = t;
    Activate(l, t);
    Drop(l, t);
    Advance(l, t);
    if ((t & 15) == 0) {
      for (int32_t i = 0; i < l->activeCount; ++i) l->active[i].savedX = l->active[i].x;
      if (ExactRowPossible(l, t)) {
        ExactRow(l, t);
        t += 15;
        l->line = t;
        if (++exactRows == 16) {
          exactRows = 0;
          if (BudgetSpent(budgetMs, start)) return 0;
        }
        continue;
      }
    }
    if (!inverted && l->activeCount == 0 && (l->nextEdge >= l->edgeCount || double(t) >= l->maxBottom)) {
      // The rest of the row adds nothing: it ends as a whole row would.
      if (pending && (t & 15) <= 14) Coverage_Lower(l);
      break;
    }
    for (int32_t i = 0; i + 1 < l->activeCount; i += 2) Coverage_AddSpan(l, l->active[i].x, l->active[i + 1].x);
    pending = true;
    // Once per row: a fully covered pixel holds 15 x 16 = 240 here, drops to 239, and the last
    // sub-line's 16 brings it to 255, which a byte holds.
    if ((t & 15) == 14) Coverage_Lower(l);
    if ((t & 15) == 15) {
      Coverage_FlushRow(l, t);
      pending = false;
    }
    if (++subLines == 48) {
      subLines = 0;
      if (BudgetSpent(budgetMs, start)) return 0;
    }
  }
  // A row cut short is written at the last sub-line scanned, which still lies in that row.
  if (pending) Coverage_FlushRow(l, l->line);
  return 1;
}

int PathFill_Run(EdgeList* l, int32_t y0, int32_t y1, int32_t budgetMs) {
  if (!l) return 0;
  y0 = std::max(y0, l->clipTop);
  y1 = std::min<int64_t>(y1, int64_t(l->clipBottom) - 1);
  if (y1 < y0) return 1;
  BandJob job = {l, y0, y1, budgetMs};
  // Example: rows 0 to 99 ask MPForkZev for 99 / 20 + 1 = 5 bands.
  if ((l->flags & EDGELIST_MULTIPROCESSOR) && DrawMode_RunsBanded())
    return MPForkZev(BandWorker, &job, int((int64_t(y1) - y0) / 20 + 1));
  return BandWorker(1, 1, &job);
}

// Calls fn for each segment of the points as they stand, from one point to the next within a
// subpath, and back to the subpath's start only for a closed list; fn gets the remaining budget,
// and its 0 stops the walk with 0.
int Path_WalkSegments(EdgeList* l, PathSegmentFn fn, void* context, int32_t budgetMs) {
  if (!l || !fn) return 0;
  const bool closed = (l->flags & EDGELIST_CLOSED) != 0;
  const ZevTimeStamp start = StartTimerZev();
  auto remaining = [&]() { return Walk_RemainingBudget(budgetMs, start); };
  EdgeNode* first = FirstNode(l);
  if (!first) return 1;
  const EdgeNode* pen = first;
  const EdgeNode* subStart = first;
  for (EdgeNode* n = NextNode(first); n; n = NextNode(n)) {
    if (n->flags & EDGE_SUBPATH_START) {
      if (closed && !fn(context, pen->x, pen->y, subStart->x, subStart->y, remaining())) return 0;
      subStart = n;
    } else if (!fn(context, pen->x, pen->y, n->x, n->y, remaining())) {
      return 0;
    }
    pen = n;
  }
  if (closed && !fn(context, pen->x, pen->y, subStart->x, subStart->y, remaining())) return 0;
  return 1;
}

namespace {
int WalkDirect(void*, double x0, double y0, double x1, double y1, int32_t budgetMs) {
  return Line_DabPaint(x0, y0, x1, y1, budgetMs);
}
int WalkBuffered(void*, double x0, double y0, double x1, double y1, int32_t budgetMs) {
  return Line_DabStamp(x0, y0, x1, y1, budgetMs);
}
}  // namespace

int Path_Stroke(EdgeList* l, int32_t budgetMs) {
  if (!l || !Path_FlattenCurves(l)) return 0;
  Brush_ResetLastDab();
  // A stateful draw mode paints each segment's dabs straight away; any other stamps them into a
  // buffer applied once the walk ends.
  const bool immediate = (g_Paint.drawModeFlags & DRAWMODE_STATEFUL) != 0;
  if (!Path_WalkSegments(l, immediate ? WalkDirect : WalkBuffered, nullptr, budgetMs)) return 0;
  // The buffer stays: a selection stroke that intersects reads it afterwards.
  if (!immediate) Stroke_ApplyMP(0);
  return 1;
}

int Path_DabPoints(EdgeList* l, int32_t budgetMs) {
  if (!l || !Path_FlattenCurves(l)) return 0;
  Brush_ResetLastDab();
  const ZevTimeStamp start = StartTimerZev();
  int count = 0;
  // Every flattened point gets a dab, inserted points included; the budget is checked every 20
  // dabs.
  for (EdgeNode* n = FirstNode(l); n; n = NextNode(n)) {
    // Each dab takes its own sample's pressure (strokes carry it in the
    // parameter), not what an earlier object left.
    g_Pressure = n->parameter;
    Dab_Paint(n->x, n->y);
    if (++count == 20) {
      count = 0;
      if (BudgetSpent(budgetMs, start)) return 0;
    }
  }
  return 1;
}

namespace {
struct HitContext {
  Tolerance tol;
  double x, y;
};
// Returns 0 on a hit so that the walk stops, after the segment's box is widened by the tip's
// tolerances. A zero-length segment inside that box is a hit; a mostly horizontal segment compares
// y with its y at x, a steeper one x with its x at y.
int HitSegment(void* context, double x0, double y0, double x1, double y1, int32_t) {
  const HitContext* h = static_cast<const HitContext*>(context);
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const double x = h->x, y = h->y;
  if (x < std::min(x0, x1) - h->tol.left || x > std::max(x0, x1) + h->tol.right) return 1;
  if (y < y0 - h->tol.above || y > y1 + h->tol.below) return 1;
  const double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) return 0;  // a hit stops the walk
  if (std::fabs(dx) >= std::fabs(dy)) {
    const double sy = y0 + dy / dx * (x - x0);
    return sy - h->tol.above <= y && y <= sy + h->tol.below ? 0 : 1;
  }
  const double sx = x0 + dx / dy * (y - y0);
  return sx - h->tol.left <= x && x <= sx + h->tol.right ? 0 : 1;
}
}  // namespace

int Path_HitSegments(EdgeList* l, double x, double y) {
  if (!l || !Path_FlattenCurves(l)) return 0;
  HitContext h = {TipTolerance(), x, y};
  return Path_WalkSegments(l, HitSegment, &h, 0) ? 0 : 1;
}

int Path_HitPoints(EdgeList* l, double x, double y) {
  if (!l || !Path_FlattenCurves(l)) return 0;
  const Tolerance t = TipTolerance();
  for (EdgeNode* n = FirstNode(l); n; n = NextNode(n))
    if (n->x - t.left <= x && x <= n->x + t.right && n->y - t.above <= y && y <= n->y + t.below) return 1;
  return 0;
}

// Even-odd test on row y at scale 1, with edges built as EdgeTable_Build builds them: endpoints' y
// floored, flat edges left out, and each edge crossing lines from its top, included, to its
// bottom, not included.
int Path_HitInside(EdgeList* l, double x, double y) {
  if (!l || !FirstNode(l)) return 0;
  if (!Path_FlattenCurves(l)) return 1;
  // The active edges of line y at scale 1, straight from the points.
  int64_t count = 0;
  for (EdgeNode* n = FirstNode(l); n; n = NextNode(n)) ++count;
  double* xs = static_cast<double*>(AllocMemoryZev(sizeof(double) * size_t(count), 0));
  if (!xs) return 1;
  int32_t found = 0;
  auto consider = [&](const EdgeNode* a, const EdgeNode* b) {
    double ax = a->x, ay = std::floor(a->y), bx = b->x, by = std::floor(b->y);
    if (ay == by) return;
    if (ay > by) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    if (!(ay <= y && y < by)) return;
    xs[found++] = (y - ay) * (bx - ax) / (by - ay) + ax;
  };
  EdgeNode* first = FirstNode(l);
  const EdgeNode* start = first;
  const EdgeNode* prev = first;
  for (EdgeNode* n = NextNode(first); n; n = NextNode(n)) {
    if (n->flags & EDGE_SUBPATH_START) {
      consider(prev, start);
      start = n;
    } else {
      consider(prev, n);
    }
    prev = n;
  }
  consider(prev, start);
  std::sort(xs, xs + found);
  int hit = 0;
  // Sorted crossings pair up; x counts as inside when it lies between crossings 2k and 2k + 1,
  // ends included.
  for (int32_t i = 0; i + 1 < found && !hit; i += 2)
    if (xs[i] <= x && x <= xs[i + 1]) hit = 1;
  FreeMemoryZev(xs);
  return hit;
}
