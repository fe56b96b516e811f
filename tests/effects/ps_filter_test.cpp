// Photoshop filters as project effects, end to end: the project's test
// filters (.8bf files with PiPL or PiMI resources) scanned from the plug-in
// folder, named by projects from the test project writer and rendered
// through the render API; their logs show what the host handed them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "effect_operator.h"
#include "effect_registry.h"
#include "engine.h"
#include "object_node.h"
#include "operator.h"
#include "shape.h"
#include "paint_state.h"
#include "project_file.h"
#include "effect_records.h"
#include "plugin_log.h"
#include "project_writer.h"
#include "record_document.h"
#include "ps_adapter.h"
#include "registry.h"
#include "render_api.h"
#include "external_tools.h"
#include "test_files.h"
#include "zev_native.h"
#include "zevlib.h"

namespace {

// Size of every test project and render. With 64x64 tiles, 128x96 gives 2 columns by 2 rows = 4
// tiles, and the bottom row is only 32 pixels tall.
constexpr int kW = 128, kH = 96;
const std::string kFilters = VQ_PS_FILTER_DIR "/";
// SetUpTestSuite links each name, plus ".8bf", into the plug-in folder that the engine scans.
const char* const kAllFilters[] = {"ps_invert4", "ps_invert6", "ps_invert1", "ps_tiled", "ps_oversized",
                                   "ps_fail_parameters", "ps_fail_prepare", "ps_fail_continue", "ps_block",
                                   "ps_pimi"};

// 32-bit Targa with varied alpha, stored top to bottom.
std::vector<uint8_t> Plate() {
  // A 12-byte header comes first, then the little-endian width and height, the depth and the
  // descriptor byte, then four bytes per pixel.
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(32);
  t.push_back(0x28);
  uint32_t s = 5;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // A linear congruential sequence seeded with 5 varies the first byte. The fourth byte is 128
      // + (s >> 28) * 8, which lies between 128 and 248, so no pixel has a byte 4 of 0 or 255. The
      // second and third bytes follow x and x + y and wrap at 256.
      s = s * 1664525u + 1013904223u;
      t.insert(t.end(), {uint8_t(s >> 24), uint8_t(x * 2), uint8_t((x + y) * 3), uint8_t(128 + (s >> 28) * 8)});
    }
  return t;
}

// Only the name and the stored block matter here. Spec supplies the category.
struct Effect {
  std::string name;
  std::vector<uint8_t> block = {};  // stored parameter block
  bool hasBlock = false;
};

// Link id 0 is used for whole-frame objects; FillObject passes each stack entry's own link.
EffectRecordSpec Spec(const Effect& e, int32_t linkId = 0) {
  EffectRecordSpec spec{"Test Filters", e.name, linkId};
  spec.block = e.block;
  spec.hasBlock = e.hasBlock;
  return spec;
}

// The effect's name doubles as the object's name.
void FrameEffectObject(ProjectWriter& w, int32_t id, const Effect& e) { FrameEffectObject(w, e.name, id, Spec(e)); }

// Each pair's first member becomes the link id of that stack entry in a frame fill named "Wash".
void FillObject(ProjectWriter& w, int32_t id, const std::vector<std::pair<int32_t, Effect>>& effects) {
  std::vector<EffectRecordSpec> specs;
  for (auto& [link, e] : effects) specs.push_back(Spec(e, link));
  FillObjectWithEffects(w, "Wash", id, specs);
}

using plugin_log::Fields;
using plugin_log::ReadLines;

// One engine serves the whole suite: it is initialised once, and every test renders through it.
class PsFilters : public ::testing::Test {
 protected:
  // The order matters: the registry location, the log path and the plug-in directory value are all
  // set before VQ_Initialize, so the scan finds the linked filters and they log to this file. The
  // interpretation file is read into the registry list only after initialisation has filled that
  // list.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    setenv("VELMORA_REGISTRY", dir_->File("registry").c_str(), 1);
    log_ = dir_->File("filter.log");
    setenv("VQ_PS_FILTER_LOG", log_.c_str(), 1);
    const std::string folder = dir_->File("plugins");
    mkdir(folder.c_str(), 0700);
    for (const char* f : kAllFilters)
      symlink((kFilters + f + ".8bf").c_str(), (folder + "/" + f + ".8bf").c_str());
    Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", folder);
    ASSERT_EQ(1, VQ_Initialize());
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), Plate()));
    // The block filter's interpretation.
    const std::string ini =
        "// Photoshop Filter Interpretation File\n"
        "Category=Test Filters\nName=Block\nSize=8\nEnabled=Yes\nFGColor=Yes\n"
        "ShortInt=Turn Angle 0 -0.5 -180 180\n"
        "ShortInt=Lift Slider 2 10 0 100\n"
        "ShortInt=Sharp Check 4 1\n"
        "ShortInt=Mode Cycle \"One,Two,Three\" 6 0 0 2\n";
    // The interpretation gives Block an 8-byte block of four short values at offsets 0, 2, 4 and
    // 6. The later tests expect its default block to log as "-1 10 1 0".
    ASSERT_TRUE(WriteWholeFile(dir_->File("psinfo.ini"), std::vector<uint8_t>(ini.begin(), ini.end())));
    PsInfo_ReadFile(EffectRegistry_List(), dir_->File("psinfo.ini").c_str());
  }
  static void TearDownTestSuite() {
    // The engine is cleaned up first, then the log variable is unset and the temporary directory
    // deleted.
    VQ_Cleanup();
    unsetenv("VQ_PS_FILTER_LOG");
    delete dir_;
  }
  void SetUp() override {
    // Resets the painting colours that ColoursReachTheRecordAsBytes changes. Removing the log
    // means each test reads only the lines its own renders produced.
    PaintState_InitDefaults();
    std::remove(log_.c_str());
  }

  // Replaces the previous writer, so a returned reference stays valid only until the next Start.
  // Each project gets the 128x96 header and the plate as footage.
  ProjectWriter& Start(int32_t options = 0) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.optionsFlag = options;
    w_->Header(h);
    w_->Footage(dir_->File("plate.tga"));
    return *w_;
  }

  // Frames of one loaded project; answers VQ_GetFrame's results too.
  static std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& project, std::vector<double> frames,
                                                  std::vector<int>* answers = nullptr) {
    // The project is copied because the parser takes a mutable pointer.
    std::vector<uint8_t> bytes = project;
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    EXPECT_TRUE(loaded);
    std::vector<std::vector<uint8_t>> out;
    for (double f : frames) {
      // Pixels are prefilled with 0xAB so that untouched bytes show. Frame numbers become seconds
      // at 30 per second; for example, frame 5 becomes 0.1667. With answers given, a failing frame
      // is recorded instead of failing the expectation. A project that does not parse records 0
      // and leaves the 0xAB pixels.
      std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
      VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
      int answer = loaded ? VQ_GetFrame(loaded, f / 30.0, &desc, VQ_QUALITY_FULL) : 0;
      if (answers)
        answers->push_back(answer);
      else
        EXPECT_EQ(1, answer);
      out.push_back(pixels);
    }
    if (loaded) VQ_FreeDocument(loaded);
    return out;
  }
  static std::vector<uint8_t> Render(const std::vector<uint8_t>& project, double frame = 0) {
    return Frames(project, {frame})[0];
  }
  // The plate rendered with no effect object: the reference the effect tests compare against.
  std::vector<uint8_t> Footage() { return Render(Start().Finish()); }
  std::vector<uint8_t> WithEffect(const Effect& e, int32_t options = 0) {
    ProjectWriter& w = Start(options);
    FrameEffectObject(w, 1000, e);
    return Render(w.Finish());
  }
  // Keeps the lines where the word follows a space. The word may hold spaces, as in "selector 2".
  std::vector<std::string> Log(const std::string& word) {
    std::vector<std::string> out;
    for (const std::string& l : ReadLines(log_))
      if (l.find(" " + word) != std::string::npos) out.push_back(l);
    return out;
  }
  // The selectors called, in order.
  std::string Calls() {
    // Appends the one character after " selector " (ten characters long). For example, Parameters,
    // Prepare, Start, Continue and Finish read "12345", and About reads "0".
    std::string s;
    for (const std::string& l : ReadLines(log_)) {
      size_t at = l.find(" selector ");
      if (at != std::string::npos) s += l.substr(at + 10, 1);
    }
    return s;
  }

  // The directory and log path live for the whole suite; w_ owns the writer of the test currently
  // running.
  static TempDir* dir_;
  static std::string log_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* PsFilters::dir_ = nullptr;
std::string PsFilters::log_;

TEST_F(PsFilters, TheScanRegistersPiplAndPimiFilters) {
  for (const char* name : {"Invert 4", "Tiled", "Block"}) {
    // The scan registers each filter under its name with "PS " in front.
    EffectEntry* e = EffectRegistry_Find(EffectRegistry_List(), "Test Filters", (std::string("PS ") + name).c_str());
    ASSERT_NE(nullptr, e) << name;
    EXPECT_EQ(EFFECT_KIND_PS, e->kind);
  }
  EffectEntry* pimi = EffectRegistry_Find(EffectRegistry_List(), "Test Filters", "PS PiMI Invert");
  ASSERT_NE(nullptr, pimi);
  ASSERT_NE(nullptr, pimi->load.exportName);
  EXPECT_STREQ("ENTRYPOINT2", pimi->load.exportName);
  // The file's first PiMI names ENTRYPOINT1, which it does not export: a
  // project naming it leaves the object out.
  EffectEntry* missing = EffectRegistry_Find(EffectRegistry_List(), "Test Filters", "PS PiMI Missing");
  ASSERT_NE(nullptr, missing);
  EXPECT_EQ(nullptr, missing->load.exportName);
  // A filter whose export cannot be found adds nothing, so the render equals the plain footage.
  const std::vector<uint8_t> plain = Footage();
  EXPECT_EQ(plain, WithEffect({"PS PiMI Missing"}));
}

// Invert: 255 - c on red, green and blue; alpha inverted only in case 4.
TEST_F(PsFilters, InvertByFilterCaseAsAWholeFrameObject) {
  const std::vector<uint8_t> plain = Footage();
  struct Case {
    const char* name;
    bool alphaInverted;
  } cases[] = {{"PS Invert 4", true}, {"PS Invert 6", false}, {"PS Invert 1", false}, {"PS PiMI Invert", false},
               {"PS Tiled", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The write-back counter is global and only grows, so each case compares the change over its
    // own render.
    const int64_t writeBacks = PsAdapter_WriteBacks();
    std::vector<uint8_t> got = WithEffect({c.name});
    ASSERT_EQ(plain.size(), got.size());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      // In the rendered pixels byte 0 is checked as alpha, which only some cases invert; bytes 1
      // to 3 must always be 255 minus the plain value.
      const uint8_t alpha = c.alphaInverted ? uint8_t(255 - plain[i]) : plain[i];
      if (got[i] != alpha || got[i + 1] != 255 - plain[i + 1] || got[i + 2] != 255 - plain[i + 2] ||
          got[i + 3] != 255 - plain[i + 3])
        ++wrong;
    }
    EXPECT_EQ(0u, wrong);
    // Each 64x64 tile of a 128x96 frame is written back once.
    if (std::string(c.name) == "PS Tiled") {
      EXPECT_EQ(4, PsAdapter_WriteBacks() - writeBacks);
      EXPECT_EQ(4u, Log("tile").size());
    } else {
      EXPECT_EQ(1, PsAdapter_WriteBacks() - writeBacks);
    }
  }
}

TEST_F(PsFilters, InvertInAnEffectStack) {
  ProjectWriter& plainWriter = Start();
  // The same fill with an empty stack gives the reference pixels.
  FillObject(plainWriter, 1000, {});
  const std::vector<uint8_t> fill = Render(plainWriter.Finish());
  ProjectWriter& w = Start();
  FillObject(w, 1000, {{2001, {"PS Invert 1"}}});
  const std::vector<uint8_t> got = Render(w.Finish());
  int compared = 0;
  for (size_t i = 0; i < got.size(); i += 4) {
    // Only pixels where the fill's byte 0 is 255 are compared, and more than half the frame must
    // qualify. The stack runs the filter's selectors once: "12345".
    if (fill[i] != 255) continue;
    ++compared;
    for (int k = 1; k < 4; ++k) ASSERT_EQ(255 - fill[i + k], got[i + k]) << i / 4;
  }
  EXPECT_GT(compared, kW * kH / 2);
  EXPECT_EQ("12345", Calls());
}

// Mix m: d + m (s - d) + 0.0000005 truncated on all four bytes; below
// 0.0005 nothing.
TEST_F(PsFilters, MixFollowsTheFormula) {
  const std::vector<uint8_t> plain = Footage();
  for (double m : {0.5, 0.0004, 1.0, 0.25}) {
    SCOPED_TRACE(m);
    ProjectWriter& w = Start();
    FrameEffectObject(w, 1000, {"PS Invert 4"});
    w.Keys(ObjectChannelPath(1000) + "/Mix", {{0, m}});
    std::vector<uint8_t> got = Render(w.Finish());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double s = plain[i], d = 255 - plain[i];
      // Worked example: m = 0.5 and plain 100 give d = 155 and 155 + 0.5 * (100 - 155) = 127.5,
      // which truncates to 127. m = 0.0004 gives int(0.4) = 0, so the inverted value d stays. m =
      // 1 gives s, the source.
      const uint8_t want = int(m * 1000 + 0.0000005) == 0 ? uint8_t(d) : uint8_t(d + m * (s - d) + 0.0000005);
      if (got[i] != want) ++wrong;
    }
    EXPECT_EQ(0u, wrong);
  }
}

TEST_F(PsFilters, RecordFieldsPerFilterCase) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"PS Invert 4",
       {{"case", "4"}, {"planes", "4"}, {"inLayer", "3"}, {"inTrans", "1"}, {"inNon", "0"}, {"outLayer", "3"},
        {"outTrans", "1"}, {"outNon", "0"}, {"absLayer", "3"}, {"absTrans", "1"}, {"absNon", "0"}}},
      {"PS Invert 6",
       {{"case", "6"}, {"planes", "3"}, {"inLayer", "3"}, {"inTrans", "1"}, {"inNon", "0"}, {"outLayer", "0"},
        {"outTrans", "0"}, {"outNon", "3"}, {"absLayer", "3"}, {"absTrans", "1"}, {"absNon", "0"}}},
      {"PS Invert 1",
       {{"case", "1"}, {"planes", "3"}, {"inLayer", "0"}, {"inTrans", "0"}, {"inNon", "3"}, {"outLayer", "0"},
        {"outTrans", "0"}, {"outNon", "3"}, {"absLayer", "0"}, {"absTrans", "0"}, {"absNon", "3"}}},
  };
  // Fields every case shares for the 128x96 frame. Sizes and the rectangle list rows before
  // columns, so the size is 96,128.
  const std::map<std::string, std::string> common = {
      {"size", "96,128"}, {"whole", "96,128"},  {"rect", "0,0,96,128"}, {"sig", "4d494238"}, {"mode", "3"},
      {"hres", "4718592"}, {"max", "20971520"}, {"rate", "65536"},      {"gamma", "117964"}, {"ambient", "32768"},
      {"padding", "1"},   {"sampling", "1"},    {"absolute", "1"},      {"dummies", "1"},    {"automask", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log_.c_str());
    WithEffect({c.name});
    std::vector<std::string> lines = Log("fields");
    ASSERT_EQ(1u, lines.size());
    std::map<std::string, std::string> got = Fields(lines[0]);
    // A missing key reads as an empty string through operator[], so it fails against the wanted
    // value and the key is named in the message.
    for (auto& [k, v] : c.want) EXPECT_EQ(v, got[k]) << k;
    for (auto& [k, v] : common) EXPECT_EQ(v, got[k]) << k;
  }
}

TEST_F(PsFilters, ColoursReachTheRecordAsBytes) {
  // The painting colours at load: red 0.2, green 1, blue 0.5 foreground.
  g_Paint.foreColor[0] = 0.2;
  g_Paint.foreColor[1] = 1.0;
  g_Paint.foreColor[2] = 0.5;
  g_Paint.backColor[0] = g_Paint.backColor[1] = g_Paint.backColor[2] = 0.0;
  WithEffect({"PS Invert 1"});
  std::map<std::string, std::string> got = Fields(Log("fields").at(0));
  EXPECT_EQ("51,255,127,255", got["fore"]);
  EXPECT_EQ("0,0,0,255", got["back"]);
  EXPECT_EQ("0,0,0", got["back16"]);
}

TEST_F(PsFilters, PropertyAnswers) {
  WithEffect({"PS Invert 4"});
  std::map<std::string, long> want = {{"bndH", 0xA0000}, {"bndV", 0xA0000}, {"clpa", -1}, {"tgpa", -1},
                                      {"wkpa", -1},      {"mode", 3},       {"nuch", 4},  {"nupa", 0},
                                      {"intp", 2},       {"zzzz", 0}};
  std::vector<std::string> lines = Log("property");
  // There must be one property line per wanted key. Each line is read as filter, number, word, key
  // and value, with the key in fourth place.
  ASSERT_EQ(want.size(), lines.size());
  for (const std::string& l : lines) {
    std::istringstream in(l);
    std::string filter, number, word, key;
    long value = 0;
    in >> filter >> number >> word >> key >> value;
    EXPECT_EQ(want[key], value) << key;
  }
  std::vector<std::string> iclr = Log("iclr");
  // Seventeen colour lines, for indices 0 to 16, are expected. Each listed index is looked up by
  // position, so the lines must come in index order; indices not listed are only counted.
  ASSERT_EQ(17u, iclr.size());
  uint32_t scheme[7];
  PsInterfaceColors_Scheme(scheme);
  const std::map<int, std::pair<uint32_t, uint32_t>> entries = {
      {0, {scheme[0], 0}},        {1, {scheme[1], 0}},  {2, {scheme[2], 0xFFFFFF}}, {3, {0xFFFFFF, 0xFFFFFF}},
      {4, {0, 0}},                {5, {scheme[3], 0xFFFFFF}}, {8, {scheme[4], 0}}, {9, {scheme[5], 0}},
      {14, {scheme[6], 0}},       {15, {0xFF0000, 0}},  {16, {0, 0}}};
  for (auto& [index, words] : entries) {
    char want[96];
    std::snprintf(want, sizeof want, "iclr %d simple=0 size=8 %06x %06x", index, words.first, words.second);
    EXPECT_NE(std::string::npos, iclr[size_t(index)].find(want)) << iclr[size_t(index)];
  }
}

// Parameters only while there is no block; the data word lives on; the
// filter's rand() starts at seed 1 every frame and the caller's goes on.
TEST_F(PsFilters, CallSequencesAndTheRandomGenerator) {
  std::srand(1);
  // a, b and c are the first three values after srand(1), and the filter must log the same three
  // on every frame. mine is the caller's sequence after srand(77). The render runs between its
  // first and second draws, and that sequence must go on undisturbed.
  const int a = std::rand(), b = std::rand(), c = std::rand();
  std::srand(77);
  std::vector<int> mine;
  for (int i = 0; i < 4; ++i) mine.push_back(std::rand());

  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, {"PS Invert 4"});
  std::srand(77);
  const int first = std::rand();
  Frames(w.Finish(), {0, 1, 2});
  std::vector<int> after = {first, std::rand(), std::rand(), std::rand()};
  EXPECT_EQ(mine, after);
  // Parameters runs once, at frame 0, then Prepare to Finish runs for each of the three frames:
  // "1" + "2345" three times.
  EXPECT_EQ("1234523452345", Calls());
  std::vector<std::string> rands = Log("rand");
  ASSERT_EQ(3u, rands.size());
  const std::string want = "rand " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
  for (const std::string& r : rands) EXPECT_NE(std::string::npos, r.find(want)) << r;
  // The data word as each Prepare found it.
  std::vector<std::string> prepares;
  // The data word the filter keeps across frames reads 0, 1 and 2 at the three Prepare calls.
  for (const std::string& l : Log("selector 2")) prepares.push_back(Fields(l)["data"]);
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), prepares);
  // The block the filter made at Parameters grew through setSize.
  EXPECT_NE(std::string::npos, Log("block").at(0).find("grown=0 size=8"));
}

TEST_F(PsFilters, NoContinueAfterEmptyRectangles) {
  const std::vector<uint8_t> plain = Footage();
  // The variable is set only around this render, and makes the filter request empty rectangles.
  // The run then goes from Start straight to Finish, and the frame stays equal to the footage.
  setenv("VQ_PS_FILTER_EMPTY", "1", 1);
  std::vector<uint8_t> got = WithEffect({"PS Invert 6"});
  unsetenv("VQ_PS_FILTER_EMPTY");
  EXPECT_EQ("1235", Calls());
  EXPECT_EQ(plain, got);
}

TEST_F(PsFilters, FailuresEndTheRunAsTheyShould) {
  const std::vector<uint8_t> plain = Footage();
  // A Continue error still finishes and mixes.
  {
    ProjectWriter& w = Start();
    FrameEffectObject(w, 1000, {"PS Fail Continue"});
    // With Mix at 1 the output is the source, so the frame matches the footage even though
    // Continue failed.
    w.Keys(ObjectChannelPath(1000) + "/Mix", {{0, 1.0}});
    std::vector<uint8_t> got = Render(w.Finish());
    EXPECT_EQ("12345", Calls());
    EXPECT_EQ(plain, got);  // Mix 1 gives the source back
  }
  // A Prepare error fails the render: no Start, no Finish.
  {
    std::remove(log_.c_str());
    ProjectWriter& w = Start();
    FrameEffectObject(w, 1000, {"PS Fail Prepare"});
    std::vector<int> answers;
    // The frame's answer is collected but not checked; only the calls and the unchanged pixels are
    // asserted.
    std::vector<uint8_t> got = Frames(w.Finish(), {0}, &answers)[0];
    EXPECT_EQ("12", Calls());
    EXPECT_EQ(plain, got);
  }
  // A Parameters error: nothing else is called, every frame.
  {
    std::remove(log_.c_str());
    ProjectWriter& w = Start();
    FrameEffectObject(w, 1000, {"PS Fail Parameters"});
    std::vector<int> answers;
    Frames(w.Finish(), {0, 1}, &answers);
    // Parameters is tried again at every frame, so two frames give "11".
    EXPECT_EQ("11", Calls());
  }
}

// psinfo.ini parameters reach the block every frame and follow their keys.
TEST_F(PsFilters, InterpretedParametersReachTheBlock) {
  const std::vector<uint8_t> plain = Footage();
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, {"PS Block"});
  // Keys of 10 at frame 0 and 50 at frame 10 interpolate linearly, so frame 5 gets 30, as the
  // second block line shows.
  w.Keys(ObjectChannelPath(1000) + "/Lift", {{0, 10}, {10, 50}});
  std::vector<std::vector<uint8_t>> frames = Frames(w.Finish(), {0, 5, 10});
  std::vector<std::string> blocks = Log("block");
  ASSERT_EQ(3u, blocks.size());
  EXPECT_NE(std::string::npos, blocks[0].find("block -1 10 1 0 size=8")) << blocks[0];
  EXPECT_NE(std::string::npos, blocks[1].find("block -1 30 1 0 size=8")) << blocks[1];
  EXPECT_NE(std::string::npos, blocks[2].find("block -1 50 1 0 size=8")) << blocks[2];
  EXPECT_EQ(std::string::npos, Calls().find('1'));  // the block exists: no Parameters
  const int lifts[] = {10, 30, 50};
  for (int f = 0; f < 3; ++f)
    for (size_t i = 0; i < plain.size(); i += 4) {
      // Byte 1 is inverted and then lifted, capped at 255; for example, plain 240 with lift 30
      // gives min(255, 45) = 45. Byte 2 is only inverted and byte 0 is left alone.
      ASSERT_EQ(std::min(255, 255 - plain[i + 1] + lifts[f]), frames[size_t(f)][i + 1]) << f << " " << i;
      ASSERT_EQ(255 - plain[i + 2], frames[size_t(f)][i + 2]);
      ASSERT_EQ(plain[i], frames[size_t(f)][i]);
    }
}

// An interpretation with FGColor shows the foreground colour as an animated
// parameter; its keys reach the record.
TEST_F(PsFilters, InterpretedForegroundColourFollowsItsKeys) {
  ProjectWriter& w = Start();
  FrameEffectObject(w, 1000, {"PS Block"});
  // The keyed channels replace the painting colours: 0.2, 1 and 0.5 become 51, 255 and 127.
  w.Keys(ObjectChannelPath(1000) + "/Foreground Color/Red", {{0, 0.2}});
  w.Keys(ObjectChannelPath(1000) + "/Foreground Color/Green", {{0, 1.0}});
  w.Keys(ObjectChannelPath(1000) + "/Foreground Color/Blue", {{0, 0.5}});
  Render(w.Finish());
  EXPECT_EQ("51,255,127,255", Fields(Log("fields").at(0))["fore"]);
}

// Handles: the host's own carry "OTOF"; the suite's grow zero-filled; what
// the host did not make answers nothing.
TEST(PsHandles, SizesGrowthAndStrangers) {
  // Needs no engine. A parameter handle of 6 bytes reports its size whether it is given as the
  // handle or as its data pointer.
  PsHandle own = PsParamHandle_New(6);
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(0, std::memcmp(own->tag, "OTOF", 4));
  EXPECT_EQ(6, PsParamHandle_Size(own));
  EXPECT_EQ(6, PsParamHandle_Size(own->data));
  FilterRecord r;
  FilterRecord_Init(&r);
  PsHandle h = r.handleProcs->newHandle(3);
  ASSERT_NE(nullptr, h);
  std::memcpy(r.handleProcs->lock(h, 0), "abc", 3);
  // Growing from 3 to 10 bytes keeps "abc" and zero-fills the remaining seven.
  EXPECT_EQ(0, r.handleProcs->setSize(h, 10));
  EXPECT_EQ(10, r.handleProcs->getSize(h));
  const uint8_t* d = static_cast<const uint8_t*>(r.handleProcs->lock(h, 0));
  EXPECT_EQ(0, std::memcmp(d, "abc\0\0\0\0\0\0\0", 10));
  int local = 0;
  // A pointer the host did not make reports size 0 and no data.
  EXPECT_EQ(0, PsParamHandle_Size(&local));
  EXPECT_EQ(nullptr, PsHandle_Data(reinterpret_cast<PsHandle>(&local)));
  r.handleProcs->dispose(h);
  r.handleProcs->dispose(h);  // gone: nothing happens
  EXPECT_EQ(0, r.handleProcs->getSize(h));
  PsHandle_Dispose(own);
  // The buffer suite reports 16000000 bytes of space. The platform data is freed by hand before
  // the suites.
  EXPECT_EQ(16000000, r.bufferProcs->space());
  FreeMemoryZev(r.platformData);
  PsSuites_Free(&r);
}

// A stored block applies with options flag 1 only; a shorter block than the
// interpretation's offsets is written only where it fits.
TEST_F(PsFilters, StoredBlocks) {
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  // A stored block with options flag 1 replaces Parameters, giving "2345". With flag 0, Parameters
  // runs as usual.
  WithEffect({"PS Invert 4", block, true}, 1);
  EXPECT_EQ("2345", Calls());
  std::remove(log_.c_str());
  WithEffect({"PS Invert 4", block, true}, 0);
  EXPECT_EQ("12345", Calls());
  // Four bytes for offsets 0, 2, 4 and 6: the last two are left out.
  std::remove(log_.c_str());
  // The four bytes cover offsets 0 and 2 only, and the logged block keeps size 4.
  WithEffect({"PS Block", {9, 9, 9, 9}, true}, 1);
  EXPECT_NE(std::string::npos, Log("block").at(0).find("size=4")) << Log("block").at(0);
  // Length 12 (no bytes) keeps the interpretation's block.
  std::remove(log_.c_str());
  // An empty block still writes a length word of 12.
  WithEffect({"PS Block", {}, true}, 1);
  EXPECT_NE(std::string::npos, Log("block").at(0).find("block -1 10 1 0 size=8"));
}

// Requests outside the image, bad plane ranges and sizes beyond any buffer:
// reads and writes stay within the bitmaps, bad ranges give no buffer.
TEST_F(PsFilters, OversizedRequestsRunClean) {
  const std::vector<uint8_t> plain = Footage();
  std::vector<uint8_t> got = WithEffect({"PS Oversized"});
  // Every byte, alpha included, must come out inverted.
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(255 - plain[i], got[i]) << i;
  const std::vector<std::string> want = {"outside in=1 out=1",  "planes 2..5 in=0 out=0", "planes 3..1 in=0 out=0",
                                         "planes -1..0 in=0 out=0", "planes 0..4 in=0 out=0", "huge in=0 out=0",
                                         "handles new=0 size=0 lock=0 setsize=-108", "buffer negative=-108"};
  for (const std::string& w : want) {
    // Each expected fragment is searched only among the log lines carrying its first word.
    const std::string word = w.substr(0, w.find(' '));
    bool found = false;
    for (const std::string& l : Log(word)) found |= l.find(w) != std::string::npos;
    EXPECT_TRUE(found) << w;
  }
}

// Each test opens its own record document in SetUp and closes it in TearDown.
class PsRecords : public PsFilters {
 protected:
  void SetUp() override {
    PsFilters::SetUp();
    ASSERT_TRUE(document_.Open());
  }
  void TearDown() override { document_.Close(); }
  // Loads a record into a new effect object through a memory file opened over a copy of the bytes.
  // Load must return 1.
  EffectOperator* Load(const std::vector<uint8_t>& bytes, ObjectNode** node) {
    EffectOperator* op = document_.AddEffectObject(node);
    std::vector<uint8_t> copy = bytes;
    ZevFileInfo* f = OpenFileinMemoryZev(copy.data(), int64_t(copy.size()), ZEV_READ);
    EXPECT_EQ(1, op->Load(f));
    CloseFileZev(f);
    return op;
  }
  std::vector<uint8_t> Save(EffectOperator* op) {
    std::vector<uint8_t> out(512);
    ZevFileInfo* o = OpenFileinMemoryZev(out.data(), int64_t(out.size()), ZEV_READWRITE);
    EXPECT_EQ(1, op->Save(o));
    // The output is trimmed to the position reached after Save, so only the written bytes are kept
    // from the 512-byte buffer.
    out.resize(size_t(SeekFileZev(o, 0, 1)));
    CloseFileZev(o);
    return out;
  }
  RecordDocument document_;
};

// Writes two NUL-terminated strings, then eleven big-endian words whose eighth is the block length
// plus 12; a 9-byte block gives 21.
std::vector<uint8_t> Record(const std::string& name, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> out;
  for (const std::string& s : {std::string("Test Filters"), name}) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // Version 0.0 (a filter's PiPL gives none), edit channel 1, a block.
  for (int32_t v : {0, 0, 1, 1, 0, 0, 0, int32_t(block.size()) + 12, 0, 0, 0}) PutBE32(out, uint32_t(v));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

TEST_F(PsRecords, SaveWritesTheBlockBackAndCopiesKeepIt) {
  // The loader reads the project version and options flag from these globals. With flag 1, the
  // stored block survives a save byte for byte, and CopyFrom passes it to an object loaded without
  // one.
  g_ProjectRead.major = 2;
  g_ProjectRead.minor = 11;
  g_ProjectRead.optionsFlag = 1;
  const std::vector<uint8_t> bytes = Record("PS Invert 4", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ObjectNode* n = nullptr;
  EffectOperator* op = Load(bytes, &n);
  ASSERT_NE(nullptr, op->adapter);
  EXPECT_EQ(bytes, Save(op));
  ObjectNode* n2 = nullptr;
  EffectOperator* copy = Load(Record("PS Invert 4", {}), &n2);
  ASSERT_EQ(1, copy->CopyFrom(op, 0));
  EXPECT_EQ(bytes, Save(copy));
  // Without the options flag the stored block is not used.
  g_ProjectRead.optionsFlag = 0;
  ObjectNode* n3 = nullptr;
  EffectOperator* plain = Load(bytes, &n3);
  // Loaded with flag 0, the record saves back with an empty block.
  EXPECT_EQ(Record("PS Invert 4", {}), Save(plain));
  ObjectNode_Free(n);
  ObjectNode_Free(n2);
  ObjectNode_Free(n3);
}

// A filter without an interpretation runs its own dialog from the panel
// command: Parameters, Prepare, Start, one Continue and Finish, nothing
// written back, the
// windows disabled meanwhile; About gets selector 0.
TEST_F(PsRecords, OwnDialogRunAndAbout) {
  g_ProjectRead.major = 2;
  g_ProjectRead.minor = 11;
  ObjectNode* n = nullptr;
  EffectOperator* op = Load(Record("PS Invert 4", {}), &n);
  ASSERT_NE(nullptr, op->adapter);
  EXPECT_TRUE(op->adapter->flags & ADAPTER_OWN_PANEL);
  // Clearing the render flag first means its return proves that ShowPanel set it again.
  op->adapter->flags &= ~uint32_t(ADAPTER_NEEDS_RENDER);
  const int64_t writeBacks = PsAdapter_WriteBacks();
  EXPECT_EQ(1, op->adapter->ShowPanel());
  // One Continue over the document's frame, then the run ends.
  EXPECT_EQ("12345", Calls());
  EXPECT_TRUE(op->adapter->flags & ADAPTER_NEEDS_RENDER);
  // The dialog run writes nothing back and re-enables the windows. It also clears the global
  // current adapter on the way out.
  EXPECT_EQ(writeBacks, PsAdapter_WriteBacks());
  EXPECT_EQ(0, WindowsDisabledZev());
  EXPECT_EQ(nullptr, PsCurrentAdapter);
  std::remove(log_.c_str());
  EXPECT_EQ(1, op->adapter->About());
  // About calls selector 0 alone.
  EXPECT_EQ("0", Calls());
  EXPECT_EQ(0, WindowsDisabledZev());
  ObjectNode_Free(n);
}

}  // namespace

namespace {

// Interpolate1D/2D, directly and through host selectors 15 and 16, against
// numpy's nearest sampling.
TEST(PsSampling, NearestSamplesMatchNumpy) {
  TempDir dir;
  uint32_t seed = 9;
  // Four runs: direct or through the host selector, each in 1D and 2D. The shared sequence seeded
  // with 9 fills the source, the destination and the coordinates.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int two = 0; two < 2; ++two)
    for (int viaHost = 0; viaHost < 2; ++viaHost) {
      SCOPED_TRACE(std::to_string(two) + " " + std::to_string(viaHost));
      // 2D: bounds (2, 3, 14, 15); 1D: the selector's fixed (0, 0, ...).
      const int top = two ? 2 : 0, left = two ? 3 : 0, bottom = two ? 14 : 12, right = two ? 15 : 11;
      // 1D uses a 12x11 source and 2D a 12x12 source; the destination is 9 by 13 in both.
      const int sr = bottom - top, sc = right - left, dr = 9, dc = 13;
      std::vector<uint8_t> src(size_t(sr) * sc), dst(size_t(dr) * dc);
      for (auto& b : src) b = uint8_t(next() >> 24);
      for (auto& b : dst) b = uint8_t(next() >> 24);
      std::vector<int32_t> coords(size_t(dr) * dc * (two ? 2 : 1));
      // Coordinates fall between -2 << 16 and just under 18 << 16, so some land outside the source
      // on either side.
      for (auto& c : coords) c = int32_t(next() % (20u << 16)) - (2 << 16);
      std::vector<uint8_t> want = dst;
      {
        std::vector<uint8_t> in;
        // Nine 32-bit little-endian words, then the source, the destination and the coordinates.
        // The reference script reads this and writes the destination it expects.
        for (int v : {sr, sc, top, left, bottom, right, dr, dc, two})
          for (int k = 0; k < 4; ++k) in.push_back(uint8_t(uint32_t(v) >> (8 * k)));
        in.insert(in.end(), src.begin(), src.end());
        in.insert(in.end(), dst.begin(), dst.end());
        for (int32_t c : coords)
          for (int k = 0; k < 4; ++k) in.push_back(uint8_t(uint32_t(c) >> (8 * k)));
        ASSERT_TRUE(WriteWholeFile(dir.File("in"), in));
        // Uses /usr/bin/python3 when it is executable, and otherwise whatever python3 the shell
        // finds on its path.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        ASSERT_TRUE(RunCommand(python + " " + ShellQuote(VQ_SOURCE_DIR "/tests/effects/ps_sample_reference.py") + " " +
                               ShellQuote(dir.File("in")) + " " + ShellQuote(dir.File("out"))));
        std::ifstream f(dir.File("out"), std::ios::binary);
        want.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        ASSERT_EQ(dst.size(), want.size());
      }
      if (viaHost) {
        PsSampleBlock b{};
        b.coords = coords.data();
        b.source = src.data();
        b.destination = dst.data();
        b.destRows = int16_t(dr);
        b.destCols = int16_t(dc);
        b.srcRowBytes = sc;
        b.srcColBytes = 1;
        b.destRowBytes = dc;
        b.destColBytes = 1;
        if (two) {
          b.srcTop = int16_t(top);
          b.srcLeft = int16_t(left);
          b.srcBottom = int16_t(bottom);
          b.srcRight = int16_t(right);
        } else {
          b.srcBottom1D = int16_t(bottom);
          b.srcBottom = int16_t(right);  // the 1D selector's right edge
        }
        PsHost_HostProc(two ? PS_HOST_SAMPLE_2D : PS_HOST_SAMPLE_1D, &b);
      } else {
        PsImagePlane s{src.data(), {int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)}, sc, 1};
        PsImagePlane d{dst.data(), {0, 0, int16_t(dr), int16_t(dc)}, dc, 1};
        PsRect area{0, 0, int16_t(dr), int16_t(dc)};
        if (two)
          PsHost_Interpolate2D(&s, &d, &area, coords.data(), 3);
        else
          PsHost_Interpolate1D(&s, &d, &area, coords.data(), 3);
      }
      EXPECT_EQ(want, dst);
    }
}

// displayPixels converts red, green and blue to the display's depth and
// draws at (column, row) into the context.
TEST(PsDisplay, PixelsReachTheContextAtEachDepth) {
  uint8_t pixels[2 * 3 * 4];
  // Byte i holds i * 10 + 5, so each source pixel can be told apart.
  for (int i = 0; i < 24; ++i) pixels[i] = uint8_t(i * 10 + 5);
  PsPixelMap map{1, {10, 20, 12, 23}, 3, 12, 4, 1, pixels};
  // The rectangle lies on the map's second row, at its second and third columns, so c picks the
  // bytes at 12 + (c + 1) * 4.
  const PsRect rect{11, 21, 12, 23};  // one row, two columns
  for (int depth : {16, 24, 32}) {
    SCOPED_TRACE(depth);
    SetSuggestedDepthZev(depth);
    ZevNativeBitmap* canvas = AllocNativeBitmapZev(8, 8, depth);
    ASSERT_NE(nullptr, canvas);
    EXPECT_EQ(0, PsHost_DisplayPixels(&map, &rect, 3, 5, canvas));
    const int bpp = depth / 8;
    for (int c = 0; c < 2; ++c) {
      const uint8_t* p = pixels + 12 + (c + 1) * 4;
      // Drawing starts at canvas row 3, column 5, with bpp bytes per pixel.
      const uint8_t* o = canvas->data + 3 * canvas->rowBytes + (5 + c) * bpp;
      if (depth == 16) {
        uint16_t v;
        std::memcpy(&v, o, 2);
        // Five bits each, with red highest. For c = 0 the bytes are 165, 175 and 185, which give
        // 20 << 10 | 21 << 5 | 23 = 21175.
        EXPECT_EQ(uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)), v);
      } else {
        // At 24 and 32 bits, the canvas stores blue, green and red in its first three bytes.
        EXPECT_EQ(p[2], o[0]);
        EXPECT_EQ(p[1], o[1]);
        EXPECT_EQ(p[0], o[2]);
      }
    }
    // The canvas's first byte, outside the drawn area, must stay 0.
    EXPECT_EQ(0, canvas->data[0]);
    FreeNativeBitmapZev(canvas);
  }
  // Restores the 32-bit depth for the tests that follow.
  SetSuggestedDepthZev(32);
}

}  // namespace
