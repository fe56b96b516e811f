#include "render_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "object_node.h"
#include "project_fixtures.h"
#include "render_api.h"
#include "stub_kinds.h"
#include "zevlib.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

struct Frame {
  int width = 16, height = 16;
  std::vector<uint8_t> argb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &argb[(size_t(y) * width + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  // Colour without alpha.
  uint32_t Rgb(int x, int y) const { return At(x, y) & 0xFFFFFF; }
};

class RenderDriver : public ::testing::Test {
 protected:
  void Load(const ProjectHeaderSpec& header, const std::vector<RectSpec>& rects) {
    bytes = RectProject(header, rects);
    project = static_cast<LoadedProject*>(VQ_ParseProject(bytes.data(), long(bytes.size())));
    ASSERT_TRUE(project);
  }
  void TearDown() override {
    VQ_FreeDocument(project);
    SetProcessorsZev(0);
    RenderDriver_SetWholeCopies(0);
  }
  Frame Render(double frame, long* result = nullptr) {
    Frame f;
    f.argb.assign(size_t(f.width) * f.height * 4, 0xEE);
    VQBitmapDesc desc{f.width, f.height, 32, f.width * 4, f.argb.data()};
    StubLog().clear();
    long r = VQ_GetFrame(project, frame / 30.0, &desc, VQ_QUALITY_FULL);
    if (result) *result = r;
    EXPECT_EQ(g_RenderDriver.layerDepth, 0);
    EXPECT_EQ(g_RenderDriver.shadowSnapshot, nullptr);
    EXPECT_EQ(CurrentField, 0);
    return f;
  }
  // count frames at time 0 of width x height, each into pixels set to 0xEE
  // first; each call is expected to answer nonzero when mustRender.
  std::vector<std::vector<uint8_t>> Frames(int width, int height, int count, bool mustRender) {
    std::vector<std::vector<uint8_t>> out;
    for (int k = 0; k < count; ++k) {
      std::vector<uint8_t> px(size_t(width) * height * 4, 0xEE);
      VQBitmapDesc desc{width, height, 32, width * 4, px.data()};
      const long r = VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL);
      if (mustRender) {
        EXPECT_NE(0, r);
      }
      out.push_back(px);
    }
    return out;
  }
  ObjectNode* Object(int index) {
    Node* n = project->main->objects.head;
    for (int i = 0; i < index; ++i) n = n->succ;
    return reinterpret_cast<ObjectNode*>(n);
  }

  std::vector<uint8_t> bytes;
  LoadedProject* project = nullptr;
};

ProjectHeaderSpec Header() {
  ProjectHeaderSpec h;
  h.width = 16;
  h.height = 16;
  h.background[0] = h.background[1] = h.background[2] = 0;
  return h;
}

TEST_F(RenderDriver, TheFirstObjectOfTheListLandsOnTop) {
  Load(Header(), {{"Top", 1000, 0, 0, 8, 8, kRed}, {"Under", 1001, 4, 4, 8, 8, kBlue}});
  long result = 0;
  Frame f = Render(0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"render:Under", "render:Top"}));
  EXPECT_EQ(f.At(5, 5), kRed);
  EXPECT_EQ(f.At(10, 10), kBlue);
  EXPECT_EQ(f.At(14, 1), 0x000000u);  // background, alpha 0
}

TEST_F(RenderDriver, ObjectsOutsideTheirRangeLeaveTheBackground) {
  ProjectHeaderSpec h = Header();
  h.background[0] = 0xFFFF;
  h.newObjectFirst = 3;
  h.newObjectLast = 10;
  Load(h, {{"Box", 1000, 0, 0, 4, 4, kBlue}});
  struct Case {
    double t;
    bool drawn;
  } cases[] = {{2.9, false}, {3.0, true}, {10.9, true}, {11.0, false}};
  for (const Case& c : cases) {
    Frame f = Render(c.t);
    EXPECT_EQ(f.At(1, 1), c.drawn ? kBlue : 0x00FF0000u) << c.t;
    EXPECT_EQ(f.Rgb(8, 8), 0xFF0000u);
  }
}

TEST_F(RenderDriver, AFailingObjectEndsThePass) {
  RectSpec failing{"Fails", 1001, 6, 6, 4, 4, kGreen};
  failing.extras = STUB_FAIL | STUB_SHADOW | STUB_EFFECT;
  failing.objectFlags = 0x100 | 0x400;  // enabled, drop shadow on
  Load(Header(), {{"First", 1000, 0, 0, 4, 4, kRed}, failing, {"Last", 1002, 12, 12, 4, 4, kBlue}});
  Frame f = Render(0);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"render:Last", "shadow:Fails", "render:Fails"}));
  EXPECT_EQ(f.At(13, 13), kBlue);
  EXPECT_EQ(f.At(1, 1), 0u);  // not drawn
  // The next frame, with the object mended, draws its shadow and its layer.
  static_cast<StubRect*>(Object(1)->shape)->failRender = 0;
  f = Render(0);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"render:Last", "shadow:Fails", "render:Fails", "effect:Fails",
                                                 "render:First"}));
  EXPECT_EQ(f.At(7, 7), kGreen);           // green stays green when red and blue swap
  EXPECT_EQ(f.At(11, 11), 0xFF000000u);    // the shadow, two pixels down and right
  EXPECT_EQ(f.At(1, 1), kRed);
}

TEST_F(RenderDriver, EffectsApplyToTheObjectsLayerOnly) {
  ProjectHeaderSpec h = Header();
  h.background[0] = 0xFFFF;  // red background
  RectSpec withEffect{"Effect", 1000, 0, 0, 4, 4, kRed};
  withEffect.extras = STUB_EFFECT;
  RectSpec disabled{"Disabled", 1001, 8, 8, 4, 4, kRed};
  disabled.extras = STUB_DISABLED_EFFECT;
  Load(h, {withEffect, disabled});
  Frame f = Render(0);
  EXPECT_EQ(f.At(1, 1), kBlue);         // the red object, swapped on its layer
  EXPECT_EQ(f.Rgb(6, 6), 0xFF0000u);    // the background is untouched
  EXPECT_EQ(f.At(9, 9), kRed);          // a disabled effect draws without a layer
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"render:Disabled", "render:Effect", "effect:Effect"}));
}

// Layers are kept for the next object and frame and cleared only in the
// rows the last composite found anything in: nothing of one object's layer
// shows in the next one's. Were the red object's swapped pixels left on the
// layer, the blue object's effect would swap them back to red.
TEST_F(RenderDriver, KeptLayersCarryNothingOver) {
  RectSpec top{"Top", 1000, 2, 10, 4, 4, kBlue};
  top.extras = STUB_EFFECT;
  RectSpec bottom{"Bottom", 1001, 0, 0, 4, 4, kRed};
  bottom.extras = STUB_EFFECT;
  Load(Header(), {top, bottom});
  for (int frame = 0; frame < 3; ++frame) {
    Frame f = Render(0);
    EXPECT_EQ(f.At(1, 1), kBlue) << frame;   // red swapped once
    EXPECT_EQ(f.At(3, 11), kRed) << frame;   // blue swapped once
    EXPECT_EQ(f.Rgb(10, 5), 0u) << frame;    // background
    EXPECT_EQ(f.Rgb(1, 11), 0u) << frame;
  }
}

TEST_F(RenderDriver, FieldsDrawEveryObjectTwice) {
  for (bool fieldFlag : {false, true}) {
    ProjectHeaderSpec h = Header();
    h.fieldMode = 1;
    h.documentFlags = fieldFlag ? 0x4000 : 0;
    h.newObjectFirst = 5;
    Load(h, {{"Box", 1000, 0, 0, 4, 4, kRed}});
    Render(5);
    EXPECT_EQ(StubLog().size(), fieldFlag ? 2u : 1u);
    Render(4.6);  // the second field at 5.1 is in range
    EXPECT_EQ(StubLog().size(), fieldFlag ? 2u : 0u);
    VQ_FreeDocument(project);
    project = nullptr;
  }
}

TEST_F(RenderDriver, LayerCompositeIsTheSameForEveryTaskCount) {
  std::vector<RectSpec> rects;
  for (int i = 0; i < 6; ++i) {
    RectSpec r{"R" + std::to_string(i), 1000 + i, i * 2, i, 5, 9, 0x80000000u | uint32_t(i * 40) << 16 | 0x3070};
    r.extras = STUB_EFFECT | (i % 2 ? STUB_SHADOW : 0);
    r.objectFlags = 0x100 | 0x400;
    rects.push_back(r);
  }
  Load(Header(), rects);
  SetProcessorsZev(1);
  Frame one = Render(0);
  for (int n : {2, 3, 7}) {
    SetProcessorsZev(n);
    EXPECT_EQ(Render(0).argb, one.argb) << n;
  }
}

// A frame tall enough that every task's band of a layer composite holds
// several runs, with layers across the bands' borders: every processor
// count gives the one-processor frames, a frame rendered again included
// (its layers are kept ones).
TEST_F(RenderDriver, TallLayeredFrameIsTheSameForEveryProcessorCount) {
  constexpr int kW = 40, kH = 160;
  ProjectHeaderSpec h = Header();
  h.width = kW;
  h.height = kH;
  std::vector<RectSpec> rects;
  for (int i = 0; i < 10; ++i) {
    RectSpec r{"R" + std::to_string(i), 1000 + i, (i * 7) % 30 - 3, (i * 37) % 150 - 5, 9 + i, 12 + (i * 11) % 40,
               0x80000000u | uint32_t(i * 53 % 256) << 16 | uint32_t(200 - i * 15) << 8 | uint32_t(i * 29)};
    r.extras = STUB_EFFECT | (i % 3 == 0 ? STUB_SHADOW : 0);
    r.objectFlags = 0x100 | 0x400;
    rects.push_back(r);
  }
  Load(h, rects);
  auto frames = [&]() { return Frames(kW, kH, 2, true); };
  SetProcessorsZev(1);
  const std::vector<std::vector<uint8_t>> want = frames();
  EXPECT_NE(want[0], std::vector<uint8_t>(size_t(kW) * kH * 4, 0xEE));
  for (int n : {2, 3, 7, 8}) {
    SetProcessorsZev(n);
    EXPECT_TRUE(frames() == want) << n << " processors";
  }
}

// The before-image is copied only in the rows that a layer's composite or an
// object's dirty rectangle may have changed, and a top-level layer gets a
// before-image of its own while the frame's waits: the frames are those of
// whole copies. The stub effect reports no dirty rectangle, so the rows a
// composite changed are all that bring the frame's before-image up to date;
// the half-transparent rectangles overlap, so a stale row would show. Plain
// rectangles between the layered ones, shadows, rectangles partly off the
// frame, a last object that fails inside its layer, repeated frames of one
// load (kept layers hold the last frame's pixels) and any number of
// processors.
TEST_F(RenderDriver, NarrowedBeforeImageCopiesGiveTheWholeCopiesFrames) {
  constexpr int kW = 48, kH = 40;
  ProjectHeaderSpec h = Header();
  h.width = kW;
  h.height = kH;
  // The first lies over the second's shadow, which its object's dirty
  // rectangle leaves out.
  const int boxes[][5] = {{12, 14, 30, 10, STUB_EFFECT}, {10, 8, 20, 12, STUB_EFFECT | STUB_SHADOW},
                          {30, 2, 12, 30, 0},            {-6, 20, 20, 30, STUB_EFFECT},
                          {36, -5, 20, 14, STUB_EFFECT}, {14, 24, 24, 10, STUB_EFFECT},
                          {0, 12, 48, 6, STUB_SHADOW},   {20, 30, 30, 20, STUB_EFFECT | STUB_SHADOW},
                          {6, 16, 30, 14, STUB_EFFECT}};
  for (bool failing : {false, true}) {
    std::vector<RectSpec> rects;
    if (failing) {
      RectSpec last{"Fails", 999, 8, 8, 30, 20, 0x80FF00FFu};
      last.extras = STUB_FAIL | STUB_EFFECT;
      rects.push_back(last);
    }
    int i = 0;
    for (const auto& b : boxes) {
      RectSpec r{"R" + std::to_string(i), 1000 + i, b[0], b[1], b[2], b[3],
                 0x80000000u | uint32_t(i * 53 % 256) << 16 | uint32_t(200 - i * 20) << 8 | uint32_t(i * 29)};
      r.extras = b[4];
      r.objectFlags = 0x100 | 0x400;
      rects.push_back(r);
      ++i;
    }
    Load(h, rects);
    // A failing object may make the call answer 0.
    auto frames = [&]() { return Frames(kW, kH, 3, false); };
    RenderDriver_SetWholeCopies(1);
    SetProcessorsZev(1);
    const std::vector<std::vector<uint8_t>> want = frames();
    for (int whole : {0, 1})
      for (int n : {1, 2, 3, 8}) {
        RenderDriver_SetWholeCopies(whole);
        SetProcessorsZev(n);
        EXPECT_TRUE(frames() == want) << "failing " << failing << ", whole " << whole << ", " << n << " processors";
      }
    VQ_FreeDocument(project);
    project = nullptr;
  }
}

// Outside the render API: the document renders into a frame buffer of its
// own, keeps render-cache entries and redraws after edits.
class EditingRender : public RenderDriver {
 protected:
  void Attach() {
    Document* doc = project->main;
    target = AllocBitmapZev(doc->width, doc->height, 32);
    ASSERT_TRUE(Document_EnsureBuffers(doc, target));
    doc->flags &= ~uint32_t(DOC_RENDER_API);
    Document_MakeCurrent(doc);
    g_Engine.renderApi = 0;
  }
  void TearDown() override {
    if (project) {
      project->main->frameBuffer->work = nullptr;
      Document_FreeWorkBuffers(project->main);
    }
    FreeBitmapZev(target);
    g_Engine.renderApi = 1;
    g_Engine.current = nullptr;
    RenderDriver::TearDown();
  }
  uint32_t Pixel(int x, int y) {
    const uint8_t* p = ZevPixel(target, x, y);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  ZevBitmap* target = nullptr;
};

TEST_F(EditingRender, ChangesRedrawTheFrame) {
  Load(Header(), {{"Top", 1000, 0, 0, 8, 8, kRed}, {"Under", 1001, 4, 4, 8, 8, kBlue}});
  Attach();
  StubLog().clear();
  Notify_Post(CHANGE_RERENDER);
  Notify_Dispatch();
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"render:Under", "render:Top"}));
  EXPECT_EQ(Pixel(5, 5), kRed);
  EXPECT_EQ(Pixel(10, 10), kBlue);
  EXPECT_TRUE(Object(0)->flags & OBJ_CACHE_VALID);
  ASSERT_TRUE(Object(0)->cacheBitmap);

  // An edit of the top object: only it is drawn again, over what its cache
  // entry restored.
  static_cast<StubRect*>(Object(0)->shape)->color = kGreen;
  ObjectNode_SetDirty(Object(0));
  StubLog().clear();
  EXPECT_EQ(Document_RenderFrame(0, 0, 1, 2147483647), 1);
  EXPECT_EQ(StubLog(), (std::vector<std::string>{"render:Top"}));
  EXPECT_EQ(Pixel(5, 5), kGreen);
  EXPECT_EQ(Pixel(10, 10), kBlue);
  EXPECT_EQ(g_RenderDriver.layerDepth, 0);

  // A spent budget gives up before the first object.
  StubLog().clear();
  EXPECT_EQ(Document_RenderFrame(1, 0, 0, -1), 0);
  EXPECT_TRUE(StubLog().empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  StartEngineForTests();
  return RUN_ALL_TESTS();
}
