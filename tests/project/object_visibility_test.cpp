// An object hidden by its visibility switch in a project is left out of the
// frame, through the engine's own hooks and the render API; channel records
// find their channels from the context the records before them leave.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "draw_mode.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 24, kH = 16;
constexpr uint32_t kCover = 0xFFFFFF00u;  // yellow: the top object
constexpr uint32_t kUnder = 0xFF00FFFFu;  // cyan: the object below

std::vector<uint8_t> GreyTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0);
  for (int i = 0; i < kW * kH; ++i) t.insert(t.end(), {90, 90, 90});
  return t;
}

// A frame fill without gradient, clone source, brush, shadow or effects.
void FrameFillObject(ProjectWriter& w, const std::string& name, int32_t id) {
  int64_t object = w.BeginObject(name, 0x100, id);
  int64_t shap = w.BeginChunk("SHAP");
  w.Long(SHAPE_FRAME_FILL);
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
  w.EndChunk(shap);
  w.EndObject(object);
}

void ForeColour(ProjectWriter& w, int32_t object, uint32_t component, double value) {
  ChannelRecordSpec r;
  r.path = ":" + ChannelPathId(uint32_t(object)) + "/" + ChannelPathId(CHID_FORE_COLOR) + "/" + ChannelPathId(component);
  r.keys = {{0, value}};
  w.ChannelRecord(r);
}

// A "CHHD" record with its state flags (2 hides the owner), or a static
// "CHNL" record with its value.
struct Record {
  bool state;
  std::string path;
  uint32_t flags;
  double value;
};

class ObjectVisibility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteWholeFile(dir_.File("plate.tga"), GreyTarga()));
  }

  // The header of a project over the plate.
  void Start(ProjectWriter& w) {
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    w.Header(h);
    w.Footage(dir_.File("plate.tga"));
  }

  // Two opaque frame fills over the plate; the first lies on top. The
  // "CHHD" record of the top object's root channel carries stateFlags.
  std::vector<uint8_t> Project(uint32_t stateFlags) {
    ProjectWriter w;
    Start(w);
    FrameFillObject(w, "Cover", 1000);
    ForeColour(w, 1000, CHID_FORE_BLUE, 0.0);
    w.ChannelState(":" + ChannelPathId(1000), stateFlags);
    FrameFillObject(w, "Under", 1001);
    ForeColour(w, 1001, CHID_FORE_RED, 0.0);
    EXPECT_TRUE(w.ok());
    return w.Finish();
  }

  // The two objects of Project(stateFlags), "Top" and "Base", then the
  // given channel records, the first of the file, then the colours' (whose
  // absolute paths need no context).
  std::vector<uint8_t> Project(const std::vector<Record>& records) {
    ProjectWriter w;
    Start(w);
    FrameFillObject(w, "Top", 1000);
    FrameFillObject(w, "Base", 1001);
    for (const Record& r : records) {
      if (r.state)
        w.ChannelState(r.path, r.flags);
      else
        w.ChannelRecord({r.path, 0, r.value, {}});
    }
    ForeColour(w, 1000, CHID_FORE_BLUE, 0.0);
    ForeColour(w, 1001, CHID_FORE_RED, 0.0);
    EXPECT_TRUE(w.ok());
    return w.Finish();
  }

  TempDir dir_;
};

Record State(const std::string& path, uint32_t flags) { return {true, path, flags, 0}; }
Record Static(const std::string& path, double value) { return {false, path, 0, value}; }

struct Engine {
  Engine() { EXPECT_EQ(1, VQ_Initialize()); }
  ~Engine() { VQ_Cleanup(); }
};

void* Parse(std::vector<uint8_t> bytes) { return VQ_ParseProject(bytes.data(), long(bytes.size())); }

// Every pixel of the frame at the time when they all agree; else 0.
uint32_t FrameColour(void* project, double seconds) {
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  if (VQ_GetFrame(project, seconds, &desc, VQ_QUALITY_FULL) != 1) return 0;
  uint32_t first = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    uint32_t c = uint32_t(pixels[i]) << 24 | uint32_t(pixels[i + 1]) << 16 | uint32_t(pixels[i + 2]) << 8 | pixels[i + 3];
    if (i == 0) first = c;
    if (c != first) return 0;
  }
  return first;
}

}  // namespace

TEST_F(ObjectVisibility, AHiddenObjectIsLeftOutAndAShownOneCovers) {
  Engine engine;
  void* hidden = Parse(Project(2));
  void* shown = Parse(Project(0));
  ASSERT_TRUE(hidden);
  ASSERT_TRUE(shown);
  EXPECT_EQ(kUnder, FrameColour(hidden, 0.0));
  EXPECT_EQ(kCover, FrameColour(shown, 0.0));
  VQ_FreeDocument(shown);
  VQ_FreeDocument(hidden);
}

TEST_F(ObjectVisibility, AHiddenObjectStaysHiddenAcrossFramesAndOtherLoads) {
  Engine engine;
  void* hidden = Parse(Project(2));
  ASSERT_TRUE(hidden);
  for (double t : {0.0, 0.5, 0.1, 0.0}) EXPECT_EQ(kUnder, FrameColour(hidden, t)) << t;
  void* other = Parse(Project(0));
  ASSERT_TRUE(other);
  EXPECT_EQ(kCover, FrameColour(other, 0.2));
  EXPECT_EQ(kUnder, FrameColour(hidden, 0.3));
  VQ_FreeDocument(other);
  EXPECT_EQ(kUnder, FrameColour(hidden, 0.0));
  VQ_FreeDocument(hidden);
}

TEST_F(ObjectVisibility, ARelativePathAfterAnAbsoluteOneNotFoundFindsNothing) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    uint32_t colour;
  };
  const Case cases[] = {
      {"the first record starts at the root", {State("Top", 2)}, kUnder},
      {"a lost absolute path clears the context",
       {State(":Top", 2), State(":NoSuchObject", 0), State("Top", 0)},
       kUnder},
      {"and relative paths keep finding nothing",
       {State(":Top", 2), State(":NoSuchObject", 0), State("Base", 0), State("/Top", 0)},
       kUnder},
      {"until an absolute path is found",
       {State(":Top", 2), State(":NoSuchObject", 0), State(":Base", 0), State("/Top", 0)},
       kCover},
      {"a lost absolute channel record clears it too",
       {State(":Top", 2), Static(":NoSuchObject/Opacity", 0.5), State("Top", 0)},
       kUnder},
      {"and a found one restores it",
       {State(":Top", 2), Static(":NoSuchObject/Opacity", 0.5), Static(":Base/Opacity", 1.0), State("//Top", 0)},
       kCover},
  };
  Engine engine;
  for (const Case& c : cases) {
    void* project = Parse(Project(c.records));
    ASSERT_TRUE(project) << c.what;
    EXPECT_EQ(c.colour, FrameColour(project, 0.0)) << c.what;
    VQ_FreeDocument(project);
  }
}

TEST_F(ObjectVisibility, AChannelRecordAfterAnAbsolutePathNotFoundChangesNothing) {
  Engine engine;
  // The top object is hidden and its root is the context: the base's draw
  // mode is reached from there, but not once a lost path cleared it.
  void* moved = Parse(Project({State(":Top", 2), Static("/Base/Draw Mode", DRAW_NEGATIVE)}));
  void* kept = Parse(Project(
      {State(":Top", 2), Static(":NoSuchObject/Opacity", 0.5), Static("Base/Draw Mode", DRAW_NEGATIVE)}));
  void* lostState =
      Parse(Project({State(":Top", 2), State(":NoSuchObject", 0), Static("Base/Draw Mode", DRAW_NEGATIVE)}));
  ASSERT_TRUE(moved);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(lostState);
  const uint32_t negative = FrameColour(moved, 0.0);
  EXPECT_NE(0u, negative);
  EXPECT_NE(kUnder, negative);
  EXPECT_EQ(kUnder, FrameColour(kept, 0.0));
  EXPECT_EQ(kUnder, FrameColour(lostState, 0.0));
  VQ_FreeDocument(lostState);
  VQ_FreeDocument(kept);
  VQ_FreeDocument(moved);
}
