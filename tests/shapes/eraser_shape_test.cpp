// Erasers: the fixed settings, the record (byte-exact rewriting, the mode
// from 2.2 on, hostile counts, truncation, pressure clamping), the open
// hit test, and erasers rendered through the render API over footage in
// each mode, under a group that installs the colours, and with pen
// pressure from a tablet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brush_record.h"
#include "channel.h"
#include "dab.h"
#include "engine_render.h"
#include "eraser_shape.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape_fixture.h"
#include "shape_record_builder.h"
#include "test_files.h"
#include "zev_mp.h"
#include "zev_timer.h"

namespace {

constexpr int kW = 64, kH = 40;

std::vector<uint8_t> Be32(int32_t v) {
  std::vector<uint8_t> b;
  PutBE32(b, uint32_t(v));
  return b;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Footage whose colour follows x: red 4x, green 100, blue 255 - 4x.
uint32_t FootageAt(int x) { return 0xFF000000u | uint32_t(4 * x) << 16 | 100u << 8 | uint32_t(255 - 4 * x); }

std::vector<uint8_t> FootageTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) t.insert(t.end(), {uint8_t(255 - 4 * x), 100, uint8_t(4 * x)});
  return t;
}

uint32_t At(const std::vector<uint8_t>& px, int x, int y) {
  const uint8_t* p = &px[(size_t(y) * kW + x) * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct EraserSpec {
  int32_t mode = ERASER_PAINT;
  uint32_t flags = 0;
  std::vector<StrokeSample> samples = {StrokeSampleAt(10, 20), StrokeSampleAt(40, 20)};
  double tipSize = 3;
  double back[3] = {0.2, 0.6, 1.0};
  bool storedModeAndStrength = false;  // keys draw mode 11 (Blur) and strength 0.25
  int32_t minor = 11;                  // of file version 2.x
  int32_t objectFlags = 0x100;         // enabled
  bool dropShadow = false;             // a shadow word of 1 in the record
};

// The eraser's "OBJT" with its "SHAP" and channel records. ids: the object
// path from the document (the group's id first for a child).
void EraserObject(ProjectWriter& w, const std::vector<uint32_t>& ids, const EraserSpec& e) {
  BrushTip* tip = SquareTip(e.tipSize);
  ShapeBaseSpec base;
  base.flags = e.flags;
  base.brush = tip;
  base.minor = e.minor;
  base.dropShadow = e.dropShadow;
  std::vector<uint8_t> own = StrokeSamplesData(e.samples);
  if (e.minor >= 2) own = Join(Be32(e.mode), own);
  const int64_t object = w.BeginObject("Eraser", e.objectFlags, int32_t(ids.back()));
  ShapeChunk(w, SHAPE_ERASER, base, own);
  w.EndObject(object);
  Brush_Free(tip);
}

void EraserChannels(ProjectWriter& w, std::vector<uint32_t> ids, const EraserSpec& e) {
  const int32_t first = int32_t(ids.front());
  ids.erase(ids.begin());
  auto path = [&](std::initializer_list<uint32_t> tail) {
    std::vector<uint32_t> p = ids;
    p.insert(p.end(), tail);
    return p;
  };
  for (int i = 0; i < 3; ++i)
    ObjectChannelValue(w, first, path({CHID_BACK_COLOR, uint32_t(CHID_BACK_RED + i)}), e.back[i]);
  if (e.storedModeAndStrength) {
    ObjectChannelValue(w, first, path({CHID_DRAW_MODE}), 11);
    ObjectChannelValue(w, first, path({CHID_DRAW_MODE_PRESSURE}), 0.25);
  }
}

// A frame fill in blue.
void BlueWash(ProjectWriter& w, int32_t id, int32_t minor = 11) {
  const int64_t object = w.BeginObject("Wash", 0x100, id);
  ShapeBaseSpec base;
  base.minor = minor;
  ShapeChunk(w, SHAPE_FRAME_FILL, base, {});
  w.EndObject(object);
  ObjectChannelValue(w, id, {CHID_FORE_COLOR, CHID_FORE_RED}, 0.0);
  ObjectChannelValue(w, id, {CHID_FORE_COLOR, CHID_FORE_GREEN}, 0.0);
}

std::vector<uint8_t> Render(const std::vector<uint8_t>& bytes) { return RenderProjectFrame(bytes, kW, kH); }

// Where a 3-pixel square tip walked from (10, 20) to (40, 20) lands.
bool OnStroke(int x, int y) { return x >= 9 && x <= 40 && y >= 18 && y <= 20; }

class EraserRender : public ::testing::Test {
 protected:
  void SetUp() override {
    PaintState_InitDefaults();
    ASSERT_TRUE(WriteWholeFile(dir_.File("plate.tga"), FootageTarga()));
  }
  void TearDown() override {
    SetTabletAvailableZev(0);
    SetProcessorsZev(0);
  }
  // A project over the footage (footage: false, a blank transparent one).
  ProjectWriter& Start(int32_t minor = 11, bool footage = true) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.minor = minor;
    w_->Header(h);
    if (footage) w_->Footage(dir_.File("plate.tga"));
    return *w_;
  }
  // The eraser on top of a blue frame fill over the footage.
  std::vector<uint8_t> OverWash(const EraserSpec& e) {
    ProjectWriter& w = Start(e.minor);
    EraserObject(w, {1000}, e);
    BlueWash(w, 1001, e.minor);
    EraserChannels(w, {1000}, e);
    return Render(w.Finish());
  }
  // The eraser alone on a transparent frame.
  std::vector<uint8_t> Alone(const EraserSpec& e) {
    ProjectWriter& w = Start(e.minor, false);
    EraserObject(w, {1000}, e);
    EraserChannels(w, {1000}, e);
    return Render(w.Finish());
  }
  TempDir dir_;
  std::unique_ptr<ProjectWriter> w_;
};

}  // namespace

TEST_F(EraserRender, PaintEraseAndRevertWhateverTheStoredModeAndStrength) {
  const uint32_t blue = 0xFF0000FFu, back = 0xFF3399FFu;
  for (bool stored : {false, true})
    for (int32_t mode : {ERASER_PAINT, ERASER_ERASE, ERASER_REVERT}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (stored ? ", stored mode and strength" : ""));
      EraserSpec e;
      e.mode = mode;
      e.storedModeAndStrength = stored;
      const std::vector<uint8_t> px = OverWash(e);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          uint32_t want = blue;
          if (OnStroke(x, y))
            // Paint: the back colour; Erase: alpha cleared, colour kept;
            // Revert: the footage under the wash.
            want = mode == ERASER_PAINT ? back : mode == ERASER_ERASE ? (blue & 0xFFFFFFu) : FootageAt(x);
          wrong += At(px, x, y) != want;
        }
      EXPECT_EQ(wrong, 0) << std::hex << At(px, 20, 19);
    }
}

TEST_F(EraserRender, SameBytesForEveryProcessorCount) {
  EraserSpec e;
  e.mode = ERASER_REVERT;
  e.tipSize = 7;
  e.samples = {StrokeSampleAt(3, 3), StrokeSampleAt(60, 30), StrokeSampleAt(5, 37)};
  const std::vector<uint8_t> first = OverWash(e);
  for (int n : {1, 2, 3, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(OverWash(e), first) << n;
  }
}

TEST_F(EraserRender, NeverCastsADropShadow) {
  EraserSpec e;
  const std::vector<uint8_t> plain = OverWash(e);
  e.objectFlags = 0x500;
  e.dropShadow = true;
  EXPECT_EQ(OverWash(e), plain);
}

TEST_F(EraserRender, AVersion21EraserReadsNoModeAndPaints) {
  EraserSpec e;
  e.minor = 1;
  e.mode = ERASER_REVERT;  // not written: 2.1 files have no mode field
  const std::vector<uint8_t> px = OverWash(e);
  EXPECT_EQ(At(px, 20, 19), 0xFF3399FFu);
  EXPECT_EQ(At(px, 20, 30), 0xFF0000FFu);
}

TEST_F(EraserRender, AClosedFlagStillDrawsAnOpenStroke) {
  EraserSpec e;
  e.flags = SHAPEF_CLOSED;
  e.samples = {StrokeSampleAt(10, 10), StrokeSampleAt(30, 10), StrokeSampleAt(30, 30)};
  const std::vector<uint8_t> px = OverWash(e);
  EXPECT_EQ(At(px, 20, 9), 0xFF3399FFu);
  EXPECT_EQ(At(px, 30, 20), 0xFF3399FFu);
  // The diagonal back to the first sample would cross here.
  for (int k = 13; k <= 27; k += 2) EXPECT_EQ(At(px, k, k - 1), 0xFF0000FFu) << k;
}

TEST_F(EraserRender, UnderABackColourOverrideItPaintsTheInstalledForeColour) {
  // A group keys both colours: it installs them and marks the back colour
  // as overridden, and the eraser then installs no colour of its own.
  ProjectWriter& w = Start();
  EraserSpec e;
  const GroupChunks group = BeginGroupObject(w, "Group", 0x100, 1000, 1);
  EraserObject(w, {1000, 1001}, e);
  EndGroupObject(w, group);
  BlueWash(w, 1002);
  EraserChannels(w, {1000, 1001}, e);
  for (int i = 0; i < 3; ++i) {
    ObjectChannelValue(w, 1000, {CHID_FORE_COLOR, uint32_t(CHID_FORE_RED + i)}, i == 0 ? 1.0 : 0.0);
    ObjectChannelValue(w, 1000, {CHID_BACK_COLOR, uint32_t(CHID_BACK_RED + i)}, i == 1 ? 1.0 : 0.0);
  }
  const std::vector<uint8_t> px = Render(w.Finish());
  EXPECT_EQ(At(px, 20, 19), 0xFFFF0000u);
  EXPECT_EQ(At(px, 20, 30), 0xFF0000FFu);
}

TEST_F(EraserRender, PenPressureSteersSizeAndOpacityOnly) {
  SetTabletAvailableZev(1);
  auto alpha = [](const std::vector<uint8_t>& px, int x, int y) { return int(At(px, x, y) >> 24); };
  auto painted = [](const std::vector<uint8_t>& px) {
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += px[i] != 0;
    return n;
  };
  EraserSpec e;
  e.tipSize = 9;
  // Opacity pressure: half pressure, half coverage.
  e.flags = 0x20000;
  e.samples = {StrokeSampleAt(20, 20, 32768), StrokeSampleAt(20.5, 20, 32768)};
  EXPECT_NEAR(alpha(Alone(e), 20, 18), 127, 1);
  // Size pressure: pressure 0 shrinks the one dab, full pressure keeps it.
  e.flags = 0x10000;
  e.samples = {StrokeSampleAt(20, 20, 0)};
  const int small = painted(Alone(e));
  EXPECT_GT(small, 0);
  EXPECT_LT(small, 20);
  e.samples = {StrokeSampleAt(20, 20, 65535)};
  EXPECT_EQ(painted(Alone(e)), 81);
  // Strength and colour pressure do not apply to erasers.
  e.flags = 0xC0000;
  e.samples = {StrokeSampleAt(20, 20, 0)};
  const std::vector<uint8_t> px = Alone(e);
  EXPECT_EQ(painted(px), 81);
  EXPECT_EQ(At(px, 20, 18), 0xFF3399FFu);
}

namespace {

class Eraser : public ::testing::Test {
 protected:
  Eraser() : version_(2, 11) {}
  void TearDown() override { g_Paint.brushTip = nullptr; }
  EraserShape* NewEraser(uint32_t flags = 0) {
    return static_cast<EraserShape*>(doc_.NewShape(SHAPE_ERASER, flags));
  }
  // The base record of a new eraser (after its flags), as the engine writes it.
  std::vector<uint8_t> BaseRecord() {
    RecordFile out;
    EXPECT_EQ(NewEraser()->Write(out.file()), 1);
    std::vector<uint8_t> b = out.Bytes();
    return std::vector<uint8_t>(b.begin() + 4, b.end() - 8);
  }
  ShapeDocument doc_{40, 30};
  ProjectVersionScope version_;
};

}  // namespace

TEST_F(Eraser, FixedSettingsAndChannelsThatHoldNothing) {
  g_Paint.colorSource = COLOR_GRADIENT;
  g_Paint.strength = 0.3;
  g_Paint.drawMode = 11;
  EraserShape* s = NewEraser(SHAPEF_ANTI_ALIAS);
  PaintState_InitDefaults();
  EXPECT_EQ(s->flags & (SHAPEF_ANTI_ALIAS | SHAPEF_SOLID_ONLY | SHAPEF_NO_SHADOW),
            uint32_t(SHAPEF_ANTI_ALIAS | SHAPEF_SOLID_ONLY | SHAPEF_NO_SHADOW));
  EXPECT_EQ(s->drawMode, 1.0);
  EXPECT_EQ(s->strength, 1.0);
  EXPECT_EQ(s->colorSource, COLOR_SOLID);
  EXPECT_EQ(s->editChannel, 1);
  EXPECT_EQ(s->gradient, nullptr);
  EXPECT_EQ(s->cloneSource, nullptr);
  EXPECT_EQ(s->mode, ERASER_PAINT);
  for (Channel* c : {&s->foreColorGroup, &s->values[SHAPECH_DRAW_MODE], &s->values[SHAPECH_STRENGTH]})
    EXPECT_TRUE(c->flags & CHANNEL_HIDDEN);
  EXPECT_FALSE(s->backColorGroup.flags & CHANNEL_HIDDEN);
  // No drop shadow, even when asked for one.
  EXPECT_EQ(ObjectShadow_Create(s), 0);
  EXPECT_EQ(s->objectShadow, nullptr);
}

TEST_F(Eraser, RecordsRewriteByteExactCopyTheModeAndHostileOnesFail) {
  EraserShape* s = NewEraser();
  for (int i = 0; i < 4; ++i) StrokeShape_AddSample(s, StrokeSampleAt(3 + i * 2.25, 4 + i, 1000 * i));
  s->mode = ERASER_REVERT;
  s->Update();
  RecordFile out;
  ASSERT_EQ(s->Write(out.file()), 1);
  const std::vector<uint8_t> bytes = out.Bytes();
  EraserShape* t = NewEraser();
  {
    RecordFile in(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
    ASSERT_EQ(t->Read(in.file()), 1);
  }
  EXPECT_EQ(t->mode, ERASER_REVERT);
  EXPECT_EQ(t->count, 4);
  RecordFile again;
  ASSERT_EQ(t->Write(again.file()), 1);
  EXPECT_EQ(again.Bytes(), bytes);
  EraserShape* copy = NewEraser();
  ASSERT_EQ(copy->CopyFrom(s, 0), 1);
  EXPECT_EQ(copy->mode, ERASER_REVERT);
  ASSERT_EQ(copy->count, 4);
  EXPECT_EQ(copy->samples[3].pressure, 3000);

  const std::vector<uint8_t> base = BaseRecord();
  // Pressures are clamped into 0..65535.
  std::vector<uint8_t> clamp = Be32(2);
  for (int32_t v : {0, 0, 70000, 65536, 65536, -5}) clamp = Join(clamp, Be32(v));
  EraserShape* c = NewEraser();
  {
    RecordFile in(Join(Join(base, Be32(ERASER_ERASE)), clamp));
    ASSERT_EQ(c->Read(in.file()), 1);
  }
  EXPECT_EQ(c->mode, ERASER_ERASE);
  EXPECT_EQ(c->samples[0].pressure, STROKE_FULL_PRESSURE);
  EXPECT_EQ(c->samples[1].pressure, 0);
  // Counts beyond the bytes left, truncated samples, a missing mode.
  std::vector<uint8_t> cut = Be32(2);
  cut.resize(cut.size() + 12 + 5, 1);
  const std::vector<uint8_t> hostile[] = {Join(Be32(0), Be32(0x7FFFFFFF)), Join(Be32(0), Be32(0x15555556)),
                                          Join(Be32(0), cut), {0, 0}, {}};
  for (const auto& own : hostile) {
    EraserShape* h = NewEraser();
    RecordFile in(Join(base, own));
    EXPECT_EQ(h->Read(in.file()), 0);
  }
}

TEST_F(Eraser, VersionsBefore22HaveNoModeField) {
  const std::vector<uint8_t> newest = BaseRecord();
  ProjectVersionScope old(2, 1);
  // The same base record as a 2.1 file holds it: no edit channel, pixel
  // aspect, drop-shadow word or effect count.
  ProjectWriter w;
  ShapeBaseSpec spec;
  spec.minor = 1;
  const int64_t start = SeekFileZev(w.file(), 0, 1);
  ShapeBaseRecord(w, spec);
  std::vector<uint8_t> all = w.Finish();
  const std::vector<uint8_t> base(all.begin() + start, all.end());
  EXPECT_LT(base.size(), newest.size());
  EraserShape* s = NewEraser();
  RecordFile in(Join(base, StrokeSamplesData({StrokeSampleAt(1, 2), StrokeSampleAt(5, 2)})));
  ASSERT_EQ(s->Read(in.file()), 1);
  EXPECT_EQ(s->mode, ERASER_PAINT);
  EXPECT_EQ(s->count, 2);
}

TEST_F(Eraser, HitsFollowTheOpenStroke) {
  EraserShape* s = NewEraser(SHAPEF_CLOSED);
  s->brush = SquareTip(1);
  for (auto [x, y] : {std::pair{10.0, 10.0}, {20.0, 10.0}, {20.0, 20.0}}) StrokeShape_AddSample(s, StrokeSampleAt(x, y));
  s->Update();
  EXPECT_EQ(s->HitTest(15, 10), 1);
  EXPECT_EQ(s->HitTest(20, 15), 1);
  // On the closing diagonal only.
  EXPECT_EQ(s->HitTest(15, 15), 0);
  // Nothing recorded, nothing hit.
  EXPECT_EQ(NewEraser()->HitTest(1, 1), 0);
}
