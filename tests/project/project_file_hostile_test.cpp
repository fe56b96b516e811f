// Project reads of files that a careless or hostile writer made, with the
// engine over the bundled plug-in folder, so that effect objects load: a
// channel record that comes after a later object's, painted-frame chunks
// of a read that then fails, and objects placed at the ends of the integer
// range.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel.h"
#include "effect_records.h"
#include "paint_state.h"
#include "project_writer.h"
#include "registry.h"
#include "render_api.h"
#include "shape.h"
#include "shape_record_builder.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 48, kH = 40;

class HostileProject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    setenv("VELMORA_REGISTRY", dir_->File("registry").c_str(), 1);
    ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir",
                                  std::string(VQ_PROGRAM_DIR) + "/plugins"));
    ASSERT_EQ(1, VQ_Initialize());
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), NoisyTarga(kW, kH)));
  }
  static void TearDownTestSuite() {
    VQ_Cleanup();
    delete dir_;
  }
  void SetUp() override { PaintState_InitDefaults(); }

  static void Begin(ProjectWriter& w) {
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    w.Header(h);
    w.Footage(dir_->File("plate.tga"));
  }

  // Frame 0 at the project's size; the pixels start as 0xAB. *loaded tells
  // whether the project loaded.
  static std::vector<uint8_t> Render(std::vector<uint8_t> project, bool* loaded = nullptr) {
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
    void* handle = VQ_ParseProject(project.data(), long(project.size()));
    if (loaded) *loaded = handle != nullptr;
    if (!handle) return pixels;
    VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
    EXPECT_EQ(1, VQ_GetFrame(handle, 0.0, &desc, VQ_QUALITY_FULL));
    VQ_FreeDocument(handle);
    return pixels;
  }

  static TempDir* dir_;
};
TempDir* HostileProject::dir_ = nullptr;

void Value(ProjectWriter& w, int32_t id, const std::string& path, double v) {
  ChannelRecordSpec r;
  r.path = ObjectChannelPath(id) + "/" + path;
  r.keys.push_back({0, v});
  w.ChannelRecord(r);
}

// A filled square on top: a plain shape, whose time is set as soon as the
// next object record starts.
void Square(ProjectWriter& w, int32_t id) {
  ShapeBaseSpec base;
  base.flags = SHAPEF_FILLED;
  std::vector<PathPointSpec> corners(4);
  const double xs[4] = {4, 12, 12, 4}, ys[4] = {4, 4, 12, 12};
  for (size_t i = 0; i < 4; ++i) {
    corners[i].x = xs[i];
    corners[i].y = ys[i];
  }
  corners[0].flags = 2;
  PathObject(w, "Square", 0x100, id, base, corners);
}

// The files left in the engine's folder of temporary frame files.
std::vector<std::string> TemporaryFrameFiles() {
  ZevClip* probe = NewClipZev();
  std::string name = Make_TempName(probe, -1, 0);
  FreeClipZev(probe);
  std::vector<std::string> files;
  if (DIR* d = opendir(name.substr(0, name.rfind('/')).c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  return files;
}

// A frame map naming painted frames first, first - 1, ... and their pixels.
void PaintedFrames(ProjectWriter& w, int32_t first, int32_t count) {
  int64_t at = w.BeginChunk("FRMS");
  w.Long(1);
  w.Long(first);
  w.Long(count);
  w.Bytes(std::vector<uint8_t>(size_t(count) * kW * kH * 4, 0x3C));
  w.EndChunk(at);
}

}  // namespace

// The channel record of an effect object (whose module is installed) that
// comes after the next object's record gives the frame the same record in
// its place gives.
TEST_F(HostileProject, AnEffectObjectsChannelAfterALaterObjectsLoadsAsInPlace) {
  const EffectRecordSpec shift{"Distort", "Shift..."}, median{"Noise", "Median..."};
  auto project = [&](bool inOrder) {
    ProjectWriter w;
    Begin(w);
    Square(w, 1000);
    FrameEffectObject(w, "offset", 1001, shift);
    if (inOrder) Value(w, 1001, "Shift Amount/X", 7);
    FrameEffectObject(w, "median", 1002, median);
    Value(w, 1002, "radius", 2);
    if (!inOrder) Value(w, 1001, "Shift Amount/X", 7);
    return w.Finish();
  };
  ProjectWriter plain;
  Begin(plain);
  Square(plain, 1000);
  const std::vector<uint8_t> footage = Render(plain.Finish());
  bool loaded = false;
  const std::vector<uint8_t> want = Render(project(true), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_NE(footage, want) << "the effects change the frame";
  EXPECT_EQ(want, Render(project(false), &loaded));
  EXPECT_TRUE(loaded);
}

// A read that fails after two frame maps removes the painted frames of
// both; one that succeeds keeps only those of the map that stands.
TEST_F(HostileProject, PaintedFramesOfAFailedReadAreRemoved) {
  for (bool fails : {true, false}) {
    ProjectWriter w;
    Begin(w);
    PaintedFrames(w, -1, 2);
    PaintedFrames(w, -5, 1);
    if (fails) {
      int64_t at = w.BeginChunk("FRMS");
      w.Long(-3);  // a count no map has
      w.EndChunk(at);
    }
    std::vector<uint8_t> bytes = w.Finish();
    void* handle = VQ_ParseProject(bytes.data(), long(bytes.size()));
    EXPECT_EQ(fails, handle == nullptr);
    EXPECT_EQ(fails ? 0u : 1u, TemporaryFrameFiles().size()) << (fails ? "failed" : "loaded");
    VQ_FreeDocument(handle);
    EXPECT_TRUE(TemporaryFrameFiles().empty());
  }
}

// Objects placed past the largest integer coordinate render as off the
// frame (the build traps on signed overflow).
TEST_F(HostileProject, ObjectsAtTheEndsOfTheIntegerRangeRenderOffTheFrame) {
  ProjectWriter plain;
  Begin(plain);
  const std::vector<uint8_t> footage = Render(plain.Finish());
  for (double at : {2147483647.0, 2147483648.0, -2147483648.0, 4e9, -4e9}) {
    ProjectWriter w;
    Begin(w);
    ShapeBaseSpec base;
    std::vector<uint8_t> image;
    PutBE32(image, 6);
    PutBE32(image, 6);
    PutBE32(image, 32);
    image.resize(image.size() + 6 * 6 * 4, 0xFF);
    int64_t object = w.BeginObject("Image", 0x100, 1001);
    ShapeChunk(w, SHAPE_IMAGE, base, image);
    w.EndObject(object);
    ObjectChannelValue(w, 1001, {CHID_TRANSFORM, CHID_X_POSITION}, at);
    ObjectChannelValue(w, 1001, {CHID_TRANSFORM, CHID_Y_POSITION}, at);
    bool loaded = false;
    EXPECT_EQ(footage, Render(w.Finish(), &loaded)) << at;
    EXPECT_TRUE(loaded) << at;
  }
}
