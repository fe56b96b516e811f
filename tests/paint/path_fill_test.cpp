// The scan filler against its edge cases, FreeType's rasteriser and exact
// Python references, across processor counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "brush_record.h"
#include "outline_reference.h"
#include "paint_state.h"
#include "path_fill.h"
#include "zev_mp.h"

namespace {

// Coverage as bytes, and which pixels the callback saw.
struct Canvas {
  // bytes holds rounded coverage, exact holds the raw value passed in, and seen marks every pixel
  // the callback reached.
  int w, h;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> seen;
  std::vector<double> exact;
  size_t rowFull = 0;  // pixels of coverage 255 a row form took
  Canvas(int width, int height)
      : w(width), h(height), bytes(size_t(w) * h, 0), seen(size_t(w) * h, 0), exact(size_t(w) * h, 0) {}
};

// Coverage becomes a byte rounded half up: 0.5 × 255 + 0.5 = 128.0 gives 128. The ASSERT returns
// from this callback on an out-of-canvas pixel and records a failure.
void CanvasPlot(EdgeList* list, int x, int y, double coverage) {
  auto* c = static_cast<Canvas*>(list->owner);
  ASSERT_TRUE(x >= 0 && y >= 0 && x < c->w && y < c->h) << x << "," << y;
  const size_t i = size_t(y) * c->w + x;
  c->bytes[i] = uint8_t(std::trunc(coverage * 255.0 + 0.5));
  c->exact[i] = coverage;
  c->seen[i] = 1;
}

// The first point of each contour is marked as a sub-path start so the filler keeps the contours
// apart. The canvas may be null for lists that are never filled.
EdgeList* ListOf(const Contours& contours, uint32_t flags, Canvas* canvas) {
  EdgeList* l = EdgeList_New();
  for (const auto& c : contours)
    for (size_t k = 0; k < c.size(); ++k) {
      EdgeNode* n = EdgeList_AddPoint(l, c[k].x, c[k].y);
      if (k == 0) n->flags |= EDGE_SUBPATH_START;
    }
  l->flags = flags;
  l->coverageFn = CanvasPlot;
  l->owner = canvas;
  return l;
}

// Fills the contours into a canvas of w x h.
Canvas Fill(const Contours& contours, uint32_t flags, int w, int h, int multiprocessor = 0) {
  // Sets up the clip to the whole w × h canvas and fills rows 0 through h − 1. Each step must
  // return 1.
  Canvas canvas(w, h);
  EdgeList* l = ListOf(contours, flags, &canvas);
  EXPECT_EQ(PathFill_SetupSize(l, w, h, multiprocessor), 1);
  EXPECT_EQ(PathFill_Run(l, 0, h - 1, 0), 1);
  EdgeList_Free(l);
  return canvas;
}

// Places 2 × spikes points, π/spikes apart, alternating between radius r0 at even indices and r1
// at odd ones; turn rotates the whole star.
Contours Star(double cx, double cy, double r0, double r1, int spikes, double turn = 0.0) {
  std::vector<OutlinePoint> c;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double a = turn + M_PI * i / spikes, r = i % 2 ? r1 : r0;
    c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return {c};
}

// The points visit pentagon corners in the order 0, 2, 4, 1, 3, starting at −π/2, so the edges
// cross. Under even-odd filling the inner pentagon stays empty.
Contours Pentagram(double cx, double cy, double r) {
  std::vector<OutlinePoint> c;
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + 2 * M_PI * ((2 * i) % 5) / 5;
    c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return {c};
}

// On FreeType's 1/64 grid, so that both rasterisers see the same polygon.
Contours Snap(Contours c, double grid = 64.0) {
  // Example: 10.3 × 64 = 659.2 rounds to 659, giving 10.296875.
  for (auto& contour : c)
    for (auto& p : contour) {
      p.x = std::round(p.x * grid) / grid;
      p.y = std::round(p.y * grid) / grid;
    }
  return c;
}

Contours RandomPolygon(uint32_t seed, int n, double w, double h, bool wholeRows) {
  std::mt19937 rng(seed);
  // Vertices stay at least 2 pixels inside the canvas.
  std::uniform_real_distribution<double> ux(2, w - 2), uy(2, h - 2);
  std::vector<OutlinePoint> c;
  // With wholeRows, every y is rounded to a whole pixel row.
  for (int i = 0; i < n; ++i) c.push_back({ux(rng), wholeRows ? std::round(uy(rng)) : uy(rng)});
  return {c};
}

// An ellipse of four cubics, flattened by the filler and read back.
Contours FlattenedEllipse(double cx, double cy, double rx, double ry) {
  EdgeList* l = EdgeList_New();
  // 4(√2 − 1)/3 ≈ 0.552 is the usual quarter-circle control offset. Tripled it gives the tangent,
  // because the control points sit a third of a tangent from their ends, as derived in
  // FlattenedEllipse's sibling test FlattenedPointsLieOnTheCubic.
  const double k = 4.0 * (std::sqrt(2.0) - 1.0) / 3.0 * 3.0;  // Hermite tangent of a quarter
  // Points lie at 0, 90, 180 and 270 degrees, with tangents along the direction of travel. Equal
  // in and out tangents make each joint smooth.
  const double px[4] = {cx + rx, cx, cx - rx, cx}, py[4] = {cy, cy + ry, cy, cy - ry};
  const double tx[4] = {0, -rx, 0, rx}, ty[4] = {ry, 0, -ry, 0};
  for (int i = 0; i < 4; ++i) {
    EdgeNode* n = EdgeList_AddPoint(l, px[i], py[i]);
    n->kind = EDGE_KIND_CUBIC;
    n->inX = n->outX = tx[i] * k;
    n->inY = n->outY = ty[i] * k;
  }
  // Closing the list makes the fourth quarter run back to the first point.
  l->flags = EDGELIST_CLOSED;
  EXPECT_EQ(Path_FlattenCurves(l), 1);
  std::vector<OutlinePoint> c;
  // The walk stops at the node with no successor, which ends the list.
  for (Node* n = l->points.head; n->succ; n = n->succ) {
    auto* e = reinterpret_cast<EdgeNode*>(n);
    c.push_back({e->x, e->y});
  }
  EdgeList_Free(l);
  return {c};
}

int CountNodes(const EdgeList* l) {
  int n = 0;
  for (Node* p = l->points.head; p->succ; p = p->succ) ++n;
  return n;
}

class PathFill : public ::testing::Test {
 protected:
  void SetUp() override { PaintState_InitDefaults(); }
  // Restores the processor count and drops the brush tip so later tests start clean.
  void TearDown() override {
    SetProcessorsZev(0);
    g_Paint.brushTip = nullptr;
  }
};

}  // namespace

TEST_F(PathFill, EdgeCases) {
  const Contours square = {{{10, 10}, {20, 10}, {20, 20}, {10, 20}}};
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // Each case is a named check, and SCOPED_TRACE below labels any failure with that name.
  const Case cases[] = {
      {"an anti-aliased square is 255 inside and nothing outside",
       [&] {
         // All sides lie on pixel boundaries, so columns and rows 10 to 19 are fully covered and
         // nothing else is touched.
         Canvas c = Fill(square, EDGELIST_ANTI_ALIAS, 32, 32);
         for (int y = 0; y < 32; ++y)
           for (int x = 0; x < 32; ++x)
             EXPECT_EQ(c.bytes[size_t(y) * 32 + x], x >= 10 && x < 20 && y >= 10 && y < 20 ? 255 : 0) << x << "," << y;
       }},
      {"a half-pixel-offset edge covers exactly half its pixels",
       [&] {
         // The left edge at 10.5 covers exactly half of column 10 in every row. The exact double
         // is compared, not the byte.
         Canvas c = Fill({{{10.5, 10}, {20, 10}, {20, 20}, {10.5, 20}}}, EDGELIST_ANTI_ALIAS, 32, 32);
         for (int y = 10; y < 20; ++y) EXPECT_DOUBLE_EQ(c.exact[size_t(y) * 32 + 10], 0.5) << y;
       }},
      {"a fully covered pixel of a sampled row reaches exactly 255",
       [&] {
         // The extra vertex ends and starts edges inside row 20, which is
         // then sampled sub-line by sub-line.
         Canvas c = Fill({{{10, 10}, {20, 10}, {20, 30}, {10, 30}, {9, 20.5}}}, EDGELIST_ANTI_ALIAS, 32, 32);
         // Columns 11 to 19 lie wholly inside, so summing the sub-lines must give full coverage
         // without rounding short.
         for (int x = 11; x < 20; ++x) EXPECT_EQ(c.bytes[size_t(20) * 32 + x], 255) << x;
       }},
      {"horizontal edges never become active",
       [&] {
         // Rows 9 and 20 lie just outside the square's top and bottom, so a horizontal edge must
         // not have plotted them.
         Canvas c = Fill(square, 0, 32, 32);
         for (int x = 0; x < 32; ++x) {
           EXPECT_EQ(c.seen[size_t(9) * 32 + x], 0);
           EXPECT_EQ(c.seen[size_t(20) * 32 + x], 0);
         }
         EdgeList* l = ListOf(square, 0, nullptr);
         ASSERT_EQ(PathFill_SetupSize(l, 32, 32, 0), 1);
         // Only the two vertical sides count as edges; the top and bottom sides are dropped.
         EXPECT_EQ(l->edgeCount, 2);
         EdgeList_Free(l);
       }},
      {"two overlapping sub-paths leave their intersection unfilled",
       [&] {
         // Under even-odd, the overlap [10,16]² is inside both squares and so stays empty. (6,6)
         // lies in the first square only and (20,20) in the second only.
         Canvas c = Fill({{{4, 4}, {16, 4}, {16, 16}, {4, 16}}, {{10, 10}, {24, 10}, {24, 24}, {10, 24}}}, 0, 32, 32);
         EXPECT_EQ(c.bytes[size_t(6) * 32 + 6], 255);
         EXPECT_EQ(c.bytes[size_t(12) * 32 + 12], 0);
         EXPECT_EQ(c.bytes[size_t(20) * 32 + 20], 255);
       }},
      {"inverted fills paint what the normal fill leaves, with 255 - coverage",
       [&] {
         const Contours star = Snap(Star(16, 16, 12, 5, 7, 0.3));
         for (uint32_t aa : {0u, uint32_t(EDGELIST_ANTI_ALIAS)}) {
           Canvas normal = Fill(star, aa, 32, 32), inverted = Fill(star, aa | EDGELIST_INVERTED, 32, 32);
           for (size_t i = 0; i < normal.bytes.size(); ++i) {
             if (aa) {
               EXPECT_EQ(inverted.seen[i], 1) << i;
               // With anti-aliasing, the inverted fill reaches every pixel and gives the
               // complement byte of the normal fill.
               EXPECT_EQ(int(inverted.bytes[i]), 255 - int(normal.bytes[i])) << i;
             } else {
               // Without anti-aliasing, each pixel is reached by exactly one of the two fills.
               EXPECT_NE(inverted.seen[i], normal.seen[i]) << i;
             }
           }
         }
       }},
      {"a negative clip width fills the outline's whole horizontal extent",
       [&] {
         Canvas c(160, 16);
         EdgeList* l = ListOf({{{-30, 2}, {70, 2}, {70, 10}, {-30, 10}}}, 0, &c);
         // A clip width of −1 makes setup take the outline's own horizontal extent, −30 to 70.
         PathFillRect r = {0, 0, -1, 16};
         ASSERT_EQ(PathFill_Setup(l, &r, 0), 1);
         EXPECT_EQ(l->clipLeft, -30);
         EXPECT_EQ(l->clipRight, 70);
         // Columns shift by 40 into the canvas.
         l->coverageFn = [](EdgeList* list, int x, int y, double v) { CanvasPlot(list, x + 40, y, v); };
         ASSERT_EQ(PathFill_Run(l, 0, 15, 0), 1);
         EdgeList_Free(l);
         // Row 5 is covered from canvas column 10 to 109, which is outline x from −30 up to 70.
         for (int x = 0; x < 160; ++x) EXPECT_EQ(c.seen[size_t(5) * 160 + x], x >= 10 && x < 110 ? 1 : 0) << x;
       }},
      {"a cubic whose control points lie on the chord is not subdivided",
       [&] {
         EdgeList* l = EdgeList_New();
         // P at (0,0) has out tangent (30,0), and Q at (90,0) has in tangent (30,0). The control
         // points land at x = 10 and x = 80 on the chord, so the curve is flat and stays two
         // nodes.
         EdgeList_AddPoint(l, 0, 0)->outX = 30;
         EdgeNode* q = EdgeList_AddPoint(l, 90, 0);
         q->kind = EDGE_KIND_CUBIC;
         q->inX = 30;
         ASSERT_EQ(Path_FlattenCurves(l), 1);
         EXPECT_EQ(CountNodes(l), 2);
         EdgeList_Free(l);
       }},
      {"a point 2 pixels from an outline point hits even with a 1-pixel brush",
       [&] {
         BrushTip* tip = Brush_New();
         // A 1 × 1 brush tip is used, so the 2-pixel hit reach below does not come from the brush
         // size.
         tip->maskWidth = tip->maskHeight = 1;
         tip->anchorX = tip->anchorY = 32768;
         g_Paint.brushTip = tip;
         EdgeList* l = ListOf(square, 0, nullptr);
         // (12,10) and (10,8) are each 2 pixels from the corner (10,10), while (12.5,10) is 2.5
         // pixels away. Likewise y = 12 is 2 pixels from the top edge at y = 10, and 12.5 is not.
         EXPECT_EQ(Path_HitPoints(l, 12, 10), 1);
         EXPECT_EQ(Path_HitPoints(l, 10, 8), 1);
         EXPECT_EQ(Path_HitPoints(l, 12.5, 10), 0);
         EXPECT_EQ(Path_HitSegments(l, 15, 12), 1);
         EXPECT_EQ(Path_HitSegments(l, 15, 12.5), 0);
         EXPECT_EQ(Path_HitInside(l, 15, 15), 1);
         EXPECT_EQ(Path_HitInside(l, 25, 15), 0);
         EdgeList_Free(l);
         g_Paint.brushTip = nullptr;
         Brush_Free(tip);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST_F(PathFill, AntiAliasedCoverageMatchesFreeType) {
  // The test is skipped rather than failed when the reference Python modules are missing.
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  const int w = 96, h = 80;
  const struct {
    const char* name;
    Contours contours;
  } cases[] = {
      {"star", Snap(Star(48, 40, 36, 14, 9, 0.1))},
      {"fine star", Snap(Star(48, 40, 38, 30, 50, 0.05))},
      {"self-intersecting", Snap(Pentagram(48, 42, 36))},
      {"concave", Snap({{{8, 8}, {88, 10}, {86, 72}, {50, 30.3}, {12, 70}}})},
      {"multi-contour", Snap({{{6, 6}, {60, 6}, {60, 60}, {6, 60}},
                              {{30.2, 30.7}, {90, 33}, {88, 76}, {34, 74}},
                              {{14, 14}, {14, 40}, {40, 14}}})},
      {"ellipse", Snap(FlattenedEllipse(48.3, 40.1, 40.2, 31.7))},
      {"random 1", Snap(RandomPolygon(1, 12, w, h, false))},
      {"random 2", Snap(RandomPolygon(2, 25, w, h, false))},
      {"random 3", Snap(RandomPolygon(3, 40, w, h, false))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas ours = Fill(c.contours, EDGELIST_ANTI_ALIAS, w, h);
    std::vector<uint8_t> ft = FreeTypeCoverage(c.contours, w, h);
    // Per-pixel checks: no difference above 32 of 255, a mean edge difference of at most 6, and
    // identical bytes everywhere away from the edges.
    CoverageComparison cmp = CompareCoverage(c.contours, ours.bytes, ft, w, h);
    EXPECT_LE(cmp.maxDifference, 32);
    EXPECT_LE(cmp.meanEdgeDifference, 6.0);
    EXPECT_EQ(cmp.farDifferences, 0);
    if (!cmp.contested.empty()) {
      // Contested cells are checked against 64 × 64 samples per pixel instead, still within 32.
      std::vector<double> exact = ReferenceSupersampled(c.contours, cmp.contested);
      ASSERT_EQ(exact.size(), cmp.contested.size());
      for (size_t i = 0; i < exact.size(); ++i) {
        const auto [x, y] = cmp.contested[i];
        EXPECT_NEAR(ours.bytes[size_t(y) * w + x], exact[i], 32.0) << x << "," << y;
      }
    }
    const double area = ReferenceArea(c.contours);
    ASSERT_TRUE(std::isfinite(area));
    // Our summed coverage must fall within 0.5% of the exact even-odd area; for an area of 2000
    // pixels that is ±10.
    EXPECT_NEAR(cmp.total, area, 0.005 * area);
  }
}

TEST_F(PathFill, PlainFillsEqualTheCrossingTest) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  const int w = 64, h = 48;
  // The cases are random polygons with vertices on whole rows, a triangle over a rectangle, and a
  // self-crossing star. Without anti-aliasing each pixel must match the crossing test as on or
  // off.
  const Contours cases[] = {
      RandomPolygon(11, 9, w, h, true),
      RandomPolygon(12, 30, w, h, true),
      {{{3, 3}, {60, 5}, {30, 44}}, {{10, 20}, {50, 20}, {50, 30}, {10.25, 30}}},
      {{{32, 2}, {41.3, 40}, {5, 15}, {59.7, 15}, {22.6, 40}}},
  };
  for (const Contours& c : cases) {
    Canvas ours = Fill(c, 0, w, h);
    std::vector<uint8_t> ref = ReferenceCrossing(c, w, h);
    ASSERT_EQ(ref.size(), ours.bytes.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(ours.bytes[size_t(y) * w + x] ? 1 : 0, ref[size_t(y) * w + x]) << x << "," << y;
  }
}

TEST_F(PathFill, FlattenedPointsLieOnTheCubic) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  // An open cubic and a closed outline whose closing segment is a cubic.
  struct Spec {
    double px, py, ox, oy, qx, qy, ix, iy;
    bool closing;
  };
  // Each spec gives P, P's out tangent, Q, Q's in tangent, and whether the segment is the closing
  // one.
  const Spec specs[] = {{10, 10, 120, -200, 90, 50, 60, 300, false}, {5, 40, -80, 90, 70, 12, 150, 10, true}};
  std::string curves;
  for (const Spec& s : specs) {
    EdgeList* l = EdgeList_New();
    EdgeNode* p = EdgeList_AddPoint(l, s.px, s.py);
    p->outX = s.ox;
    p->outY = s.oy;
    EdgeNode* q = nullptr;
    // Here Q is the sub-path start. The swap moves the out tangent onto the second point, P, whose
    // closing segment runs back to Q.
    if (s.closing) {
      // Q is the sub-path start; the closing segment from P ends there.
      q = p;
      p = EdgeList_AddPoint(l, s.qx, s.qy);
      std::swap(q->outX, p->outX);
      std::swap(q->outY, p->outY);
      q->kind = EDGE_KIND_CUBIC;
      q->inX = s.ix;
      q->inY = s.iy;
      l->flags = EDGELIST_CLOSED;
      p->parameter = 0.0;
    } else {
      q = EdgeList_AddPoint(l, s.qx, s.qy);
      q->kind = EDGE_KIND_CUBIC;
      q->inX = s.ix;
      q->inY = s.iy;
      q->parameter = 1.0;
    }
    // The Bézier controls come from the tangents: c1 = P + out/3 and c2 = Q − in/3. For the first
    // spec that gives c1 = (50, −56.67) and c2 = (70, −50). They are computed before flattening
    // adds nodes.
    const double c1x = p->x + p->outX / 3, c1y = p->y + p->outY / 3, c2x = q->x - q->inX / 3, c2y = q->y - q->inY / 3;
    const double ax = p->x, ay = p->y, bx = q->x, by = q->y;
    ASSERT_EQ(Path_FlattenCurves(l), 1);
    // Both curves bend enough that flattening must add more than 8 nodes.
    ASSERT_GT(CountNodes(l), 8);
    char head[512];
    // Each curve is sent as its four control points plus the flattened points as [parameter, x,
    // y].
    std::snprintf(head, sizeof head, "%s{\"p\":[%.17g,%.17g],\"c1\":[%.17g,%.17g],\"c2\":[%.17g,%.17g],\"q\":[%.17g,%.17g],\"points\":[",
                  curves.empty() ? "" : ",", ax, ay, c1x, c1y, c2x, c2y, bx, by);
    curves += head;
    bool firstPoint = true;
    for (Node* n = l->points.head; n->succ; n = n->succ) {
      auto* e = reinterpret_cast<EdgeNode*>(n);
      if (s.closing && e == q) continue;  // the start keeps its parameter
      char pt[128];
      std::snprintf(pt, sizeof pt, "%s[%.17g,%.17g,%.17g]", firstPoint ? "" : ",", e->parameter, e->x, e->y);
      curves += pt;
      firstPoint = false;
    }
    curves += "]}";
    // Flattening must leave Q's parameter as it was: 1 for the open curve and 0 for the closed
    // start.
    EXPECT_EQ(q->parameter, s.closing ? 0.0 : 1.0);
    EdgeList_Free(l);
  }
  std::string answer;
  ASSERT_TRUE(RunReference("{\"mode\":\"cubic\",\"curves\":[" + curves + "]}", &answer));
  std::vector<double> v = JsonNumbers(answer);
  // The script answers with a single number, which must stay below 1e-9.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_LT(v[0], 1e-9);
}

TEST_F(PathFill, StrokesWalkEverySegmentOfTheOutline) {
  // Two sub-paths: a triangle and a two-point line.
  const Contours outline = {{{0, 0}, {10, 0}, {10, 10}}, {{20, 20}, {30, 25}}};
  struct Walk {
    std::vector<std::vector<double>> segments;
  };
  auto record = [](void* context, double x0, double y0, double x1, double y1, int32_t) {
    static_cast<Walk*>(context)->segments.push_back({x0, y0, x1, y1});
    // Returning 1 tells the walk to continue.
    return 1;
  };
  for (bool closed : {false, true}) {
    EdgeList* l = ListOf(outline, closed ? uint32_t(EDGELIST_CLOSED) : 0u, nullptr);
    Walk walk;
    ASSERT_EQ(Path_WalkSegments(l, record, &walk, 0), 1);
    // Segments come in order within each sub-path. A closed list adds a segment from each
    // sub-path's last point back to its start, even for the two-point line.
    std::vector<std::vector<double>> expected = {{0, 0, 10, 0}, {10, 0, 10, 10}};
    if (closed) expected.push_back({10, 10, 0, 0});
    expected.push_back({20, 20, 30, 25});
    if (closed) expected.push_back({30, 25, 20, 20});
    EXPECT_EQ(walk.segments, expected) << closed;
    EXPECT_EQ(Path_Stroke(l, 0), 1);
    EdgeList_Free(l);
  }
}

TEST_F(PathFill, BandsGiveTheSameBytesForEveryProcessorCount) {
  const int w = 211, h = 173;
  // A star with a random polygon laid over it is used, so bands cut through many crossings.
  Contours outline = Snap(Star(105, 86, 84, 30, 23, 0.2));
  Contours extra = Snap(RandomPolygon(7, 30, w, h, false));
  outline.push_back(extra[0]);
  for (uint32_t flags : {0u, uint32_t(EDGELIST_ANTI_ALIAS), uint32_t(EDGELIST_ANTI_ALIAS | EDGELIST_INVERTED),
                         uint32_t(EDGELIST_INVERTED)}) {
    std::vector<uint8_t> first;
    for (int n : {1, 2, 3, 8}) {
      SetProcessorsZev(n);
      // The 1 asks setup for multiprocessor bands. Every processor count must give exactly the
      // bytes of the single-processor run.
      Canvas c = Fill(outline, flags, w, h, 1);
      if (first.empty())
        first = c.bytes;
      else
        EXPECT_EQ(c.bytes, first) << "flags " << flags << ", " << n << " processors";
    }
  }
}

// Lists with a row form as well: the runs it takes, given to the canvas
// column by column at byte / 255, the rest through the column form. It
// declines rows whose y is a multiple of 3, which then go column by column.
int CanvasRow(EdgeList* list, int x, int y, int count, const uint8_t* coverage) {
  // Declining with 0 forces the filler to send this row through the column form.
  if (y % 3 == 0) return 0;
  for (int i = 0; i < count; ++i)
    if (coverage[i]) CanvasPlot(list, x + i, y, coverage[i] / 255.0);
  // rowFull counts only bytes of 255 that arrived through the row form.
  static_cast<Canvas*>(list->owner)->rowFull += size_t(std::count(coverage, coverage + count, 255));
  return 1;
}

TEST_F(PathFill, TheRowFormPaintsWhatTheColumnFormDoes) {
  // Wide stars take the exact rows, whose insides go to the row form; the
  // polygons' crossings take the coverage rows.
  const int w = 230, h = 190;
  const Contours outlines[] = {Snap(Star(115, 95, 90, 60, 5, 0.2)), Snap(Star(115, 95, 92, 20, 23, 0.1)),
                               RandomPolygon(11, 9, w, h, false)};
  for (const Contours& outline : outlines)
    for (uint32_t flags : {uint32_t(EDGELIST_ANTI_ALIAS), uint32_t(EDGELIST_ANTI_ALIAS | EDGELIST_INVERTED)}) {
      const Canvas columns = Fill(outline, flags, w, h);
      Canvas rows(w, h);
      EdgeList* l = ListOf(outline, flags, &rows);
      l->coverageRowFn = CanvasRow;
      ASSERT_EQ(PathFill_SetupSize(l, w, h, 0), 1);
      ASSERT_EQ(PathFill_Run(l, 0, h - 1, 0), 1);
      EdgeList_Free(l);
      // The row form must leave both the exact values and the bytes identical to the column-only
      // fill.
      EXPECT_EQ(rows.exact, columns.exact) << "flags " << flags;
      EXPECT_EQ(rows.bytes, columns.bytes) << "flags " << flags;
      if (!(flags & EDGELIST_INVERTED)) {
        // For w × h = 43700 pixels, more than 2185 full pixels must have come through the row
        // form.
        EXPECT_GT(rows.rowFull, size_t(w * h / 20)) << "flags " << flags;
      }
    }
}

TEST_F(PathFill, HostileCoordinatesStayBounded) {
  // Points at 1e30, NaN and a huge cubic: the fill finishes, within the clip.
  Contours huge = {{{-1e30, -1e30}, {1e30, 5}, {20, 1e30}}};
  Canvas c = Fill(huge, EDGELIST_ANTI_ALIAS, 40, 30, 1);
  // The triangle's corners lie far beyond the canvas and it covers the whole canvas, so the centre
  // pixel is full.
  EXPECT_EQ(c.bytes[size_t(15) * 40 + 20], 255);
  EdgeList* l = EdgeList_New();
  EdgeList_AddPoint(l, NAN, 3);
  EdgeNode* q = EdgeList_AddPoint(l, 1e30, -1e30);
  q->kind = EDGE_KIND_CUBIC;
  q->inX = 1e30;
  q->inY = -3e29;
  EdgeList_AddPoint(l, 10, 1e29)->kind = EDGE_KIND_CUBIC;
  l->coverageFn = CanvasPlot;
  Canvas d(40, 30);
  l->owner = &d;
  l->flags = EDGELIST_CLOSED | EDGELIST_ANTI_ALIAS;
  ASSERT_EQ(PathFill_SetupSize(l, 40, 30, 1), 1);
  // A row range far beyond the canvas must still finish and plot only inside it, which CanvasPlot
  // asserts.
  EXPECT_EQ(PathFill_Run(l, -1000000, 1000000, 0), 1);
  PathFillRect open = {0, 0, -1, -1};
  ASSERT_EQ(PathFill_Setup(l, &open, 0), 1);
  // With the open clip, the extent taken from these coordinates must stay within 2^23 = 8388608
  // columns.
  EXPECT_LE(int64_t(l->clipRight) - l->clipLeft, int64_t(1) << 23);
  EdgeList_Free(l);
}
