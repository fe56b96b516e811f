// The path shape: bounds of its segments against fontTools, its record
// (byte-exact rewriting, hostile counts and truncation, id clashes), point
// editing on a transformed path, key deletion, copies and hit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine.h"
#include "outline_reference.h"
#include "path_shape.h"
#include "project_elements.h"
#include "project_file.h"
#include "shape_fixture.h"

namespace {

// Tangents are in Hermite form. The equivalent Bezier control points are p0 + t0 / 3 and p1 - t1 /
// 3, which is how the bounds test writes them out for fontTools.
struct Segment {
  double p0x, p0y, p1x, p1y;  // start, end
  double t0x, t0y, t1x, t1y;  // start's outgoing, end's incoming tangent
};

PathShape* NewPath(ShapeDocument& d, uint32_t flags = 0) {
  return static_cast<PathShape*>(d.NewShape(SHAPE_PATH, flags));
}

// Appends a point and returns the new last point with its type set. The type defaults to 1, the
// plain type used by most tests.
PathPoint* Add(PathShape* s, double x, double y, int16_t type = 1) {
  EXPECT_EQ(PathPoint_Add(s, x, y), 1);
  PathPoint* p = PathShape_PointAt(s, s->count - 1);
  s->SetPointType(s->count - 1, type);
  return p;
}

PathShape* SegmentPath(ShapeDocument& d, const Segment& g) {
  PathShape* s = NewPath(d);
  PathPoint* a = Add(s, g.p0x, g.p0y);
  // The curve is carried by the end point, so a's outgoing tangent (tanX2, tanY2) and b's incoming
  // tangent (tanX1, tanY1) shape the segment.
  PathPoint* b = Add(s, g.p1x, g.p1y, PATHPOINT_CURVE);
  a->tanX2 = g.t0x;
  a->tanY2 = g.t0y;
  b->tanX1 = g.t1x;
  b->tanY1 = g.t1y;
  // Measure is called so that boundsX, boundsY, width and height describe this segment before a
  // test reads them.
  s->Measure();
  return s;
}

std::vector<uint8_t> Written(Shape* s) {
  RecordFile f;
  // The written bytes begin with the 4-byte shape flags, which the byte-exact test strips before
  // reading.
  EXPECT_EQ(s->Write(f.file()), 1);
  return f.Bytes();
}

// The record after the shape flags: a plain base record, then the path's
// own bytes.
std::vector<uint8_t> PathRecord(const std::vector<uint8_t>& own) {
  RecordFile f;
  File_PutLong(f.file(), 1);
  File_PutLong(f.file(), 1);
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) File_PutDouble(f.file(), v);
  File_PutLong(f.file(), -1);
  File_PutLong(f.file(), -1);
  File_PutShort(f.file(), -1);
  File_PutLong(f.file(), 0);
  File_PutLong(f.file(), 0);
  // The base part is padded to an even length before the path's own bytes are appended.
  if (f.Position() & 1) File_PutByte(f.file(), 0);
  std::vector<uint8_t> b = f.Bytes();
  b.insert(b.end(), own.begin(), own.end());
  return b;
}

std::vector<uint8_t> Be32(int32_t v) {
  // Big-endian, so -5 becomes FF FF FF FB.
  return {uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 8), uint8_t(v)};
}

std::vector<uint8_t> Point(int16_t flags, int16_t type, int32_t id) {
  // One stored point is 8 bytes: 16-bit flags, 16-bit type and 32-bit id, all big-endian.
  std::vector<uint8_t> b = {uint8_t(uint16_t(flags) >> 8), uint8_t(flags), uint8_t(uint16_t(type) >> 8), uint8_t(type)};
  std::vector<uint8_t> i = Be32(id);
  b.insert(b.end(), i.begin(), i.end());
  return b;
}

int ReadInto(Shape* s, std::vector<uint8_t> bytes) {
  RecordFile f(bytes);
  return s->Read(f.file());
}

class PathShapeTest : public ::testing::Test {
 protected:
  PathShapeTest() : version_(2, 11) {}
  // Members initialise in declaration order, so the document exists before the version scope, and
  // both live for the whole test.
  ShapeDocument doc_{64, 48};
  ProjectVersionScope version_;
};

}  // namespace

TEST_F(PathShapeTest, CurvedSegmentBoundsMatchBoundsPen) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  const Segment segments[] = {
      {0, 0, 10, 0, 0, 30, 0, 30},  // y from -2.89 to 2.89
      {5, 5, 40, 30, 70, -60, -20, 80},
      {-3, 12, 17, -8, -40, -40, 60, 10},
      {1, 1, 2, 2, 300, 0, 0, -300},
      {20, 20, 20, 40, 50, 0, -50, 0},  // x: cubic coefficient 0
      {5, 5, 40, 30, 90, -60, -20, 80},  // x: cubic coefficient 0
      {0, 0, 30, 12, 70, 25, -40, 33},
  };
  std::string curves;
  for (const Segment& g : segments) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s[[%.17g,%.17g],[%.17g,%.17g],[%.17g,%.17g],[%.17g,%.17g]]", curves.empty() ? "" : ",",
                  g.p0x, g.p0y, g.p0x + g.t0x / 3, g.p0y + g.t0y / 3, g.p1x - g.t1x / 3, g.p1y - g.t1y / 3, g.p1x,
                  g.p1y);
    curves += buf;
  }
  std::string answer;
  // The reference returns four numbers per curve, xmin, ymin, xmax and ymax, in the same order as
  // the segments.
  ASSERT_TRUE(RunReference("{\"mode\":\"bounds\",\"curves\":[" + curves + "]}", &answer));
  std::vector<double> v = JsonNumbers(answer);
  ASSERT_EQ(v.size(), 4 * (sizeof segments / sizeof segments[0]));
  for (size_t i = 0; i < sizeof segments / sizeof segments[0]; ++i) {
    SCOPED_TRACE(i);
    const Segment& g = segments[i];
    PathShape* s = SegmentPath(doc_, g);
    // An axis whose cubic coefficient is 0 is bounded by the end points.
    const bool cubicX = g.t0x + g.t1x - 2 * g.p1x + 2 * g.p0x != 0, cubicY = g.t0y + g.t1y - 2 * g.p1y + 2 * g.p0y != 0;
    EXPECT_NEAR(s->boundsX, cubicX ? v[4 * i] : std::min(g.p0x, g.p1x), 1e-9);
    EXPECT_NEAR(s->boundsY, cubicY ? v[4 * i + 1] : std::min(g.p0y, g.p1y), 1e-9);
    EXPECT_NEAR(s->boundsX + s->width, cubicX ? v[4 * i + 2] : std::max(g.p0x, g.p1x), 1e-9);
    EXPECT_NEAR(s->boundsY + s->height, cubicY ? v[4 * i + 3] : std::max(g.p0y, g.p1y), 1e-9);
  }
  PathShape* example = SegmentPath(doc_, segments[0]);
  EXPECT_NEAR(example->boundsY, -2.8867513459481287, 1e-12);
  EXPECT_NEAR(example->height, 2 * 2.8867513459481287, 1e-12);
}

TEST_F(PathShapeTest, MeasureEdgeCases) {
  // A zero cubic coefficient in y (T0 + T1 = 2 (P1 - P0)): the end points
  // bound y although the curve bulges.
  PathShape* flat = SegmentPath(doc_, {0, 0, 10, 10, 0, 40, 20, -20});
  EXPECT_DOUBLE_EQ(flat->boundsY, 0.0);
  EXPECT_DOUBLE_EQ(flat->height, 10.0);
  // One point of an open path has no segment.
  PathShape* single = NewPath(doc_);
  Add(single, 5, 5);
  single->Measure();
  // A path with no segment is expected to keep the -2e7 extents.
  EXPECT_DOUBLE_EQ(single->width, -2e7);
  EXPECT_DOUBLE_EQ(single->height, -2e7);
  // Closed: each sub-path closes to its own start, through a curve when the
  // start is a curve point; open, nothing closes.
  for (uint32_t closed : {0u, uint32_t(SHAPEF_CLOSED)}) {
    PathShape* s = NewPath(doc_, closed);
    Add(s, 0, 0);
    Add(s, 10, 0);
    // The sub-path starting at 20 closes from 30 back to 20 using 30's outgoing (0, 30) and 20's
    // incoming (0, 30). That is segment 0 reversed, giving a bulge of +/-2.887; the first sub-path
    // closes along y = 0.
    PathPoint* start = Add(s, 20, 0, PATHPOINT_CURVE);
    start->flags |= PATHPOINT_SUBPATH_START;
    start->tanX1 = 0;
    start->tanY1 = 30;
    PathPoint* last = Add(s, 30, 0);
    last->tanX2 = 0;
    last->tanY2 = 30;
    s->Measure();
    EXPECT_NEAR(s->height, closed ? 2 * 2.8867513459481287 : 0.0, 1e-12) << closed;
  }
}

TEST_F(PathShapeTest, RecordsRewriteByteExact) {
  PathShape* s = NewPath(doc_, SHAPEF_FILLED | SHAPEF_CLOSED | SHAPEF_ANTI_ALIAS);
  Add(s, 1, 2);
  PathPoint* b = Add(s, 3, 4, PATHPOINT_CURVE);
  b->flags = PATHPOINT_SUBPATH_START | PATHPOINT_SELECTED;
  Add(s, 5, 6);
  std::vector<uint8_t> first = Written(s);
  PathShape* t = NewPath(doc_, SHAPEF_FILLED | SHAPEF_CLOSED | SHAPEF_ANTI_ALIAS);
  // Read starts after the flags, and t was made with the same flags, so writing t must reproduce
  // the first record exactly.
  std::vector<uint8_t> body(first.begin() + 4, first.end());  // after the flags
  ASSERT_EQ(ReadInto(t, body), 1);
  ASSERT_EQ(t->count, 3);
  EXPECT_EQ(t->GetPointType(1), PATHPOINT_CURVE);
  EXPECT_EQ(t->IsPointSelected(1), 1);
  Channel* channels[6];
  Channel** out[6] = {&channels[0], &channels[1], &channels[2], &channels[3], &channels[4], &channels[5]};
  t->GetPointChannels(2, out);
  // Point 2 is a plain point, yet all six of its channels must still exist after reading.
  for (Channel* c : channels) EXPECT_TRUE(c);  // every read point has its tangents
  EXPECT_EQ(Written(t), first);
}

TEST_F(PathShapeTest, HostileRecordsFailCleanly) {
  // The count says 3 but only two points follow.
  std::vector<uint8_t> twoPoints = Be32(3);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> p = Point(0, 1, 5000 + i);
    twoPoints.insert(twoPoints.end(), p.begin(), p.end());
  }
  std::vector<uint8_t> cut = Be32(1);
  // The count says 1 but only 5 of the point's 8 bytes follow.
  cut.insert(cut.end(), {0, 0, 0, 1, 0x13});
  const struct {
    const char* name;
    std::vector<uint8_t> own;
  } cases[] = {
      {"a count far beyond the record", Be32(0x7FFFFFFF)},
      {"a negative count", Be32(-5)},
      {"fewer points than counted", twoPoints},
      {"a point cut short", cut},
      {"no count", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathShape* s = NewPath(doc_);
    EXPECT_EQ(ReadInto(s, PathRecord(c.own)), 0);
  }
  PathShape* ok = NewPath(doc_);
  std::vector<uint8_t> one = Be32(1);
  std::vector<uint8_t> p = Point(2, 6, 7000);
  one.insert(one.end(), p.begin(), p.end());
  // A single complete point with flags 2, type 6 and id 7000 reads, so each failure above comes
  // from its own defect.
  EXPECT_EQ(ReadInto(ok, PathRecord(one)), 1);
  EXPECT_EQ(ok->count, 1);
}

TEST_F(PathShapeTest, AStoredIdRenumbersAnEarlierChannel) {
  Channel* earlier = ChannelGroup_New(nullptr, &doc_.doc()->rootChannel, "Earlier");
  earlier->id = 1500;
  // With an earlier channel holding 1500 and the read mark at 2000, the stored id 1500 must go to
  // the new point and the earlier channel must be moved off it.
  g_ProjectRead.idMark = 2000;
  PathShape* s = NewPath(doc_);
  std::vector<uint8_t> own = Be32(1);
  std::vector<uint8_t> p = Point(0, 1, 1500);
  own.insert(own.end(), p.begin(), p.end());
  ASSERT_EQ(ReadInto(s, PathRecord(own)), 1);
  EXPECT_EQ(PathShape_PointAt(s, 0)->pointGroup.id, 1500u);
  EXPECT_NE(earlier->id, 1500u);
  // The mark is reset and the channel unlinked and freed, so later tests start from a clean id
  // state.
  g_ProjectRead.idMark = 0;
  Remove(&earlier->node);
  Channel_FreeTree(earlier);
}

TEST_F(PathShapeTest, SettingAPointOnATurnedPathKeepsItWherePut) {
  PathShape* s = NewPath(doc_);
  Add(s, 0, 0);
  Add(s, 20, 0);
  Add(s, 10, 15);
  s->Update();
  Shape_SetRotation(s, 0.7);
  Shape_SetScale(s, 1.5, 0.8);
  // Set and get work in frame coordinates after the rotation and scale, so the point must read
  // back where it was put, within 1e-6.
  s->SetPoint(2, 31.25, 17.5);
  double x = 0, y = 0;
  s->GetPoint(2, &x, &y);
  EXPECT_NEAR(x, 31.25, 1e-6);
  EXPECT_NEAR(y, 17.5, 1e-6);
  s->SetTangentHandles(1, 10, 10, 30, 12);
  double h[4];
  s->GetTangentHandles(1, &h[0], &h[1], &h[2], &h[3]);
  EXPECT_NEAR(h[0], 10, 1e-9);
  EXPECT_NEAR(h[1], 10, 1e-9);
  EXPECT_NEAR(h[2], 30, 1e-9);
  EXPECT_NEAR(h[3], 12, 1e-9);
}

TEST_F(PathShapeTest, DeletingAPointKeyLeavesTheLastKey) {
  PathShape* s = NewPath(doc_);
  PathPoint* p = Add(s, 4, 4);
  const int32_t frame = int32_t(s->time);
  ASSERT_TRUE(Key_First(&p->xChannel));
  // Deleting the channel's only key is expected to leave it in place. Once a second key exists at
  // frame + 5, that one can be deleted.
  s->DeletePointKey(0, frame);
  EXPECT_TRUE(Key_First(&p->xChannel));
  Channel_SetKeyTags(&p->xChannel, frame + 5, 0);
  s->DeletePointKey(0, frame + 5);
  EXPECT_FALSE(Channel_FindKey(&p->xChannel, frame + 5));
}

TEST_F(PathShapeTest, CopiesCarryPointsTangentsAndIds) {
  PathShape* s = NewPath(doc_, SHAPEF_CLOSED);
  Add(s, 1, 1);
  PathPoint* b = Add(s, 9, 3, PATHPOINT_CURVE);
  b->tanX1 = 4;
  b->tanY2 = -7;
  b->flags = PATHPOINT_SUBPATH_START;
  PathShape* copy = NewPath(doc_);
  // Passing 1 keeps the point ids, so the copy writes the same bytes. Passing 0, as below, gives
  // the copied points new ids.
  ASSERT_EQ(copy->CopyFrom(s, 1), 1);
  ASSERT_EQ(copy->count, 2);
  PathPoint* c = PathShape_PointAt(copy, 1);
  EXPECT_EQ(c->type, PATHPOINT_CURVE);
  EXPECT_EQ(c->tanX1, 4);
  EXPECT_EQ(c->tanY2, -7);
  EXPECT_EQ(c->flags, PATHPOINT_SUBPATH_START);
  EXPECT_EQ(c->pointGroup.id, b->pointGroup.id);
  EXPECT_EQ(Written(copy), Written(s));
  PathShape* renumbered = NewPath(doc_);
  ASSERT_EQ(renumbered->CopyFrom(s, 0), 1);
  EXPECT_NE(PathShape_PointAt(renumbered, 1)->pointGroup.id, b->pointGroup.id);
}

TEST_F(PathShapeTest, HitTests) {
  PathShape* filled = NewPath(doc_, SHAPEF_FILLED | SHAPEF_CLOSED);
  PathShape* stroked = NewPath(doc_, 0);
  for (PathShape* s : {filled, stroked}) {
    Add(s, 10, 10);
    Add(s, 40, 10);
    Add(s, 40, 30);
    s->Update();
  }
  // In this y-down frame the closing edge runs from (40, 30) to (10, 10). At x = 15 it lies at y =
  // 13.3, so (15, 25) is outside.
  EXPECT_EQ(filled->HitTest(35, 15), 1);
  EXPECT_EQ(filled->HitTest(15, 25), 0);
  EXPECT_EQ(stroked->HitTest(25, 11), 1);
  // (25, 20) lies exactly on the line from (40, 30) to (10, 10), since 10 + 15 * 2/3 = 20. The
  // open stroked path has no such edge, so it must miss. (25, 11) is one pixel from its top edge
  // and hits.
  EXPECT_EQ(stroked->HitTest(25, 20), 0);
}

TEST_F(PathShapeTest, RenderingFillsTheWorkBitmap) {
  PathShape* s = NewPath(doc_, SHAPEF_FILLED | SHAPEF_CLOSED);
  Add(s, 10, 10);
  Add(s, 30, 10);
  Add(s, 30, 20);
  Add(s, 10, 20);
  s->Update();
  ASSERT_EQ(s->Render(0, 0), 1);
  // The inside of the 10..30 x 10..20 rectangle is opaque white, a pixel left of it stays 0, and
  // the dirty rectangle starts at the rectangle's corner.
  EXPECT_EQ(doc_.Work(20, 15), 0xFFFFFFFFu);
  EXPECT_EQ(doc_.Work(5, 15), 0u);
  EXPECT_EQ(doc_.doc()->frameDirty.x, 10);
  EXPECT_EQ(doc_.doc()->frameDirty.y, 10);
  // Stroked and dabbed paths paint through the dab module.
  PathShape* line = NewPath(doc_, SHAPEF_DABBED);
  Add(line, 1, 1);
  Add(line, 5, 5);
  line->Update();
  // Here only success is checked for both the render and the shadow pass of a dabbed path.
  EXPECT_EQ(line->Render(0, 0), 1);
  EXPECT_EQ(line->RenderShadow(0), 1);
}
