// Module files cut short where the engine looks for modules: the plug-in
// folder (effect modules, and format modules found there) and the formats
// folder. Each damaged file is skipped with the reason in the log, the
// engine starts, and the rest renders as without the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "effect_records.h"
#include "engine_render.h"
#include "project_writer.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 40, kH = 32;

// The first half of a built module file, under a new name in folder.
void HalfOf(const std::string& builtFile, const std::string& to) {
  std::vector<uint8_t> bytes = ReadWholeFile(builtFile);
  ASSERT_GT(bytes.size(), 1000u) << builtFile;
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteWholeFile(to, bytes));
}

std::string TextOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(DamagedModules, TruncatedModulesAreSkippedAndTheRestRenders) {
  TempDir dir;
  const std::string program = VQ_PROGRAM_DIR;
  // The formats folder: Targa whole, GIF cut in half.
  const std::string formats = dir.File("formats");
  ASSERT_EQ(0, mkdir(formats.c_str(), 0700));
  ASSERT_EQ(0, symlink((program + "/formats/Targa.tfm").c_str(), (formats + "/Targa.tfm").c_str()));
  HalfOf(program + "/formats/GIF.tfm", formats + "/GIF.tfm");
  setenv("ZEV_FORMATS_DIR", formats.c_str(), 1);
  setenv("ZEV_LOG", dir.File("log").c_str(), 1);
  // The plug-in folder: Shift whole; Median and a format module (RLA) cut
  // in half.
  ASSERT_TRUE(StartEngineForTest(dir, {program + "/plugins/offset.tfx"}));
  VQ_Cleanup();
  HalfOf(program + "/plugins/median.tfx", dir.File("plugins/median.tfx"));
  HalfOf(program + "/formats/RLA.tfm", dir.File("plugins/RLA.tfm"));
  ASSERT_EQ(1, VQ_Initialize());

  EXPECT_NE(nullptr, FindFormatModuleZev("Targa"));
  EXPECT_EQ(nullptr, FindFormatModuleZev("GIF"));
  EXPECT_EQ(nullptr, FindFormatModuleZev("RLA"));
  const std::string log = TextOf(dir.File("log"));
  for (const std::string& file : {formats + "/GIF.tfm", dir.File("plugins/median.tfx"), dir.File("plugins/RLA.tfm")})
    EXPECT_NE(std::string::npos, log.find(file + ": skipped: ")) << file << "\n" << log;
  EXPECT_NE(std::string::npos, log.find("past the end of the file")) << log;

  ASSERT_TRUE(WriteWholeFile(dir.File("plate.tga"), NoisyTarga(kW, kH)));
  auto project = [&](bool withMedian) {
    ProjectWriter w;
    BeginFootageProject(w, kW, kH, dir.File("plate.tga"));
    FrameEffectObject(w, "offset", 1000, EffectRecordSpec{"Distort", "Shift..."});
    ChannelRecordSpec shift;
    shift.path = ObjectChannelPath(1000) + "/Shift Amount/X";
    shift.keys.push_back({0, 5});
    w.ChannelRecord(shift);
    if (withMedian) FrameEffectObject(w, "median", 1001, EffectRecordSpec{"Noise", "Median..."});
    return w.Finish();
  };
  ProjectWriter plain;
  BeginFootageProject(plain, kW, kH, dir.File("plate.tga"));
  const std::vector<uint8_t> footage = RenderProjectFrame(plain.Finish(), kW, kH);
  const std::vector<uint8_t> shifted = RenderProjectFrame(project(false), kW, kH);
  EXPECT_NE(footage, shifted);
  EXPECT_EQ(shifted, RenderProjectFrame(project(true), kW, kH));
  VQ_Cleanup();
  unsetenv("ZEV_LOG");
}
