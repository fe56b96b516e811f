// Path projects render through the render API: the reader makes the paths
// from their records and point channels, the frame renderer fills them,
// and the frames match FreeType and the exact crossing test of the same
// outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brush_record.h"
#include "document.h"
#include "engine.h"
#include "object_node.h"
#include "outline_reference.h"
#include "paint_state.h"
#include "path_shape.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape_record_builder.h"
#include "zev_mp.h"

namespace {

// Every project here uses a 96 x 72 frame. Start writes it into the header, and RenderAt, Coverage
// and all pixel indexing (y * kW + x) assume it, so the points placed below only fit this size.
constexpr int kW = 96, kH = 72;

// Writes the header before any object, so the project's frame matches the buffers here. The writer
// is returned for chaining, and a pixelAspect other than 1 is used only by the pixel-aspect case.
ProjectWriter* Start(ProjectWriter* w, double pixelAspect = 1.0) {
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  h.pixelAspect = pixelAspect;
  w->Header(h);
  return w;
}

// Frames are bytes alpha, red, green, blue.
std::vector<uint8_t> RenderAt(void* loaded, double seconds) {
  // The buffer is pre-filled with 0xAB, so any byte the renderer leaves unwritten shows as 171
  // instead of passing as a transparent 0. The descriptor gives 32 bits per pixel and a row stride
  // of kW * 4 bytes.
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  EXPECT_EQ(VQ_GetFrame(loaded, seconds, &desc, VQ_QUALITY_FULL), 1);
  return pixels;
}

// A blank project's background is transparent: painting white over it
// leaves the coverage in the alpha bytes.
std::vector<uint8_t> Coverage(const std::vector<uint8_t>& px) {
  std::vector<uint8_t> r(size_t(kW) * kH);
  // Byte 0 of each four-byte pixel is alpha, so pixel i's coverage is at i * 4.
  for (size_t i = 0; i < r.size(); ++i) r[i] = px[i * 4];
  return r;
}

// The frame outline of every drawn path of the project at the frame: the
// shapes' own edge lists, flattened.
Contours OutlineAt(void* loaded, double frame) {
  Document* doc = static_cast<LoadedProject*>(loaded)->main;
  // The edge-list calls work on the engine's current document, so the loaded project's main
  // document is made current for the walk and the previous one is put back afterwards.
  Document* kept = g_Engine.current;
  g_Engine.current = doc;
  Contours out;
  // The object list ends at a node whose succ is null, so the loop stops before that terminator.
  for (Node* n = doc->objects.head; n->succ; n = n->succ) {
    auto* node = reinterpret_cast<ObjectNode*>(n);
    // Only path shapes that are not selection objects are collected, which matches what paints
    // coverage into the frame.
    if (!node->shape || node->shape->kind != SHAPE_PATH || (node->flags & OBJ_SELECTION)) continue;
    // The time is set first so that keyed points stand at their values for this frame before the
    // edges are built.
    node->shape->SetTime(frame);
    EdgeList* list = PathShape_BuildEdgeList(static_cast<PathShape*>(node->shape));
    EXPECT_TRUE(list && Path_FlattenCurves(list));
    for (Node* p = list->points.head; p->succ; p = p->succ) {
      auto* e = reinterpret_cast<EdgeNode*>(p);
      // A flagged edge opens a new contour; the very first edge opens one even without the flag,
      // so out.back() always exists.
      if ((e->flags & EDGE_SUBPATH_START) || out.empty()) out.push_back({});
      out.back().push_back({e->x, e->y});
    }
    EdgeList_Free(list);
  }
  g_Engine.current = kept;
  return out;
}

Contours Snap(Contours c) {
  // Rounds to 1/64 pixel, FreeType's 26.6 grid, so the engine frame and FreeType are compared on
  // the same outline. For example, 10.3 becomes round(659.2) / 64 = 10.296875.
  for (auto& contour : c)
    for (auto& p : contour) {
      p.x = std::round(p.x * 64) / 64;
      p.y = std::round(p.y * 64) / 64;
    }
  return c;
}

// Flags are written as given. The polygon test passes 2 on the point that begins its second
// sub-path.
PathPointSpec Pt(double x, double y, int16_t flags = 0) {
  PathPointSpec p;
  p.x = x;
  p.y = y;
  p.flags = flags;
  return p;
}

// Type 6 marks a curve point. The incoming tangent goes in tangents[0..1] and the outgoing one in
// tangents[2..3].
PathPointSpec CurvedPt(double x, double y, double inX, double inY, double outX, double outY) {
  PathPointSpec p = Pt(x, y);
  p.type = 6;
  p.tangents[0] = inX;
  p.tangents[1] = inY;
  p.tangents[2] = outX;
  p.tangents[3] = outY;
  return p;
}

std::vector<PathPointSpec> StarPoints(double cx, double cy, double r0, double r1, int spikes) {
  std::vector<PathPointSpec> pts;
  // The star has 2 * spikes points, alternating r0 on even i and r1 on odd i, each a step of pi /
  // spikes apart, starting at 0.2 rad. With spikes 5, i = 1 sits at 0.2 + 0.628 = 0.828 rad on
  // radius r1.
  for (int i = 0; i < 2 * spikes; ++i) {
    const double a = 0.2 + M_PI * i / spikes, r = i % 2 ? r1 : r0;
    pts.push_back(Pt(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return pts;
}

ShapeBaseSpec Filled(bool antiAlias, bool closed = true) {
  ShapeBaseSpec b;
  // The casts give both arms of each conditional the same unsigned type before they are OR-ed with
  // the filled flag.
  b.flags = SHAPEF_FILLED | (closed ? uint32_t(SHAPEF_CLOSED) : 0u) | (antiAlias ? uint32_t(SHAPEF_ANTI_ALIAS) : 0u);
  return b;
}

class PathRender : public ::testing::Test {
 protected:
  // Default paint state for every test, so settings left by an earlier test cannot change the
  // frames. TearDown puts the processor count back to 0 after the tests that change it.
  void SetUp() override { PaintState_InitDefaults(); }
  void TearDown() override { SetProcessorsZev(0); }

  // Renders the project at the frame and checks the frame against the
  // references of the outline the engine drew.
  void Check(const std::vector<uint8_t>& project, double frame, bool antiAlias) {
    // Parsing works on a copy, so one project can be checked at several frames. The frame number
    // is turned into seconds at 30 per second.
    std::vector<uint8_t> bytes = project;
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    ASSERT_TRUE(loaded);
    std::vector<uint8_t> red = Coverage(RenderAt(loaded, frame / 30.0));
    // The outline is taken from the same loaded project after rendering, so both references see
    // exactly the outline the engine drew at this frame.
    Contours outline = OutlineAt(loaded, frame);
    VQ_FreeDocument(loaded);
    ASSERT_FALSE(outline.empty());
    if (antiAlias) {
      Contours snapped = Snap(outline);
      std::vector<uint8_t> ft = FreeTypeCoverage(snapped, kW, kH);
      // The anti-aliased bounds are: no pixel more than 32 of 255 off, a mean edge difference of
      // at most 6, no difference away from the edges, and total coverage within 0.5% of the exact
      // area.
      CoverageComparison c = CompareCoverage(snapped, red, ft, kW, kH);
      EXPECT_LE(c.maxDifference, 32);
      EXPECT_LE(c.meanEdgeDifference, 6.0);
      EXPECT_EQ(c.farDifferences, 0);
      const double area = ReferenceArea(outline);
      EXPECT_NEAR(c.total, area, 0.005 * area);
    } else {
      std::vector<uint8_t> ref = ReferenceCrossing(outline, kW, kH);
      ASSERT_EQ(ref.size(), red.size());
      int wrong = 0;
      for (size_t i = 0; i < ref.size(); ++i) {
        // Without anti-aliasing, each pixel must be fully 0 or fully 255, and it is 255 exactly
        // where the crossing test marks the pixel inside.
        const bool bad = (red[i] == 255 ? 1 : 0) != ref[i] || (red[i] != 0 && red[i] != 255);
        wrong += bad;
        if (bad) ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << int(red[i]);
      }
      EXPECT_EQ(wrong, 0);
    }
  }
};

}  // namespace

TEST_F(PathRender, PlainFilledPolygonsEqualTheCrossingTest) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  // Whole-row vertices; an open path fills like a closed one; a second
  // sub-path overlaps the first.
  for (bool closed : {true, false}) {
    ProjectWriter w;
    Start(&w);
    PathObject(w, "Poly", 0x100, 1000, Filled(false, closed),
               {Pt(5.3, 4), Pt(80.6, 9), Pt(60.2, 60), Pt(30.7, 30), Pt(9.3, 66), Pt(40.5, 12, 2), Pt(90.2, 40),
                Pt(44.4, 70)});
    Check(w.Finish(), 0, false);
  }
}

TEST_F(PathRender, AntiAliasedOutlinesMatchFreeType) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  struct Case {
    const char* name;
    double rotation;
    double pixelAspect;
    std::vector<PathPointSpec> points;
  };
  const Case cases[] = {
      {"star", 0.0, 1.0, StarPoints(48, 36, 33, 13, 8)},
      {"cubics", 0.0, 1.0,
       {CurvedPt(10, 36, 0, -60, 0, -60), CurvedPt(48, 6, 60, 0, 60, 0), CurvedPt(86, 36, 0, 60, 0, 60),
        CurvedPt(48, 66, -60, 0, -90, -20), Pt(30, 30, 2), CurvedPt(60, 30, 10, 40, 10, -40), Pt(45, 50)}},
      {"rotated", 0.6, 1.0, StarPoints(48, 36, 30, 16, 5)},
      {"pixel aspect 0.9", 0.3, 0.9, StarPoints(48, 36, 30, 12, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectWriter w;
    Start(&w, c.pixelAspect);
    // The pivot in the frame's centre: the outline turns about it.
    ShapeBaseSpec base = Filled(true);
    base.committedWidth = kW;
    base.committedHeight = kH;
    PathObject(w, "Path", 0x100, 1000, base, c.points);
    ObjectChannelValue(w, 1000, {CHID_TRANSFORM, CHID_X_POSITION}, kW / 2.0);
    ObjectChannelValue(w, 1000, {CHID_TRANSFORM, CHID_Y_POSITION}, kH / 2.0);
    // The rotation channel is written only for the turned cases; the others keep the default.
    if (c.rotation != 0.0) ObjectChannelValue(w, 1000, {CHID_TRANSFORM, CHID_ROTATION}, c.rotation);
    Check(w.Finish(), 0, true);
  }
}

TEST_F(PathRender, KeyedPointsMoveTheOutline) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  std::vector<PathPointSpec> pts = StarPoints(40, 36, 28, 12, 5);
  // Point 0 moves from (70, 36) at frame 0 to (90, 10) at frame 10. Point 3 moves in y from 40 to
  // 70 over frames 0 to 20, so frames 5 and 15 fall between keys for one point and past the last
  // key for the other.
  pts[0].xKeys = {{0, 70}, {10, 90}};
  pts[0].yKeys = {{0, 36}, {10, 10}};
  pts[3].yKeys = {{0, 40}, {20, 70}};
  ProjectWriter w;
  Start(&w);
  PathObject(w, "Moving", 0x100, 1000, Filled(true), pts);
  std::vector<uint8_t> project = w.Finish();
  for (double frame : {0.0, 5.0, 10.0, 15.0}) {
    SCOPED_TRACE(frame);
    Check(project, frame, true);
  }
  // The keyed point is where its keys put it.
  std::vector<uint8_t> bytes = project;
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  ASSERT_TRUE(loaded);
  // At frame 10 the first point of the first contour is expected to sit exactly on its second key,
  // (90, 10).
  EXPECT_NEAR(OutlineAt(loaded, 10)[0][0].x, 90.0, 1e-9);
  EXPECT_NEAR(OutlineAt(loaded, 10)[0][0].y, 10.0, 1e-9);
  VQ_FreeDocument(loaded);
}

TEST_F(PathRender, SelectionPathsChangeTheMask) {
  // Selection A (replace), then B with add, subtract or intersect, then a
  // frame fill that paints red through the mask. Objects are drawn from
  // the end of the list, so they are written in reverse.
  const uint32_t modes[] = {SHAPEF_SELECT_ADD, SHAPEF_SELECT_SUBTRACT, SHAPEF_SELECT_INTERSECT};
  for (uint32_t mode : modes) {
    SCOPED_TRACE(mode);
    ProjectWriter w;
    Start(&w);
    int64_t fill = w.BeginObject("Wash", 0x100, 1002);
    ShapeChunk(w, SHAPE_FRAME_FILL, ShapeBaseSpec{}, {});
    w.EndObject(fill);
    // With green and blue at 0, a pixel the wash paints is expected to read red 255, green 0.
    ObjectChannelValue(w, 1002, {CHID_FORE_COLOR, CHID_FORE_GREEN}, 0.0);
    ObjectChannelValue(w, 1002, {CHID_FORE_COLOR, CHID_FORE_BLUE}, 0.0);
    ShapeBaseSpec b = Filled(false);
    b.flags |= mode;
    // B is written before A, so A is drawn first as the replacing selection and B then combines
    // with it by the given mode.
    PathObject(w, "B", 0x104, 1001, b, {Pt(30, 20), Pt(70, 20), Pt(70, 60), Pt(30, 60)});
    PathObject(w, "A", 0x104, 1000, Filled(false), {Pt(10, 10), Pt(50, 10), Pt(50, 40), Pt(10, 40)});
    std::vector<uint8_t> bytes = w.Finish();
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    ASSERT_TRUE(loaded);
    std::vector<uint8_t> px = RenderAt(loaded, 0.0);
    VQ_FreeDocument(loaded);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool a = x >= 10 && x < 50 && y >= 10 && y < 40, bb = x >= 30 && x < 70 && y >= 20 && y < 60;
        const bool selected = mode == SHAPEF_SELECT_ADD ? (a || bb) : mode == SHAPEF_SELECT_SUBTRACT ? (a && !bb) : (a && bb);
        const uint8_t* p = &px[(size_t(y) * kW + x) * 4];
        // The frame bytes are alpha, red, green, blue, so p[1] is red and p[2] is green. A pixel
        // counts as wrong when its red/green test disagrees with the expected selection.
        wrong += (p[1] == 255 && p[2] == 0) != selected;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PathRender, SameBytesForEveryProcessorCount) {
  ProjectWriter w;
  Start(&w);
  PathObject(w, "Star", 0x100, 1000, Filled(true), StarPoints(48, 36, 34, 10, 17));
  PathObject(w, "Plain", 0x100, 1001, Filled(false), StarPoints(30, 30, 25, 9, 7));
  std::vector<uint8_t> bytes = w.Finish();
  std::vector<uint8_t> first;
  // The count is set before each parse, and each run parses a fresh copy. Every frame must match
  // the first one byte for byte.
  for (int n : {1, 2, 3, 8}) {
    SetProcessorsZev(n);
    std::vector<uint8_t> copy = bytes;
    void* loaded = VQ_ParseProject(copy.data(), long(copy.size()));
    ASSERT_TRUE(loaded);
    std::vector<uint8_t> px = RenderAt(loaded, 0.0);
    VQ_FreeDocument(loaded);
    if (first.empty())
      first = px;
    else
      EXPECT_EQ(px, first) << n << " processors";
  }
}

TEST_F(PathRender, StrokedAndDabbedPathsPaintWithTheirBrush) {
  // A hard 3 x 3 rectangle tip centred on every dab.
  BrushTip* tip = Brush_New();
  // The 3 x 3 size and the anchor of 32768 make the hard square tip that the comment below models.
  tip->shape = BRUSH_RECTANGLE;
  tip->size = 3;
  tip->aspect = 1;
  tip->opacity = BRUSH_FIXED_ONE;
  tip->anchorX = tip->anchorY = 32768;
  const struct {
    const char* name;
    uint32_t flags;
  } cases[] = {{"stroked", 0}, {"closed", SHAPEF_CLOSED}, {"dabbed", SHAPEF_DABBED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectWriter w;
    Start(&w);
    ShapeBaseSpec base;
    base.flags = c.flags;
    base.brush = tip;
    PathObject(w, "Line", 0x100, 1000, base, {Pt(10, 20), Pt(40, 20), Pt(40, 50)});
    std::vector<uint8_t> bytes = w.Finish();
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    ASSERT_TRUE(loaded);
    std::vector<uint8_t> alpha = Coverage(RenderAt(loaded, 0.0));
    VQ_FreeDocument(loaded);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A dab at (px, py) covers columns px - 1..px + 1 and rows
        // py - 2..py (the square's rows are scanned at their tops).
        auto near = [&](int px, int py) { return std::abs(x - px) <= 1 && y - py >= -2 && y - py <= 0; };
        bool painted = false;
        if (c.flags & SHAPEF_DABBED) {
          // A dabbed path is expected to paint only one dab on each of its three points.
          painted = near(10, 20) || near(40, 20) || near(40, 50);
        } else {
          // Each stroke is modelled as dabs on every whole pixel from a segment's start up to but
          // not including its end. For example, the open stroke gets no dab of its own at (40,
          // 50); its last dab is at (40, 49).
          for (int k = 10; k < 40 && !painted; ++k) painted = near(k, 20);
          for (int k = 20; k < 50 && !painted; ++k) painted = near(40, k);
          // The closing diagonal from (40, 50) back to (10, 20).
          if (c.flags & SHAPEF_CLOSED)
            for (int k = 0; k < 30 && !painted; ++k) painted = near(40 - k, 50 - k);
        }
        // Besides a full/empty mismatch, any nonzero alpha outside the painted area also counts as
        // wrong.
        wrong += (alpha[size_t(y) * kW + x] == 255) != painted || (alpha[size_t(y) * kW + x] != 0 && !painted);
      }
    EXPECT_EQ(wrong, 0);
  }
  // Every project stored this one tip in its base record, so it is freed only after all cases.
  Brush_Free(tip);
}
