// Effects in projects, end to end: projects written by the test project
// writer, loaded and rendered through the render API, against the module
// test host's output for the same frames.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "document.h"
#include "draw_mode.h"
#include "effect_fields.h"
#include "effect_operator.h"
#include "effect_records.h"
#include "engine_render.h"
#include "effect_test_host.h"
#include "engine.h"
#include "fx_adapter.h"
#include "gbuffer_select_operator.h"
#include "paint_state.h"
#include "project_file.h"
#include "project_writer.h"
#include "registry.h"
#include "rla_test_files.h"
#include "render_api.h"
#include "shape.h"
#include "shape_record_builder.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Every project header, host bitmap and byte offset uses this frame size. Pixels are four bytes,
// so one frame is 64 x 48 x 4 = 12288 bytes and row y starts at byte y x 256.
constexpr int kW = 64, kH = 48;
// Each module is loaded twice: the engine registers it by path, and the test host loads it on its
// own. Both sides of every comparison therefore run the same module code.
const std::string kModules = VQ_BUILD_DIR "/tests/effect_modules/";
const std::string kPlugins = VQ_PROGRAM_DIR "/plugins/";

class EffectRender : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The engine, the noisy plate and both module loads are shared by
  // every test, so no test may unload them or leave the engine stopped.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(StartEngineForTest(*dir_, {kPlugins + "sofrane.tfx", kModules + "behaviour.tfx"}));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), NoisyTarga(kW, kH)));
    std::string error;
    ASSERT_TRUE(LoadEffectModule(kPlugins + "sofrane.tfx", &sofrane_, &error)) << error;
    ASSERT_TRUE(LoadEffectModule(kModules + "behaviour.tfx", &behaviour_, &error)) << error;
  }
  // The modules are unloaded first, then the engine is cleaned up. The temporary directory the
  // engine was started with is deleted last.
  static void TearDownTestSuite() {
    UnloadEffectModule(&sofrane_);
    UnloadEffectModule(&behaviour_);
    VQ_Cleanup();
    delete dir_;
  }
  // Resets the paint state before each test, so draw settings one test leaves behind don't change
  // how the next one's shapes render.
  void SetUp() override { PaintState_InitDefaults(); }

  // Replaces w_ with a fresh writer, so any reference an earlier call returned is dead. That is
  // why each test calls Finish on one writer before it calls Start again. The header takes the
  // suite's frame size and a version defaulting to 2.11, and the plate is always the footage.
  ProjectWriter& Start(int32_t major = 2, int32_t minor = 11) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.major = major;
    h.minor = minor;
    w_->Header(h);
    w_->Footage(dir_->File("plate.tga"));
    return *w_;
  }

  // The frame at a frame number (the clip runs at 30 frames a second).
  static std::vector<uint8_t> Render(const std::vector<uint8_t>& project, double frame = 0) {
    return RenderProjectFrame(project, kW, kH, frame);
  }

  // The plate as the engine itself renders it at frame 0, with no objects. Tests use it as the
  // untouched baseline and as the frame they hand to Host.
  std::vector<uint8_t> Footage() {
    Start();
    return Render(w_->Finish());
  }

  // The test host's run of one module entry over a frame; with a mask
  // (one byte a pixel) the module renders the mask's bounds only.
  static std::vector<uint8_t> Host(EffectEntryFn entry, int32_t index, const std::vector<uint8_t>& frame,
                                   const std::vector<std::pair<std::string, double>>& values,
                                   const std::vector<uint8_t>* mask = nullptr) {
    // The instance covers the whole frame. Its init must answer 1 before any value is set.
    EffectInstance fx(entry, index, 0, ZevRect{0, 0, kW, kH});
    EXPECT_EQ(1, fx.initAnswer());
    // A name the module rejects fails only this expectation, reported with the name, and the run
    // goes on.
    for (auto& [name, v] : values) EXPECT_TRUE(fx.Set(name, v)) << name;
    ZevBitmap* s = AllocBitmapZev(kW, kH, 32);
    ZevBitmap* d = AllocBitmapZev(kW, kH, 32);
    // The mask bitmap is 8-bit and is allocated only when a mask is given. Without one the module
    // sees a null mask and renders the whole frame.
    ZevBitmap* m = mask ? AllocBitmapZev(kW, kH, 8) : nullptr;
    // Rows are copied one at a time through ZevPixel, so the packed vector layout (kW x 4 bytes a
    // row, kW bytes for the mask) need not match the bitmap's own row layout.
    for (int y = 0; y < kH; ++y) {
      std::memcpy(ZevPixel(s, 0, y), &frame[size_t(y) * kW * 4], kW * 4);
      if (m) std::memcpy(ZevPixel(m, 0, y), &(*mask)[size_t(y) * kW], kW);
    }
    // The destination starts as a copy of the source. Pixels the module doesn't write, such as
    // those outside a mask's bounds, therefore come back as the frame.
    CopyBitmapZev(s, nullptr, d, 0, 0);
    EffectInstance::Report report;
    EffectInstance::Frame f{s, d, m};
    EXPECT_TRUE(fx.RunFrame(f, &report));
    // An in-place module writes into the source, so its output is read from s. With a mask the
    // result is always read from d, even for an in-place module.
    ZevBitmap* result = (fx.record()->moduleFlags & MODULE_IN_PLACE) && !m ? s : d;
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) std::memcpy(&out[size_t(y) * kW * 4], ZevPixel(result, 0, y), kW * 4);
    FreeBitmapZev(s);
    FreeBitmapZev(d);
    FreeBitmapZev(m);
    return out;
  }

  // The static members are shared by the whole suite and set up in SetUpTestSuite. The writer
  // belongs to the fixture of each test.
  static TempDir* dir_;
  static LoadedEffectModule sofrane_, behaviour_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* EffectRender::dir_ = nullptr;
LoadedEffectModule EffectRender::sofrane_;
LoadedEffectModule EffectRender::behaviour_;

// The record spec of the plugin's Gaussian Blur. The id field is 0 here, as for every whole-frame
// object in these tests; stack entries instead carry their own ids, such as 2001.
const EffectRecordSpec kGauss{"Blur/Sharpen", "Gaussian Blur...", 0, 1, 1};

TEST_F(EffectRender, AWholeFrameBlurObjectBlursTheFrameBeneathIt) {
  std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  FrameEffectObject(w, "Blur", 1000, kGauss);
  // Radius is keyed at 1.5 on frame 0 and 5.0 on frame 10. The host runs below show that frame 10
  // renders with exactly the last key's value.
  w.Keys(ObjectChannelPath(1000) + "/Radius", {{0, 1.5}, {10, 5.0}});
  std::vector<uint8_t> project = w.Finish();
  std::vector<uint8_t> at0 = Render(project, 0), at10 = Render(project, 10);
  EXPECT_EQ(Host(sofrane_.entry, 0, plain, {{"Radius", 1.5}}), at0);
  EXPECT_EQ(Host(sofrane_.entry, 0, plain, {{"Radius", 5.0}}), at10);
  EXPECT_NE(at0, at10);
  EXPECT_NE(plain, at0);
  // The same frame must come out byte-identical whatever the task count. The count is set back to
  // 0 afterwards so later tests don't inherit the last one.
  for (int n : {1, 2, 3, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(at10, Render(project, 10)) << n << " tasks";
  }
  SetProcessorsZev(0);
}

// A filled, anti-aliased rectangle in the selection draw mode makes the
// active mask: 255 inside, 0 outside, and in the two side columns, which it
// covers by 0.503, trunc(0.503 x 255) = 128. A whole-frame blur
// above it renders the mask's bounds and blends with the frame beneath by
// the mask byte: (blur m + plain (255 - m) + 255) >> 8.
TEST_F(EffectRender, ASelectionShapeMasksAWholeFrameBlur) {
  std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  FrameEffectObject(w, "Blur", 1000, kGauss);
  w.Keys(ObjectChannelPath(1000) + "/Radius", {{0, 4.0}});
  ShapeBaseSpec filled;
  filled.flags = SHAPEF_FILLED | SHAPEF_CLOSED | SHAPEF_ANTI_ALIAS;
  std::vector<PathPointSpec> corners(4);
  // Column 10 is covered from 10.497 to 11, and column 40 from 40 to 40.503. That is 0.503 of
  // each. The y edges are whole numbers, so rows 8 to 29 are fully covered.
  const double xs[4] = {10.497, 40.503, 40.503, 10.497}, ys[4] = {8, 8, 30, 30};
  for (int i = 0; i < 4; ++i) corners[size_t(i)].x = xs[i], corners[size_t(i)].y = ys[i];
  PathObject(w, "Selection", 0x104, 1001, filled, corners);
  std::vector<uint8_t> project = w.Finish();
  std::vector<uint8_t> got = Render(project);

  // The expected mask: rows 8 to 29, columns 10 to 40, with 128 in the two side columns and 255
  // between them.
  std::vector<uint8_t> mask(size_t(kW) * kH, 0);
  for (int y = 8; y < 30; ++y)
    for (int x = 10; x <= 40; ++x) mask[size_t(y) * kW + x] = x == 10 || x == 40 ? 128 : 255;
  const std::vector<uint8_t> blur = Host(sofrane_.entry, 0, plain, {{"Radius", 4.0}}, &mask);
  std::vector<uint8_t> want(plain.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const unsigned m = mask[i / 4];
    // With m = 255 the formula gives blur exactly, and with m = 0 it gives plain exactly. For m =
    // 128, blur 200 and plain 100: (25600 + 12700 + 255) >> 8 = 38555 >> 8 = 150.
    want[i] = uint8_t((blur[i] * m + plain[i] * (255 - m) + 255) >> 8);
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = (size_t(y) * kW + x) * 4;
      // ASSERT stops at the first differing pixel and reports its coordinates and mask byte,
      // rather than flooding the output.
      ASSERT_EQ(std::vector<uint8_t>(want.begin() + long(i), want.begin() + long(i) + 4),
                std::vector<uint8_t>(got.begin() + long(i), got.begin() + long(i) + 4))
          << "pixel " << x << ", " << y << " mask " << int(mask[i / 4]);
    }
  // The half-covered columns are neither the frame nor the blur.
  const size_t edge = (size_t(20) * kW + 10) * 4;
  EXPECT_NE(0, std::memcmp(&got[edge], &plain[edge], 4));
  EXPECT_NE(0, std::memcmp(&got[edge], &blur[edge], 4));
  for (int n : {1, 3, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(got, Render(project)) << n << " tasks";
  }
  SetProcessorsZev(0);
}

TEST_F(EffectRender, AStackAppliesItsEnabledEffectsInOrderBeforeTheComposite) {
  ProjectWriter& plainWriter = Start();
  // The same filled object with red keyed to 0.2 but no effects. Its render is the frame the
  // stack's first effect receives.
  FillObjectWithEffects(plainWriter, "Wash", 1000, {});
  plainWriter.Keys(ObjectChannelPath(1000) + "/" + ChannelPathId(CHID_FORE_COLOR) + "/" + ChannelPathId(CHID_FORE_RED),
       {{0, 0.2}});
  std::vector<uint8_t> fill = Render(plainWriter.Finish());

  ProjectWriter& w = Start();
  // Each stack entry is category, name, id, then two flags. The third entry has 0 in the fourth
  // field, and the expected output below applies only the first two entries.
  FillObjectWithEffects(w, "Wash", 1000,
             {{"Test", "Buffer Reader", 2001, 1, 1}, {"Blur/Sharpen", "Gaussian Blur...", 2002, 1, 1},
              {"Test", "Buffer Reader", 2003, 0, 1}});
  w.Keys(ObjectChannelPath(1000) + "/" + ChannelPathId(CHID_FORE_COLOR) + "/" + ChannelPathId(CHID_FORE_RED), {{0, 0.2}});
  w.Keys(EffectStackPath(1000, 2001) + "/Amount", {{0, 20}});
  w.Keys(EffectStackPath(1000, 2002) + "/Radius", {{0, 3}});
  w.Keys(EffectStackPath(1000, 2003) + "/Amount", {{0, 100}});
  std::vector<uint8_t> got = Render(w.Finish());

  // The expected result runs the behaviour module's entry 3 on the fill, then the blur on that
  // result, in stack order.
  std::vector<uint8_t> want = Host(behaviour_.entry, 3, fill, {{"Amount", 20}});
  want = Host(sofrane_.entry, 0, want, {{"Radius", 3}});
  int compared = 0;
  for (size_t i = 0; i < want.size(); i += 4) {
    // Pixels whose first byte isn't 255 are mixed with the plate in the composite, so the host's
    // output alone can't predict them.
    if (want[i] != 255) continue;  // composited with the frame beneath
    ++compared;
    ASSERT_EQ(std::vector<uint8_t>(want.begin() + long(i), want.begin() + long(i) + 4),
              std::vector<uint8_t>(got.begin() + long(i), got.begin() + long(i) + 4))
        << "pixel " << i / 4;
  }
  // At least half the frame (1536 pixels) must have been compared, so the loop can't pass by
  // skipping everything.
  EXPECT_GT(compared, kW * kH / 2);
  EXPECT_NE(fill, got);
}

TEST_F(EffectRender, AHiddenEffectGroupDisablesItsEntry) {
  ProjectWriter& plainWriter = Start();
  FillObjectWithEffects(plainWriter, "Wash", 1000, {});
  std::vector<uint8_t> plain = Render(plainWriter.Finish());
  ProjectWriter& w = Start();
  FillObjectWithEffects(w, "Wash", 1000, {{"Test", "Buffer Reader", 2001, 1, 1}});
  w.Keys(EffectStackPath(1000, 2001) + "/Amount", {{0, 50}});
  std::vector<uint8_t> shown = Render(w.Finish());
  EXPECT_NE(plain, shown);
  ProjectWriter& hidden = Start();
  FillObjectWithEffects(hidden, "Wash", 1000, {{"Test", "Buffer Reader", 2001, 1, 1}});
  hidden.Keys(EffectStackPath(1000, 2001) + "/Amount", {{0, 50}});
  // Channel state 2 on the entry's group makes the render match the object with no effects at all,
  // while the same stack left shown does change the frame.
  hidden.ChannelState(EffectStackPath(1000, 2001), 2);
  EXPECT_EQ(plain, Render(hidden.Finish()));
}

TEST_F(EffectRender, EditChannelRedChangesOnlyRed) {
  std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  // The last field, 3, picks the edited channel. The loop below shows that only byte 1 of each
  // pixel changes.
  FrameEffectObject(w, "Red", 1000, {"Test", "Buffer Reader", 0, 1, 3});
  w.Keys(ObjectChannelPath(1000) + "/Amount", {{0, 30}});
  std::vector<uint8_t> got = Render(w.Finish());
  for (size_t i = 0; i < got.size(); i += 4) {
    ASSERT_EQ(plain[i], got[i]);
    // The added amount saturates: a byte of 240 plus 30 comes out as 255, not 14.
    ASSERT_EQ(std::min(255, plain[i + 1] + 30), got[i + 1]) << i / 4;
    ASSERT_EQ(plain[i + 2], got[i + 2]);
    ASSERT_EQ(plain[i + 3], got[i + 3]);
  }
}

TEST_F(EffectRender, AnUnregisteredEffectLeavesItsObjectOut) {
  ProjectWriter& plainWriter = Start();
  FillObjectWithEffects(plainWriter, "Wash", 1001, {});
  std::vector<uint8_t> plain = Render(plainWriter.Finish());
  ProjectWriter& w = Start();
  // Both the whole-frame object and the stacked object name unregistered effects. The result
  // equals a render holding only Wash, so each such object is dropped whole, not just its effect.
  FrameEffectObject(w, "Missing", 1000, {"Nowhere", "Nothing...", 0, 1, 1});
  FillObjectWithEffects(w, "Wash", 1001, {});
  FillObjectWithEffects(w, "Stacked", 1002, {{"Nowhere", "Nothing", 2001, 1, 1}});
  std::vector<uint8_t> got = Render(w.Finish());
  char line[512];
  // The log is read right after the render. The substring leaves off the closing quote, so it
  // matches both the "Nothing..." and the "Nothing" spec.
  LastLogLineZev(line, sizeof line);
  EXPECT_EQ(plain, got);
  EXPECT_NE(nullptr, std::strstr(line, "Can't Find Effect 'Nowhere/Nothing")) << line;
}

TEST_F(EffectRender, DuplicatedEffectObjectsRenderTheSame) {
  ProjectWriter& w = Start();
  FrameEffectObject(w, "Blur", 1000, kGauss);
  w.Keys(ObjectChannelPath(1000) + "/Radius", {{0, 1.0}, {10, 4.0}});
  FillObjectWithEffects(w, "Wash", 1001, {{"Test", "Buffer Reader", 2001, 1, 1}});
  w.Keys(EffectStackPath(1001, 2001) + "/Amount", {{0, 40}});
  // The reference frame 5 comes from these same bytes through the usual render path, before any
  // duplication.
  std::vector<uint8_t> bytes = w.Finish();
  std::vector<uint8_t> want = Render(bytes, 5);
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  ASSERT_TRUE(loaded);
  Document* doc = static_cast<LoadedProject*>(loaded)->main;
  Document_MakeCurrent(doc);
  // Every object is replaced by its duplicate, in place.
  std::vector<ObjectNode*> originals;
  // The originals are gathered first, because the loop below rewrites the list it would otherwise
  // walk. The walk stops at the node whose succ is null.
  for (Node* n = doc->objects.head; n->succ; n = n->succ) originals.push_back(reinterpret_cast<ObjectNode*>(n));
  for (ObjectNode* original : originals) {
    ObjectNode* copy = ObjectNode_Duplicate(original, 1, 0);
    ASSERT_TRUE(copy);
    // The copy is linked next to its original in both the object list and the root channel list,
    // before the original is freed.
    Insert(&doc->objects, &copy->node, &original->node);
    copy->rootChannel.parent = &doc->rootChannel;
    Insert(&doc->rootChannel.children, &copy->rootChannel.node, &original->rootChannel.node);
    ObjectNode_Free(original);
  }
  // The document is current only while its nodes are being edited. current is cleared before each
  // VQ_GetFrame call here, as in the other tests that drive VQ_GetFrame directly.
  g_Engine.current = nullptr;
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  // 5 / 30 seconds is frame 5 at 30 frames a second, the same frame as the reference.
  ASSERT_EQ(1, VQ_GetFrame(loaded, 5 / 30.0, &desc, VQ_QUALITY_FULL));
  VQ_FreeDocument(loaded);
  EXPECT_EQ(want, pixels);
}

TEST_F(EffectRender, EnablingAndRemovingStackEffects) {
  ProjectWriter& plainWriter = Start();
  const std::string red = ObjectChannelPath(1000) + "/" + ChannelPathId(CHID_FORE_COLOR) + "/" + ChannelPathId(CHID_FORE_RED);
  FillObjectWithEffects(plainWriter, "Wash", 1000, {});
  plainWriter.Keys(red, {{0, 0.2}});
  std::vector<uint8_t> plain = Render(plainWriter.Finish());
  ProjectWriter& w = Start();
  FillObjectWithEffects(w, "Wash", 1000, {{"Test", "Buffer Reader", 2001, 1, 1}, {"Test", "Buffer Reader", 2002, 1, 1}});
  w.Keys(red, {{0, 0.2}});
  w.Keys(EffectStackPath(1000, 2001) + "/Amount", {{0, 40}});
  std::vector<uint8_t> bytes = w.Finish();
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  ASSERT_TRUE(loaded);
  Document* doc = static_cast<LoadedProject*>(loaded)->main;
  // The project holds one object, so the list's head is Wash.
  auto* node = reinterpret_cast<ObjectNode*>(doc->objects.head);
  ASSERT_EQ(2, List_Entries(&node->shape->effects));
  // The adapter is looked up again by index on every call, because removals change which entry
  // sits at each index.
  auto adapterAt = [&](int i) {
    auto* e = reinterpret_cast<EffectStackNode*>(List_Entry(&node->shape->effects, i));
    return static_cast<EffectOperator*>(e->effect)->adapter;
  };
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  // Each call renders into the shared pixel buffer and returns a copy of it, so earlier results
  // survive later renders.
  auto render = [&]() {
    EXPECT_EQ(1, VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL));
    return pixels;
  };
  std::vector<uint8_t> both = render();
  EXPECT_NE(plain, both);
  Document_MakeCurrent(doc);
  // The panel's Enabled command turns both off.
  EffectPanel_Command(adapterAt(0), 5);
  EffectPanel_Command(adapterAt(1), 5);
  EXPECT_TRUE(adapterAt(0)->flags & ADAPTER_DISABLED);
  // Command 5 sets the adapter's disabled flag and clears the stack node's enabled flag. Sending
  // it a second time below restores the rendered frame, so it toggles.
  EXPECT_EQ(0u, reinterpret_cast<EffectStackNode*>(node->shape->effects.head)->flags & EFFECT_NODE_ENABLED);
  g_Engine.current = nullptr;
  EXPECT_EQ(plain, render());
  Document_MakeCurrent(doc);
  EffectPanel_Command(adapterAt(0), 5);
  EffectPanel_Command(adapterAt(1), 5);
  g_Engine.current = nullptr;
  EXPECT_EQ(both, render());
  Document_MakeCurrent(doc);
  // Index 1 is removed before index 0, so adapterAt(0) still names the first entry.
  Effect_Remove(adapterAt(1));
  Effect_Remove(adapterAt(0));
  // Removing the last entry also drops the shape's effects channel and the CHID_EFFECTS group from
  // the object's channel tree.
  EXPECT_TRUE(List_Empty(&node->shape->effects));
  EXPECT_EQ(nullptr, node->shape->effectsChannel);
  EXPECT_EQ(nullptr, ChannelTree_FindById(&node->root->children, CHID_EFFECTS));
  g_Engine.current = nullptr;
  EXPECT_EQ(plain, render());
  VQ_FreeDocument(loaded);
}

// A module that asks for Z and object ids reads them from RLA footage.
TEST_F(EffectRender, GBuffersAModuleAsksForComeFromTheFootage) {
  RlaTestImage im = MakeRlaTestImage(kW, kH, 1, "ZEO");
  ASSERT_TRUE(WriteWholeFile(dir_->File("depth.rla"), BuildRla(im)));
  // The writer is built here rather than through Start, because the footage must be the RLA file
  // and not the plate.
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  w.Header(h);
  w.Footage(dir_->File("depth.rla"));
  FrameEffectObject(w, "Depth", 1000, {"Test", "Depth Reader", 0, 1, 1});
  std::vector<uint8_t> got = Render(w.Finish());
  const int zPlane = 3 + 1, idPlane = zPlane + 4 + 1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = &got[(size_t(y) * kW + x) * 4];
      // Byte 1 of each output pixel must equal the object-id plane at that pixel, and byte 3 the Z
      // plane.
      ASSERT_EQ(im.planes[size_t(y)][idPlane + 1][size_t(x)], p[1]) << x << "," << y;
      ASSERT_EQ(im.planes[size_t(y)][zPlane][size_t(x)], p[3]) << x << "," << y;
    }
}

// Effect records of each layout, read into a whole-frame effect object.
class EffectRecords : public EffectRender {
 protected:
  // A blank 16 x 7 document, 30 frames at 30 a second. Its odd height is required by the fields
  // test.
  void SetUp() override {
    DocumentCreateParams p{};
    p.width = 16;
    p.height = 7;
    p.frameCount = 30;
    p.frameRate = 30;
    p.name = "Records";
    doc_ = Document_CreateBlank(&p);
    ASSERT_TRUE(doc_);
    doc_->newObjectFirst = 0;
    doc_->newObjectLast = 29;
    Document_MakeCurrent(doc_);
    // The read state is saved because tests here set the project version they read as. TearDown
    // puts it back, so no version leaks into a later test.
    saved_ = g_ProjectRead;
  }
  void TearDown() override {
    g_ProjectRead = saved_;
    g_Engine.current = nullptr;
    Document_Close(doc_);
  }
  // The node is linked both under the document's root channel and into the object list. The
  // channel lookups and Document_GBufferNeeds below depend on both links.
  ObjectNode* Node() {
    ObjectNode* n = ObjectNode_New("Fx", 0);
    n->rootChannel.parent = &doc_->rootChannel;
    AddTail(&doc_->rootChannel.children, &n->rootChannel.node);
    AddTail(&doc_->objects, &n->node);
    return n;
  }
  // A whole-frame object running the test module's Buffer Reader on an
  // edit channel, read as from a 2.11 project.
  EffectOperator* BufferReaderOn(ObjectNode* n, int32_t editChannel) {
    g_ProjectRead.major = 2;
    g_ProjectRead.minor = 11;
    auto* op = static_cast<EffectOperator*>(Operator_New(OPERATOR_EFFECT, n, 1));
    n->op = op;
    op->editChannel = editChannel;
    // Instantiate must find the test module's record and answer 1. The object is then ready to
    // Apply.
    EXPECT_EQ(1, op->Instantiate(EffectRegistry_Find(EffectRegistry_List(), "Test", "Buffer Reader"), 1));
    return op;
  }
  Document* doc_ = nullptr;
  ProjectReadState saved_;
};

// Each value is written as four big-endian bytes. For example, Be({1, 3}) gives 00 00 00 01 00 00
// 00 03.
std::vector<uint8_t> Be(std::initializer_list<int32_t> longs) {
  std::vector<uint8_t> out;
  for (int32_t v : longs) PutBE32(out, uint32_t(v));
  return out;
}

// The string's bytes followed by a terminating zero, as a record stores names.
std::vector<uint8_t> Str(const std::string& s) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

TEST_F(EffectRecords, EveryLayoutReadsAndTheNewestWritesBack) {
  auto record = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Every Buffer Reader case starts with category, name and two longs. Each layout differs only in
  // what follows.
  const auto head = record({Str("Test"), Str("Buffer Reader"), Be({1, 3})});
  struct Case {
    int32_t minor;
    std::vector<uint8_t> bytes;
    int32_t edit;
    int want;
  } cases[] = {
      {2, head, 1, 1},
      {5, record({head, Be({1, 0, 0, 0})}), 1, 1},
      {10, record({head, Be({4, 0, 0, 0, 0})}), 4, 1},
      // Before 2.11 the stored flag is not used: an own module has no data.
      {10, record({head, Be({3, 1, 0, 0, 0})}), 3, 1},
      {11, record({head, Be({2, 0, 0, 0, 0})}), 2, 1},
      // A block for an own module is read and dropped.
      {11, record({head, Be({2, 1, 0, 0, 0, 16, 0, 0, 0}), {9, 9, 9, 9}}), 2, 1},
      {11, record({head, Be({2, 1, 0, 0, 0, 12, 0, 0, 0})}), 2, 1},
      // A block longer than the record fails it.
      {11, record({head, Be({2, 1, 0, 0, 0, 400, 0, 0, 0}), {9, 9, 9, 9}}), 2, 0},
      {11, record({Str("Nowhere"), Str("Nothing"), Be({1, 0, 1, 0, 0, 0, 0})}), 1, 0},
      {11, record({Str("Nowhere"), Str("Nothing"), Be({1, 0, 1, 1, 0, 0, 0, 16, 0, 0, 0}), {1, 2, 3, 4}}), 1, 0},
      {11, record({head, Be({2})}), 2, 0},
  };
  // For each case: the minor version to read as, the record bytes, the edit channel a good read
  // must yield, and Load's expected answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minor) + " / " + std::to_string(c.bytes.size()));
    g_ProjectRead.major = 2;
    g_ProjectRead.minor = c.minor;
    ObjectNode* n = Node();
    auto* op = static_cast<EffectOperator*>(Operator_New(OPERATOR_EFFECT, n, 1));
    n->op = op;
    // Load reads from a copy, so c.bytes stays intact for the byte-for-byte comparison with Save's
    // output.
    std::vector<uint8_t> copy = c.bytes;
    ZevFileInfo* f = OpenFileinMemoryZev(copy.data(), int64_t(copy.size()), ZEV_READ);
    EXPECT_EQ(c.want, op->Load(f));
    if (c.want) {
      // A zero seek from the current position reports how far Load read. A good read must consume
      // the whole record.
      EXPECT_EQ(int64_t(copy.size()), SeekFileZev(f, 0, 1));
      EXPECT_EQ(c.edit, op->editChannel);
      ASSERT_NE(nullptr, op->adapter);
      EXPECT_STREQ("Buffer Reader", n->node.name);
      EXPECT_EQ(n->root, op->adapter->paramGroup);
      EXPECT_NE(nullptr, ChannelTree_FindById(&doc_->rootChannel.children, n->rootChannel.id));
    }
    CloseFileZev(f);
    // Among the cases, only the 2.11 record with five trailing longs, {2, 0, 0, 0, 0}, matches
    // this test. Save must reproduce it exactly.
    if (c.want && c.minor == 11 && c.bytes.size() == head.size() + 20) {
      std::vector<uint8_t> out(256);
      ZevFileInfo* o = OpenFileinMemoryZev(out.data(), int64_t(out.size()), ZEV_READWRITE);
      ASSERT_EQ(1, op->Save(o));
      // The 256-byte buffer is cut to the length Save actually wrote.
      out.resize(size_t(SeekFileZev(o, 0, 1)));
      CloseFileZev(o);
      EXPECT_EQ(c.bytes, out);
    }
    ObjectNode_Free(n);
  }
}

// In a document rendered by fields, the effect sees one field: the other
// field's rows are rebuilt before it and put back after it. From a fraction
// above 0.4 the work bitmap is the source.
TEST_F(EffectRecords, FieldsAtTwelvePointFourAndTwelvePointFive) {
  ObjectNode* n = Node();
  EffectOperator* op = BufferReaderOn(n, 1);
  ZevBitmap* work = doc_->frameBuffer->work;
  ASSERT_TRUE(work && doc_->beforeImage);
  const int w = work->width, h = work->height;
  // An odd height means the two fields differ in row count, which the row-by-row check covers.
  ASSERT_EQ(1, h & 1);  // an odd height
  // Both bitmaps get distinct seeds (20 and 90), so the check can tell which one served as the
  // source.
  auto fill = [&](ZevBitmap* b, int seed) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = ZevPixel(b, x, y);
        p[0] = 255;
        p[1] = uint8_t(seed + 10 * y);
        p[2] = uint8_t(seed + 3 * x + 5 * y);
        p[3] = uint8_t(seed);
      }
  };
  for (double t : {12.4, 12.5}) {
    for (int parity : {0, 1}) {
      SCOPED_TRACE(std::to_string(t) + " parity " + std::to_string(parity));
      fill(doc_->beforeImage, 20);
      fill(work, 90);
      ZevBitmap* source = AllocBitmapZev(w, h, 32);
      CopyBitmapZev(t > 12.45 ? work : doc_->beforeImage, nullptr, source, 0, 0);
      ZevBitmap* expect = AllocBitmapZev(w, h, 32);
      CopyBitmapZev(source, nullptr, expect, 0, 0);
      // The expected frame starts as the effect's field alone: parity 1 keeps the even rows,
      // parity 0 the odd rows.
      if (parity)
        Field_KeepEven(expect);
      else
        Field_KeepOdd(expect);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* p = ZevPixel(expect, x, y);
          if ((y & 1) == parity) {  // the other field: the source's own rows
            std::memcpy(p, ZevPixel(source, x, y), 4);
          } else {
            // Rows of the effect's field get byte 2 inverted. For example, with seed 90 at x = 1,
            // y = 0: 93 becomes 162.
            p[2] = uint8_t(255 - p[2]);
          }
        }
      doc_->flags |= DOC_RENDERING_FIELDS;
      // hostFlags[0] is set before the run, and the check after the run shows its low bit is 1
      // again once Apply returns.
      doc_->settings.hostFlags[0] = 1;
      doc_->time = t;
      n->activity.lastFrame = 29;
      Operator_SetTime(op, t);
      // The field is set only for this Apply. It is reset to 0 so later renders aren't left on
      // field 1.
      CurrentField = parity;
      ASSERT_EQ(1, op->Apply(1000));
      CurrentField = 0;
      doc_->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
      EXPECT_EQ(1u, doc_->settings.hostFlags[0] & 1);  // restored after the run
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(ZevPixel(expect, 0, y), ZevPixel(work, 0, y), size_t(w) * 4)) << "row " << y;
      FreeBitmapZev(source);
      FreeBitmapZev(expect);
    }
  }
  ObjectNode_Free(n);
}

// An effect on one channel keeps a copy of the frame to merge the channel
// back into; when that copy cannot be had, the frame fails rather than
// going on without the effect.
TEST_F(EffectRecords, AnEditChannelCopyThatCannotBeMadeFailsTheFrame) {
  ObjectNode* n = Node();
  // Edit channel 3 is the one-channel case that needs the frame copy.
  EffectOperator* op = BufferReaderOn(n, 3);
  Operator_SetTime(op, 0);
  // Allocation failure is switched on for the first Apply and switched off with -1 before the
  // second. The second must then succeed, showing the object itself was left intact.
  SetAllocFailureZev(0);
  const int failed = op->Apply(1000);
  SetAllocFailureZev(-1);
  EXPECT_EQ(0, failed);
  EXPECT_EQ(1, op->Apply(1000));
  ObjectNode_Free(n);
}

TEST_F(EffectRecords, GBufferNeedsOfActiveEffectsAndSelections) {
  g_ProjectRead.major = 2;
  g_ProjectRead.minor = 11;
  ObjectNode* fx = Node();
  auto* op = static_cast<EffectOperator*>(Operator_New(OPERATOR_EFFECT, fx, 1));
  fx->op = op;
  ASSERT_EQ(1, op->Instantiate(EffectRegistry_Find(EffectRegistry_List(), "Test", "Buffer Reader"), 1));
  // The test module's Buffer Reader, active at frame 3, asks for these buffers alone.
  EXPECT_EQ(6u, Document_GBufferNeeds(doc_, 3));
  ObjectNode* select = Node();
  auto* selection = static_cast<GBufferSelectOperator*>(Operator_New(OPERATOR_GBUFFER_SELECT, select, 1));
  ASSERT_TRUE(selection);
  select->op = selection;
  selection->selectFlags = GBSEL_USE_COVERAGE;
  // Turning on coverage in the selection adds 0x40 to the effect's 6. Clearing its flags returns
  // the total to 6.
  EXPECT_EQ(0x46u, Document_GBufferNeeds(doc_, 3));
  selection->selectFlags = 0;
  EXPECT_EQ(6u, Document_GBufferNeeds(doc_, 3));
  // Objects not active at the time ask for nothing.
  fx->activity.lastFrame = 2;
  select->activity.lastFrame = 2;
  EXPECT_EQ(0u, Document_GBufferNeeds(doc_, 3));
  ObjectNode* cursor = nullptr;
  // Starting from null, the first effect operator is returned and the cursor points at its object.
  // Starting from that operator, the result is null and the cursor is cleared: the selection
  // object's operator is not returned.
  EXPECT_EQ(op, EffectOperator_Next(nullptr, &cursor));
  EXPECT_EQ(fx, cursor);
  EXPECT_EQ(nullptr, EffectOperator_Next(op, &cursor));
  EXPECT_EQ(nullptr, cursor);
  ObjectNode_Free(select);
  ObjectNode_Free(fx);
}

}  // namespace
