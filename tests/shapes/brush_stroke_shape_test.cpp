// Brush strokes: the walkers' steps, the record (byte-exact rewriting,
// hostile counts, truncation, pressure clamping) and strokes rendered
// through the render API, with pen pressure from a tablet.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brush_record.h"
#include "brush_stroke_shape.h"
#include "dab.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape_fixture.h"
#include "shape_record_builder.h"
#include "zev_mp.h"
#include "zev_timer.h"

namespace {

BrushTip* SquareTip(double size) {
  BrushTip* tip = Brush_New();
  tip->shape = BRUSH_RECTANGLE;
  tip->size = size;
  tip->aspect = 1;
  tip->opacity = BRUSH_FIXED_ONE;
  tip->anchorX = tip->anchorY = 32768;
  return tip;
}

StrokeSample At(double x, double y, int32_t pressure = STROKE_FULL_PRESSURE) {
  return {int32_t(std::lround(x * 65536)), int32_t(std::lround(y * 65536)), pressure};
}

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

std::vector<uint8_t> StrokeProject(uint32_t shapeFlags, const std::vector<StrokeSample>& samples, BrushTip* tip,
                                   int drawMode = 1) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  w.Header(h);
  ShapeBaseSpec base;
  base.flags = shapeFlags;
  base.brush = tip;
  std::vector<uint8_t> own = Be32(int32_t(samples.size()));
  for (const StrokeSample& p : samples)
    for (int32_t v : {p.x, p.y, p.pressure}) {
      std::vector<uint8_t> b = Be32(v);
      own.insert(own.end(), b.begin(), b.end());
    }
  int64_t object = w.BeginObject("Stroke", 0x100, 1000);
  ShapeChunk(w, SHAPE_BRUSH_STROKE, base, own);
  w.EndObject(object);
  if (drawMode != 1) ObjectChannelValue(w, 1000, {CHID_DRAW_MODE}, drawMode);
  return w.Finish();
}

std::vector<uint8_t> RenderAlpha(std::vector<uint8_t> bytes) {
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  EXPECT_TRUE(loaded);
  std::vector<uint8_t> px(size_t(kW) * kH * 4, 0xAB), alpha(size_t(kW) * kH);
  if (!loaded) return alpha;
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, px.data()};
  EXPECT_EQ(VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL), 1);
  VQ_FreeDocument(loaded);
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
