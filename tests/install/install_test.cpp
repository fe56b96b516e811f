// `cmake --install` into a fresh prefix gives a program folder that works
// on its own: the installed tools render the sample project through the
// installed engine and format modules, and the installed headers compile.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "external_tools.h"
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
