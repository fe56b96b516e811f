// Brush strokes: the walkers' steps, the record (byte-exact rewriting,
// hostile counts, truncation, pressure clamping) and strokes rendered
// through the render API, with pen pressure from a tablet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "brush_record.h"
#include "brush_stroke_shape.h"
#include "brush_tip.h"
#include "dab.h"
#include "engine_render.h"
#include "external_tools.h"
#include "object_node.h"
#include "outline_reference.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape_fixture.h"
#include "shape_record_builder.h"
#include "zev_mp.h"
#include "zev_timer.h"

namespace {

StrokeSample At(double x, double y, int32_t pressure = STROKE_FULL_PRESSURE) { return StrokeSampleAt(x, y, pressure); }

std::vector<uint8_t> Be32(int32_t v) {
  return {uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 8), uint8_t(v)};
}

// The record after the shape flags: a plain base record, then the stroke's
// own bytes.
std::vector<uint8_t> StrokeRecord(const std::vector<uint8_t>& own) {
  RecordFile f;
  File_PutLong(f.file(), 1);
  File_PutLong(f.file(), 1);
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) File_PutDouble(f.file(), v);
  File_PutLong(f.file(), -1);
  File_PutLong(f.file(), -1);
  File_PutShort(f.file(), -1);
  File_PutLong(f.file(), 0);
  File_PutLong(f.file(), 0);
  if (f.Position() & 1) File_PutByte(f.file(), 0);
  std::vector<uint8_t> b = f.Bytes();
  b.insert(b.end(), own.begin(), own.end());
  return b;
}

class BrushStroke : public ::testing::Test {
 protected:
  BrushStroke() : version_(2, 11) {}
  void TearDown() override {
    g_Paint.brushTip = nullptr;
    g_PressureUse = 0;
    SetTabletAvailableZev(0);
    SetProcessorsZev(0);
  }
  BrushStrokeShape* NewStroke(uint32_t flags = 0) {
    return static_cast<BrushStrokeShape*>(doc_.NewShape(SHAPE_BRUSH_STROKE, flags));
  }
  // Columns of row y that the stroke buffer holds.
  std::vector<int> Row(int y) {
    std::vector<int> xs;
    for (int x = 0; x < 40; ++x)
      if (*ZevPixel(doc_.stroke(), x, y)) xs.push_back(x);
    return xs;
  }
  ShapeDocument doc_{40, 30};
  ProjectVersionScope version_;
};

}  // namespace

TEST_F(BrushStroke, WalkersStepAlongTheMajorAxis) {
  // A one-pixel square lands on the row above its position.
  BrushTip* tip = SquareTip(1);
  g_Paint.brushTip = tip;
  Brush_ResetLastDab();
  FillBitmapZev(doc_.stroke(), 0);
  // Length 3.5 along x from 0: dabs at 0, 1, 2, 3, none at 3.5.
  EXPECT_EQ(BrushStroke_StampSegment(0, 5, 3.5, 5, 1, 1, 0), 1);
  EXPECT_EQ(Row(4), (std::vector<int>{0, 1, 2, 3}));
  // Shorter than a pixel: one dab at the start, either way.
  for (double dir : {1.0, -1.0}) {
    FillBitmapZev(doc_.stroke(), 0);
    Brush_ResetLastDab();
    EXPECT_EQ(BrushStroke_StampSegment(10, 9, 10 + 0.6 * dir, 9.2, 1, 1, 0), 1);
    EXPECT_EQ(Row(8), (std::vector<int>{10}));
  }
  // Downward runs stop before the end as well.
  FillBitmapZev(doc_.stroke(), 0);
  Brush_ResetLastDab();
  EXPECT_EQ(BrushStroke_StampSegment(8, 12, 4, 12, 1, 1, 0), 1);
  EXPECT_EQ(Row(11), (std::vector<int>{5, 6, 7, 8}));
  g_Paint.brushTip = nullptr;
  Brush_Free(tip);
}

TEST_F(BrushStroke, OneSampleStrokesAndClosedStrokes) {
  for (uint32_t flags : {0u, uint32_t(SHAPEF_CLOSED)}) {
    BrushStrokeShape* s = NewStroke(flags);
    s->brush = SquareTip(1);
    ASSERT_EQ(BrushStrokeShape_AddSample(s, At(5, 5)), 1);
    if (flags) {
      BrushStrokeShape_AddSample(s, At(15, 5));
      BrushStrokeShape_AddSample(s, At(15, 15));
    }
    s->Update();
    FillBitmapZev(doc_.work(), 0);
    ASSERT_EQ(s->Render(0, 0), 1);
    int painted = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) painted += doc_.Work(x, y) != 0;
    // One dab; or the triangle's three sides, the diagonal closing it.
    EXPECT_EQ(painted, flags ? 10 + 10 + 10 : 1) << flags;
  }
}

TEST_F(BrushStroke, RecordsRewriteByteExactAndHostileOnesFail) {
  BrushStrokeShape* s = NewStroke();
  for (int i = 0; i < 4; ++i) BrushStrokeShape_AddSample(s, At(3 + i * 2.25, 4 + i, 1000 * i));
  s->Update();
  RecordFile out;
  ASSERT_EQ(s->Write(out.file()), 1);
  std::vector<uint8_t> bytes = out.Bytes();
  BrushStrokeShape* t = NewStroke();
  {
    RecordFile in(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
    ASSERT_EQ(t->Read(in.file()), 1);
  }
  RecordFile again;
  ASSERT_EQ(t->Write(again.file()), 1);
  EXPECT_EQ(again.Bytes(), bytes);
  EXPECT_DOUBLE_EQ(t->width, 3 * 2.25);

  std::vector<uint8_t> clamp = Be32(2);
  for (int32_t v : {0, 0, 70000, 65536, 65536, -5}) {
    std::vector<uint8_t> b = Be32(v);
    clamp.insert(clamp.end(), b.begin(), b.end());
  }
  BrushStrokeShape* c = NewStroke();
  {
    RecordFile in(StrokeRecord(clamp));
    ASSERT_EQ(c->Read(in.file()), 1);
  }
  EXPECT_EQ(c->samples[0].pressure, STROKE_FULL_PRESSURE);
  EXPECT_EQ(c->samples[1].pressure, 0);

  std::vector<uint8_t> cut = Be32(2);
  cut.resize(cut.size() + 12 + 5, 1);
  const std::vector<uint8_t> hostile[] = {Be32(0x7FFFFFFF), Be32(0x15555556), cut, {}};
  for (const auto& own : hostile) {
    BrushStrokeShape* h = NewStroke();
    RecordFile in(StrokeRecord(own));
    EXPECT_EQ(h->Read(in.file()), 0);
  }
  // No samples: nothing drawn, no hit.
  BrushStrokeShape* empty = NewStroke();
  RecordFile in(StrokeRecord(Be32(0)));
  ASSERT_EQ(empty->Read(in.file()), 1);
  EXPECT_EQ(empty->Render(0, 0), 1);
  EXPECT_EQ(empty->HitTest(1, 1), 0);
}

TEST_F(BrushStroke, HitBoxesAreAtLeastTwoPixels) {
  BrushStrokeShape* s = NewStroke();
  s->brush = SquareTip(1);
  BrushStrokeShape_AddSample(s, At(10, 10));
  BrushStrokeShape_AddSample(s, At(20, 10));
  s->Update();
  EXPECT_EQ(s->HitTest(15, 12), 1);
  EXPECT_EQ(s->HitTest(15, 8), 1);
  EXPECT_EQ(s->HitTest(15, 13.5), 0);
  EXPECT_EQ(s->HitTest(23, 10), 0);
}

namespace {

constexpr int kW = 64, kH = 40;

// One stroke object of a test project.
struct StrokeObject {
  uint32_t shapeFlags = 0;
  std::vector<StrokeSample> samples;
  const BrushTip* tip = nullptr;
  int32_t objectFlags = OBJ_ENABLED;
  // Values of the object's channels at frame 0 (draw mode, colours, ...),
  // and keyed channels.
  std::vector<std::pair<std::vector<uint32_t>, double>> values;
  std::vector<std::pair<std::vector<uint32_t>, std::vector<ChannelKeySpec>>> keys;
};

ProjectHeaderSpec FrameHeader(uint16_t r = 0, uint16_t g = 0, uint16_t b = 0, uint16_t a = 0xFFFF) {
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  h.background[0] = r;
  h.background[1] = g;
  h.background[2] = b;
  h.background[3] = a;
  return h;
}

// The first object lies on top (it is drawn last).
std::vector<uint8_t> StrokesProject(const std::vector<StrokeObject>& objects, const ProjectHeaderSpec& header) {
  ProjectWriter w;
  w.Header(header);
  for (size_t i = 0; i < objects.size(); ++i) {
    const StrokeObject& o = objects[i];
    ShapeBaseSpec base;
    base.flags = o.shapeFlags;
    base.brush = o.tip;
    const std::vector<uint8_t> own = StrokeSamplesData(o.samples);
    int64_t object = w.BeginObject("Stroke", o.objectFlags, int32_t(1000 + i));
    ShapeChunk(w, SHAPE_BRUSH_STROKE, base, own);
    w.EndObject(object);
    for (const auto& [ids, value] : o.values) ObjectChannelValue(w, int32_t(1000 + i), ids, value);
    for (const auto& [ids, keys] : o.keys) ObjectChannelKeys(w, int32_t(1000 + i), ids, keys);
  }
  return w.Finish();
}

std::vector<uint8_t> StrokeProject(uint32_t shapeFlags, const std::vector<StrokeSample>& samples, BrushTip* tip,
                                   int drawMode = 1) {
  StrokeObject o;
  o.shapeFlags = shapeFlags;
  o.samples = samples;
  o.tip = tip;
  if (drawMode != 1) o.values.push_back({{CHID_DRAW_MODE}, double(drawMode)});
  return StrokesProject({o}, FrameHeader());
}

// The rendered frame (a frame number at 30 per second): bytes A, R, G, B
// per pixel.
std::vector<uint8_t> RenderFrame(const std::vector<uint8_t>& bytes, double frame = 0.0) {
  return RenderProjectFrame(bytes, kW, kH, frame);
}

std::vector<uint8_t> RenderAlpha(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> px = RenderFrame(bytes), alpha(size_t(kW) * kH);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = px[i * 4];
  return alpha;
}

}  // namespace

TEST_F(BrushStroke, StrokesRenderThroughTheRenderApi) {
  BrushTip* tip = SquareTip(3);
  const std::vector<StrokeSample> samples = {At(10, 20), At(30.5, 20), At(30.5, 30)};
  std::vector<uint8_t> alpha = RenderAlpha(StrokeProject(0, samples, tip));
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Dabs along x at 10..30 (y 20), then along y at 20..29 (x 30.5,
      // rounded by the tip's placement to 31).
      bool painted = false;
      auto near = [&](int px, int py) { return std::abs(x - px) <= 1 && y - py >= -2 && y - py <= 0; };
      for (int k = 10; k <= 30 && !painted; ++k) painted = near(k, 20);
      for (int k = 20; k < 30 && !painted; ++k) painted = near(31, k);
      wrong += (alpha[size_t(y) * kW + x] == 255) != painted || (alpha[size_t(y) * kW + x] != 0 && !painted);
    }
  EXPECT_EQ(wrong, 0);
  // The same bytes for every processor count.
  for (int n : {1, 2, 3, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(RenderAlpha(StrokeProject(0, samples, tip)), alpha) << n;
  }
  Brush_Free(tip);
}

TEST_F(BrushStroke, PenPressureSteersOpacityAndSize) {
  SetTabletAvailableZev(1);
  BrushTip* tip = SquareTip(9);
  // One buffered dab at half pressure with opacity pressure: half coverage
  // (overlapping dabs screen their pressures together).
  std::vector<uint8_t> half = RenderAlpha(StrokeProject(0x20000, {At(20, 20, 32768), At(20.5, 20, 32768)}, tip));
  EXPECT_NEAR(half[size_t(18) * kW + 20], 127, 1);
  std::vector<uint8_t> run = RenderAlpha(StrokeProject(0x20000, {At(20, 20, 32768), At(40, 20, 32768)}, tip));
  EXPECT_GT(run[size_t(18) * kW + 30], 250);
  // Size pressure: pressure 0 shrinks the tip to 0.3 of its size.
  std::vector<uint8_t> small = RenderAlpha(StrokeProject(0x10000 | SHAPEF_DABBED, {At(20, 20, 0)}, tip));
  std::vector<uint8_t> full = RenderAlpha(StrokeProject(0x10000 | SHAPEF_DABBED, {At(20, 20, 65535)}, tip));
  int a = 0, b = 0;
  for (size_t i = 0; i < small.size(); ++i) {
    a += small[i] != 0;
    b += full[i] != 0;
  }
  EXPECT_EQ(b, 81);
  EXPECT_LT(a, 20);
  EXPECT_GT(a, 0);
  Brush_Free(tip);
}

namespace {

// A zigzag over rows 1..rows of a one-pixel tip: every dab lands on a pixel
// of its own (the row above its position), so the stroke buffer counts the
// dabs. The walk order of the dabs, one entry per segment.
std::vector<StrokeSample> Zigzag(int width, int rows, std::vector<std::vector<std::pair<int, int>>>* order) {
  std::vector<StrokeSample> samples;
  for (int r = 1; r <= rows; ++r) {
    const bool right = r % 2 == 1;
    samples.push_back(At(right ? 0.25 : width - 0.75, r));
    samples.push_back(At(right ? width - 0.75 : 0.25, r));
  }
  // Along each row every column but the last is stamped; the step down
  // stamps that last one.
  for (int r = 1; r <= rows; ++r) {
    const bool right = r % 2 == 1;
    std::vector<std::pair<int, int>> row;
    for (int k = 0; k < width - 1; ++k) row.push_back({right ? k : width - 1 - k, r - 1});
    order->push_back(row);
    if (r < rows) order->push_back({{right ? width - 1 : 0, r - 1}});
  }
  return samples;
}

}  // namespace

TEST(BrushStrokeBudget, SpentBudgetWithInputWaitingStopsAtAMultipleOfTwentyDabs) {
  const int w = 4096, rows = 48;
  ShapeDocument doc(w, rows + 2);
  std::vector<std::vector<std::pair<int, int>>> order;
  const std::vector<StrokeSample> samples = Zigzag(w, rows, &order);
  Shape* shape = doc.NewShape(SHAPE_BRUSH_STROKE, 0);
  auto* s = static_cast<BrushStrokeShape*>(shape);
  s->brush = SquareTip(1);
  for (const StrokeSample& p : samples) ASSERT_EQ(BrushStrokeShape_AddSample(s, p), 1);
  s->Update();
  auto stamped = [&]() {
    size_t n = 0;
    for (int y = 0; y < rows + 2; ++y)
      for (int x = 0; x < w; ++x) n += *ZevPixel(doc.stroke(), x, y) != 0;
    return n;
  };
  auto painted = [&]() {
    size_t n = 0;
    for (int y = 0; y < rows + 2; ++y)
      for (int x = 0; x < w; ++x) n += doc.Work(x, y) != 0;
    return n;
  };
  // The dabs of a stopped stroke: a prefix of the walk, whose last segment
  // holds a positive multiple of 20; the buffer is not applied.
  auto checkStopped = [&](size_t* inLast) {
    size_t n = stamped(), before = 0, seg = 0;
    while (seg < order.size() && before + order[seg].size() < n) before += order[seg++].size();
    ASSERT_LT(seg, order.size());
    for (size_t i = 0; i < seg; ++i)
      for (auto [x, y] : order[i]) ASSERT_NE(*ZevPixel(doc.stroke(), x, y), 0) << x << "," << y;
    for (size_t k = 0; k < order[seg].size(); ++k) {
      auto [x, y] = order[seg][k];
      EXPECT_EQ(*ZevPixel(doc.stroke(), x, y) != 0, k < n - before) << x << "," << y;
    }
    *inLast = n - before;
    EXPECT_EQ(painted(), 0u);
  };
  SetMsgsWaitingZev(1);
  // A budget already spent: the first check, after 20 dabs, gives up.
  EXPECT_EQ(s->Render(-1, 0), 0);
  EXPECT_EQ(stamped(), 20u);
  EXPECT_EQ(painted(), 0u);
  // A millisecond is spent long before the 200000 dabs are down.
  FillBitmapZev(doc.stroke(), 0);
  EXPECT_EQ(s->Render(1, 0), 0);
  size_t last = 0;
  checkStopped(&last);
  EXPECT_GT(last, 0u);
  EXPECT_EQ(last % 20, 0u) << last;
  // Without waiting input the same render runs to the end and applies.
  SetMsgsWaitingZev(0);
  FillBitmapZev(doc.stroke(), 0);
  EXPECT_EQ(s->Render(1, 0), 1);
  EXPECT_EQ(stamped(), size_t(w) * rows - 1);
  EXPECT_EQ(painted(), size_t(w) * rows - 1);
  Brush_Free(s->brush);
  s->brush = nullptr;
}

TEST(BrushStrokeBudget, LineWalkersGiveUpAfterTwentyDabs) {
  ShapeDocument doc(200, 4);
  BrushTip* tip = SquareTip(1);
  g_Paint.brushTip = tip;
  Brush_ResetLastDab();
  SetMsgsWaitingZev(1);
  EXPECT_EQ(Line_DabStamp(0, 2, 150, 2, -1), 0);  // spent
  EXPECT_EQ(Line_DabStamp(0, 3, 150, 3, 0), 1);   // no limit
  SetMsgsWaitingZev(0);
  EXPECT_EQ(Line_DabStamp(0, 4, 150, 4, -1), 1);  // nothing waits
  int rows[3] = {};
  for (int y = 1; y <= 3; ++y)
    for (int x = 0; x < 200; ++x) rows[y - 1] += *ZevPixel(doc.stroke(), x, y) != 0;
  EXPECT_EQ(rows[0], 20);
  EXPECT_EQ(rows[1], 150);
  EXPECT_EQ(rows[2], 150);
  g_Paint.brushTip = nullptr;
  Brush_Free(tip);
}

namespace {

std::string StrokeReferenceScript() { return std::string(VQ_SOURCE_DIR) + "/tests/shapes/stroke_reference.py"; }
bool NumpyAvailable() {
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return RunCommand(python + " -c 'import numpy' 2>/dev/null");
}

BrushTip* SoftTip(double size, double aspect, double angle, uint8_t flags, int32_t spacing = 0) {
  BrushTip* tip = SquareTip(size);
  tip->shape = BRUSH_ELLIPSE;
  tip->aspect = aspect;
  tip->angle = angle;
  tip->flags = flags;
  tip->spacing = spacing;
  tip->profile = Curve_New();
  Curve_AddPoint(tip->profile, 0, 1);
  Curve_AddPoint(tip->profile, 0.5, 0.75);
  Curve_AddPoint(tip->profile, 1, 0);
  Curve_SetPointKind(tip->profile, CURVE_POINT_LINEAR);
  return tip;
}

// What the stroke reference paints over the frame before the stroke.
struct Painting {
  int mode = 1;
  uint32_t pressureUse = 0;  // PRESSURE_COLOR, _OPACITY, _STRENGTH
  double fore[3] = {1, 1, 1}, back[3] = {0, 0, 0};
  double strength = 1.0;
};

// The stroke's object values for a painting.
void SetPainting(StrokeObject* o, const Painting& p) {
  o->values.push_back({{CHID_DRAW_MODE}, double(p.mode)});
  o->values.push_back({{CHID_DRAW_MODE_PRESSURE}, p.strength});
  for (int i = 0; i < 3; ++i) {
    o->values.push_back({{CHID_FORE_COLOR, uint32_t(CHID_FORE_RED + i)}, p.fore[i]});
    o->values.push_back({{CHID_BACK_COLOR, uint32_t(CHID_BACK_RED + i)}, p.back[i]});
  }
}

std::vector<uint8_t> ReferenceStroke(const std::vector<uint8_t>& before, const StrokeObject& o, const Painting& p) {
  // The stamp the engine builds for the tip (checked against numpy apart).
  BrushTip* tip = Brush_Copy(o.tip);
  EXPECT_EQ(Brush_Build(tip, 0), 1);
  std::ostringstream q;
  q.precision(17);
  q << "{\"width\":" << kW << ",\"height\":" << kH << ",\"mode\":" << p.mode << ",\"pressureUse\":" << p.pressureUse
    << ",\"strength\":" << p.strength << ",\"opacity\":1,\"fore\":[" << p.fore[0] << "," << p.fore[1] << ","
    << p.fore[2] << "],\"back\":[" << p.back[0] << "," << p.back[1] << "," << p.back[2] << "],\"anchor\":["
    << tip->anchorX << "," << tip->anchorY << "],\"spacing\":" << tip->spacing
    << ",\"subpixel\":" << ((tip->flags & 2) ? "true" : "false")
    << ",\"closed\":" << ((o.shapeFlags & SHAPEF_CLOSED) ? "true" : "false") << ",\"stamp\":{\"w\":" << tip->maskWidth
    << ",\"h\":" << tip->maskHeight << ",\"bytes\":[";
  for (int i = 0; i < tip->maskWidth * tip->maskHeight; ++i) q << (i ? "," : "") << int(tip->mask[i]);
  q << "]},\"samples\":[";
  for (size_t i = 0; i < o.samples.size(); ++i)
    q << (i ? ",[" : "[") << o.samples[i].x / 65536.0 << "," << o.samples[i].y / 65536.0 << ","
      << o.samples[i].pressure / double(STROKE_FULL_PRESSURE) << "]";
  q << "],\"before\":[";
  for (size_t i = 0; i < before.size(); ++i) q << (i ? "," : "") << int(before[i]);
  q << "]}";
  Brush_Free(tip);
  std::string answer;
  EXPECT_TRUE(RunScript(StrokeReferenceScript(), q.str(), &answer));
  std::vector<uint8_t> out;
  for (double v : JsonNumbers(answer)) out.push_back(uint8_t(v));
  return out;
}

// Bytes that differ, and by how much at most.
std::pair<int, int> Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return {-1, -1};
  int count = 0, worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    count += d != 0;
    worst = std::max(worst, d);
  }
  return {count, worst};
}

}  // namespace

TEST_F(BrushStroke, SoftAndPressureStrokesMatchAReferencePaintedDabByDab) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy is not installed";
  SetTabletAvailableZev(1);
  BrushTip* soft = SoftTip(11, 0.7, 0.5, 2);
  BrushTip* spaced = SoftTip(9, 1, 0, 0, 20000);
  struct Case {
    const char* name;
    uint32_t shapeFlags;
    Painting painting;
    BrushTip* tip;
    ProjectHeaderSpec header;
  };
  Painting plain;
  plain.fore[0] = 1;
  plain.fore[1] = 0.5;
  plain.fore[2] = 0.25;
  Painting colour = plain;
  colour.pressureUse = PRESSURE_COLOR;
  colour.back[2] = 1;
  colour.back[1] = 0.75;
  Painting opacityColour = colour;
  opacityColour.pressureUse = PRESSURE_COLOR | PRESSURE_OPACITY;
  Painting strength;
  strength.mode = 4;  // Brightness: follows the strength
  strength.pressureUse = PRESSURE_STRENGTH;
  Painting closedSpaced = plain;
  const Case cases[] = {
      {"a long soft stroke", 0, plain, soft, FrameHeader(0x2000, 0x4000, 0x6000, 0x8000)},
      {"colour pressure", 0x80000, colour, soft, FrameHeader(0, 0, 0, 0)},
      {"opacity and colour pressure", 0xA0000, opacityColour, soft, FrameHeader(0x8000, 0x8000, 0x8000, 0xFFFF)},
      {"strength pressure", 0x40000, strength, soft, FrameHeader()},
      {"closed with spacing", SHAPEF_CLOSED, closedSpaced, spaced, FrameHeader()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrokeObject o;
    o.shapeFlags = c.shapeFlags;
    o.tip = c.tip;
    // Sub-pixel positions; pressure rising and falling.
    o.samples = {At(6.25, 8.5, 0), At(40.75, 14.125, 65535), At(52.5, 33.25, 20000), At(20.375, 30.5, 45000),
                 At(12, 19.75, 5000)};
    SetPainting(&o, c.painting);
    // Under the stroke an opaque picture to brighten and darken.
    StrokeObject under;
    under.shapeFlags = SHAPEF_FILLED;
    under.samples = {At(0, 0), At(kW, 0), At(kW, kH), At(0, kH)};
    Painting grey;
    grey.fore[0] = 0.5;
    grey.fore[1] = 0.25;
    grey.fore[2] = 0.75;
    SetPainting(&under, grey);
    std::vector<StrokeObject> objects;
    if (c.painting.mode == 4) objects.push_back(under);
    const std::vector<uint8_t> before = RenderFrame(StrokesProject(objects, c.header));
    objects.insert(objects.begin(), o);
    const std::vector<uint8_t> bytes = StrokesProject(objects, c.header);
    const std::vector<uint8_t> frame = RenderFrame(bytes);
    const std::vector<uint8_t> want = ReferenceStroke(before, o, c.painting);
    const auto [count, worst] = Differences(frame, want);
    EXPECT_EQ(count, 0) << "largest difference " << worst;
    EXPECT_NE(frame, before);
    for (int n : {1, 3}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RenderFrame(bytes), frame) << n;
    }
    SetProcessorsZev(0);
  }
  Brush_Free(soft);
  Brush_Free(spaced);
}

TEST_F(BrushStroke, SmearPullsThePictureAlongDabByDab) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy is not installed";
  BrushTip* bar = SquareTip(9);
  // A red band, half transparent at its end, over a transparent frame.
  StrokeObject band;
  band.tip = bar;
  band.samples = {At(6, 22), At(58, 22)};
  Painting red;
  red.fore[1] = red.fore[2] = 0;
  SetPainting(&band, red);
  StrokeObject fade;
  fade.tip = bar;
  fade.samples = {At(40, 30), At(58, 30)};
  Painting green;
  green.fore[0] = green.fore[2] = 0.25;
  SetPainting(&fade, green);
  fade.values.push_back({{CHID_OPACITY}, 0.5});
  for (uint8_t flags : {uint8_t(0), uint8_t(2)}) {
    SCOPED_TRACE(int(flags));
    BrushTip* tip = SoftTip(9, 0.8, 0.3, flags);
    StrokeObject smear;
    smear.tip = tip;
    // Down across the band, then along the faded one and back up.
    smear.samples = {At(30.5, 6.25), At(33.75, 34.5), At(52.25, 36), At(49, 12.5)};
    Painting s;
    s.mode = 36;  // Smear
    s.strength = 0.75;
    SetPainting(&smear, s);
    const ProjectHeaderSpec header = FrameHeader(0, 0, 0, 0);
    const std::vector<uint8_t> before = RenderFrame(StrokesProject({band, fade}, header));
    const std::vector<uint8_t> frame = RenderFrame(StrokesProject({smear, band, fade}, header));
    const std::vector<uint8_t> want = ReferenceStroke(before, smear, s);
    const auto [count, worst] = Differences(frame, want);
    EXPECT_EQ(count, 0) << "largest difference " << worst;
    EXPECT_GT(Differences(frame, before).first, 100);
    // Smear never runs banded: the same bytes on one processor or many.
    SetProcessorsZev(1);
    EXPECT_EQ(RenderFrame(StrokesProject({smear, band, fade}, header)), frame);
    SetProcessorsZev(0);
    Brush_Free(tip);
  }
  Brush_Free(bar);
}

TEST_F(BrushStroke, FilledStrokesFillTheirOutline) {
  if (!ReferenceAvailable()) GTEST_SKIP() << "python3 with numpy and fontTools is not installed";
  // A concave outline of samples (whole-row corners), with no brush: it is
  // scan-filled.
  const std::vector<std::pair<double, double>> outline = {{4.5, 3},     {58.75, 6}, {30.25, 18},
                                                          {60.5, 37}, {8.25, 30}, {20.5, 17}};
  StrokeObject o;
  o.shapeFlags = SHAPEF_FILLED;
  for (auto [x, y] : outline) o.samples.push_back(At(x, y));
  Contours contours(1);
  for (auto [x, y] : outline) contours[0].push_back({x, y});
  const std::vector<uint8_t> alpha = RenderAlpha(StrokesProject({o}, FrameHeader(0, 0, 0, 0)));
  const std::vector<uint8_t> inside = ReferenceCrossing(contours, kW, kH);
  ASSERT_EQ(inside.size(), alpha.size());
  int wrong = 0;
  for (size_t i = 0; i < alpha.size(); ++i) wrong += alpha[i] != (inside[i] ? 255 : 0);
  EXPECT_EQ(wrong, 0);
  // Anti-aliased: the coverage adds up to the outline's area.
  o.shapeFlags |= SHAPEF_ANTI_ALIAS;
  const std::vector<uint8_t> smooth = RenderAlpha(StrokesProject({o}, FrameHeader(0, 0, 0, 0)));
  double total = 0;
  for (uint8_t v : smooth) total += v / 255.0;
  const double area = ReferenceArea(contours);
  EXPECT_NEAR(total, area, area * 0.005);
}

TEST_F(BrushStroke, SelectionStrokesSelectWhatTheyWouldPaint) {
  BrushTip* tip = SoftTip(13, 1, 0, 2);
  const std::vector<StrokeSample> samples = {At(8.5, 10.25), At(50.75, 20.5), At(30.25, 33.5)};
  // A white fill over the whole frame, through the stroke's selection ...
  StrokeObject fill;
  fill.shapeFlags = SHAPEF_FILLED;
  fill.samples = {At(0, 0), At(kW, 0), At(kW, kH), At(0, kH)};
  StrokeObject select;
  select.tip = tip;
  select.samples = samples;
  select.objectFlags = OBJ_ENABLED | OBJ_SELECTION;
  const std::vector<uint8_t> selected = RenderFrame(StrokesProject({fill, select}, FrameHeader()));
  // ... is the stroke painted white.
  StrokeObject paint;
  paint.tip = tip;
  paint.samples = samples;
  const std::vector<uint8_t> painted = RenderFrame(StrokesProject({paint}, FrameHeader()));
  const auto [count, worst] = Differences(selected, painted);
  EXPECT_LE(worst, 1) << count;
  int white = 0;
  for (size_t i = 0; i < painted.size(); i += 4) white += painted[i + 1] == 255;
  EXPECT_GT(white, 200);
  Brush_Free(tip);
}

TEST_F(BrushStroke, FramesDoNotDependOnWhatWasRenderedBefore) {
  SetTabletAvailableZev(1);
  BrushTip* soft = SoftTip(15, 0.6, 0.9, 2, 8000);
  BrushTip* square = SquareTip(7);
  StrokeObject sized;
  sized.shapeFlags = 0x10000 | 0x20000;  // size and opacity pressure
  sized.tip = soft;
  sized.samples = {At(5.5, 5.25, 0), At(58.25, 30.5, 65535), At(10.75, 35.125, 30000)};
  // The stroke moves between frames 0 and 1.
  StrokeObject smear;
  smear.tip = square;
  smear.samples = {At(20.5, 2.5), At(24.25, 38.75)};
  smear.values.push_back({{CHID_DRAW_MODE}, 36});
  sized.keys.push_back({{CHID_TRANSFORM, CHID_X_POSITION}, {{0, 0}, {1, 3.5}}});
  std::vector<uint8_t> bytes = StrokesProject({smear, sized}, FrameHeader(0x1000, 0x5000, 0x9000, 0xFFFF));
  const std::vector<uint8_t> first = RenderFrame(bytes, 0);
  const std::vector<uint8_t> second = RenderFrame(bytes, 1);
  EXPECT_NE(first, second);
  // One load, frames in turn: frame 0 again gives the same bytes.
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  ASSERT_TRUE(loaded);
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, px.data()};
  for (int n : {0, 1, 3}) {
    SetProcessorsZev(n);
    for (double t : {1 / 30.0, 0.0, 0.0, 1 / 30.0}) {
      ASSERT_EQ(VQ_GetFrame(loaded, t, &desc, VQ_QUALITY_FULL), 1);
      EXPECT_EQ(px, t == 0.0 ? first : second) << n << " " << t;
    }
  }
  SetProcessorsZev(0);
  VQ_FreeDocument(loaded);
  // Input waiting does not interrupt frames of the render API.
  SetMsgsWaitingZev(1);
  EXPECT_EQ(RenderFrame(bytes, 0), first);
  SetMsgsWaitingZev(0);
  Brush_Free(soft);
  Brush_Free(square);
}
