// After Effects plug-ins as project effects, end to end: the project's test
// plug-ins (.aex files with 'eFKT' PiPL resources) scanned from the plug-in
// folder, named by projects from the test project writer and rendered
// through the render API; their logs show the commands and records the
// host handed them, and numpy evaluates the parameter plug-in's formula.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ae_adapter.h"
#include "effect_operator.h"
#include "effect_panel.h"
#include "effect_registry.h"
#include "engine.h"
#include "external_tools.h"
#include "object_node.h"
#include "paint_state.h"
#include "effect_records.h"
#include "engine_render.h"
#include "plugin_log.h"
#include "project_file.h"
#include "record_document.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "test_files.h"
#include "zev_native.h"
#include "zevlib.h"

namespace {

using plugin_log::Fields;
using plugin_log::ReadLines;

constexpr int kW = 128, kH = 96;
const std::string kPlugins = VQ_AE_PLUGIN_DIR "/";
const char* const kAllPlugins[] = {"ae_params", "ae_expand", "ae_same", "ae_fail_global",
                                   "ae_message", "ae_utils", "ae_custom"};
// Where the plate holds one flat colour (a flood fill selects exactly it).
bool InPatch(int x, int y) { return x >= 40 && x < 90 && y >= 20 && y < 60; }

// 32-bit Targa with varied colours and alpha, stored top to bottom, and the
// flat patch.
std::vector<uint8_t> Plate() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(32);
  t.push_back(0x28);
  uint32_t s = 7;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      if (InPatch(x, y))
        t.insert(t.end(), {30, 200, 10, 255});
      else
        t.insert(t.end(), {uint8_t(x * 2 + 1), uint8_t((x + y) * 3), uint8_t(s >> 24), uint8_t(128 + (s >> 28) * 8)});
    }
  return t;
}

EffectRecordSpec Ae(const std::string& name, int32_t linkId = 0) { return {"Test AE", "AE " + name, linkId}; }

std::string ObjectPath(int32_t id) { return ":" + ChannelPathId(uint32_t(id)); }

void FrameEffectObject(ProjectWriter& w, int32_t id, const EffectRecordSpec& e) {
  FrameEffectObject(w, e.name, id, e);
}
void FillObject(ProjectWriter& w, int32_t id, const std::vector<EffectRecordSpec>& effects) {
  FillObjectWithEffects(w, "Wash", id, effects);
}

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Engine values of the parameter plug-in, in the reference script's order:
// slider, fixed, angle, check, red, green, blue, x, y, popup.
struct ParamValues {
  double v[10];
};

// The parameter plug-in's formula over the pixels, evaluated by numpy.
std::vector<uint8_t> Reference(const TempDir& dir, const std::vector<uint8_t>& input, int w, int h, double scale,
                               const ParamValues& p) {
  const std::string in = dir.File("ref_in.raw"), out = dir.File("ref_out.raw"), jobs = dir.File("ref_jobs.txt");
  EXPECT_TRUE(WriteWholeFile(in, input));
  std::ostringstream job;
  job.precision(17);
  job << in << " " << out << " " << w << " " << h << " " << scale << " " << scale;
  for (double v : p.v) job << " " << v;
  job << "\n";
  const std::string text = job.str();
  EXPECT_TRUE(WriteWholeFile(jobs, std::vector<uint8_t>(text.begin(), text.end())));
  std::string output;
  const std::string script = std::string(VQ_SOURCE_DIR) + "/tests/effects/ae_params_reference.py";
  EXPECT_TRUE(RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(jobs) + " 2>&1", &output)) << output;
  return ReadWholeFile(out);
}

class AePlugins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    log_ = dir_->File("plugin.log");
    engineLog_ = dir_->File("engine.log");
    setenv("VQ_AE_PLUGIN_LOG", log_.c_str(), 1);
    setenv("ZEV_LOG", engineLog_.c_str(), 1);
    std::vector<std::string> plugins;
    for (const char* p : kAllPlugins) plugins.push_back(kPlugins + p + ".aex");
    ASSERT_TRUE(StartEngineForTest(*dir_, plugins));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), Plate()));
  }
  static void TearDownTestSuite() {
    VQ_Cleanup();
    unsetenv("VQ_AE_PLUGIN_LOG");
    unsetenv("ZEV_LOG");
    delete dir_;
  }
  void SetUp() override {
    PaintState_InitDefaults();
    std::remove(log_.c_str());
    std::remove(engineLog_.c_str());
  }

  ProjectWriter& Start() {
    w_.reset(new ProjectWriter);
    BeginFootageProject(*w_, kW, kH, dir_->File("plate.tga"));
    return *w_;
  }

  // Frames of one loaded project at a size (the project's by default).
  static std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& project, std::vector<double> frames,
                                                  int w = kW, int h = kH, VQQuality quality = VQ_QUALITY_FULL) {
    std::vector<uint8_t> bytes = project;
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    EXPECT_TRUE(loaded);
    std::vector<std::vector<uint8_t>> out;
    for (double f : frames) {
      std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xAB);
      VQBitmapDesc desc = {w, h, 32, w * 4, pixels.data()};
      EXPECT_EQ(1, loaded ? VQ_GetFrame(loaded, f / 30.0, &desc, quality) : 0);
      out.push_back(pixels);
    }
    if (loaded) VQ_FreeDocument(loaded);
    return out;
  }
  static std::vector<uint8_t> Render(const std::vector<uint8_t>& project, double frame = 0) {
    return Frames(project, {frame})[0];
  }
  std::vector<uint8_t> Footage(double frame = 0, int w = kW, int h = kH) {
    return Frames(Start().Finish(), {frame}, w, h)[0];
  }
  // The plug-in's log lines that carry a word ("cmd=", "render", ...).
  std::vector<std::map<std::string, std::string>> Log(const std::string& word) {
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& l : ReadLines(log_))
      if (l.find(word) != std::string::npos) out.push_back(Fields(l));
    return out;
  }
  // The commands the plug-ins got, in order.
  std::string Commands() {
    std::string s;
    for (auto& f : Log("cmd=")) s += (s.empty() ? "" : " ") + f["cmd"];
    return s;
  }
  std::vector<std::string> EngineLog(const std::string& word) {
    std::vector<std::string> out;
    for (const std::string& l : ReadLines(engineLog_))
      if (l.find(word) != std::string::npos) out.push_back(l);
    return out;
  }

  static TempDir* dir_;
  static std::string log_, engineLog_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* AePlugins::dir_ = nullptr;
std::string AePlugins::log_, AePlugins::engineLog_;

std::vector<uint8_t> Inverted(const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out = px;
  for (size_t i = 0; i < out.size(); i += 4)
    for (int k = 1; k < 4; ++k) out[i + k] = uint8_t(255 - out[i + k]);
  return out;
}

TEST_F(AePlugins, TheScanRegistersEveryPlugin) {
  for (const char* name : {"Params", "Expand", "Same Size", "Fail Global", "Message", "Utils", "Custom"}) {
    EffectEntry* e = EffectRegistry_Find(EffectRegistry_List(), "Test AE", (std::string("AE ") + name).c_str());
    ASSERT_NE(nullptr, e) << name;
    EXPECT_EQ(EFFECT_KIND_AE, e->kind);
    ASSERT_NE(nullptr, e->load.exportName);
    EXPECT_STREQ("EffectMain", e->load.exportName);
  }
}

// Keys of the parameter plug-in at frames 0, 10 and 20; the colour and point
// cases of the conversion table among them.
const double kKeyFrames[] = {0, 10, 20};
const ParamValues kKeyed[] = {
    {{12.5, 0.75, 0.5, 1, 1.0, 0.2, 0.5, 10.5, 20.25, 1}},
    {{100.5, 2.5, -1.25, 0, 0.0, 1.0, 0.25, 64.0, 0.0, 0}},
    {{200.4, 9.99, 3.0, 1, 0.5, 0.5, 0.0, 127.9, 95.5, 2}},
};

void KeyParams(ProjectWriter& w, const std::string& base) {
  const char* const paths[] = {"/Slider", "/Fixed", "/Angle", "/Enable", "/Colour/Red", "/Colour/Green",
                               "/Colour/Blue", "/Point/X", "/Point/Y", "/Choice"};
  for (int k = 0; k < 10; ++k) {
    std::vector<std::pair<double, double>> keys;
    for (int i = 0; i < 3; ++i) keys.push_back({kKeyFrames[i], kKeyed[i].v[k]});
    w.Keys(base + paths[k], keys);
  }
}

TEST_F(AePlugins, KeyedParametersReachRenderAndPixelsFollowTheFormula) {
  if (!RunCommand(Python() + " -c 'import numpy' 2>/dev/null")) GTEST_SKIP() << "numpy is not installed";
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Params"));
  KeyParams(w, ObjectPath(1000));
  const std::vector<uint8_t> project = w.Finish();
  const std::vector<std::vector<uint8_t>> got = Frames(project, {0, 10, 20});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> want = Reference(*dir_, Footage(kKeyFrames[i]), kW, kH, 1.0, kKeyed[i]);
    ASSERT_EQ(want.size(), got[i].size());
    EXPECT_TRUE(want == got[i]);
  }
  // The values RENDER saw at frame 0: colour red 1.0 is alpha 255, red 255;
  // the point 10.5, 20.25 at scale 1 is 688128, 1327104 (16.16).
  auto renders = Log("render slider=");
  ASSERT_EQ(3u, renders.size());
  EXPECT_EQ("13", renders[0]["slider"]);
  EXPECT_EQ("49152", renders[0]["fixed"]);
  EXPECT_EQ(std::to_string(int32_t(0.5 * 57.29577951308232 * 65536.0)), renders[0]["angle"]);
  EXPECT_EQ("255,255,51,128", renders[0]["colour"]);
  EXPECT_EQ("688128,1327104", renders[0]["point"]);
  EXPECT_EQ("101", renders[1]["slider"]);  // half away from zero
  EXPECT_EQ("0", renders[1]["check"]);
  EXPECT_EQ("0", renders[1]["popup"]);
  // Entries 1 to 10 are the ten declared parameters, custom and no-data
  // groups and the layer included.
  EXPECT_EQ("1,2,3,4,5,6,7,8,9,0", renders[0]["types"]);
}

// At half size the point reaches the plug-in at the render scale: engine x
// 10.5 is 344064 (5.25 in 16.16); in_data shows the downsample.
TEST_F(AePlugins, HalfSizeRenderScalesPointsAndDownsample) {
  if (!RunCommand(Python() + " -c 'import numpy' 2>/dev/null")) GTEST_SKIP() << "numpy is not installed";
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Params"));
  KeyParams(w, ObjectPath(1000));
  const std::vector<uint8_t> got = Frames(w.Finish(), {0}, kW / 2, kH / 2)[0];
  auto renders = Log("render slider=");
  ASSERT_EQ(1u, renders.size());
  EXPECT_EQ("344064,663552", renders[0]["point"]);
  auto frame = Log("cmd=11 ");
  ASSERT_EQ(1u, frame.size());
  EXPECT_EQ("64", frame[0]["w"]);
  EXPECT_EQ("48", frame[0]["h"]);
  EXPECT_EQ("32/64", frame[0]["dsx"]);
  EXPECT_EQ("24/48", frame[0]["dsy"]);
  EXPECT_EQ("0,0,64,48", frame[0]["extent"]);
  EXPECT_TRUE(Reference(*dir_, Footage(0, kW / 2, kH / 2), kW / 2, kH / 2, 0.5, kKeyed[0]) == got);
}

TEST_F(AePlugins, ParametersInAnEffectStack) {
  if (!RunCommand(Python() + " -c 'import numpy' 2>/dev/null")) GTEST_SKIP() << "numpy is not installed";
  ProjectWriter& plainWriter = Start();
  FillObject(plainWriter, 1000, {});
  const std::vector<std::vector<uint8_t>> fill = Frames(plainWriter.Finish(), {0, 10});
  ProjectWriter& w = Start();
  FillObject(w, 1000, {Ae("Params", 2001)});
  KeyParams(w, EffectStackPath(1000, 2001));
  const std::vector<std::vector<uint8_t>> got = Frames(w.Finish(), {0, 10});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The fill's opaque pixels are its own layer's: the effect's input.
    const std::vector<uint8_t> want = Reference(*dir_, fill[i], kW, kH, 1.0, kKeyed[i]);
    int compared = 0;
    for (size_t p = 0; p < got[i].size(); p += 4) {
      if (fill[i][p] != 255) continue;
      ++compared;
      ASSERT_EQ(0, std::memcmp(&want[p], &got[i][p], 4)) << p / 4;
    }
    EXPECT_GT(compared, kW * kH / 2);
  }
}

// Commands at load, per frame and at unload; in_data's times count 128 a
// frame from the object's first frame, 3840 a second.
TEST_F(AePlugins, CommandsAndInDataTimes) {
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Params"));
  Frames(w.Finish(), {0, 5}, kW, kH, VQ_QUALITY_DRAFT);
  EXPECT_EQ("1 4 5 10 11 12 10 11 12 8 3", Commands());
  auto frames = Log("cmd=11 ");
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ("640", frames[1]["t"]);
  for (auto& f : frames) {
    EXPECT_EQ("128", f["step"]);
    EXPECT_EQ("128", f["lstep"]);
    EXPECT_EQ("46208", f["total"]);
    EXPECT_EQ("3840", f["scale"]);
    EXPECT_EQ("128", f["w"]);
    EXPECT_EQ("96", f["h"]);
    EXPECT_EQ("128/128", f["dsx"]);
    EXPECT_EQ("0", f["q"]);  // draft
    EXPECT_EQ("11.0", f["ver"]);
    EXPECT_EQ("46585443", f["appl"]);  // 'FXTC'
    EXPECT_EQ("11", f["nparams"]);
    EXPECT_EQ("1/1", f["par"]);
  }
  auto load = Log("cmd=1 ");
  ASSERT_EQ(1u, load.size());
  EXPECT_EQ("320", load[0]["w"]);
  EXPECT_EQ("200", load[0]["h"]);
  EXPECT_EQ("1/1", load[0]["dsx"]);
  EXPECT_EQ("0,0,0,0", load[0]["extent"]);
  EXPECT_EQ(1u, EngineLog("Outflags: WIDE_TIME_INPUT").size());
  // Full quality is 1.
  std::remove(log_.c_str());
  ProjectWriter& full = Start();
  FrameEffectObject(full, 1000, Ae("Params"));
  Frames(full.Finish(), {0});
  EXPECT_EQ("1", Log("cmd=11 ")[0]["q"]);
}

// checkout_param: entry i of the params array is the i-th declared
// parameter; 0 the source layer; an unmatched index an error and a zeroed
// definition; another time gives that frame's value.
TEST_F(AePlugins, CheckoutParamIndicesAndTimes) {
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Params"));
  w.Keys(ObjectPath(1000) + "/Slider", {{0, 7}, {30, 91}});
  Frames(w.Finish(), {10});
  auto same = Log("checkout same=");
  ASSERT_EQ(1u, same.size());
  EXPECT_EQ("10", same[0]["same"]);
  EXPECT_EQ("0", same[0]["index0"]);
  EXPECT_EQ("0", same[0]["type0"]);
  EXPECT_EQ("128", same[0]["w0"]);
  EXPECT_EQ("96", same[0]["h0"]);
  auto bad = Log("checkout index99=");
  ASSERT_EQ(1u, bad.size());
  EXPECT_NE("0", bad[0]["index99"]);
  EXPECT_EQ("1", bad[0]["zeroed"]);
  auto at = Log("checkout slider_at0=");
  ASSERT_EQ(1u, at.size());
  EXPECT_EQ("7", at[0]["slider_at0"]);
  EXPECT_EQ("91", at[0]["slider_at30"]);
}

TEST_F(AePlugins, DisabledEffectGetsNoFrameCommands) {
  const std::vector<uint8_t> plain = Frames([&] {
    ProjectWriter& w = Start();
    FillObject(w, 1000, {});
    return w.Finish();
  }(), {0})[0];
  ProjectWriter& hidden = Start();
  FillObject(hidden, 1000, {Ae("Params", 2001)});
  hidden.ChannelState(EffectStackPath(1000, 2001), 2);
  EXPECT_EQ(plain, Render(hidden.Finish()));
  EXPECT_EQ("1 4 5 8 3", Commands());
}

// A larger output renders into a separate bitmap whose part at the kept
// origin is copied back: the plug-in writes the inverted source at the
// origin, so the frame is the inverted footage. SEND_DO_DIALOG calls
// DO_DIALOG at load.
TEST_F(AePlugins, LargerOutputIsCopiedBackFromItsOrigin) {
  const std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Expand"));
  EXPECT_EQ(Inverted(plain), Render(w.Finish()));
  EXPECT_EQ("1 4 5 9 10 11 12 8 3", Commands());
  auto out = Log("output w=");
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("148", out[0]["w"]);
  EXPECT_EQ("106", out[0]["h"]);
  EXPECT_EQ("592", out[0]["rowbytes"]);
  EXPECT_EQ("2", out[0]["flags"]);
  EXPECT_EQ("0,0,106,148", out[0]["extent"]);
  const std::vector<std::string> flags = EngineLog("Outflags:");
  ASSERT_EQ(3u, flags.size());
  EXPECT_NE(std::string::npos, flags[0].find("Outflags: I_EXPAND_BUFFER"));
  EXPECT_NE(std::string::npos, flags[1].find("Outflags: I_DO_DIALOG"));
  EXPECT_NE(std::string::npos, flags[2].find("Outflags: SEND_DO_DIALOG"));
}

// Origins off every side: only what the output holds is copied, and it is
// the inverted source.
TEST_F(AePlugins, CopyBackIsClippedOnEverySide) {
  const std::vector<uint8_t> plain = Footage();
  struct Case {
    int ox, oy;
  } cases[] = {{-7, -3}, {30, 20}, {500, 0}, {0, -200}, {-32768, 32767}, {147, 105}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ox) + "," + std::to_string(c.oy));
    setenv("VQ_AE_ORIGIN", (std::to_string(c.ox) + "," + std::to_string(c.oy)).c_str(), 1);
    ProjectWriter& w = Start();
    FrameEffectObject(w, 1000, Ae("Expand"));
    const std::vector<uint8_t> got = Render(w.Finish());
    unsetenv("VQ_AE_ORIGIN");
    const std::vector<uint8_t> inverted = Inverted(plain);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int X = x + c.ox, Y = y + c.oy;
        if (X < 0 || Y < 0 || X >= kW + 20 || Y >= kH + 10) continue;
        const size_t i = (size_t(y) * kW + x) * 4;
        ASSERT_EQ(0, std::memcmp(&inverted[i], &got[i], 4)) << x << "," << y;
      }
  }
}

// Inside a selection the effect runs on crops of the selected area and
// changes only it.
TEST_F(AePlugins, MaskedEffectChangesOnlyItsArea) {
  const std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Expand"));
  // The selection object is drawn first: it is last in the file.
  int64_t object = w.BeginObject("Select", 0x104, 1001);
  int64_t shap = w.BeginChunk("SHAP");
  w.Long(SHAPE_FLOOD_FILL);
  w.Long(0);
  w.Long(1);
  w.Long(1);
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  w.Long(0);
  w.Long(0);
  w.PadToEven();
  w.Long(0);
  w.EndChunk(shap);
  w.EndObject(object);
  w.Keys(ObjectPath(1001) + "/" + ChannelPathId(CHID_TRANSFORM) + "/" + ChannelPathId(CHID_X_POSITION), {{0, 60}});
  w.Keys(ObjectPath(1001) + "/" + ChannelPathId(CHID_TRANSFORM) + "/" + ChannelPathId(CHID_Y_POSITION), {{0, 30}});
  w.Keys(ObjectPath(1001) + "/" + ChannelPathId(CHID_TOLERANCE), {{0, 0}});
  const std::vector<uint8_t> got = Render(w.Finish());
  const std::vector<uint8_t> inverted = Inverted(plain);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = (size_t(y) * kW + x) * 4;
      const std::vector<uint8_t>& want = InPatch(x, y) ? inverted : plain;
      ASSERT_EQ(0, std::memcmp(&want[i], &got[i], 4)) << x << "," << y;
    }
  // The plug-in saw the crop: the patch's size.
  auto frame = Log("cmd=11 ");
  ASSERT_EQ(1u, frame.size());
  EXPECT_EQ("50", frame[0]["w"]);
  EXPECT_EQ("40", frame[0]["h"]);
}

// A GLOBAL_SETUP error leaves the object out; nothing else is sent.
TEST_F(AePlugins, GlobalSetupErrorLeavesTheObjectOut) {
  const std::vector<uint8_t> plain = Footage();
  std::remove(log_.c_str());
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Fail Global"));
  EXPECT_EQ(plain, Render(w.Finish()));
  EXPECT_EQ("1", Commands());
}

// With DISPLAY_ERROR_MESSAGE a return message is raised and an error with
// an empty one raises the severe error; the render still stands.
TEST_F(AePlugins, MessagesAndErrorsGoToTheAlertHook) {
  const std::vector<uint8_t> plain = Footage();
  std::remove(engineLog_.c_str());
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Message"));
  EXPECT_EQ(Inverted(plain), Render(w.Finish()));
  EXPECT_EQ(1u, EngineLog("alert: Frame setup says hello").size());
  EXPECT_EQ(1u, EngineLog("alert: Severe After Effects Error !").size());
}

TEST(AeReport, Cases) {
  struct Case {
    int32_t flags;
    const char* message;
    AeErr error;
    const char* raised;  // null: nothing
  } cases[] = {
      {AE_OUT_DISPLAY_ERROR_MESSAGE, "", 0, nullptr},
      {AE_OUT_DISPLAY_ERROR_MESSAGE, "", 1, "alert: Severe After Effects Error !"},
      {AE_OUT_DISPLAY_ERROR_MESSAGE, "Out of ink", 1, "alert: Out of ink"},
      {AE_OUT_DISPLAY_ERROR_MESSAGE, "Fine", 0, "alert: Fine"},
      {0, "", 1, nullptr},
      {0, "Said anyway", 0, "alert: Said anyway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    AeOutData out;
    std::memset(&out, 0, sizeof out);
    out.out_flags = c.flags;
    std::snprintf(out.return_msg, sizeof out.return_msg, "%s", c.message);
    HdcMessageRun("marker");
    AeAdapter_Report(&out, c.error);
    char line[512];
    LastLogLineZev(line, sizeof line);
    EXPECT_STREQ(c.raised ? c.raised : "marker", line);
  }
  // A message that fills its buffer without an end is read no further.
  AeOutData out;
  std::memset(&out, 'm', sizeof out);
  out.out_flags = 0;
  AeAdapter_Report(&out, 0);
  char line[512];
  LastLogLineZev(line, sizeof line);
  EXPECT_EQ("alert: " + std::string(sizeof out.return_msg, 'm'), line);
}

// Every util entry with ordinary and hostile arguments, inside a render that
// still stands (the sanitizers watch the rest).
TEST_F(AePlugins, UtilCallsRunClean) {
  const std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, Ae("Utils"));
  EXPECT_EQ(Inverted(plain), Render(w.Finish()));
  auto done = Log("utils stored=");
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ("1234", done[0]["stored"]);
  EXPECT_EQ("7", done[0]["element"]);
  EXPECT_EQ("1", done[0]["done"]);
  auto handle = Log("utils handle_offset=");
  ASSERT_EQ(1u, handle.size());
  EXPECT_EQ(std::to_string(sizeof(AeHandleBlock)), handle[0]["handle_offset"]);
  EXPECT_EQ("64", handle[0]["handle_size"]);
  auto world = Log("utils bad_world=");
  ASSERT_EQ(1u, world.size());
  EXPECT_EQ("0", world[0]["bad_world"]);
  auto ansi = Log("utils ansi=");
  ASSERT_EQ(1u, ansi.size());
  EXPECT_EQ("7-x", ansi[0]["text"]);
  EXPECT_EQ("copied", ansi[0]["copy"]);
}

// Adapters made from records, outside a render: the output world, the
// failed crop and custom-control events.
class AeRecords : public AePlugins {
 protected:
  void SetUp() override {
    AePlugins::SetUp();
    ASSERT_TRUE(document_.Open());
    g_ProjectRead.major = 2;
    g_ProjectRead.minor = 11;
  }
  void TearDown() override {
    for (ObjectNode* n : nodes_) ObjectNode_Free(n);
    document_.Close();
  }
  AeAdapter* Load(const std::string& name) {
    ObjectNode* n = nullptr;
    EffectOperator* op = document_.AddEffectObject(&n);
    nodes_.push_back(n);
    std::vector<uint8_t> record;
    for (const std::string& s : {std::string("Test AE"), "AE " + name}) {
      record.insert(record.end(), s.begin(), s.end());
      record.push_back(0);
    }
    for (int32_t v : {0, 0, 1, 0, 0, 0, 0}) PutBE32(record, uint32_t(v));
    ZevFileInfo* f = OpenFileinMemoryZev(record.data(), int64_t(record.size()), ZEV_READ);
    EXPECT_EQ(1, op->Load(f));
    CloseFileZev(f);
    return dynamic_cast<AeAdapter*>(op->adapter);
  }
  RecordDocument document_;
  std::vector<ObjectNode*> nodes_;
};

struct Bitmaps {
  ZevBitmap* source = AllocBitmapZev(32, 32, 32);
  ZevBitmap* destination = AllocBitmapZev(32, 32, 32);
  ~Bitmaps() {
    FreeBitmapZev(source);
    FreeBitmapZev(destination);
  }
};

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// An output of the destination's size is the destination itself.
TEST_F(AeRecords, SameSizeOutputIsTheDestination) {
  AeAdapter* a = Load("Same Size");
  ASSERT_NE(nullptr, a);
  Bitmaps b;
  FillBitmapZev(b.source, 0xFF204060u);
  const ZevRect area = {0, 0, 32, 32};
  ASSERT_EQ(1, a->FrameSetup(b.source, b.destination, nullptr, nullptr, &area));
  ASSERT_EQ(1, a->Render(&area));
  ASSERT_EQ(1, a->FrameSetdown(1));
  auto out = Log("output w=");
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(Pointer(b.destination->data), out[0]["data"]);
  EXPECT_EQ(0xDF, ZevPixel(b.destination, 5, 5)[1]);
}

// I_DO_DIALOG gives the adapter a dialog; About and Dialog send their
// commands; unloading sends the set-downs.
TEST_F(AeRecords, DialogAboutAndUnload) {
  AeAdapter* a = Load("Expand");
  ASSERT_NE(nullptr, a);
  EXPECT_TRUE(a->flags & ADAPTER_HAS_DIALOG);
  EXPECT_TRUE(a->flags & ADAPTER_WHOLE_IMAGE);
  EXPECT_FALSE(a->flags & ADAPTER_STATIC);
  EXPECT_EQ("AE Expand", std::string(a->groupName));
  std::remove(log_.c_str());
  EXPECT_EQ(1, a->About());
  EXPECT_EQ(1, a->Dialog());
  a->Unload();
  EXPECT_EQ("0 9 8 3", Commands());
  // Outside a frame in_data has the host's default size.
  auto dialog = Log("cmd=9 ");
  ASSERT_EQ(1u, dialog.size());
  EXPECT_EQ("320", dialog[0]["w"]);
  EXPECT_EQ("1", dialog[0]["nparams"]);
}

// A crop that cannot be made sends no frame commands; the frame passes
// through.
TEST_F(AeRecords, FailedCropPassesTheFrameThrough) {
  AeAdapter* a = Load("Same Size");
  ASSERT_NE(nullptr, a);
  Bitmaps b;
  ZevBitmap* mask = AllocBitmapZev(32, 32, 8);
  FillBitmapZev(b.source, 0xFF204060u);
  const ZevRect huge = {0, 0, 70000, 70000};  // beyond any bitmap
  std::remove(log_.c_str());
  EXPECT_EQ(0, a->FrameSetup(b.source, b.destination, mask, nullptr, &huge));
  EXPECT_EQ(1, a->Render(&huge));
  EXPECT_EQ(1, a->FrameSetdown(1));
  EXPECT_EQ("", Commands());
  EXPECT_EQ(0, std::memcmp(b.source->data, b.destination->data, size_t(b.source->byteSize)));
  // The next frame runs normally.
  const ZevRect area = {4, 4, 8, 8};
  EXPECT_EQ(1, a->FrameSetup(b.source, b.destination, mask, nullptr, &area));
  EXPECT_EQ(1, a->Render(&area));
  EXPECT_EQ(1, a->FrameSetdown(1));
  EXPECT_EQ("10 11 12", Commands());
  EXPECT_EQ(0xDF, ZevPixel(b.destination, 5, 5)[1]);
  EXPECT_EQ(0x20, ZevPixel(b.destination, 3, 3)[1]);
  FreeBitmapZev(mask);
}

// Custom control: draw, press, drag and release become events; a release
// or drag without a press sends nothing; a drag's value change reaches the
// parameter.
TEST_F(AeRecords, CustomControlEvents) {
  AeAdapter* a = Load("Custom");
  ASSERT_NE(nullptr, a);
  EffectParameter* knob = AeAdapter_ParamAt(a, 1);
  ASSERT_NE(nullptr, knob);
  EXPECT_EQ(EPT_CUSTOM_CONTROL, knob->type);
  auto* block = static_cast<AeParamBlock*>(knob->pluginData);
  EXPECT_EQ(10.0, block->value[0]);
  auto send = [&](int32_t message, int32_t x, int32_t y) {
    CustomGadgetEvent e{knob, message, x, y, {5, 6, 120, 40}, 2, 3};
    EXPECT_EQ(1, CustomControl_Gadget(&e));
  };
  std::remove(log_.c_str());
  send(107, 30, 12);  // release without a press
  send(109, 31, 12);  // drag without a press
  EXPECT_EQ(0u, Log("event").size());
  send(104, 0, 0);
  send(108, 30, 12);
  send(109, 35, 14);
  send(107, 35, 14);
  send(109, 40, 14);  // no longer pressed
  auto events = Log("event");
  ASSERT_EQ(4u, events.size());
  const char* const types[] = {"4", "2", "3", "2"};
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(types[i], events[i]["type"]);
    EXPECT_EQ("7,9,126,48", events[i]["frame"]);
    EXPECT_EQ("05ea771e", events[i]["magic"]);
    EXPECT_EQ("2", events[i]["wtype"]);
    EXPECT_EQ("035f2f8c", events[i]["cookie"]);
    EXPECT_EQ(std::to_string(SuggestedDepthZev()), events[i]["depth"]);
  }
  EXPECT_EQ("-1", events[0]["x"]);
  EXPECT_EQ("30", events[1]["x"]);
  EXPECT_EQ("0", events[1]["last"]);
  EXPECT_EQ("35", events[2]["x"]);
  EXPECT_EQ("14", events[2]["y"]);
  EXPECT_EQ("1", events[3]["last"]);
  EXPECT_EQ("10", events[2]["knob"]);
  EXPECT_EQ("17", events[3]["knob"]);
  EXPECT_EQ(17.0, block->value[0]);
  EXPECT_EQ(0u, block->def.change_flags & AE_CHANGE_VALUE);
  // The next render sees the new value.
  Bitmaps b;
  const ZevRect area = {0, 0, 32, 32};
  a->FrameSetup(b.source, b.destination, nullptr, nullptr, &area);
  a->Render(&area);
  a->FrameSetdown(1);
  auto render = Log("render knob=");
  ASSERT_EQ(1u, render.size());
  EXPECT_EQ("17", render[0]["knob"]);
}

// The same control on the generic panel: pointer events on its gadget reach
// the plug-in, which keeps the dragged value.
TEST_F(AeRecords, CustomControlDrivenFromThePanel) {
  AeAdapter* a = Load("Custom");
  ASSERT_NE(nullptr, a);
  EffectParameter* knob = AeAdapter_ParamAt(a, 1);
  ASSERT_NE(nullptr, knob);
  EffectPanel_Build(a);
  ASSERT_TRUE(a->panel && knob->gadget);
  EXPECT_EQ(GADGET_CUSTOM, knob->gadget->kind);
  auto send = [&](int32_t kind, int32_t x, int32_t y) {
    ZevPanelEvent e{};
    e.kind = kind;
    e.item = knob->gadget->id;
    e.x = x;
    e.y = y;
    SendPaletteEventZev(a->panel, &e);
  };
  std::remove(log_.c_str());
  send(ZEV_EVENT_PRESS, 30, 12);
  send(ZEV_EVENT_DRAG, 35, 14);
  send(ZEV_EVENT_RELEASE, 35, 14);
  // The plug-in may ask for redraws (event 4) between them.
  std::vector<std::map<std::string, std::string>> events, draws;
  for (auto& e : Log("event")) (e["type"] == "4" ? draws : events).push_back(e);
  ASSERT_EQ(3u, events.size());
  const char* const types[] = {"2", "3", "2"};
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(types[i], events[i]["type"]);
  }
  EXPECT_EQ("30", events[0]["x"]);
  EXPECT_EQ("0", events[0]["last"]);
  EXPECT_EQ("35", events[1]["x"]);
  EXPECT_EQ("14", events[1]["y"]);
  EXPECT_EQ("1", events[2]["last"]);
  for (auto& d : draws) EXPECT_EQ("17", d["knob"]);
  EXPECT_EQ(17.0, static_cast<AeParamBlock*>(knob->pluginData)->value[0]);
  EffectPanel_Close(a);
}

}  // namespace
