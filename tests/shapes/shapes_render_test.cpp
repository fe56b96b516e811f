// Projects with fills render through the render API: the reader makes the
// shapes, the frame renderer draws them over the footage.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "paint_state.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 64, kH = 48;

// Footage: the left half one colour, the right half another.
std::vector<uint8_t> TwoColourTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (x < kW / 2)
        t.insert(t.end(), {30, 20, 10});  // blue, green, red
      else
        t.insert(t.end(), {50, 100, 200});
    }
  return t;
}

// An object whose "SHAP" holds the base record of a shape without
// gradient, clone source, brush, shadow or effects.
void FillObject(ProjectWriter& w, const std::string& name, int32_t id, int32_t kind) {
  int64_t object = w.BeginObject(name, 0x100, id);
  int64_t shap = w.BeginChunk("SHAP");
  w.Long(kind);
  w.Long(0);  // shape flags
  w.Long(1);  // solid
  w.Long(1);  // RGBA
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  w.Long(0);  // no drop shadow
  w.Long(0);  // no effects
  w.PadToEven();
  if (kind == SHAPE_FLOOD_FILL) w.Long(0);
  w.EndChunk(shap);
  w.EndObject(object);
}

void KeyChannel(ProjectWriter& w, int32_t object, std::vector<uint32_t> ids, double value) {
  ChannelRecordSpec r;
  r.path = ":" + ChannelPathId(uint32_t(object));
  for (uint32_t id : ids) r.path += "/" + ChannelPathId(id);
  r.flags = 1;
  r.keys = {{0, value}};
  w.ChannelRecord(r);
}

std::vector<uint8_t> Render(const std::vector<uint8_t>& project) {
  std::vector<uint8_t> bytes = project;
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  EXPECT_TRUE(loaded);
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
  if (!loaded) return pixels;
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  EXPECT_EQ(VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL), 1);
  VQ_FreeDocument(loaded);
  return pixels;
}

uint32_t At(const std::vector<uint8_t>& px, int x, int y) {
  const uint8_t* p = &px[(size_t(y) * kW + x) * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class ShapesRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shapes read from a file start from the engine's painting defaults.
    PaintState_InitDefaults();
    ASSERT_TRUE(WriteWholeFile(dir_.File("plate.tga"), TwoColourTarga()));
  }
  ProjectWriter& Start() {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    w_->Header(h);
    w_->Footage(dir_.File("plate.tga"));
    return *w_;
  }
  TempDir dir_;
  std::unique_ptr<ProjectWriter> w_;
};

}  // namespace

TEST_F(ShapesRender, AFloodFillPaintsTheRegionAroundItsSeed) {
  ProjectWriter& w = Start();
  FillObject(w, "Fill", 1000, SHAPE_FLOOD_FILL);
  KeyChannel(w, 1000, {CHID_TRANSFORM, CHID_X_POSITION}, 40);
  KeyChannel(w, 1000, {CHID_TRANSFORM, CHID_Y_POSITION}, 10);
  KeyChannel(w, 1000, {CHID_FORE_COLOR, CHID_FORE_RED}, 0.0);
  KeyChannel(w, 1000, {CHID_TOLERANCE}, 0.0);
  std::vector<uint8_t> px = Render(w.Finish());
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 3)
      EXPECT_EQ(At(px, x, y), x < kW / 2 ? 0xFF0A141Eu : 0xFF00FFFFu) << x << "," << y;
}

TEST_F(ShapesRender, AFrameFillCoversTheFrameAndTheFirstObjectLiesOnTop) {
  ProjectWriter& w = Start();
  // The flood fill is first in the list, so it is drawn last: over a frame
  // that the frame fill has made one colour, it fills everything.
  FillObject(w, "Fill", 1000, SHAPE_FLOOD_FILL);
  FillObject(w, "Wash", 1001, SHAPE_FRAME_FILL);
  KeyChannel(w, 1000, {CHID_TRANSFORM, CHID_X_POSITION}, 3);
  KeyChannel(w, 1000, {CHID_TRANSFORM, CHID_Y_POSITION}, 3);
  KeyChannel(w, 1000, {CHID_FORE_COLOR, CHID_FORE_GREEN}, 0.0);
  KeyChannel(w, 1001, {CHID_FORE_COLOR, CHID_FORE_BLUE}, 0.0);
  std::vector<uint8_t> px = Render(w.Finish());
  for (int y = 0; y < kH; y += 5)
    for (int x = 0; x < kW; x += 5) EXPECT_EQ(At(px, x, y), 0xFFFF00FFu) << x << "," << y;
}

TEST_F(ShapesRender, AFrameFillAloneTakesItsKeyedColour) {
  ProjectWriter& w = Start();
  FillObject(w, "Wash", 1000, SHAPE_FRAME_FILL);
  KeyChannel(w, 1000, {CHID_FORE_COLOR, CHID_FORE_BLUE}, 0.0);
  KeyChannel(w, 1000, {CHID_OPACITY}, 0.5);
  std::vector<uint8_t> px = Render(w.Finish());
  // Half of white-without-blue over each footage half.
  uint32_t left = At(px, 5, 5), right = At(px, 50, 40);
  EXPECT_EQ(left >> 24, 0xFFu);
  EXPECT_NEAR(int((left >> 16) & 0xFF), (10 + 255) / 2, 1);
  EXPECT_NEAR(int(left & 0xFF), 30 / 2, 1);
  EXPECT_NEAR(int((right >> 8) & 0xFF), (100 + 255) / 2, 1);
}
