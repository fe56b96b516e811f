// `cmake --install` into a fresh prefix gives a program folder that works
// on its own: the installed tools render the sample project through the
// installed engine and format modules, the installed headers compile, and a
// separate project builds plug-ins with the installed kit alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "effect_records.h"
#include "external_tools.h"
#include "project_writer.h"
#include "resource_fixture.h"
#include "test_files.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    std::string log;
    installed_ = RunCommand(std::string(VQ_CMAKE) + " --install " + ShellQuote(VQ_BUILD_DIR) + " --prefix " +
                                ShellQuote(prefix_->path()) + " 2>&1",
                            &log);
    if (!installed_) std::fprintf(stderr, "%s", log.c_str());
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static std::string Bin(const std::string& name) { return prefix_->path() + "/bin/" + name; }
  // Runs a command with none of the build tree's settings, so that the
  // installed folder finds its own modules.
  static bool Run(const std::string& command, std::string* log) {
    return RunCommand("unset ZEV_FORMATS_DIR; " + command + " 2>&1", log);
  }

  static TempDir* prefix_;
  static bool installed_;
};
TempDir* Installed::prefix_ = nullptr;
bool Installed::installed_ = false;

}  // namespace

TEST_F(Installed, TheProgramFolderAndHeadersAreLaidOut) {
  ASSERT_TRUE(installed_);
  for (const char* file : {"vqrender", "libfrescor.so", "libzev.so", "formats/Targa.tfm", "formats/GIF.tfm",
                           "formats/RLA.tfm", "hexaform/vqtex.so", "make_sample_project"})
    EXPECT_TRUE(IsFile(Bin(file))) << file;
  // The effect modules, whichever exist.
  int effectModules = 0;
  if (DIR* dir = opendir(Bin("plugins").c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      effectModules += name.size() > 4 && name.compare(name.size() - 4, 4, ".tfx") == 0;
    }
    closedir(dir);
  }
  EXPECT_GT(effectModules, 0);
  for (const char* header : {"render_api.h", "effect_module.h", "format_module.h", "zev_clip.h"})
    EXPECT_TRUE(IsFile(prefix_->path() + "/include/" + header)) << header;
}

TEST_F(Installed, TheInstalledToolRendersTheSampleProject) {
  ASSERT_TRUE(installed_);
  TempDir work;
  std::string log;
  ASSERT_TRUE(Run(ShellQuote(Bin("make_sample_footage")) + " " + ShellQuote(work.File("sample.tga")), &log)) << log;
  ASSERT_TRUE(Run(ShellQuote(Bin("make_sample_project")) + " " + ShellQuote(work.File("sample.vqp")) +
                      " sample.tga 64 36",
                  &log))
      << log;
  std::string out = work.File("out.tga");
  ASSERT_TRUE(Run("cd / && " + ShellQuote(Bin("vqrender")) + " --size 32x18 " + ShellQuote(work.File("sample.vqp")) +
                      " " + ShellQuote(out),
                  &log))
      << log;
  std::vector<uint8_t> bytes = ReadWholeFile(out);
  ASSERT_GE(bytes.size(), 18u + 32 * 18 * 3);
  EXPECT_EQ(32, bytes[12] | bytes[13] << 8);
  EXPECT_EQ(18, bytes[14] | bytes[15] << 8);
}

TEST_F(Installed, ThePublicHeadersCompileFromTheIncludeFolderAlone) {
  ASSERT_TRUE(installed_);
  TempDir work;
  std::string source = "#include \"render_api.h\"\n#include \"effect_module.h\"\n#include \"format_module.h\"\n";
  ASSERT_TRUE(WriteWholeFile(work.File("use.cpp"), std::vector<uint8_t>(source.begin(), source.end())));
  std::string log;
  EXPECT_TRUE(RunCommand(std::string(VQ_CXX) + " -std=c++17 -fsyntax-only -I" + ShellQuote(prefix_->path() + "/include") +
                             " " + ShellQuote(work.File("use.cpp")) + " 2>&1",
                         &log))
      << log;
}

namespace {

// A plug-in author's project built against the installed kit alone: one
// Photoshop filter (Kit Invert) and one After Effects effect (Kit Swap).
class PluginKit : public Installed {
 protected:
  static void SetUpTestSuite() {
    Installed::SetUpTestSuite();
    if (!installed_) return;
    work_ = new TempDir;
    const std::string build = work_->File("kit-build");
    built_ = RunCommand(std::string(VQ_CMAKE) + " -S " + ShellQuote(VQ_SOURCE_DIR "/tests/install/plugin_kit") +
                            " -B " + ShellQuote(build) + " -DCMAKE_PREFIX_PATH=" + ShellQuote(prefix_->path()) +
                            " -DCMAKE_CXX_COMPILER=" + ShellQuote(VQ_CXX) + " 2>&1 && " + VQ_CMAKE + " --build " +
                            ShellQuote(build) + " 2>&1 && " + VQ_CMAKE + " --install " + ShellQuote(build) +
                            " --prefix " + ShellQuote(work_->File("third-party")) + " 2>&1",
                        &buildLog_);
    const int w = 40, h = 24;
    ASSERT_TRUE(WriteWholeFile(work_->File("plate.tga"), NoisyTarga(w, h)));
    // The footage alone, and under each plug-in as a whole-frame object.
    const std::pair<const char*, EffectRecordSpec> projects[] = {
        {"plain.vqp", {}}, {"invert.vqp", {"Kit Filters", "PS Kit Invert"}}, {"swap.vqp", {"Kit Effects", "AE Kit Swap"}}};
    for (const auto& [file, effect] : projects) {
      ProjectWriter writer;
      ProjectHeaderSpec header;
      header.width = w;
      header.height = h;
      writer.Header(header);
      writer.Footage(work_->File("plate.tga"));
      if (!effect.name.empty()) FrameEffectObject(writer, effect.name, 1000, effect);
      ASSERT_TRUE(WriteWholeFile(work_->File(file), writer.Finish()));
    }
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
    Installed::TearDownTestSuite();
  }

  // Runs the installed vqrender with this registry file and a log of its own.
  static bool Render(const std::string& registry, const std::string& arguments, std::string* output) {
    return Run("VELMORA_REGISTRY=" + ShellQuote(registry) + " ZEV_LOG=" + ShellQuote(work_->File("engine.log")) + " " +
                   ShellQuote(Bin("vqrender")) + " " + arguments,
               output);
  }
  // The pixel bytes of a rendered Targa (rows and channels as stored).
  static std::vector<uint8_t> Pixels(const std::string& path) {
    std::vector<uint8_t> tga = ReadWholeFile(path);
    if (tga.size() < 18) return {};
    const size_t start = 18 + tga[0], size = size_t(tga[12] | tga[13] << 8) * (tga[14] | tga[15] << 8) * (tga[16] / 8);
    if (tga[2] != 2 || tga.size() < start + size) return {};
    return std::vector<uint8_t>(tga.begin() + long(start), tga.begin() + long(start + size));
  }
  static std::string Registry(const std::string& pluginDir) {
    const std::string path = work_->File("registry");
    const std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]\nPluginDir=" + pluginDir + "\n";
    EXPECT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
    return path;
  }

  static TempDir* work_;
  static bool built_;
  static std::string buildLog_;
};
TempDir* PluginKit::work_ = nullptr;
bool PluginKit::built_ = false;
std::string PluginKit::buildLog_;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// One test, so that the kit's project is configured and built once.
TEST_F(PluginKit, PluginsBuiltAgainstTheInstalledKitRegisterAndRender) {
  ASSERT_TRUE(installed_);
  ASSERT_TRUE(built_) << buildLog_;
  // PluginDir names the author's folder, which replaces the bundled one.
  const std::string registry = Registry(work_->File("third-party"));
  std::string log;
  ASSERT_TRUE(Render(registry, "--list-effects", &log)) << log;
  EXPECT_TRUE(Contains(log, "Kit Filters\tPS Kit Invert\tPhotoshop filter\t" + work_->File("third-party/kit_invert.8bf")))
      << log;
  EXPECT_TRUE(Contains(log, "Kit Effects\tAE Kit Swap\tAfter Effects plug-in\t" + work_->File("third-party/kit_swap.aex")))
      << log;
  EXPECT_TRUE(Contains(log, "Color Correction\tLevels...\tbuilt-in module\t-")) << log;
  EXPECT_FALSE(Contains(log, "Gaussian Blur")) << log;

  std::map<std::string, std::vector<uint8_t>> frames;
  for (const char* name : {"plain", "invert", "swap"}) {
    const std::string out = work_->File(std::string(name) + ".tga");
    ASSERT_TRUE(Render(registry, "--options 0 " + ShellQuote(work_->File(std::string(name) + ".vqp")) + " " +
                                     ShellQuote(out),
                       &log))
        << log;
    frames[name] = Pixels(out);
  }
  const std::vector<uint8_t>& plain = frames["plain"];
  ASSERT_EQ(40u * 24 * 3, plain.size());
  ASSERT_EQ(plain.size(), frames["invert"].size());
  ASSERT_EQ(plain.size(), frames["swap"].size());
  size_t wrongInvert = 0, wrongSwap = 0;
  for (size_t i = 0; i < plain.size(); i += 3) {
    const uint8_t* p = &plain[i];
    const uint8_t* v = &frames["invert"][i];
    const uint8_t* s = &frames["swap"][i];
    wrongInvert += v[0] != 255 - p[0] || v[1] != 255 - p[1] || v[2] != 255 - p[2];
    wrongSwap += s[0] != p[2] || s[1] != p[1] || s[2] != p[0];
  }
  EXPECT_EQ(0u, wrongInvert);
  EXPECT_EQ(0u, wrongSwap);

  // Without PluginDir the bundled folder is scanned: the plug-ins in a
  // folder of it, beside a filter whose 'kind' is stored in native byte
  // order and a text file, register with the bundled modules, and the log
  // says why the other two were skipped.
  const std::string folder = Bin("plugins/kit");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  for (const char* file : {"kit_invert.8bf", "kit_swap.aex"})
    ASSERT_TRUE(WriteWholeFile(folder + "/" + file, ReadWholeFile(work_->File(std::string("third-party/") + file))));
  ASSERT_TRUE(WriteWholeFile(folder + "/native_kind.8bf",
                             ResourceElf({{"PiPL", 1, "", Pipl({{"kind", {'M', 'F', 'B', '8'}},
                                                                {"name", PString("Native Kind")}})}})));
  ASSERT_TRUE(WriteWholeFile(folder + "/notes.aex", {'n', 'o', 't', 'e', 's', '\n'}));
  std::string out;
  std::remove(work_->File("engine.log").c_str());
  ASSERT_TRUE(Render(work_->File("no-registry"), "--list-effects", &out)) << out;
  for (const std::string& line : {"Blur/Sharpen\tGaussian Blur...\teffect module\t" + Bin("plugins/sofrane.tfx"),
                                  "Kit Filters\tPS Kit Invert\tPhotoshop filter\t" + folder + "/kit_invert.8bf",
                                  "Kit Effects\tAE Kit Swap\tAfter Effects plug-in\t" + folder + "/kit_swap.aex",
                                  std::string("Stabilize\tStabilize 1 Point...\tbuilt-in module\t-")})
    EXPECT_TRUE(Contains(out, line + "\n")) << line << "\n" << out;
  EXPECT_FALSE(Contains(out, "Native Kind")) << out;
  const std::vector<uint8_t> bytes = ReadWholeFile(work_->File("engine.log"));
  const std::string scan(bytes.begin(), bytes.end());
  EXPECT_TRUE(Contains(scan, "plug-in scan: skipped " + folder +
                                "/native_kind.8bf: PiPL 1: its 'kind' 'MFB8' is neither 8BFM (Photoshop filter) nor "
                                "eFKT (After Effects) (its four bytes are reversed: the kind is stored high byte "
                                "first)\n"))
      << scan;
  EXPECT_TRUE(Contains(scan, "plug-in scan: skipped " + folder + "/notes.aex: not a shared library\n")) << scan;
  EXPECT_FALSE(Contains(scan, "kit_invert.8bf:")) << scan;
  EXPECT_FALSE(Contains(scan, "kit_swap.aex:")) << scan;
}
