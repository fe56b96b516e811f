// Objects drawn on layers of their own, rendered through the render API with
// the before-image copied only in the rows that may have changed, against
// the same frames with every copy made whole: overlapping objects, effects
// that reach past their shapes or write their source, drop shadows,
// selections, draw modes that read around a pixel, groups on layers and on
// the frame, objects partly off the frame, fields, and several frames of one
// load (the kept buffers hold the last frame's pixels). Without footage the
// frame's before-image is left owed its copy while plain fills paint; the
// objects that need it get it first.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brush_record.h"
#include "channel.h"
#include "draw_mode.h"
#include "effect_records.h"
#include "engine_render.h"
#include "project_writer.h"
#include "render_api.h"
#include "render_driver.h"
#include "shape.h"
#include "shape_record_builder.h"
#include "test_files.h"
#include "zev_mp.h"

namespace {

constexpr int kW = 96, kH = 72, kFrames = 3;
const std::string kModules = VQ_BUILD_DIR "/tests/effect_modules/";
const std::string kPlugins = VQ_PROGRAM_DIR "/plugins/";

const EffectRecordSpec kBlur{"Blur/Sharpen", "Gaussian Blur...", 0, 1, 1};  // spreads past the shape
const EffectRecordSpec kReader{"Test", "Buffer Reader", 0, 1, 1};          // transparent pixels turn blue
const EffectRecordSpec kInPlace{"Test", "Whole In Place...", 0, 1, 1};     // writes its source
const EffectRecordSpec kRedOnly{"Test", "Buffer Reader", 0, 1, 3};         // red alone, through a copy

// A filled rectangle, or a stroke of a square tip, on the layer its effects
// give it (none: drawn on the frame).
struct Item {
  double x, y, w, h;  // the rectangle, or the stroke from (x, y) to (x + w, y + h)
  double red, green, blue;
  std::vector<EffectRecordSpec> effects;
  int drawMode = 0;           // 0: the default
  int32_t objectFlags = 0x100;  // 0x4 selection, 0x400 drop shadow
  double moveX = 0;           // per frame
  bool stroke = false;
  bool outline = false;       // the rectangle's outline stroked with a square tip, not filled
  double opacity = 1;
};

std::vector<EffectRecordSpec> Linked(std::vector<EffectRecordSpec> effects) {
  for (size_t i = 0; i < effects.size(); ++i) effects[i].linkId = 2001 + int32_t(i);
  return effects;
}

// The channels of an item: path ids from the top-level object down to it.
void ItemChannels(ProjectWriter& w, const std::vector<uint32_t>& ids, const Item& item) {
  const int32_t top = int32_t(ids.front());
  const std::vector<uint32_t> below(ids.begin() + 1, ids.end());
  auto path = [&](std::initializer_list<uint32_t> tail) {
    std::vector<uint32_t> p = below;
    p.insert(p.end(), tail);
    return p;
  };
  const double rgb[3] = {item.red, item.green, item.blue};
  for (uint32_t i = 0; i < 3; ++i) ObjectChannelValue(w, top, path({CHID_FORE_COLOR, CHID_FORE_RED + i}), rgb[i]);
  if (item.drawMode) ObjectChannelValue(w, top, path({CHID_DRAW_MODE}), item.drawMode);
  if (item.opacity != 1) ObjectChannelValue(w, top, path({CHID_OPACITY}), item.opacity);
  if (item.objectFlags & 0x400) {
    const std::pair<uint32_t, double> shadow[] = {{CHID_SHADOW_DISTANCE, 6},
                                                  {CHID_SHADOW_DIRECTION, 0.8},
                                                  {CHID_SHADOW_SOFTNESS, 2},
                                                  {CHID_SHADOW_SCALE, 1},
                                                  {CHID_SHADOW_OPACITY, 0.6}};
    for (const auto& [id, v] : shadow) ObjectChannelValue(w, top, path({CHID_DROP_SHADOW, id}), v);
  }
  if (item.stroke && item.moveX != 0)
    ObjectChannelKeys(w, top, path({CHID_TRANSFORM, CHID_X_POSITION}),
                      {{0, 0}, {kFrames - 1.0, item.moveX * (kFrames - 1)}});
  std::string root = ObjectChannelPath(top);
  for (uint32_t id : below) root += "/" + ChannelPathId(id);
  for (const EffectRecordSpec& e : item.effects) {
    const std::string entry = root + "/" + ChannelPathId(CHID_EFFECTS) + "/" + ChannelPathId(uint32_t(e.linkId));
    if (e.category == "Test")
      w.Keys(entry + "/Amount", {{0, 40}});
    else
      w.Keys(entry + "/Radius", {{0, 3}});
  }
}

ShapeBaseSpec ItemBase(const Item& item) {
  ShapeBaseSpec base;
  base.flags = item.stroke ? 0 : SHAPEF_FILLED | SHAPEF_CLOSED | SHAPEF_ANTI_ALIAS;
  base.dropShadow = (item.objectFlags & 0x400) != 0;
  base.effects = Linked(item.effects);
  return base;
}

// A stroke's object chunk (its channels come after the top-level object).
void StrokeChunk(ProjectWriter& w, int32_t id, const Item& item) {
  BrushTip* tip = SquareBrushTip(7);
  ShapeBaseSpec base = ItemBase(item);
  base.brush = tip;
  const int64_t object = w.BeginObject("Stroke", item.objectFlags, id);
  ShapeChunk(w, SHAPE_BRUSH_STROKE, base,
             StrokeSamplesData({StrokeSampleAt(item.x, item.y), StrokeSampleAt(item.x + item.w, item.y + item.h)}));
  w.EndObject(object);
  Brush_Free(tip);
}

void TopLevelItem(ProjectWriter& w, int32_t id, Item item) {
  item.effects = Linked(item.effects);
  BrushTip* tip = item.outline ? SquareBrushTip(5) : nullptr;
  if (item.stroke) {
    StrokeChunk(w, id, item);
  } else {
    std::vector<PathPointSpec> corners(4);
    const double xs[4] = {item.x, item.x + item.w, item.x + item.w, item.x};
    const double ys[4] = {item.y, item.y, item.y + item.h, item.y + item.h};
    for (size_t i = 0; i < 4; ++i) {
      corners[i].y = ys[i];
      corners[i].xKeys = {{0, xs[i]}, {kFrames - 1.0, xs[i] + item.moveX * (kFrames - 1)}};
    }
    ShapeBaseSpec base = ItemBase(item);
    if (item.outline) {
      base.flags = SHAPEF_CLOSED | SHAPEF_ANTI_ALIAS;
      base.brush = tip;
    }
    PathObject(w, "Box", item.objectFlags, id, base, corners);
  }
  if (tip) Brush_Free(tip);
  ItemChannels(w, {uint32_t(id)}, item);
}

// A letter filled in the default draw mode, moving by moveX a frame.
void GlyphItem(ProjectWriter& w, int32_t id, int16_t code, double x, double y, double moveX) {
  const int64_t object = w.BeginObject("Letter", 0x100, id);
  ShapeBaseSpec base;
  base.flags = SHAPEF_FILLED | SHAPEF_ANTI_ALIAS;
  ShapeChunk(w, SHAPE_GLYPH, base, GlyphData(code, 40, 0, "DejaVu Sans"));
  w.EndObject(object);
  ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_X_POSITION}, {{0, x}, {kFrames - 1.0, x + moveX * (kFrames - 1)}});
  ObjectChannelValue(w, id, {CHID_TRANSFORM, CHID_Y_POSITION}, y);
  const double rgb[3] = {0.2, 0.3, 0.9};
  for (uint32_t i = 0; i < 3; ++i) ObjectChannelValue(w, id, {CHID_FORE_COLOR, CHID_FORE_RED + i}, rgb[i]);
}

// A group of strokes; its effects put it on a layer of its own.
void GroupItem(ProjectWriter& w, int32_t id, const std::vector<EffectRecordSpec>& effects, std::vector<Item> children) {
  const std::vector<EffectRecordSpec> own = Linked(effects);
  const GroupChunks group = BeginGroupObject(w, "Group", 0x100, id, int32_t(children.size()), own);
  for (size_t i = 0; i < children.size(); ++i) {
    children[i].stroke = true;
    children[i].effects = Linked(children[i].effects);
    StrokeChunk(w, id + 1 + int32_t(i), children[i]);
  }
  EndGroupObject(w, group);
  Item self{};
  self.effects = own;
  ItemChannels(w, {uint32_t(id)}, self);
  for (size_t i = 0; i < children.size(); ++i) ItemChannels(w, {uint32_t(id), uint32_t(id + 1 + int32_t(i))}, children[i]);
}

class LayerCopies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(StartEngineForTest(*dir_, {kPlugins + "sofrane.tfx", kModules + "behaviour.tfx"}));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), NoisyTarga(kW, kH)));
  }
  static void TearDownTestSuite() {
    VQ_Cleanup();
    delete dir_;
  }
  void TearDown() override {
    RenderDriver_SetWholeCopies(0);
    SetProcessorsZev(0);
  }

  ProjectWriter& Start(bool fields = false, bool footage = true) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    if (fields) {
      h.fieldMode = 1;
      h.documentFlags = 0x4000;
    }
    w_->Header(h);
    if (footage) w_->Footage(dir_->File("plate.tga"));
    return *w_;
  }

  // Frames 0 .. kFrames - 1, rendered one after another from one load.
  static std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& project) {
    std::vector<uint8_t> bytes = project;
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    EXPECT_TRUE(loaded);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kFrames && loaded; ++f) {
      std::vector<uint8_t> px(size_t(kW) * kH * 4, 0xAB);
      VQBitmapDesc desc = {kW, kH, 32, kW * 4, px.data()};
      EXPECT_EQ(1L, VQ_GetFrame(loaded, f / 30.0, &desc, VQ_QUALITY_FULL));
      frames.push_back(px);
    }
    VQ_FreeDocument(loaded);
    return frames;
  }

  // Every frame at 1, 2, 3 and 8 processors, narrowed and whole, against
  // the whole copies on one processor.
  void ExpectAsWithWholeCopies(const std::vector<uint8_t>& project, bool footage = true) {
    RenderDriver_SetWholeCopies(1);
    SetProcessorsZev(1);
    const std::vector<std::vector<uint8_t>> want = Frames(project);
    ASSERT_EQ(size_t(kFrames), want.size());
    EXPECT_NE(want[0], want[kFrames - 1]) << "the frames should differ";
    EXPECT_NE(want[0], Frames(Start(false, footage).Finish())[0]) << "the objects should show";
    for (int whole : {0, 1})
      for (int n : {1, 2, 3, 8}) {
        RenderDriver_SetWholeCopies(whole);
        SetProcessorsZev(n);
        const std::vector<std::vector<uint8_t>> got = Frames(project);
        ASSERT_EQ(want.size(), got.size());
        for (size_t f = 0; f < want.size(); ++f) {
          size_t at = 0;
          while (at < want[f].size() && want[f][at] == got[f][at]) ++at;
          EXPECT_EQ(want[f].size(), at) << "frame " << f << ", " << n << " processors, whole " << whole
                                        << ": first difference at pixel " << at / 4 % kW << ", " << at / 4 / kW;
        }
      }
  }

  // Overlapping boxes with effects (a blur reaching past them, the reader
  // filling the whole layer, one writing its source, one on red alone
  // through a copy), a plain box between them that reads the before-image,
  // boxes partly off the frame, composites that read around a pixel, and a
  // drop shadow.
  void Boxes(ProjectWriter& w, int32_t firstId) {
    const std::vector<Item> items = {
        {10, 8, 30, 20, 1.0, 0.2, 0.1, {kBlur}, 0, 0x100, 3},
        {20, 14, 30, 20, 0.1, 0.9, 0.3, {kReader}, 0, 0x100, -2},
        {-4.5, 55.3, 30, 12, 0.9, 0.9, 0.2, {}, DRAW_MULTIPLY, 0x100, 1},
        {-10, 60, 40, 30, 0.3, 0.1, 0.8, {kBlur, kReader}, 0, 0x100, 2},
        {70, -8, 40, 20, 0.6, 0.6, 0.6, {kInPlace}, 0, 0x100, -3},
        {30, 40, 25, 25, 0.8, 0.3, 0.5, {kBlur}, DRAW_SHARPEN, 0x100, 1},
        {5, 30, 30, 30, 0.2, 0.7, 0.7, {kRedOnly}, DRAW_EMBOSS, 0x100, 0},
        {40, 20, 30, 20, 0.9, 0.5, 0.0, {kBlur}, 0, 0x500, 2},
        {60, 44, 30, 24, 0.4, 0.8, 0.1, {kReader}, DRAW_MOSAIC, 0x100, -1},
        {0, 50, 96, 10, 0.5, 0.2, 0.9, {kReader}, DRAW_MULTIPLY, 0x100, 0},
        {8, 4, 80, 6, 0.7, 0.1, 0.4, {kBlur}, DRAW_BLUR, 0x100, 1, true},
    };
    for (size_t i = 0; i < items.size(); ++i) TopLevelItem(w, firstId + int32_t(i), items[i]);
  }

  static TempDir* dir_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* LayerCopies::dir_ = nullptr;

TEST_F(LayerCopies, OverlappingBoxesWithEffectsShadowsAndDrawModes) {
  ProjectWriter& w = Start();
  Boxes(w, 1000);
  ExpectAsWithWholeCopies(w.Finish());
}

TEST_F(LayerCopies, FieldRendering) {
  ProjectWriter& w = Start(true);
  Boxes(w, 1000);
  ExpectAsWithWholeCopies(w.Finish());
}

// A selection between layered boxes masks the ones drawn after it (those
// listed before it); a selection with an effect of its own comes first.
TEST_F(LayerCopies, SelectionsUnderAndOverLayers) {
  ProjectWriter& w = Start();
  TopLevelItem(w, 900, {12, 10, 40, 30, 0.9, 0.1, 0.1, {kBlur}, 0, 0x100, 2});
  TopLevelItem(w, 901, {30, 20, 40, 40, 0.1, 0.1, 0.9, {kReader}, 0, 0x100, -1});
  TopLevelItem(w, 902, {20, 12, 50, 40, 1, 1, 1, {}, 0, 0x104, 1});
  TopLevelItem(w, 903, {44, 30, 30, 30, 0.1, 0.8, 0.1, {kBlur, kInPlace}, 0, 0x100, 0});
  TopLevelItem(w, 904, {6, 6, 40, 40, 1, 1, 1, {kBlur}, 0, 0x104, 1});
  Boxes(w, 1000);
  ExpectAsWithWholeCopies(w.Finish());
}

// A group with effects holds strokes with and without their own; a group
// without holds the same on the frame; layered boxes lie around both.
TEST_F(LayerCopies, GroupsOnLayersAndOnTheFrame) {
  ProjectWriter& w = Start();
  TopLevelItem(w, 800, {4, 4, 40, 24, 0.9, 0.4, 0.1, {kBlur}, 0, 0x100, 2});
  const std::vector<Item> strokes = {
      {10, 20, 60, 10, 0.9, 0.1, 0.8, {kReader}, 0, 0x100, 2},
      {20, 50, 50, -30, 0.2, 0.9, 0.9, {}, 0, 0x500, -1},
      {-5, 66, 80, 10, 0.7, 0.7, 0.1, {kBlur}, 0, 0x100, 1},
  };
  GroupItem(w, 810, {kBlur}, strokes);
  TopLevelItem(w, 820, {50, 30, 30, 30, 0.1, 0.5, 0.9, {kReader}, 0, 0x100, -2});
  GroupItem(w, 830, {}, strokes);
  TopLevelItem(w, 840, {30, 10, 30, 50, 0.5, 0.5, 0.1, {kBlur}, DRAW_SHARPEN, 0x100, 1});
  ExpectAsWithWholeCopies(w.Finish());
}

// Plain fills alone: the before-image stays owed the whole frame.
TEST_F(LayerCopies, FillsAloneOnAnOwedBeforeImage) {
  ProjectWriter& w = Start(false, false);
  const std::vector<Item> items = {
      {4, 4, 40, 20, 0.9, 0.2, 0.1, {}, 0, 0x100, 2},
      {30, 10, 30, 30, 0.2, 0.8, 0.4, {}, DRAW_MULTIPLY, 0x100, -1},
      {20, 40, 30, 20, 0.3, 0.6, 0.9, {}, DRAW_SCREEN, 0x100, 2},
      {-6, 50, 50, 30, 0.6, 0.3, 0.7, {}, DRAW_MULTIPLY, 0x100, 1},
  };
  for (size_t i = 0; i < items.size(); ++i) TopLevelItem(w, 1000 + int32_t(i), items[i]);
  GlyphItem(w, 1100, 'g', 50, 20, 3);
  ExpectAsWithWholeCopies(w.Finish(), false);
}

// Fills before and after each object that needs the copy, drawn first
// after the fills below it (the list's last object is drawn first): a
// stroke and an outline whose dabs cross at half opacity, a box that
// embosses (reading the pixels beside its own), a selection, a drop shadow
// and a blur on a layer.
TEST_F(LayerCopies, EachObjectThatNeedsTheCopyBetweenFills) {
  const Item needs[] = {
      {10, 30, 60, 8, 0.5, 0.5, 0.9, {}, DRAW_MULTIPLY, 0x100, 1, true, false, 0.5},
      {12, 12, 40, 40, 0.6, 0.9, 0.3, {}, 0, 0x100, 1, false, true, 0.5},
      {25, 15, 30, 25, 0.7, 0.7, 0.2, {}, DRAW_EMBOSS, 0x100, 1},
      {0, 0, 70, 60, 0.5, 0.5, 0.5, {}, 0, 0x4, 0},
      {60, 5, 30, 30, 0.8, 0.4, 0.6, {}, 0, 0x400, -2},
      {40, 30, 30, 20, 0.1, 0.4, 0.9, {kBlur}, 0, 0x100, 1},
  };
  for (const Item& need : needs) {
    SCOPED_TRACE("draw mode " + std::to_string(need.drawMode) + ", flags " + std::to_string(need.objectFlags));
    ProjectWriter& w = Start(false, false);
    const std::vector<Item> items = {
        {4, 4, 40, 20, 0.9, 0.2, 0.1, {}, DRAW_MULTIPLY, 0x100, 2},
        {30, 10, 30, 30, 0.2, 0.8, 0.4, {}, 0, 0x100, -1},
        need,
        {20, 44, 30, 20, 0.3, 0.6, 0.9, {}, DRAW_SCREEN, 0x100, 2},
        {0, 20, 96, 30, 0.4, 0.9, 0.4, {}, DRAW_MULTIPLY, 0x100, 0},
        {-1, -1, 98, 74, 0.8, 0.6, 0.3, {}, 0, 0x100, 0},
    };
    GlyphItem(w, 1100, 'g', 50, 20, 3);
    for (size_t i = 0; i < items.size(); ++i) TopLevelItem(w, 1000 + int32_t(i), items[i]);
    GlyphItem(w, 1101, 'M', 5, 25, -2);
    ExpectAsWithWholeCopies(w.Finish(), false);
  }
}

}  // namespace
