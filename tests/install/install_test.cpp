// `cmake --install` into a fresh prefix gives a program folder that works
// on its own: every installed program and module finds its libraries in the
// prefix, the installed tools render the sample project through the
// installed engine and format modules, the installed texture host shades
// it through the installed texture plug-in, the installed headers compile,
// and a separate project builds plug-ins with the installed kit alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every regular file under a folder, subfolders included (symbolic links
// are not followed).
void FilesUnder(const std::string& folder, std::vector<std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      FilesUnder(path, out);
    else if (S_ISREG(st.st_mode))
      out->push_back(path);
  }
  closedir(dir);
}

bool IsElf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[4] = {};
  const bool elf = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  std::fclose(f);
  return elf;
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
  // The build's own program folder, which the installed one copies.
  static std::string Built(const std::string& name) { return std::string(VQ_BUILD_DIR) + "/bin/" + name; }
  // Runs a command with none of the build tree's settings, so that the
  // installed folder finds its own modules.
  static bool Run(const std::string& command, std::string* log) {
    return RunCommand("unset ZEV_FORMATS_DIR; " + command + " 2>&1", log);
  }
  // The sample footage and project (64x36) in the folder, made by the
  // installed tools; answers the project's path.
  static std::string SampleProject(TempDir& work) {
    std::string log;
    EXPECT_TRUE(Run(ShellQuote(Bin("make_sample_footage")) + " " + ShellQuote(work.File("sample.tga")), &log)) << log;
    EXPECT_TRUE(Run(ShellQuote(Bin("make_sample_project")) + " " + ShellQuote(work.File("sample.vqp")) +
                        " sample.tga 64 36",
                    &log))
        << log;
    return work.File("sample.vqp");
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
                           "formats/RLA.tfm", "hexaform/vqtex.so", "make_sample_project", "texture_host",
                           "libvq_com.so", "libvq_win32.so", "libhexaform.so", "vqrsrc", "make_sample_footage",
                           "make_demo_project", "paint_app"})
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
  for (const char* header : {"render_api.h", "effect_module.h", "format_module.h", "zev_clip.h", "plugin-authoring.md"})
    EXPECT_TRUE(IsFile(prefix_->path() + "/include/" + header)) << header;
  for (const char* file : {"VelmoraConfig.cmake", "VelmoraConfigVersion.cmake", "VelmoraPlugin.cmake"})
    EXPECT_TRUE(IsFile(prefix_->path() + "/lib/cmake/Velmora/" + file)) << file;
}

// Every program, library and module of the installed folder resolves the
// project's libraries inside the prefix, by its own run path: ldd finds
// none missing and none in the build tree.
TEST_F(Installed, EveryInstalledFileLoadsItsLibrariesFromThePrefix) {
  ASSERT_TRUE(installed_);
  // The project's shared libraries, as the build lays them out.
  std::set<std::string> ours;
  if (DIR* dir = opendir(Built("").c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) ours.insert(name);
    }
    closedir(dir);
  }
  ASSERT_TRUE(ours.count("libvq_com.so")) << "the build has no libvq_com.so";
  std::vector<std::string> files;
  FilesUnder(prefix_->path() + "/bin", &files);
  int elves = 0;
  const std::regex line(R"(^\s*(\S+) => (.*) \(0x[0-9a-f]+\)$)");
  for (const std::string& file : files) {
    if (!IsElf(file)) continue;
    ++elves;
    std::string out;
    ASSERT_TRUE(RunCommand("env -u LD_LIBRARY_PATH ldd " + ShellQuote(file) + " 2>&1", &out)) << file << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("not found")) << file << "\n" << out;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (!std::regex_match(l, m, line) || !ours.count(m[1].str())) continue;
      EXPECT_EQ(0u, m[2].str().find(prefix_->path() + "/bin/")) << file << " loads " << l;
    }
  }
  EXPECT_GT(elves, 10);
}

TEST_F(Installed, TheInstalledToolRendersTheSampleProject) {
  ASSERT_TRUE(installed_);
  TempDir work;
  const std::string project = SampleProject(work);
  std::string log;
  std::string out = work.File("out.tga");
  ASSERT_TRUE(Run("cd / && " + ShellQuote(Bin("vqrender")) + " --size 32x18 " + ShellQuote(project) + " " +
                      ShellQuote(out),
                  &log))
      << log;
  std::vector<uint8_t> bytes = ReadWholeFile(out);
  ASSERT_GE(bytes.size(), 18u + 32 * 18 * 3);
  EXPECT_EQ(32, bytes[12] | bytes[13] << 8);
  EXPECT_EQ(18, bytes[14] | bytes[15] << 8);
  // The frame the build's own folder renders.
  ASSERT_TRUE(RunCommand(ShellQuote(Built("vqrender")) + " --size 32x18 " + ShellQuote(project) + " " +
                             ShellQuote(work.File("built.tga")) + " 2>&1",
                         &log))
      << log;
  EXPECT_EQ(ReadWholeFile(work.File("built.tga")), bytes);
}

// The installed texture host loads the installed texture plug-in, which
// binds the installed engine from the host's folder (the program's own,
// with no option) and shades the sample project from another folder: the
// run succeeds (a texture left with its placeholder would fail it), the
// texels are those the build's own folder shades, and not black.
TEST_F(Installed, TheInstalledTextureHostShadesTheSampleProject) {
  ASSERT_TRUE(installed_);
  TempDir work;
  const std::string project = SampleProject(work);
  // No registry file: the engine is found through the host's folder.
  const std::string noRegistry = "VELMORA_REGISTRY=" + ShellQuote(work.File("no-registry")) + " ";
  std::string log;
  ASSERT_TRUE(Run("cd / && " + noRegistry + ShellQuote(Bin("texture_host")) + " --project " + ShellQuote(project) +
                      " --size 64x36 --time 0 --out " + ShellQuote(work.File("installed.pam")),
                  &log))
      << log;
  EXPECT_NE(std::string::npos, log.find("library: Orvani Velmora Texture")) << log;
  ASSERT_TRUE(RunCommand("cd / && " + noRegistry + ShellQuote(Built("texture_host")) + " --project " +
                             ShellQuote(project) + " --size 64x36 --time 0 --out " +
                             ShellQuote(work.File("built.pam")) + " 2>&1",
                         &log))
      << log;
  const std::vector<uint8_t> installed = ReadWholeFile(work.File("installed.pam")),
                             built = ReadWholeFile(work.File("built.pam"));
  const std::string header = "P7\nWIDTH 64\nHEIGHT 36\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  ASSERT_EQ(header.size() + 64 * 36 * 8, installed.size());
  ASSERT_EQ(header, std::string(installed.begin(), installed.begin() + header.size()));
  EXPECT_EQ(built, installed);
  bool coloured = false;
  for (size_t at = header.size(); at + 8 <= installed.size() && !coloured; at += 8)
    coloured = installed[at] | installed[at + 1] | installed[at + 2] | installed[at + 3] | installed[at + 4] |
               installed[at + 5];
  EXPECT_TRUE(coloured) << "the black stand-in of a missing engine";
}

namespace {

// The indented block of README.md whose first line begins with start: its
// lines without their indentation; empty when there is none.
std::vector<std::string> ReadmeBlock(const std::string& readme, const std::string& start) {
  std::vector<std::string> block;
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    const bool indented = line.compare(0, 4, "    ") == 0;
    if (block.empty() && indented && line.compare(4, start.size(), start) == 0)
      block.push_back(line.substr(4));
    else if (!block.empty() && indented)
      block.push_back(line.substr(4));
    else if (!block.empty())
      break;
  }
  return block;
}

// The line with every /opt/velmora, the README's prefix, made prefix.
std::string UnderPrefix(std::string line, const std::string& prefix) {
  const std::string readmePrefix = "/opt/velmora";
  for (size_t at = line.find(readmePrefix); at != std::string::npos; at = line.find(readmePrefix, at + prefix.size()))
    line.replace(at, readmePrefix.size(), prefix);
  return line;
}

}  // namespace

// The README's live-link setup, from the installed prefix: its registry
// lines, pasted into a registry file of the test's own, register the paint
// side and the engine's Location; its worked run, line by line in an empty
// folder with a COM folder of the test's own, makes the sample with the
// installed makers and edits it: the link comes up, the image is written,
// and every line the README says it prints is printed. The README's plain
// run of the installed texture host then gives the same image, also when
// only the registry's Location leads to the engine.
TEST_F(Installed, TheReadmesLiveLinkSetupRunsFromThePrefix) {
  ASSERT_TRUE(installed_);
  const std::string readme = Text(VQ_SOURCE_DIR "/README.md");
  const std::vector<std::string> registry =
      ReadmeBlock(readme, "[HKEY_CLASSES_ROOT\\CLSID\\{3F0B7C40-9A12-4E55-8D0C-612E9B4417D0}\\LocalServer]");
  const std::vector<std::string> run = ReadmeBlock(readme, "/opt/velmora/bin/make_sample_footage ");
  const std::vector<std::string> prints = ReadmeBlock(readme, "library: ");
  const std::vector<std::string> plain = ReadmeBlock(readme, "/opt/velmora/bin/texture_host --project P.vqp --size");
  ASSERT_FALSE(registry.empty()) << "README.md has no registry lines for the paint side";
  ASSERT_FALSE(run.empty()) << "README.md has no worked run from the prefix";
  ASSERT_NE(std::string::npos, run.back().find(" --edit ")) << run.back();
  ASSERT_FALSE(prints.empty()) << "README.md does not say what the run prints";
  ASSERT_EQ(1u, plain.size());
  EXPECT_NE(prints.end(), std::find(prints.begin(), prints.end(), "edit: live"));

  TempDir work;
  std::string text;
  for (const std::string& line : registry) text += UnderPrefix(line, prefix_->path()) + "\n";
  ASSERT_TRUE(WriteWholeFile(work.File("registry"), std::vector<uint8_t>(text.begin(), text.end())));
  ASSERT_EQ(0, mkdir(work.File("run").c_str(), 0755));
  const std::string env = "cd " + ShellQuote(work.File("run")) + " && VELMORA_REGISTRY=" +
                          ShellQuote(work.File("registry")) + " VELMORA_COM_DIR=" + ShellQuote(work.File("com")) +
                          " timeout 120 ";
  std::string log;
  for (const std::string& line : run) {
    log.clear();
    ASSERT_TRUE(Run(env + UnderPrefix(line, prefix_->path()), &log)) << line << "\n" << log;
  }
  std::istringstream printed(log);
  std::set<std::string> lines;
  for (std::string line; std::getline(printed, line);) lines.insert(line);
  for (const std::string& line : prints)
    EXPECT_TRUE(lines.count(UnderPrefix(line, prefix_->path()))) << line << "\n" << log;
  const std::string header = "P7\nWIDTH 64\nHEIGHT 36\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::vector<uint8_t> edited = ReadWholeFile(work.File("run/a.pam"));
  ASSERT_EQ(header.size() + 64 * 36 * 8, edited.size());
  EXPECT_EQ(header, std::string(edited.begin(), edited.begin() + long(header.size())));

  // The plain run, over the image the edit wrote, shades the project as
  // the paint side rendered it.
  log.clear();
  ASSERT_TRUE(Run(env + UnderPrefix(plain.front(), prefix_->path()), &log)) << log;
  EXPECT_EQ(std::string::npos, log.find("edit: ")) << log;
  EXPECT_TRUE(edited == ReadWholeFile(work.File("run/a.pam")));

  // The engine is found through the pasted Location alone: with an empty
  // folder as the host's, the plain run still shades. A Location value
  // under the Velmora key itself, which the README says is ignored, leaves
  // the same run without its engine.
  ASSERT_EQ(0, mkdir(work.File("empty").c_str(), 0755));
  const std::string elsewhere = " --root " + ShellQuote(work.File("empty"));
  log.clear();
  ASSERT_TRUE(Run(env + UnderPrefix(plain.front(), prefix_->path()) + elsewhere, &log)) << log;
  EXPECT_TRUE(edited == ReadWholeFile(work.File("run/a.pam")));
  const std::string ignored = "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]\nLocation=" + Bin("") + "\n";
  ASSERT_TRUE(WriteWholeFile(work.File("registry"), std::vector<uint8_t>(ignored.begin(), ignored.end())));
  log.clear();
  EXPECT_FALSE(Run(env + UnderPrefix(plain.front(), prefix_->path()) + elsewhere, &log)) << log;
  EXPECT_NE(std::string::npos, log.find("the engine libfrescor.so is not found in " + work.File("empty"))) << log;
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

// A plug-in author's project built against the installed kit alone
// (find_package(Velmora 1.0)): one Photoshop filter (Kit Invert, with a
// psinfo.ini interpretation of its "Level") and one After Effects effect
// (Kit Swap).
class PluginKit : public Installed {
 protected:
  // Configures the kit's project asking for a kit version into a folder.
  static std::string Configure(const std::string& version, const std::string& build) {
    return std::string(VQ_CMAKE) + " -S " + ShellQuote(VQ_SOURCE_DIR "/tests/install/plugin_kit") + " -B " +
           ShellQuote(build) + " -DCMAKE_PREFIX_PATH=" + ShellQuote(prefix_->path()) +
           " -DCMAKE_CXX_COMPILER=" + ShellQuote(VQ_CXX) + " -DKIT_VELMORA_VERSION=" + version + " 2>&1";
  }
  static void SetUpTestSuite() {
    Installed::SetUpTestSuite();
    if (!installed_) return;
    work_ = new TempDir;
    const std::string build = work_->File("kit-build");
    built_ = RunCommand(Configure("1.0", build) + " && " + VQ_CMAKE + " --build " + ShellQuote(build) + " 2>&1 && " +
                            VQ_CMAKE + " --install " + ShellQuote(build) + " --prefix " +
                            ShellQuote(work_->File("third-party")) + " 2>&1",
                        &buildLog_);
    const int w = 40, h = 24;
    ASSERT_TRUE(WriteWholeFile(work_->File("plate.tga"), NoisyTarga(w, h)));
    // The footage alone, and under each plug-in as a whole-frame object;
    // level.vqp keys the filter's Level at 100.
    const std::pair<const char*, EffectRecordSpec> projects[] = {{"plain.vqp", {}},
                                                                 {"invert.vqp", {"Kit Filters", "PS Kit Invert"}},
                                                                 {"level.vqp", {"Kit Filters", "PS Kit Invert"}},
                                                                 {"swap.vqp", {"Kit Effects", "AE Kit Swap"}}};
    for (const auto& [file, effect] : projects) {
      ProjectWriter writer;
      ProjectHeaderSpec header;
      header.width = w;
      header.height = h;
      writer.Header(header);
      writer.Footage(work_->File("plate.tga"));
      if (!effect.name.empty()) FrameEffectObject(writer, effect.name, 1000, effect);
      if (std::string(file) == "level.vqp") writer.Keys(ObjectChannelPath(1000) + "/Level", {{0, 100}});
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
  // find_package(Velmora 1.0) found the kit's version; 2.0 is refused.
  EXPECT_TRUE(Contains(buildLog_, "Velmora kit 1.0.0")) << buildLog_;
  std::string refused;
  EXPECT_FALSE(RunCommand(Configure("2.0", work_->File("kit-2.0")), &refused)) << refused;
  EXPECT_TRUE(Contains(refused, "requested version \"2.0\"")) << refused;
  EXPECT_TRUE(Contains(refused, "version: 1.0.0")) << refused;
  // The installed vqrsrc refuses what the scan would refuse, naming the
  // line, and writes nothing.
  const std::string bad = "[PiPL]\nkind = eFKT\nname = Kit Glow\neGLO = 0x200000\n";
  ASSERT_TRUE(WriteWholeFile(work_->File("bad.rsrc"), std::vector<uint8_t>(bad.begin(), bad.end())));
  EXPECT_FALSE(RunCommand(ShellQuote(Bin("vqrsrc")) + " --source " + ShellQuote(work_->File("bad.c")) + " " +
                              ShellQuote(work_->File("bad.rsrc")) + " 2>&1",
                          &refused));
  EXPECT_TRUE(Contains(refused, "bad.rsrc: line 4: eGLO sets bit 0x200000")) << refused;
  EXPECT_FALSE(IsFile(work_->File("bad.c")));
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
  for (const char* name : {"plain", "invert", "level", "swap"}) {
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
  // Without psinfo.ini in the program folder the filter has no Level
  // parameter: the project's key is dropped and the filter inverts.
  EXPECT_EQ(frames["invert"], frames["level"]);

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

  // The filter's psinfo.ini, added to the program folder's as the guide
  // says (after another plug-in's sections, whole file appended), gives it
  // its Level: the keyed project now renders 100 - c, and the unkeyed one
  // still inverts (the default is 255).
  const std::string kitPsinfo = Text(work_->File("third-party/kit_invert_psinfo.ini"));
  EXPECT_EQ(0u, kitPsinfo.find("// Photoshop Filter Interpretation File\nCategory=Kit Filters\nName=Kit Invert\n"))
      << kitPsinfo;
  const std::string other = "// Photoshop Filter Interpretation File\nCategory=Other Filters\nName=Not Here\nSize=4\n"
                            "ShortInt=Lost Slider 0\n";
  ASSERT_TRUE(WriteWholeFile(Bin("psinfo.ini"), std::vector<uint8_t>(other.begin(), other.end())));
  ASSERT_TRUE(RunCommand("cat " + ShellQuote(work_->File("third-party/kit_invert_psinfo.ini")) + " >> " +
                         ShellQuote(Bin("psinfo.ini"))));
  for (const char* name : {"invert", "level"}) {
    const std::string out = work_->File(std::string(name) + "-psinfo.tga");
    ASSERT_TRUE(Render(registry, "--options 0 " + ShellQuote(work_->File(std::string(name) + ".vqp")) + " " +
                                     ShellQuote(out),
                       &log))
        << log;
    frames[std::string(name) + "-psinfo"] = Pixels(out);
  }
  std::remove(Bin("psinfo.ini").c_str());
  EXPECT_EQ(frames["invert"], frames["invert-psinfo"]);
  ASSERT_EQ(plain.size(), frames["level-psinfo"].size());
  size_t wrongLevel = 0;
  for (size_t i = 0; i < plain.size(); ++i) wrongLevel += frames["level-psinfo"][i] != std::max(0, 100 - plain[i]);
  EXPECT_EQ(0u, wrongLevel);
}

// The guide beside the installed headers gives the calling sequence of
// every selector and command the plug-in interfaces define, and says where
// psinfo.ini goes.
TEST_F(Installed, TheAuthoringGuideCoversEverySelectorAndCommand) {
  ASSERT_TRUE(installed_);
  const std::string include = prefix_->path() + "/include/";
  const std::string guide = Text(include + "plugin-authoring.md");
  ASSERT_FALSE(guide.empty());
  // The enumerations of the selectors and commands, each name of them.
  const std::pair<const char*, const char*> interfaces[] = {
      {"effect_module.h", "enum EffectSelector"}, {"ps_filter.h", "enum PsSelector"}, {"ae_plugin.h", "enum AeCommand"}};
  const std::regex name(R"(\b([A-Z][A-Z0-9_]+) = )");
  for (const auto& [header, start] : interfaces) {
    const std::string text = Text(include + header);
    const size_t from = text.find(start), to = text.find("};", from);
    ASSERT_NE(std::string::npos, to) << header;
    const std::string block = text.substr(from, to - from);
    int names = 0;
    for (auto it = std::sregex_iterator(block.begin(), block.end(), name); it != std::sregex_iterator(); ++it, ++names)
      EXPECT_TRUE(Contains(guide, (*it)[1].str())) << header << ": " << (*it)[1].str();
    EXPECT_GE(names, 6) << header;
  }
  for (const char* heading : {"## Calling sequences", "### Own effect modules", "### Photoshop filters",
                              "### After Effects plug-ins", "## psinfo.ini"})
    EXPECT_TRUE(Contains(guide, std::string("\n") + heading)) << heading;
}
