// The plug-in modules in projects, end to end: whole-frame effect objects
// written by the test project writer, loaded and rendered through the render
// API, against the module test host's bytes for the same frame. The plug-in
// folder holds the modules under test; the engine offers them host
// capability word 0, so modules that need a capability stay unregistered and
// their objects are left out of the projects that use them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "effect_operator.h"
#include "effect_registry.h"
#include "effect_test_host.h"
#include "engine.h"
#include "paint_state.h"
#include "project_file.h"
#include "effect_records.h"
#include "engine_render.h"
#include "project_writer.h"
#include "registry.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Every frame here is kW by kH pixels at four bytes a pixel, and Host, Render and the row copies
// all assume that size.
constexpr int kW = 64, kH = 48;
const std::string kPlugins = VQ_PROGRAM_DIR "/plugins/";

// Each name becomes "<name>.tfx" under kPlugins. It is loaded once into loaded_ for the test host
// and also handed to the engine. The same file therefore serves both sides of each comparison.
const char* const kModules[] = {"tarvello", "hestrine", "minimax", "median",   "offset", "resize",
                                "umbrine",  "bravane",  "toluset", "equalize", "tint",   "orlenta",
                                "grey",     "solarize", "Keyer",   "mirelle",  "speckor"};

// Footage with a blue-ish patch for the keyer and a soft gradient elsewhere.
std::vector<uint8_t> PlateTarga() {
  // Targa header: uncompressed true-colour image type 2 and a zero origin. Width and height follow
  // as little-endian 16-bit values, then 24 bits per pixel and a zero descriptor byte, which makes
  // 18 bytes before the pixels.
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0);
  // A linear congruential generator with a fixed seed, so the plate is the same on every run and
  // the host and engine sides see identical input.
  uint32_t s = 29;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      // The patch is the 24 by 24 pixel square from (20,12) to (43,35).
      const bool patch = x >= 20 && x < 44 && y >= 12 && y < 36;
      if (patch)
        t.insert(t.end(), {uint8_t(230 + (s >> 29)), uint8_t(20 + (s >> 30)), uint8_t(10 + x % 4)});
      else
        t.insert(t.end(), {uint8_t(s >> 25), uint8_t(x * 3 + 20), uint8_t((x + y) * 2 + 10)});
    }
  return t;
}

// Constant values for an object's parameters, by channel path below it.
void Values(ProjectWriter& w, int32_t id, const std::vector<std::pair<std::string, double>>& values) {
  // Each parameter gets one channel record holding a single key at time 0, so its value is the
  // same at every frame.
  for (auto& [path, v] : values) {
    ChannelRecordSpec r;
    // For example, "Shift Amount/Y" on object 1000 becomes ObjectChannelPath(1000) + "/Shift
    // Amount/Y".
    r.path = ObjectChannelPath(id) + "/" + path;
    r.flags = 1;
    r.keys.push_back({0, v});
    w.ChannelRecord(r);
  }
}

// One module entry as the test host runs it, with its parameters (a second
// coordinate after a slash: "Shift Amount/Y").
struct HostRun {
  std::string module;
  // Index of the entry inside the module, passed to EffectInstance and independent of the
  // registry.
  int32_t entry;
  // Pairs of parameter name (optionally "/component") and value. The same list is also written
  // into the project by Values.
  std::vector<std::pair<std::string, double>> values;
};

class ModuleRender : public ::testing::Test {
 protected:
  // The modules are loaded for the host before the engine starts on the same files. An ASSERT
  // failure returns from this function at once, leaving the later steps undone.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::vector<std::string> files;
    for (const char* m : kModules) {
      files.push_back(kPlugins + m + ".tfx");
      std::string error;
      // operator[] creates the map slot, and the module is loaded straight into it.
      ASSERT_TRUE(LoadEffectModule(files.back(), &(*loaded_)[m], &error)) << error;
    }
    ASSERT_TRUE(StartEngineForTest(*dir_, files));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), PlateTarga()));
  }
  static void TearDownTestSuite() {
    // The host copies are unloaded before VQ_Cleanup shuts the engine down.
    for (auto& [name, m] : *loaded_) UnloadEffectModule(&m);
    loaded_->clear();
    VQ_Cleanup();
    delete dir_;
  }
  void SetUp() override { PaintState_InitDefaults(); }

  // Each call replaces w_, so a reference returned by an earlier call must not be used afterwards.
  ProjectWriter& Start() {
    w_.reset(new ProjectWriter);
    BeginFootageProject(*w_, kW, kH, dir_->File("plate.tga"));
    return *w_;
  }

  static std::vector<uint8_t> Render(const std::vector<uint8_t>& project) { return RenderProjectFrame(project, kW, kH); }

  // A project with only the footage renders the plain plate, which is the input to the first host
  // run.
  std::vector<uint8_t> Footage() { return Render(Start().Finish()); }

  // The test host's run of one module entry over a frame, at capability 0.
  static std::vector<uint8_t> Host(const HostRun& run, const std::vector<uint8_t>& frame) {
    // The third argument is the capability word 0 that the engine also offers. The rectangle
    // covers the whole frame. An initAnswer other than 1 is reported but the run continues.
    EffectInstance fx((*loaded_)[run.module].entry, run.entry, 0, ZevRect{0, 0, kW, kH});
    EXPECT_EQ(1, fx.initAnswer()) << run.module;
    for (auto& [path, v] : run.values) {
      // Names without a slash set the value itself. Otherwise the part before the slash names the
      // parameter and the part after picks a component. For example, "Shift Amount/Y" writes p[1],
      // and "Blue" writes p[2].
      const size_t slash = path.find('/');
      double* p = fx.Value(path.substr(0, slash));
      EXPECT_NE(nullptr, p) << path;
      // A parameter the module doesn't have is reported and skipped rather than dereferenced.
      if (!p) continue;
      if (slash == std::string::npos) {
        *p = v;
      } else {
        static const std::map<std::string, int> kComponent = {{"X", 0}, {"Y", 1}, {"Red", 0}, {"Green", 1}, {"Blue", 2}};
        // at() throws for a component name outside the table, which ends the test.
        p[kComponent.at(path.substr(slash + 1))] = v;
      }
    }
    ZevBitmap* s = AllocBitmapZev(kW, kH, 32);
    ZevBitmap* d = AllocBitmapZev(kW, kH, 32);
    // Rows are copied one at a time through ZevPixel, so any row padding in the bitmap is
    // respected.
    for (int y = 0; y < kH; ++y) std::memcpy(ZevPixel(s, 0, y), &frame[size_t(y) * kW * 4], kW * 4);
    // The destination starts as a copy of the source, so pixels a module leaves unwritten still
    // match the input.
    CopyBitmapZev(s, nullptr, d, 0, 0);
    EffectInstance::Report report;
    EffectInstance::Frame f{s, d};
    EXPECT_TRUE(fx.RunFrame(f, &report)) << run.module;
    EXPECT_EQ(0, report.failedRenders) << run.module;
    // Modules flagged MODULE_IN_PLACE leave their result in the source bitmap, all others in the
    // destination.
    ZevBitmap* result = (fx.record()->moduleFlags & MODULE_IN_PLACE) ? s : d;
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) std::memcpy(&out[size_t(y) * kW * 4], ZevPixel(result, 0, y), kW * 4);
    FreeBitmapZev(s);
    FreeBitmapZev(d);
    return out;
  }

  // A project of one whole-frame object per effect against the test host's
  // runs of the same entries one after another, the first run on the
  // footage. The file lists objects top first, so the chain is written from
  // its end. Each effect must change the frame. `leftOut` adds objects, on
  // top, that are to be left out.
  void ExpectChainMatchesHost(const std::vector<std::pair<EffectRecordSpec, HostRun>>& chain,
                              const std::vector<EffectRecordSpec>& leftOut = {}) {
    // want is threaded through the chain: each host run takes the previous run's output.
    std::vector<uint8_t> want = Footage();
    for (auto& [spec, run] : chain) {
      std::vector<uint8_t> next = Host(run, want);
      // A run that changes nothing would let the comparison pass without testing the module.
      EXPECT_NE(want, next) << run.module << " changes nothing";
      want = next;
    }
    ProjectWriter& w = Start();
    // Ids start at 1000. Left-out objects are written first so they sit on top, then the chain is
    // written from its last effect back to its first.
    int32_t id = 1000;
    for (const EffectRecordSpec& e : leftOut) FrameEffectObject(w, "Left out", id++, e);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it, ++id) {
      FrameEffectObject(w, it->second.module, id, it->first);
      Values(w, id, it->second.values);
    }
    std::vector<uint8_t> project = w.Finish();
    std::vector<uint8_t> got = Render(project);
    // Comparing four bytes at a time lets a failure name the first differing pixel as x,y.
    for (size_t i = 0; i < want.size(); i += 4)
      ASSERT_EQ(std::vector<uint8_t>(want.begin() + long(i), want.begin() + long(i) + 4),
                std::vector<uint8_t>(got.begin() + long(i), got.begin() + long(i) + 4))
          << "pixel " << (i / 4) % kW << "," << (i / 4) / kW;
    // The log's last line must name the last left-out effect by category and by its name cut at
    // the first '.'. For example, {"3D Post", "3D Fog..."} gives "Can't Find Effect '3D Post/3D
    // Fog".
    if (!leftOut.empty()) {
      char line[512];
      LastLogLineZev(line, sizeof line);
      const std::string& last = leftOut.back().name;
      const std::string message = "Can't Find Effect '" + leftOut.back().category + "/" + last.substr(0, last.find('.'));
      EXPECT_NE(nullptr, std::strstr(line, message.c_str())) << line;
    }
    // The same project rendered with 1, 2 and 8 processors must give exactly the first render's
    // bytes. The count is set to 0 afterwards for later tests.
    for (int n : {1, 2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(got, Render(project)) << n << " tasks";
    }
    SetProcessorsZev(0);
  }

  static TempDir* dir_;
  // Shared by every test in the suite and filled in SetUpTestSuite, keyed by the names in
  // kModules.
  static std::map<std::string, LoadedEffectModule>* loaded_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* ModuleRender::dir_ = nullptr;
std::map<std::string, LoadedEffectModule>* ModuleRender::loaded_ = new std::map<std::string, LoadedEffectModule>;

// Category and name pairs, used both to write objects and to look entries up in the registry.
const EffectRecordSpec kPanBlur{"Blur/Sharpen", "Pan Blur..."};
const EffectRecordSpec kFog{"3D Post", "3D Fog..."};
const EffectRecordSpec kMinimax{"Channel", "Minimax..."};
const EffectRecordSpec kMedian{"Noise", "Median..."};
const EffectRecordSpec kShift{"Distort", "Shift..."};
const EffectRecordSpec kResize{"Distort", "Resize..."};
const EffectRecordSpec kDropShadow{"Stylize", "Drop Shadow..."};
const EffectRecordSpec kEqualize{"Color Correction", "Equalize..."};
const EffectRecordSpec kKeyer{"Keying", "Linear Keyer..."};
const EffectRecordSpec kAddNoise{"Noise", "Add Noise..."};

// Base file name of the module an entry came from. It is empty when the entry has no load spec or
// path, and since no key of want is empty, such entries are skipped.
std::string FileOf(const EffectEntry* e) {
  return e->load.spec && e->load.spec->path ? GetFileNameZev(e->load.spec->path) : "";
}

TEST_F(ModuleRender, TheColourModulesRegisterAtCapabilityZero) {
  struct Entry {
    const char* module;
    int32_t index;
    const char* category;
    const char* name;
    int32_t major, minor;
  };
  const Entry expected[] = {
      {"umbrine", 0, "Stylize", "Drop Shadow...", 1, 1},
      {"bravane", 0, "Color Correction", "NTSC Colors...", 1, 0},
      {"bravane", 1, "Color Correction", "PAL Colors...", 1, 0},
      {"toluset", 0, "Color Correction", "Gamma/Pedestal/Gain...", 1, 0},
      {"equalize", 0, "Color Correction", "Equalize...", 1, 0},
      {"tint", 0, "Color Correction", "Tint...", 1, 0},
      {"orlenta", 0, "Color Correction", "Brightness/Contrast...", 1, 0},
      {"grey", 0, "Color Correction", "Grey...", 1, 0},
      {"grey", 1, "Color Correction", "MovieColor...", 1, 0},
      {"grey", 2, "Color Correction", "Balance...", 1, 0},
      {"solarize", 0, "Stylize", "Solarize...", 1, 0},
      {"solarize", 1, "Channel", "Invert...", 1, 0},
      {"Keyer", 0, "Keying", "Linear Keyer...", 1, 0},
      {"mirelle", 0, "Stylize", "Leave Color...", 1, 0},
      {"speckor", 0, "Noise", "Add Noise...", 1, 1},
  };
  std::map<std::string, std::vector<std::string>> want, got;
  // Keys are "<module>.tfx", and values read "index|category|name|major.minor". Both maps build
  // their vectors in list order, so the registry must list each module's entries in the order
  // given.
  for (const Entry& x : expected)
    want[std::string(x.module) + ".tfx"].push_back(std::to_string(x.index) + "|" + x.category + "|" + x.name + "|" +
                                                   std::to_string(x.major) + "." + std::to_string(x.minor));
  List* list = EffectRegistry_List();
  // The walk stops at the node that has no successor.
  for (Node* n = list->head; n->succ; n = n->succ) {
    auto* e = reinterpret_cast<EffectEntry*>(n);
    if (!want.count(FileOf(e))) continue;
    EXPECT_EQ(EFFECT_KIND_FX, e->kind);
    EXPECT_EQ(uint32_t(PLUGIN_TFX), e->load.flags);
    got[FileOf(e)].push_back(std::to_string(e->entryIndex) + "|" + e->category + "|" + e->name + "|" +
                             std::to_string(e->versionMajor) + "." + std::to_string(e->versionMinor));
  }
  // 15 entries spread over 11 distinct module files, which checks the table itself.
  EXPECT_EQ(11u, want.size());
  EXPECT_EQ(want, got);
  // What needs a capability is not offered.
  EXPECT_EQ(nullptr, EffectRegistry_Find(list, kResize.category.c_str(), kResize.name.c_str()));
  EXPECT_EQ(nullptr, EffectRegistry_Find(list, kFog.category.c_str(), kFog.name.c_str()));
  EXPECT_NE(nullptr, EffectRegistry_Find(list, kPanBlur.category.c_str(), kPanBlur.name.c_str()));
}

TEST_F(ModuleRender, AWholeFramePanBlurMatchesTheTestHost) {
  // Pan Blur is entry 2 of tarvello.
  ExpectChainMatchesHost({{kPanBlur, {"tarvello", 2, {{"Amount", 9}, {"Angle", 0.6}, {"Quality", 1}}}}});
}

TEST_F(ModuleRender, AProjectUsingThreeDFogLoadsWithoutThatObject) {
  // The Fog object is written on top and must be dropped at load with a log line, leaving the Pan
  // Blur frame unchanged.
  ExpectChainMatchesHost({{kPanBlur, {"tarvello", 2, {{"Amount", 5}, {"Angle", 1.2}, {"Quality", 1}}}}}, {kFog});
}

TEST_F(ModuleRender, MinimaxMedianAndShiftMatchTheTestHostAndResizeIsLeftOut) {
  // Shift Amount is a two-component parameter, set per coordinate with the "/X" and "/Y" suffixes.
  ExpectChainMatchesHost({{kMinimax, {"minimax", 0, {{"Horizontal Radius", 0.05}, {"Vertical Radius", 0.03}, {"Method", 3}}}},
                          {kMedian, {"median", 0, {{"radius", 2}}}},
                          {kShift, {"offset", 1, {{"Shift Amount/X", 5}, {"Shift Amount/Y", -3}, {"Undefined Areas", 2}}}}},
                         {kResize});
}

TEST_F(ModuleRender, DropShadowEqualizeKeyerAndNoiseMatchTheTestHost) {
  // The Keyer runs first, directly on the plate with its blue-ish patch. The later effects run on
  // its output.
  ExpectChainMatchesHost({{kKeyer, {"Keyer", 0, {{"Tolerance", 0.3}, {"Cleanup", 0.2}}}},
                          {kDropShadow,
                           {"umbrine", 0, {{"Opacity", 0.8}, {"Shadow Center/X", 37}, {"Shadow Center/Y", 27}, {"Feather", 3}}}},
                          {kEqualize, {"equalize", 0, {}}},
                          {kAddNoise, {"speckor", 0, {{"Amount", 20}}}}});
}

}  // namespace
