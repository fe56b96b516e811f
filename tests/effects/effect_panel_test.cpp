// The generic effect panel, driven by panel events: end to end through the
// render API (Enabled, Remove, keyed slider changes, preview drags), its
// layout, conversions and picks, and the numerical input dialog.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "colour_correction.h"
#include "custom_gadgets.h"
#include "document.h"
#include "effect_operator.h"
#include "effect_panel.h"
#include "effect_records.h"
#include "engine.h"
#include "engine_render.h"
#include "fx_adapter.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "panel_events.h"
#include "registry.h"
#include "render_api.h"
#include "shape.h"
#include "zevlib.h"

namespace {

constexpr int kW = 64, kH = 48;
const std::string kModules = VQ_BUILD_DIR "/tests/effect_modules/";
// Program plug-ins; kModules holds the test-only modules built with the tests.
const std::string kPlugins = VQ_PROGRAM_DIR "/plugins/";
const EffectRecordSpec kGauss{"Blur/Sharpen", "Gaussian Blur...", 0, 1, 1};
const EffectRecordSpec kReader{"Test", "Buffer Reader", 0, 1, 1};

// Takes the event by value so its address can be passed, and returns the handler's answer.
int Send(ZevPanel* panel, ZevPanelEvent e) { return SendPaletteEventZev(panel, &e); }

// Linear search of the adapter's parameter list by exact name; returns nullptr when none matches.
EffectParameter* Parameter(EffectAdapter* a, const char* name) {
  for (Node* n = a->parameters.head; n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (std::strcmp(p->name, name) == 0) return p;
  }
  return nullptr;
}

int UndoCount(Document* d) { return int(List_Entries(&d->undoList)); }

class EffectPanelEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The engine gets one program plug-in and the test behaviour module, which provides
    // "Test/Buffer Reader".
    ASSERT_TRUE(StartEngineForTest(*dir_, {kPlugins + "sofrane.tfx", kModules + "behaviour.tfx"}));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), NoisyTarga(kW, kH)));
  }
  static void TearDownTestSuite() {
    VQ_Cleanup();
    delete dir_;
  }
  void SetUp() override {
    PaintState_InitDefaults();
    // New effect channels are animatable, so final changes key them; every
    // undo step is kept.
    g_Engine.keyframingDefaults |= 0x400;
    // The engine's undo level is saved here and restored in TearDown.
    undoLevels_ = g_Engine.undoLevels;
    g_Engine.undoLevels = 100;
  }
  void TearDown() override {
    g_Engine.undoLevels = undoLevels_;
    // The current document is cleared before the loaded projects are freed.
    g_Engine.current = nullptr;
    for (void* p : loaded_) VQ_FreeDocument(p);
    CloseAllPalettesZev();
  }

  ProjectWriter& Start() {
    w_.reset(new ProjectWriter);
    BeginFootageProject(*w_, kW, kH, dir_->File("plate.tga"));
    return *w_;
  }
  LoadedProject* Load(std::vector<uint8_t> bytes) {
    // Each byte buffer is kept in bytes_ for the rest of the test, and every parsed project is
    // recorded so TearDown frees it.
    bytes_.push_back(bytes);
    void* p = VQ_ParseProject(bytes_.back().data(), long(bytes_.back().size()));
    EXPECT_TRUE(p);
    if (p) loaded_.push_back(p);
    return static_cast<LoadedProject*>(p);
  }
  // Frame numbers become seconds at 30 per second. Pixels start as 0xAB so any pixel the render
  // leaves unwritten shows in comparisons. The current document is cleared before rendering.
  static std::vector<uint8_t> Frame(void* project, double frame) {
    g_Engine.current = nullptr;
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
    VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
    EXPECT_EQ(VQ_GetFrame(project, frame / 30.0, &desc, VQ_QUALITY_FULL), 1);
    return pixels;
  }
  std::vector<uint8_t> Render(const std::vector<uint8_t>& bytes, double frame) {
    LoadedProject* p = Load(bytes);
    return p ? Frame(p, frame) : std::vector<uint8_t>();
  }
  // The adapter of the first object's operator, its panel shown.
  static EffectAdapter* OpenFramePanel(LoadedProject* p) {
    // The document is made current first, because panel events act on the current document. An
    // object without an operator gives a null adapter and no panel.
    Document_MakeCurrent(p->main);
    auto* object = reinterpret_cast<ObjectNode*>(p->main->objects.head);
    auto* op = static_cast<EffectOperator*>(object->op);
    EffectAdapter* a = op ? op->adapter : nullptr;
    if (a) a->ShowPanel();
    return a;
  }

  // A whole-frame effect object (id 1000) without keys, loaded, rendered
  // at frame 0 and its panel shown.
  EffectAdapter* OpenFrameEffect(const EffectRecordSpec& e, LoadedProject** project) {
    ProjectWriter& w = Start();
    FrameEffectObject(w, "Effect", 1000, e);
    LoadedProject* p = *project = Load(w.Finish());
    if (!p) return nullptr;
    // Rendering once at frame 0 leaves the document's time at 0 before the panel opens.
    Frame(p, 0);
    return OpenFramePanel(p);
  }

  static TempDir* dir_;
  int32_t undoLevels_ = 0;
  std::unique_ptr<ProjectWriter> w_;
  std::vector<std::vector<uint8_t>> bytes_;
  std::vector<void*> loaded_;
};
TempDir* EffectPanelEndToEnd::dir_ = nullptr;

TEST_F(EffectPanelEndToEnd, EnabledOffGivesTheFrameWithoutTheEffectAndOnRestoresIt) {
  Start();
  const std::vector<uint8_t> plain = Render(w_->Finish(), 0);
  ProjectWriter& w = Start();
  FrameEffectObject(w, "Blur", 1000, kGauss);
  w.Keys(ObjectChannelPath(1000) + "/Radius", {{0, 3.0}});
  LoadedProject* p = Load(w.Finish());
  ASSERT_TRUE(p);
  const std::vector<uint8_t> blurred = Frame(p, 0);
  ASSERT_NE(plain, blurred);

  EffectAdapter* a = OpenFramePanel(p);
  ASSERT_TRUE(a && a->panel);
  ZevPanel* panel = a->panel;
  EXPECT_EQ(panel, FindPaletteZev(PaletteTitleZev(panel)));
  EXPECT_EQ(1, GetGadgetStateZev(panel, PANEL_ENABLED));
  // The last argument of GadgetEvent is the gadget state; 0 turns Enabled off.
  Send(panel, GadgetEvent(PANEL_ENABLED, 0, 0, 0));
  EXPECT_EQ(0, GetGadgetStateZev(panel, PANEL_ENABLED));
  EXPECT_EQ(plain, Frame(p, 0));
  // Frame clears the current document, so it has to be made current again before the next panel
  // event.
  Document_MakeCurrent(p->main);
  Send(panel, GadgetEvent(PANEL_ENABLED, 0, 0, 1));
  EXPECT_EQ(1, GetGadgetStateZev(panel, PANEL_ENABLED));
  EXPECT_EQ(blurred, Frame(p, 0));
}

TEST_F(EffectPanelEndToEnd, AFinalSliderChangeKeysTheChannelAtTheFrame) {
  ProjectWriter& w = Start();
  FrameEffectObject(w, "Blur", 1000, kGauss);
  w.Keys(ObjectChannelPath(1000) + "/Radius", {{0, 1.0}});
  LoadedProject* p = Load(w.Finish());
  ASSERT_TRUE(p);
  const std::vector<uint8_t> at0 = Frame(p, 0);
  Frame(p, 12);  // the document's time is now frame 12
  EffectAdapter* a = OpenFramePanel(p);
  ASSERT_TRUE(a && a->panel);
  EffectParameter* radius = Parameter(a, "Radius");
  ASSERT_TRUE(radius && radius->gadget && radius->channel);
  EXPECT_DOUBLE_EQ(1.0, GetGadgetValueZev(a->panel, radius->gadget->id));
  const int undo = UndoCount(p->main);
  // An event with no modifier is a final change. It sets the channel, keys it at the document's
  // frame 12 and adds exactly one undo step.
  Send(a->panel, GadgetEvent(radius->gadget->id, 4.0));
  EXPECT_DOUBLE_EQ(4.0, *radius->channel->value);
  EXPECT_EQ(undo + 1, UndoCount(p->main));
  Key* key = Channel_FindKey(radius->channel, 12);
  ASSERT_NE(nullptr, key);
  EXPECT_DOUBLE_EQ(4.0, key->value);

  ProjectWriter& ref = Start();
  FrameEffectObject(ref, "Blur", 1000, kGauss);
  ref.Keys(ObjectChannelPath(1000) + "/Radius", {{0, 4.0}});
  // With keys of 1 at frame 0 and 4 at frame 12, frame 12 must render like a constant radius of 4.
  EXPECT_EQ(Render(ref.Finish(), 12), Frame(p, 12));
  EXPECT_EQ(at0, Frame(p, 0));  // the key at 0 stays

  // The panel listener refreshes the panel when an object was edited.
  Document_MakeCurrent(p->main);
  *radius->channel->value = 2.5;
  Notify_Post(CHANGE_OBJECT_EDITED);
  Notify_Dispatch();
  // The edit was made behind the panel's back, so only the CHANGE_OBJECT_EDITED notification can
  // bring the gadget to 2.5.
  EXPECT_DOUBLE_EQ(2.5, GetGadgetValueZev(a->panel, radius->gadget->id));
}

TEST_F(EffectPanelEndToEnd, DragsRenderThePreviewWithoutAnUndoStep) {
  // The module is opened again here only to read its counters. The test expects entry 3 to grow
  // when the preview renders.
  void* module = dlopen((kModules + "behaviour.tfx").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(module);
  auto counters = reinterpret_cast<const int32_t* (*)()>(dlsym(module, "TestModule_Counters"));
  ASSERT_TRUE(counters);
  ProjectWriter& w = Start();
  FrameEffectObject(w, "Reader", 1000, kReader);
  w.Keys(ObjectChannelPath(1000) + "/Amount", {{0, 10}});
  LoadedProject* p = Load(w.Finish());
  ASSERT_TRUE(p);
  Frame(p, 0);
  EffectAdapter* a = OpenFramePanel(p);
  ASSERT_TRUE(a && a->panel && a->previewGadget);
  ZevBitmap* source = AllocBitmapZev(kW, kH, 32);
  ASSERT_TRUE(source);
  // The preview is prepared with a blank source bitmap, which is freed right away.
  EffectPreview_Prepare(a, source, nullptr, nullptr, nullptr);
  FreeBitmapZev(source);
  EffectParameter* amount = Parameter(a, "Amount");
  ASSERT_TRUE(amount && amount->gadget);
  const int undo = UndoCount(p->main);
  const int32_t renders = counters()[3];
  // A drag renders the preview and sets and keys the value at frame 0, where the last render left
  // the time, without adding an undo step.
  Send(a->panel, GadgetEvent(amount->gadget->id, 30, ZEV_MODIFIER_DRAG));
  EXPECT_GT(counters()[3], renders);
  EXPECT_EQ(undo, UndoCount(p->main));
  EXPECT_DOUBLE_EQ(30.0, *amount->channel->value);
  ASSERT_NE(nullptr, Channel_FindKey(amount->channel, 0));  // keyed at the effect's time
  EXPECT_DOUBLE_EQ(30.0, Channel_FindKey(amount->channel, 0)->value);
  // A release is not final either; a press is.
  Send(a->panel, GadgetEvent(amount->gadget->id, 31, ZEV_MODIFIER_RELEASE));
  EXPECT_EQ(undo, UndoCount(p->main));
  Send(a->panel, GadgetEvent(amount->gadget->id, 32, ZEV_MODIFIER_PRESS));
  EXPECT_EQ(undo + 1, UndoCount(p->main));
  EXPECT_DOUBLE_EQ(32.0, Channel_FindKey(amount->channel, 0)->value);
  dlclose(module);
}

TEST_F(EffectPanelEndToEnd, RemoveEmptiesTheStackAndItsEffectsGroup) {
  ProjectWriter& plainWriter = Start();
  // The same object with an empty effect list is the reference frame.
  FillObjectWithEffects(plainWriter, "Wash", 1000, {});
  const std::vector<uint8_t> plain = Render(plainWriter.Finish(), 0);
  ProjectWriter& w = Start();
  // One Buffer Reader with stack id 2001, keyed below through EffectStackPath.
  FillObjectWithEffects(w, "Wash", 1000, {{"Test", "Buffer Reader", 2001, 1, 1}});
  w.Keys(EffectStackPath(1000, 2001) + "/Amount", {{0, 60}});
  LoadedProject* p = Load(w.Finish());
  ASSERT_TRUE(p);
  ASSERT_NE(plain, Frame(p, 0));
  Document_MakeCurrent(p->main);
  auto* object = reinterpret_cast<ObjectNode*>(p->main->objects.head);
  Shape* shape = object->shape;
  ASSERT_TRUE(shape && shape->effectsChannel);
  auto* node = reinterpret_cast<EffectStackNode*>(shape->effects.head);
  EffectAdapter* a = static_cast<EffectOperator*>(node->effect)->adapter;
  a->ShowPanel();
  ZevPanel* panel = a->panel;
  ASSERT_TRUE(panel);
  // Remove closes the panel and empties the effect stack. It also drops the shape's effects
  // channel and the CHID_EFFECTS group under the object's root.
  Send(panel, GadgetEvent(PANEL_REMOVE));
  EXPECT_FALSE(IsPaletteOpenZev(panel));
  EXPECT_TRUE(List_Empty(&shape->effects));
  EXPECT_EQ(nullptr, shape->effectsChannel);
  EXPECT_EQ(nullptr, ChannelTree_FindById(&object->root->children, CHID_EFFECTS));
  EXPECT_EQ(plain, Frame(p, 0));
}

ColorCorrectionBlock* BlockOfAdapter(EffectAdapter* a) {
  auto* fx = static_cast<FxAdapter*>(a);
  // Null when the adapter or its record is missing; otherwise the record's private block read as
  // colour-correction state.
  return fx && fx->record ? static_cast<ColorCorrectionBlock*>(fx->record->privateBlock) : nullptr;
}

TEST_F(EffectPanelEndToEnd, LevelsPanelEventsSetTheActiveChannelsValuesWithUndoSteps) {
  LoadedProject* p = nullptr;
  EffectAdapter* a = OpenFrameEffect({"Color Correction", "Levels...", 0, 1, 1}, &p);
  ASSERT_TRUE(a && a->panel);
  ZevPanel* panel = a->panel;
  EXPECT_EQ(panel, FindPaletteZev("Levels"));
  ColorCorrectionBlock* b = BlockOfAdapter(a);
  ASSERT_TRUE(b);
  // Turning gadget 302 on selects active channel 2 and turns 301 off. Field 311 then shows that
  // channel's white in as 255.
  Send(panel, GadgetEvent(302, 0, 0, 1));
  EXPECT_EQ(2, b->activeChannel);
  EXPECT_EQ(1, GetGadgetStateZev(panel, 302));
  EXPECT_EQ(0, GetGadgetStateZev(panel, 301));
  EXPECT_DOUBLE_EQ(255.0, GetGadgetValueZev(panel, 311));
  const int undo = UndoCount(p->main);
  // Fields take 0 to 255 and store 0 to 1, each event adding one undo step: 51 gives 0.2, and 204
  // gives 0.8 for White Out.
  Send(panel, GadgetEvent(309, 51));
  Send(panel, GadgetEvent(313, 204));
  Send(panel, GadgetEvent(310, 2.0));
  EXPECT_EQ(undo + 3, UndoCount(p->main));
  // Active channel 2 writes row 1 of levels, which the reference keys below as "Red".
  EXPECT_DOUBLE_EQ(0.2, b->levels[1][LEVEL_BLACK_IN]);
  EXPECT_DOUBLE_EQ(0.8, b->levels[1][LEVEL_WHITE_OUT]);
  // A field value of 2.0 is stored as Levels_GammaDisplay(2.0), not as 2.0 itself.
  const double gamma = Levels_GammaDisplay(2.0);
  EXPECT_DOUBLE_EQ(gamma, b->levels[1][LEVEL_GAMMA]);
  EXPECT_DOUBLE_EQ(0.0, b->levels[0][LEVEL_BLACK_IN]);  // the master is untouched

  ProjectWriter& ref = Start();
  FrameEffectObject(ref, "Levels", 1000, {"Color Correction", "Levels...", 0, 1, 1});
  ref.Keys(ObjectChannelPath(1000) + "/Red/Black In", {{0, 0.2}});
  ref.Keys(ObjectChannelPath(1000) + "/Red/White Out", {{0, 0.8}});
  ref.Keys(ObjectChannelPath(1000) + "/Red/Gamma", {{0, gamma}});
  EXPECT_EQ(Render(ref.Finish(), 0), Frame(p, 0));

  // Dragging the input gadget's white handle a quarter of the track left:
  // one undo step for the press, none for the drag; the field follows.
  Document_MakeCurrent(p->main);
  const int before = UndoCount(p->main);
  // The press lands on the white handle at the track's right end. The -64 drag moves white in from
  // 1 to 0.75, and field 311 follows at 0.75*255 = 191.25.
  Send(panel, PointerEvent(306, ZEV_EVENT_PRESS, 4 + 255, 12));
  Send(panel, PointerEvent(306, ZEV_EVENT_DRAG, 0, 0, -64, 0));
  Send(panel, PointerEvent(306, ZEV_EVENT_RELEASE, 0, 0));
  EXPECT_DOUBLE_EQ(0.75, b->levels[1][LEVEL_WHITE_IN]);
  EXPECT_DOUBLE_EQ(0.75 * 255, GetGadgetValueZev(panel, 311));
  EXPECT_EQ(before + 1, UndoCount(p->main));
}

TEST_F(EffectPanelEndToEnd, ColorShiftPanelSetsHuesAndItsButtonsReachTheHost) {
  Start();
  const std::vector<uint8_t> plain = Render(w_->Finish(), 0);
  LoadedProject* p = nullptr;
  EffectAdapter* a = OpenFrameEffect({"Color Correction", "Color Shift...", 0, 1, 1}, &p);
  ASSERT_TRUE(a && a->panel);
  ZevPanel* panel = a->panel;
  EXPECT_EQ(panel, FindPaletteZev("Color Shift"));
  // Gadget 116 is the panel's preview.
  EXPECT_EQ(FindGadgetItemZev(panel, 116), a->previewGadget);
  ColorCorrectionBlock* b = BlockOfAdapter(a);
  ASSERT_TRUE(b);
  // Swatch 110 starts pure red.
  EXPECT_EQ(0xFF0000u, ColorSwatch_RGB(FindGadgetItemZev(panel, 110)));
  // Turning 103 on makes colour 2 active, whose hue and saturation are shift[SHIFT_RED].
  Send(panel, GadgetEvent(103, 0, 0, 1));
  EXPECT_EQ(2, b->activeColour);
  const int undo = UndoCount(p->main);
  // 30.4 degrees is stored as 30 degrees in radians (0.017453... = pi/180), and the field shows
  // 30. The swatch moves off pure red.
  Send(panel, GadgetEvent(121, 30.4));
  EXPECT_EQ(undo + 1, UndoCount(p->main));
  EXPECT_DOUBLE_EQ(30 * 0.017453292519943295, b->shift[SHIFT_RED][0]);
  EXPECT_NE(0xFF0000u, ColorSwatch_RGB(FindGadgetItemZev(panel, 110)));
  EXPECT_DOUBLE_EQ(30.0, GetGadgetValueZev(panel, 121));
  // Saturation is entered in percent: -40 stores -0.4.
  Send(panel, GadgetEvent(122, -40));
  EXPECT_DOUBLE_EQ(-0.4, b->shift[SHIFT_RED][1]);

  ProjectWriter& ref = Start();
  FrameEffectObject(ref, "Shift", 1000, {"Color Correction", "Color Shift...", 0, 1, 1});
  ref.Keys(ObjectChannelPath(1000) + "/Red/Hue", {{0, 30 * 0.017453292519943295}});
  ref.Keys(ObjectChannelPath(1000) + "/Red/Saturation", {{0, -0.4}});
  // The file keeps seven decimals of the hue: within a level.
  const std::vector<uint8_t> shifted = Render(ref.Finish(), 0), got = Frame(p, 0);
  ASSERT_EQ(shifted.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(shifted[i], got[i], 1) << "byte " << i;
  EXPECT_NE(plain, shifted);

  // The wheel sets the active colour's hue to minus its angle.
  Document_MakeCurrent(p->main);
  // Turning 101 on switches the wheel to the master entry. Pressing at (110,60) and dragging by
  // (-50,-50) sets the master hue to -pi/2.
  Send(panel, GadgetEvent(101, 0, 0, 1));
  Send(panel, PointerEvent(120, ZEV_EVENT_PRESS, 110, 60));
  Send(panel, PointerEvent(120, ZEV_EVENT_DRAG, 0, 0, -50, -50));
  EXPECT_NEAR(-M_PI / 2, b->shift[SHIFT_MASTER][0], 1e-12);

  // Enabled off, then Remove: the frame without the effect.
  Send(panel, GadgetEvent(403, 0, 0, 0));
  EXPECT_EQ(plain, Frame(p, 0));
  Document_MakeCurrent(p->main);
  // Removing the only whole-frame object leaves the document with no objects.
  Send(panel, GadgetEvent(402));
  EXPECT_FALSE(IsPaletteOpenZev(panel));
  EXPECT_TRUE(List_Empty(&p->main->objects));
  EXPECT_EQ(plain, Frame(p, 0));
}

TEST_F(EffectPanelEndToEnd, StabilizeShowsItsParametersOnTheGenericPanel) {
  LoadedProject* p = nullptr;
  EffectAdapter* a = OpenFrameEffect({"Stabilize", "Stabilize 1 Point...", 0, 1, 1}, &p);
  ASSERT_TRUE(a && a->panel);
  ZevPanel* panel = a->panel;
  int32_t kind = 0;
  struct Row {
    const char* name;
    int32_t kind;
    bool pick;
  };
  // Names are matched exactly as the module spells them. pick marks rows that also get a second
  // gadget, the Pick button.
  const Row rows[] = {{"Stabilze Point", GADGET_TEXT, true},
                      {"Mode", GADGET_POPUP, false},
                      {"Borders", GADGET_POPUP, false},
                      {"Border Color", GADGET_CUSTOM, true},
                      {"Invert", GADGET_CHECKBOX, false}};
  // Rows take ids from PANEL_ROW_FIRST, three apart, in parameter order.
  int32_t id = PANEL_ROW_FIRST;
  for (const Row& r : rows) {
    EffectParameter* q = Parameter(a, r.name);
    ASSERT_TRUE(q && q->gadget) << r.name;
    EXPECT_EQ(id, q->gadget->id) << r.name;
    kind = q->gadget->kind;
    EXPECT_EQ(r.kind, kind) << r.name;
    EXPECT_EQ(r.pick, q->gadget2 != nullptr) << r.name;
    id += 3;
  }
  // The reference time has no row: the preview, in its own group, takes the
  // next id.
  ASSERT_TRUE(a->previewGadget);
  EXPECT_EQ(a->previewGadget, FindGadgetItemZev(panel, id));
  EXPECT_EQ(nullptr, FindGadgetItemZev(panel, id + 3));
  // A point pick sets and keys both coordinates.
  EffectParameter* point = Parameter(a, "Stabilze Point");
  // The Pick button starts a point pick. EffectPick_Point then writes the field text, the first
  // coordinate's channel and a key at frame 0.
  Send(panel, GadgetEvent(point->gadget2->id));
  EffectPick_Point(21, 13);
  EXPECT_STREQ("21,13", GetGadgetTextZev(panel, point->gadget->id));
  EXPECT_DOUBLE_EQ(21.0, *point->channel->value);
  ASSERT_NE(nullptr, Channel_FindKey(point->channel, 0));
  EXPECT_DOUBLE_EQ(21.0, Channel_FindKey(point->channel, 0)->value);
}

TEST_F(EffectPanelEndToEnd, ALayerPopupRebuildsItsListOnRefresh) {
  LoadedProject* p = Load(Start().Finish());
  ASSERT_TRUE(p);
  FxAdapter* a = FxAdapter_New();
  double layer = 1;
  // The trailing 0 ends the tag list. The layer popup stores 1 in layer.
  EffectParameter* pl = EffectAdapter_AddParameter(a, EPT_LAYER, &layer, "Layer", 0);
  g_Engine.current = nullptr;
  EffectPanel_Build(a);
  ASSERT_TRUE(a->panel && pl->gadget);
  const int32_t id = pl->gadget->id;
  // With no current document, the only choice is "None".
  EXPECT_STREQ("None", GetGadgetChoicesZev(a->panel, id));
  Document_MakeCurrent(p->main);
  EffectPanel_Refresh(a);
  // Refreshing with a current document lists it after "None", and state 1 selects it. Clearing the
  // document and refreshing again rebuilds the list as "None" only.
  EXPECT_EQ("None," + std::string(Document_Name(p->main)), GetGadgetChoicesZev(a->panel, id));
  EXPECT_EQ(1, GetGadgetStateZev(a->panel, id));
  g_Engine.current = nullptr;
  EffectPanel_Refresh(a);
  EXPECT_STREQ("None", GetGadgetChoicesZev(a->panel, id));
  EffectPanel_Close(a);
  EffectAdapter_Free(a);
}

// Panels of adapters made here, without a project.
class PanelLayout : public ::testing::Test {
 protected:
  // Each test builds its own adapter, which TearDown closes and frees along with any queued file
  // names and colours.
  void SetUp() override { a_ = FxAdapter_New(); }
  void TearDown() override {
    EffectPanel_Close(a_);
    EffectAdapter_Free(a_);
    CloseAllPalettesZev();
    ClearFileNamesZev();
    ClearColorsZev();
  }
  EffectParameter* Number(const char* name, bool newPage = false) {
    // Values are owned through unique_ptr, so their addresses stay fixed while values_ grows.
    values_.push_back(std::make_unique<double>(0.0));
    // The page variant passes PTAG_NEW_PAGE with value 0, then the terminating 0.
    return newPage ? EffectAdapter_AddParameter(a_, EPT_NUMBER, values_.back().get(), name, uintptr_t(PTAG_NEW_PAGE), 0, 0)
                   : EffectAdapter_AddParameter(a_, EPT_NUMBER, values_.back().get(), name, 0);
  }
  FxAdapter* a_ = nullptr;
  std::vector<std::unique_ptr<double>> values_;
};

TEST_F(PanelLayout, FourteenRowsMakePagesOfThirteenAndOne) {
  std::vector<EffectParameter*> rows;
  for (int i = 0; i < 14; ++i) rows.push_back(Number(("N" + std::to_string(i)).c_str()));
  EffectPanel_Build(a_);
  ASSERT_TRUE(a_->panel);
  // Rows 0 to 12 fill page 0, and row 13 goes alone onto page 1, hidden while page 0 shows.
  EXPECT_EQ(2, EffectPanel_PageCount(a_));
  EXPECT_FALSE(IsGadgetHiddenZev(a_->panel, rows[12]->gadget->id));
  EXPECT_TRUE(IsGadgetHiddenZev(a_->panel, rows[13]->gadget->id));
  EXPECT_EQ(1, GetGadgetStateZev(a_->panel, PANEL_PAGE_BUTTON));
  ASSERT_TRUE(FindGadgetItemZev(a_->panel, PANEL_PAGE_BUTTON + 1));
  // Without ADAPTER_HAS_DIALOG the panel has no dialog button.
  EXPECT_FALSE(FindGadgetItemZev(a_->panel, PANEL_DIALOG));
  // Turning on the second page button shows page 1, hides row 0 and turns the first button off.
  Send(a_->panel, GadgetEvent(PANEL_PAGE_BUTTON + 1, 0, 0, 1));
  EXPECT_EQ(1, EffectPanel_Page(a_));
  EXPECT_TRUE(IsGadgetHiddenZev(a_->panel, rows[0]->gadget->id));
  EXPECT_FALSE(IsGadgetHiddenZev(a_->panel, rows[13]->gadget->id));
  EXPECT_EQ(0, GetGadgetStateZev(a_->panel, PANEL_PAGE_BUTTON));
  // Row ids count from 30000, three a row.
  EXPECT_EQ(PANEL_ROW_FIRST, rows[0]->gadget->id);
  EXPECT_EQ(PANEL_ROW_FIRST + 3, rows[1]->gadget->id);
}

TEST_F(PanelLayout, FlagEightStartsAPageAndDialogNeedsItsFlag) {
  Number("A");
  Number("B");
  EffectParameter* c = Number("C", true);
  a_->flags |= ADAPTER_HAS_DIALOG;
  EffectPanel_Build(a_);
  // PTAG_NEW_PAGE on C starts page 1 after only two rows, and ADAPTER_HAS_DIALOG adds the dialog
  // button.
  EXPECT_EQ(2, EffectPanel_PageCount(a_));
  EXPECT_TRUE(IsGadgetHiddenZev(a_->panel, c->gadget->id));
  EXPECT_TRUE(FindGadgetItemZev(a_->panel, PANEL_DIALOG));
  // One page: no page buttons.
  EffectPanel_Close(a_);
  EffectAdapter_Free(a_);
  a_ = FxAdapter_New();
  Number("Only");
  EffectPanel_Build(a_);
  EXPECT_EQ(1, EffectPanel_PageCount(a_));
  EXPECT_FALSE(FindGadgetItemZev(a_->panel, PANEL_PAGE_BUTTON));
}

TEST_F(PanelLayout, RowsSkipTag20022AndGroupsWithoutTheLabelKind) {
  double v = 0;
  // PTAG_NO_ROW gives the parameter no gadget.
  EffectAdapter_AddParameter(a_, EPT_NUMBER, &v, "Hidden", uintptr_t(PTAG_NO_ROW), 0, 0);
  EffectParameter* group = EffectAdapter_AddParameter(a_, EPT_GROUP, nullptr, "Group", 0);
  EffectParameter* label = EffectAdapter_AddParameter(a_, EPT_GROUP, nullptr, "Label", uintptr_t(PTAG_GROUP_KIND), 2, 0);
  EffectPanel_Build(a_);
  EXPECT_EQ(nullptr, Parameter(a_, "Hidden")->gadget);
  EXPECT_EQ(nullptr, group->gadget);
  ASSERT_NE(nullptr, label->gadget);
  // Neither the hidden parameter nor the plain group takes a row id, so the group with
  // PTAG_GROUP_KIND 2 gets the first one.
  EXPECT_EQ(PANEL_ROW_FIRST, label->gadget->id);
}

TEST_F(PanelLayout, DisplayTransformsRoundTrip) {
  const ChannelRange* angle = EffectParameter_Template(EPT_ANGLE);
  const ChannelRange* percent = EffectParameter_Template(EPT_PERCENT);
  // Angles are shown in degrees, and percents show 0..1 as 0..100.
  EXPECT_NEAR(90.0, Display_FromValue(angle, M_PI / 2), 1e-12);
  EXPECT_NEAR(M_PI / 2, Display_ToValue(angle, 90.0), 1e-15);
  for (double v : {0.0, 0.25, 0.5, 1.0}) EXPECT_NEAR(v, Display_ToValue(percent, Display_FromValue(percent, v)), 1e-15);
  EXPECT_DOUBLE_EQ(25.0, Display_FromValue(percent, 0.25));
  // Values beyond 100 clamp to 1, and NaN becomes 0.
  EXPECT_DOUBLE_EQ(1.0, Display_ToValue(percent, 150.0));  // clamped
  EXPECT_DOUBLE_EQ(0.0, Display_ToValue(percent, NAN));
}

TEST_F(PanelLayout, GadgetsShowAndTakeValuesByType) {
  double angle = 1.0, percent = 0.42, check = 1, popup = 2, r = 1, g = 0.5, b = 0, x = 12.4, y = 7.6;
  EffectParameter* pa = EffectAdapter_AddParameter(a_, EPT_ANGLE, &angle, "Angle", 0);
  EffectParameter* pp = EffectAdapter_AddParameter(a_, EPT_PERCENT, &percent, "Percent", 0);
  EffectParameter* pc = EffectAdapter_AddParameter(a_, EPT_CHECK, &check, "Check", 0);
  EffectParameter* pu = EffectAdapter_AddParameter(a_, EPT_POPUP, &popup, "Popup", uintptr_t(PTAG_POPUP_ITEMS), "A,B,C", 0);
  EffectParameter* col = EffectAdapter_AddParameter(a_, EPT_COLOR, &r, "Colour", uintptr_t(PTAG_VALUE2), &g,
                                                    uintptr_t(PTAG_VALUE3), &b, 0);
  EffectParameter* pt = EffectAdapter_AddParameter(a_, EPT_POINT, &x, "Centre", uintptr_t(PTAG_VALUE2), &y, 0);
  EffectPanel_Build(a_);
  ZevPanel* panel = a_->panel;
  // 1 radian shows as 57.2957... degrees, and 0.42 shows as 42.
  EXPECT_NEAR(57.29577951308232, GetGadgetValueZev(panel, pa->gadget->id), 1e-12);
  EXPECT_NEAR(42.0, GetGadgetValueZev(panel, pp->gadget->id), 1e-12);
  EXPECT_EQ(1, GetGadgetStateZev(panel, pc->gadget->id));
  EXPECT_EQ(2, GetGadgetStateZev(panel, pu->gadget->id));
  // Components 1, 0.5, 0 make 0xFF8000, with 0.5*255 = 127.5 shown as 0x80.
  EXPECT_EQ(0xFF8000u, ColorSwatch_RGB(col->gadget));
  // The point shows each coordinate rounded to a whole number: 12.4,7.6 becomes "12,8".
  EXPECT_STREQ("12,8", GetGadgetTextZev(panel, pt->gadget->id));
  ASSERT_TRUE(col->gadget2 && pt->gadget2);
  // The Pick button's id is one after the swatch's.
  EXPECT_EQ(col->gadget->id + 1, col->gadget2->id);

  Send(panel, GadgetEvent(pa->gadget->id, 90.0));
  EXPECT_NEAR(M_PI / 2, angle, 1e-15);
  Send(panel, GadgetEvent(pp->gadget->id, 70.0));
  EXPECT_NEAR(0.7, percent, 1e-15);
  // A popup's state is stored as the value unchanged: state 3 gives 3.0.
  Send(panel, GadgetEvent(pu->gadget->id, 0, 0, 3));
  EXPECT_EQ(3.0, popup);
  Send(panel, GadgetEvent(pc->gadget->id, 0, 0, 0));
  EXPECT_EQ(0.0, check);

  // Colour and point picks, one at a time.
  Send(panel, GadgetEvent(col->gadget2->id));
  EXPECT_EQ(PICK_COLOUR, EffectPick_Active(nullptr, nullptr));
  // Starting a point pick replaces the colour pick still active.
  Send(panel, GadgetEvent(pt->gadget2->id));
  EXPECT_EQ(PICK_POINT, EffectPick_Active(nullptr, nullptr));
  // The pick writes both coordinates and the text, then ends.
  EffectPick_Point(100.0, 50.0);
  EXPECT_EQ(100.0, x);
  EXPECT_EQ(50.0, y);
  EXPECT_STREQ("100,50", GetGadgetTextZev(panel, pt->gadget->id));
  EXPECT_EQ(PICK_NONE, EffectPick_Active(nullptr, nullptr));
  Send(panel, GadgetEvent(col->gadget2->id));
  // Picked colours are 16-bit: 65535 becomes 1, and 32768 becomes 32768/65535, shown as 0x80 in
  // the swatch.
  EffectPick_Colour(65535, 0, 32768);
  EXPECT_EQ(1.0, r);
  EXPECT_EQ(0.0, g);
  EXPECT_NEAR(32768 / 65535.0, b, 1e-15);
  EXPECT_EQ(0xFF0080u, ColorSwatch_RGB(col->gadget));
  // The same Pick button twice ends the pick.
  Send(panel, GadgetEvent(pt->gadget2->id));
  Send(panel, GadgetEvent(pt->gadget2->id));
  EXPECT_EQ(PICK_NONE, EffectPick_Active(nullptr, nullptr));
}

TEST_F(PanelLayout, PointFieldOpensTheNumericalInput) {
  double x = 3, y = 4;
  EffectParameter* pt = EffectAdapter_AddParameter(a_, EPT_POINT, &x, "Centre", uintptr_t(PTAG_VALUE2), &y, 0);
  EffectPanel_Build(a_);
  // The queued events are consumed by the modal dialog that the field click opens. The second
  // field sets y to 40, then OK applies it and leaves x at 3.
  ZevPanelEvent field = GadgetEvent(NUMINPUT_FIELD + 1, 40);
  QueueModalEventZev(&field);
  ZevPanelEvent ok = GadgetEvent(NUMINPUT_OK);
  QueueModalEventZev(&ok);
  Send(a_->panel, GadgetEvent(pt->gadget->id));
  EXPECT_EQ(3.0, x);
  EXPECT_EQ(40.0, y);
  EXPECT_STREQ("3,40", GetGadgetTextZev(a_->panel, pt->gadget->id));
}

TEST_F(PanelLayout, ASwatchClickAsksForTheColourAndACancelKeepsIt) {
  double r = 0.2, g = 0.4, b = 0.6;
  EffectParameter* col = EffectAdapter_AddParameter(a_, EPT_COLOR, &r, "Colour", uintptr_t(PTAG_VALUE2), &g,
                                                    uintptr_t(PTAG_VALUE3), &b, 0);
  EffectPanel_Build(a_);
  ASSERT_TRUE(col->gadget);
  // Nothing queued: the requester cancels.
  Send(a_->panel, GadgetEvent(col->gadget->id));
  EXPECT_EQ(0.2, r);
  EXPECT_EQ(0.4, g);
  EXPECT_EQ(0.6, b);
  // A drag of the swatch asks nothing and leaves the queue alone.
  QueueColorZev(0xFF8001);
  // A drag of the swatch opens no requester, so the queued colour stays for the press that
  // follows.
  Send(a_->panel, GadgetEvent(col->gadget->id, 0, ZEV_MODIFIER_DRAG));
  EXPECT_EQ(0.2, r);
  Send(a_->panel, GadgetEvent(col->gadget->id, 0, ZEV_MODIFIER_PRESS));
  // 0xFF8001 becomes components 1, 128/255 and 1/255.
  EXPECT_EQ(1.0, r);
  EXPECT_EQ(128 / 255.0, g);
  EXPECT_EQ(1 / 255.0, b);
  EXPECT_EQ(0xFF8001u, ColorSwatch_RGB(col->gadget));
  Send(a_->panel, GadgetEvent(col->gadget->id));  // cancelled again
  EXPECT_EQ(1.0, r);
  EXPECT_EQ(0xFF8001u, ColorSwatch_RGB(col->gadget));
}

TEST_F(PanelLayout, FileNamesLongerThanTheBufferChangeNothing) {
  char buffer[EFFECT_FILE_NAME_MAX] = "old.png";
  EffectParameter* f = EffectAdapter_AddParameter(a_, EPT_FILE_NAME, buffer, "Image", 0);
  EffectPanel_Build(a_);
  ASSERT_TRUE(f->gadget);
  // A name of exactly EFFECT_FILE_NAME_MAX characters leaves no room for its terminator, so it is
  // refused.
  QueueFileNameZev(std::string(EFFECT_FILE_NAME_MAX, 'x').c_str());
  Send(a_->panel, GadgetEvent(f->gadget->id));
  EXPECT_STREQ("old.png", buffer);
  // EFFECT_FILE_NAME_MAX-1 characters plus the terminator fill the buffer exactly and are taken.
  const std::string longest(EFFECT_FILE_NAME_MAX - 1, 'y');
  QueueFileNameZev(longest.c_str());
  Send(a_->panel, GadgetEvent(f->gadget->id));
  EXPECT_EQ(longest, buffer);
  // Shown shortened to 34 characters or one more.
  EXPECT_LE(std::strlen(GetGadgetTextZev(a_->panel, f->gadget->id)), 35u);
  Send(a_->panel, GadgetEvent(f->gadget->id));  // cancelled
  EXPECT_EQ(longest, buffer);
}

TEST_F(PanelLayout, ValuePicksReadTheGBuffers) {
  // Zero-initialised, so only the three channels allocated here have buffers. Each is 4 by 3.
  ZevGBufferArray gb{};
  gb.channel[0] = AllocGBufferZev(4, 3, GBF_FLOAT);
  gb.channel[1] = AllocGBufferZev(4, 3, GBF_BYTE);
  gb.channel[2] = AllocGBufferZev(4, 3, GBF_SHORT);
  ASSERT_TRUE(gb.channel[0] && gb.channel[1] && gb.channel[2]);
  const float z[2] = {12.5f, -1e12f};
  // The float at (3,2) sits at row offset rowBytes*2 plus 3*4 bytes.
  std::memcpy(gb.channel[0]->data + gb.channel[0]->rowBytes * 2 + 3 * 4, &z[0], 4);
  std::memcpy(gb.channel[0]->data, &z[1], 4);
  gb.channel[1]->data[gb.channel[1]->rowBytes + 2] = 200;
  const uint16_t id = 54321;
  // The 16-bit id at (1,1) sits at rowBytes plus 1*2 bytes.
  std::memcpy(gb.channel[2]->data + gb.channel[2]->rowBytes + 2, &id, 2);
  EXPECT_EQ(12.5, GBuffer_PickValue(&gb, GB_Z, 3, 2));
  // -1e12 reads back as -2147483648, the lowest 32-bit integer.
  EXPECT_EQ(-2147483648.0, GBuffer_PickValue(&gb, GB_Z, 0, 0));
  EXPECT_EQ(200.0, GBuffer_PickValue(&gb, GB_MATERIAL, 2, 1));
  EXPECT_EQ(54321.0, GBuffer_PickValue(&gb, GB_OBJECT, 1, 1));
  const std::vector<std::pair<int, int>> outside = {{-1, 0}, {4, 0}, {0, 3}, {0, -1}};
  // Coordinates outside 0..3 by 0..2 read 0.
  for (auto [x, yy] : outside) EXPECT_EQ(0.0, GBuffer_PickValue(&gb, GB_Z, x, yy));
  EXPECT_EQ(0.0, GBuffer_PickValue(&gb, GB_UV, 1, 1));
  // GB_UV reads 0 here, and so does a null array.
  EXPECT_EQ(0.0, GBuffer_PickValue(nullptr, GB_Z, 1, 1));
  FreeGBufferArrayZev(&gb);

  double v = 7;
  // PTAG_PICK_CHANNEL 4 sets the buffer this pick reads.
  EffectParameter* p = EffectAdapter_AddParameter(a_, EPT_PICK_NUMBER, &v, "Object", uintptr_t(PTAG_PICK_CHANNEL), 4, 0);
  EffectPanel_Build(a_);
  ASSERT_TRUE(p->gadget2);
  Send(a_->panel, GadgetEvent(p->gadget2->id));
  EXPECT_EQ(PICK_VALUE, EffectPick_Active(nullptr, nullptr));
  // With no document there is nothing under the pointer, so the pick writes 0 and ends.
  EffectPick_Value(1, 1);  // no document: nothing under the pointer
  EXPECT_EQ(0.0, v);
  EXPECT_EQ(PICK_NONE, EffectPick_Active(nullptr, nullptr));
}

TEST(EffectHostTable, PanelGadgetIsThePanelHandler) {
  EffectRecord* r = FxRecord_New();
  ASSERT_TRUE(r);
  // The record's host table routes panel gadget events to EffectPanel_Gadget.
  EXPECT_EQ(&EffectPanel_Gadget, r->host->PanelGadget);
  FxRecord_Free(r);
  // An event of a panel that is no effect's is not taken for one.
  int notAnAdapter = 7;
  // The panel's user data is a plain int, not an adapter, so its Remove event must be refused with
  // 0.
  ZevPanel* panel = InitPaletteZev(0, "Foreign", nullptr, &notAnAdapter);
  ZevPanelEvent e = GadgetEvent(PANEL_REMOVE);
  e.panel = panel;
  EXPECT_EQ(0, EffectPanel_Gadget(&e));
  EXPECT_EQ(0, EffectPanel_Gadget(nullptr));
  ClosePaletteZev(panel);
}

// The numerical input dialog.
class NumInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The channels point at the fixture's doubles, with the angle and percent ranges. The locked
    // channel has no range.
    angle_ = Channel_New(nullptr, nullptr, "Angle", &a_, const_cast<ChannelRange*>(EffectParameter_Template(EPT_ANGLE)), 1, 0);
    percent_ = Channel_New(nullptr, nullptr, "Percent", &p_, const_cast<ChannelRange*>(EffectParameter_Template(EPT_PERCENT)), 1, 0);
    locked_ = Channel_New(nullptr, nullptr, "Locked", &l_, nullptr, 1, 0);
    ASSERT_TRUE(angle_ && percent_ && locked_);
    locked_->flags |= CHANNEL_LOCKED;
    // The channels were made while a_ and p_ still held 0.25 and 0.1, which
    // ResetRestoresDefaultsThenActsAsOk expects back. The values are set to 1.0 and 0.5 only
    // afterwards.
    a_ = 1.0;
    p_ = 0.5;
  }
  void TearDown() override {
    ClearModalEventsZev();
    for (Channel* c : {angle_, percent_, locked_}) Channel_FreeTree(c);
  }
  void Queue(ZevPanelEvent e) { QueueModalEventZev(&e); }
  ZevPanelEvent Key(int32_t key, uint32_t qualifiers = 0) {
    ZevPanelEvent e{};
    e.kind = ZEV_EVENT_KEY;
    e.key = key;
    e.qualifiers = qualifiers;
    return e;
  }
  double a_ = 0.25, p_ = 0.1, l_ = 3;
  Channel *angle_ = nullptr, *percent_ = nullptr, *locked_ = nullptr;
};

TEST_F(NumInput, KeysApplyOrCancel) {
  struct Case {
    int32_t key;
    uint32_t qualifiers;
    int applied;
  };
  // Each case first enters 90 degrees, then sends one key. Keys 111, 310 and 317 with no
  // qualifiers apply it; 99 and 316 do not, nor do 111 and 317 with qualifier 0x2000 or 0x4000.
  const Case cases[] = {{111, 0, 1}, {310, 0, 1}, {317, 0, 1}, {99, 0, 0}, {316, 0, 0}, {111, 0x2000, 0}, {317, 0x4000, 0}};
  for (const Case& c : cases) {
    a_ = 1.0;
    Queue(GadgetEvent(NUMINPUT_FIELD, 90.0));
    Queue(Key(c.key, c.qualifiers));
    EXPECT_EQ(c.applied, NumInput_Open(nullptr, angle_, nullptr, nullptr, nullptr)) << c.key;
    // Applying 90 degrees stores pi/2; otherwise a_ keeps 1.0.
    EXPECT_NEAR(c.applied ? M_PI / 2 : 1.0, a_, 1e-15) << c.key;
    // Events left unconsumed by one case are cleared before the next.
    ClearModalEventsZev();
  }
}

TEST_F(NumInput, LockedChannelsAreDroppedAndValuesClamped) {
  // A dialog for a locked channel alone returns 0 with nothing queued.
  EXPECT_EQ(0, NumInput_Open("Title", locked_, nullptr, nullptr, nullptr));
  // The locked channel is skipped: the percent channel takes field 201.
  Queue(GadgetEvent(NUMINPUT_FIELD + 1, 250.0));
  Queue(GadgetEvent(NUMINPUT_OK));
  // The first field is the angle and the second the percent. 250 percent clamps to 1.0, and the
  // locked value stays 3.
  EXPECT_EQ(1, NumInput_Open("Title", angle_, locked_, percent_, nullptr));
  EXPECT_EQ(1.0, p_);
  EXPECT_EQ(3.0, l_);
  Queue(GadgetEvent(NUMINPUT_FIELD + 1, 40.0));
  Queue(GadgetEvent(NUMINPUT_CANCEL));
  // Cancel returns 0 and keeps the earlier 1.0.
  EXPECT_EQ(0, NumInput_Open("Title", angle_, percent_, nullptr, nullptr));
  EXPECT_EQ(1.0, p_);
}

TEST_F(NumInput, ResetRestoresDefaultsThenActsAsOk) {
  a_ = 2.0;
  p_ = 0.9;
  Queue(GadgetEvent(NUMINPUT_FIELD, 10.0));
  Queue(GadgetEvent(NUMINPUT_RESET));
  // Tags follow the four channel arguments and end with 0. Reset sets every channel back to its
  // value at creation and returns 1 as OK would.
  EXPECT_EQ(1, NumInput_OpenTags(nullptr, angle_, percent_, nullptr, uintptr_t(NUMINPUT_TAG_RESET), uintptr_t(1), uintptr_t(0)));
  EXPECT_DOUBLE_EQ(0.25, a_);  // the values at creation
  EXPECT_DOUBLE_EQ(0.1, p_);
  // Without the tag there is no Reset button: the event does nothing.
  a_ = 2.0;
  Queue(GadgetEvent(NUMINPUT_RESET));
  // Without the tag, the reset event changes nothing, the call returns 0 and a_ keeps 2.0.
  EXPECT_EQ(0, NumInput_Open(nullptr, angle_, nullptr, nullptr, nullptr));
  EXPECT_EQ(2.0, a_);
}

}  // namespace
