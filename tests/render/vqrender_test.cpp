// The render tool, run as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "effect_records.h"
#include "engine_render.h"
#include "external_tools.h"
#include "frame_resample.h"
#include "render_api.h"
#include "render_fixtures.h"
#include "test_files.h"

namespace {

std::string Tool() { return std::string(VQ_PROGRAM_DIR) + "/vqrender"; }

// Runs the tool; its exit status, with standard output and error in output.
int RunTool(const std::string& args, std::string* output = nullptr) {
  std::string out;
  RunCommand("ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " " + Tool() + " " + args + " 2>&1; echo \"exit=$?\"", &out);
  size_t at = out.rfind("exit=");
  int status = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
  if (output) *output = out.substr(0, at == std::string::npos ? out.size() : at);
  return status;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(VqRender, HelpAndBadArguments) {
  std::string out;
  EXPECT_EQ(0, RunTool("--help", &out));
  EXPECT_NE(out.find("usage: vqrender"), std::string::npos);
  EXPECT_EQ(2, RunTool(""));
  EXPECT_EQ(2, RunTool("--bogus a b"));
  EXPECT_EQ(2, RunTool("--size 0x5 a b"));
  EXPECT_EQ(2, RunTool("--time nan a b"));
  EXPECT_EQ(2, RunTool("a b c"));
  TempDir dir;
  EXPECT_EQ(1, RunTool(ShellQuote(dir.File("missing.tga")) + " " + ShellQuote(dir.File("out.tga")), &out));
  EXPECT_NE(out.find("cannot load"), std::string::npos);
  EXPECT_FALSE(Exists(dir.File("out.tga")));
}

TEST(VqRender, ARangeWrittenAsGifIsOneAnimation) {
  std::string convert = ImageMagickConvert();
  ASSERT_FALSE(convert.empty()) << "ImageMagick is not installed";
  TempDir dir;
  // Three frames a tenth of a second each: red, blue, green.
  std::string in = dir.File("in.gif"), out = dir.File("out.gif");
  ASSERT_TRUE(RunCommand(convert + " -delay 10 -size 8x6 xc:red xc:blue xc:lime " + ShellQuote(in)));
  std::string log;
  ASSERT_EQ(0, RunTool("--time 0 --to 0.2 --fps 10 " + ShellQuote(in) + " " + ShellQuote(out), &log)) << log;
  EXPECT_FALSE(Exists(dir.File("out0000.gif")));
  std::string info;
  const std::string channels = "%[fx:int(255*p{1,1}.r+0.5)],%[fx:int(255*p{1,1}.g+0.5)],%[fx:int(255*p{1,1}.b+0.5)]";
  ASSERT_TRUE(RunCommand(convert + " " + ShellQuote(out) + " -format '%p %T " + channels + "\\n' info:", &info));
  EXPECT_EQ("0 10 255,0,0\n1 10 0,0,255\n2 10 0,255,0\n", info);
}

TEST(VqRender, RendersFootageAtTheRequestedSize) {
  TempDir dir;
  ArgbImage image = PatternImage(40, 30, 21, true);
  std::string in = dir.File("in.tga"), out = dir.File("out.tga");
  ASSERT_TRUE(WriteTarga(in, image));
  std::string log;
  ASSERT_EQ(0, RunTool("--size 20x15 --alpha " + ShellQuote(in) + " " + ShellQuote(out), &log)) << log;
  ArgbImage expected;
  expected.width = 20;
  expected.height = 15;
  expected.argb.resize(20 * 15 * 4);
  ZevBitmap s = BitmapView(image), d = BitmapView(expected);
  ASSERT_EQ(1, Bitmap_ResampleFields(&s, &d, 0));
  if (ImageMagickConvert().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  RgbaImage decoded;
  ASSERT_TRUE(DecodeWithImageMagick(out, &decoded));
  ASSERT_EQ(20, decoded.width);
  ASSERT_EQ(15, decoded.height);
  for (int i = 0; i < 20 * 15; ++i) {
    ASSERT_EQ(expected.argb[i * 4 + 1], decoded.rgba[i * 4 + 0]) << i;
    ASSERT_EQ(expected.argb[i * 4 + 2], decoded.rgba[i * 4 + 1]) << i;
    ASSERT_EQ(expected.argb[i * 4 + 3], decoded.rgba[i * 4 + 2]) << i;
    ASSERT_EQ(expected.argb[i * 4 + 0], decoded.rgba[i * 4 + 3]) << i;
  }
}

TEST(VqRender, ATimeRangeWritesNumberedFrames) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(in, PatternImage(8, 6, 22, false)));
  std::string log;
  ASSERT_EQ(0, RunTool("--time 0 --to 0.1 --fps 30 --options 1 " + ShellQuote(in) + " " + ShellQuote(dir.File("f.tga")),
                   &log))
      << log;
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(Exists(dir.File("f000" + std::to_string(f) + ".tga"))) << f;
  EXPECT_FALSE(Exists(dir.File("f0004.tga")));
  // Standard error is no terminal here: no progress line in the log.
  EXPECT_EQ(log.find("frame 4 of 4"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  // On a terminal the line updates in place (script gives the tool one).
  if (access("/usr/bin/script", X_OK) == 0) {
    std::string tty;
    std::string command = "ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " " + Tool() +
                          " --time 0 --to 0.1 --fps 30 " + ShellQuote(in) + " " + ShellQuote(dir.File("t.tga"));
    ASSERT_TRUE(RunCommand("/usr/bin/script -qec " + ShellQuote(command) + " /dev/null", &tty));
    EXPECT_NE(tty.find("\rframe 1 of 4"), std::string::npos) << tty;
    EXPECT_NE(tty.find("\rframe 4 of 4"), std::string::npos) << tty;
  }
  EXPECT_EQ(2, RunTool("--time 1 --to 0.5 " + ShellQuote(in) + " " + ShellQuote(dir.File("g.tga"))));
  EXPECT_EQ(2, RunTool("--format Nothing " + ShellQuote(in) + " " + ShellQuote(dir.File("h.tga"))));
  EXPECT_FALSE(Exists(dir.File("h.tga")));
}

// Four quadrants of colours that every palette holds exactly.
ArgbImage Quadrants() {
  ArgbImage image;
  image.width = 16;
  image.height = 12;
  image.argb.resize(16 * 12 * 4);
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* c = colours[(y >= 6) * 2 + (x >= 8)];
      uint8_t* p = image.At(x, y);
      p[0] = 255;
      p[1] = c[0];
      p[2] = c[1];
      p[3] = c[2];
    }
  return image;
}

// Reads a file back through the engine and the format module its name
// (or, failing that, its contents) selects.
bool ReadBack(const std::string& path, ArgbImage* image) {
  if (VQ_Initialize() != 1) return false;
  std::string name = path;
  void* loaded = VQ_LoadProject(&name[0]);
  bool ok = loaded != nullptr;
  if (ok) {
    VQDocumentInfo info{};
    VQ_GetDocInfo(loaded, &info);
    image->width = info.width;
    image->height = info.height;
    image->argb.assign(size_t(info.width) * info.height * 4, 0);
    VQBitmapDesc desc{info.width, info.height, 32, info.width * 4, image->argb.data()};
    ok = info.width > 0 && VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL) == 1;
    VQ_FreeDocument(loaded);
  }
  VQ_Cleanup();
  return ok;
}

std::string Magic(const std::string& path, size_t n) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.begin() + long(std::min(n, bytes.size())));
}

}  // namespace

TEST(VqRender, TheOutputsExtensionChoosesItsFormat) {
  TempDir dir;
  ArgbImage image = Quadrants();
  std::string in = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(in, image));
  const bool magick = !ImageMagickConvert().empty();
  for (const char* name : {"out.gif", "out.tga", "out.rla", "OUT.TGA"}) {
    std::string out = dir.File(name), log;
    ASSERT_EQ(0, RunTool(ShellQuote(in) + " " + ShellQuote(out), &log)) << name << ": " << log;
    ArgbImage back;
    ASSERT_TRUE(ReadBack(out, &back)) << name;
    ASSERT_EQ(16, back.width) << name;
    ASSERT_EQ(12, back.height) << name;
    EXPECT_EQ(image.argb, back.argb) << name;
    std::string ext = out.substr(out.size() - 3);
    if (ext == "gif") {
      EXPECT_EQ("GIF89a", Magic(out, 6));
    }
    if (!magick || ext == "rla") continue;
    RgbaImage decoded;
    ASSERT_TRUE(DecodeWithImageMagick(out, &decoded)) << name;
    ASSERT_EQ(16 * 12 * 4, int(decoded.rgba.size())) << name;
    for (int i = 0; i < 16 * 12; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(image.argb[i * 4 + 1 + c], decoded.rgba[i * 4 + c]) << name << " " << i;
  }
}

TEST(VqRender, AnExtensionNoModuleClaimsIsRefusedUnlessAFormatIsNamed) {
  TempDir dir;
  ArgbImage image = Quadrants();
  std::string in = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(in, image));
  for (const char* name : {"out.xyz", "noextension", "out.jpeg"}) {
    std::string log;
    EXPECT_EQ(2, RunTool(ShellQuote(in) + " " + ShellQuote(dir.File(name)), &log)) << name;
    EXPECT_NE(log.find("--format"), std::string::npos) << log;
    EXPECT_FALSE(Exists(dir.File(name))) << name;
  }
  // Named explicitly, the module writes whatever the name.
  std::string out = dir.File("out.xyz"), log;
  ASSERT_EQ(0, RunTool("--format Targa " + ShellQuote(in) + " " + ShellQuote(out), &log)) << log;
  ArgbImage back;
  ASSERT_TRUE(ReadBack(out, &back));
  EXPECT_EQ(image.argb, back.argb);
  // A range into a single-image format keeps its numbered names.
  ASSERT_EQ(0, RunTool("--time 0 --to 0.05 --fps 20 " + ShellQuote(in) + " " + ShellQuote(dir.File("n.rla")), &log))
      << log;
  EXPECT_TRUE(Exists(dir.File("n0000.rla")));
  EXPECT_TRUE(Exists(dir.File("n0001.rla")));
  EXPECT_FALSE(Exists(dir.File("n.rla")));
}

TEST(VqRender, LoadFailuresNameTheirCause) {
  TempDir dir;
  std::string project = dir.File("p.vqp");
  ASSERT_TRUE(RunCommand(std::string(VQ_PROGRAM_DIR) + "/make_sample_project " + ShellQuote(project) +
                         " missing.tga 64 36"));
  std::vector<uint8_t> bytes = ReadWholeFile(project);
  ASSERT_GT(bytes.size(), 40u);
  ASSERT_TRUE(WriteWholeFile(dir.File("cut.vqp"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)));
  ASSERT_TRUE(WriteWholeFile(dir.File("noise.vqp"), {1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(WriteWholeFile(dir.File("noise.tga"), {1, 2, 3, 4, 5, 6, 7, 8}));
  struct Case {
    const char* input;
    const char* says;
  } cases[] = {{"p.vqp", "naming footage that cannot be opened"},
               {"cut.vqp", "the project could not be read"},
               {"noise.vqp", "not a project, and no format module knows the file"},
               {"noise.tga", "the format module for its extension could not read it"}};
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(1, RunTool(ShellQuote(dir.File(c.input)) + " " + ShellQuote(dir.File("out.tga")), &log)) << c.input;
    EXPECT_NE(log.find(c.says), std::string::npos) << c.input << ": " << log;
    EXPECT_FALSE(Exists(dir.File("out.tga")));
  }
}

// A time past the last frame renders the background alone, as the engine
// does for such a time: the render warns once, naming the latest time and
// the last frame's, and writes every frame asked for. The sample project
// holds 30 frames at 30 a second (the last at 0.967 s); still footage holds
// one frame, at 0 s.
TEST(VqRender, ATimePastTheLastFrameIsWarnedOnce) {
  TempDir dir;
  const std::string in = dir.File("in.tga"), project = dir.File("p.vqp");
  ASSERT_TRUE(WriteTarga(in, PatternImage(8, 6, 22, false)));
  ASSERT_TRUE(RunCommand(std::string(VQ_PROGRAM_DIR) + "/make_sample_project " + ShellQuote(project) + " " +
                         ShellQuote(in) + " 8 6"));
  const std::string past = "vqrender: warning: ";
  struct Case {
    const char* input;
    std::string options;
    std::string warns;  // "" for no warning
    int frames;
  } cases[] = {
      {"p.vqp", "", "", 1},
      {"p.vqp", "--time 0.9666", "", 1},
      {"p.vqp", "--time 0 --to 0.9667", "", 30},
      {"p.vqp", "--time 0 --to 1", "1 s is past the project's last frame (0.967 s)", 31},
      {"p.vqp", "--time 0 --to 1 --fps 2", "1 s is past the project's last frame (0.967 s)", 3},
      {"p.vqp", "--time 2", "2 s is past the project's last frame (0.967 s)", 1},
      {"p.vqp", "--time 0.97", "0.97 s is past the project's last frame (0.967 s)", 1},
      // Finer where the thousandths would show the two times alike.
      {"p.vqp", "--time 0.9668", "0.9668 s is past the project's last frame (0.9667 s)", 1},
      {"p.vqp", "--time 0.9667", "0.9667 s is past the project's last frame (0.96667 s)", 1},
      {"in.tga", "", "", 1},
      {"in.tga", "--time 0 --to 0.1 --fps 30", "0.1 s is past the project's last frame (0 s)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options);
    TempDir out;
    std::string log;
    ASSERT_EQ(0, RunTool(c.options + " " + ShellQuote(dir.File(c.input)) + " " + ShellQuote(out.File("f.tga")), &log))
        << log;
    const size_t at = log.find(past);
    if (c.warns.empty()) {
      EXPECT_EQ(std::string::npos, at) << log;
    } else {
      EXPECT_EQ(past + c.warns + "\n", log.substr(at == std::string::npos ? 0 : at, past.size() + c.warns.size() + 1))
          << log;
      EXPECT_EQ(std::string::npos, log.find(past, at + 1)) << log;
    }
    EXPECT_EQ(size_t(c.frames), FolderEntries(out.path()).size());
  }
}

TEST(VqRender, MissingEffectModulesAreNamedInAWarning) {
  TempDir dir;
  std::string footage = dir.File("plate.tga");
  ASSERT_TRUE(WriteTarga(footage, Quadrants()));
  ProjectWriter w;
  BeginFootageProject(w, 16, 12, footage);
  FrameEffectObject(w, "Missing", 1000, {"Nowhere", "Nothing...", 0, 1, 1});
  FillObjectWithEffects(w, "Stacked", 1001, {{"Nowhere", "Nothing", 2001, 1, 1}});
  FrameEffectObject(w, "Again", 1002, {"Nowhere", "Nothing...", 0, 1, 1});
  FrameEffectObject(w, "Other", 1003, {"Gone", "Away", 0, 1, 1});
  ASSERT_TRUE(WriteWholeFile(dir.File("p.vqp"), w.Finish()));
  std::string log;
  ASSERT_EQ(0, RunTool(ShellQuote(dir.File("p.vqp")) + " " + ShellQuote(dir.File("out.tga")), &log)) << log;
  const std::string tail = "; the objects that use it are left out\n";
  std::string want = "vqrender: warning: no effect module provides Nowhere/Nothing..." + tail +
                     "vqrender: warning: no effect module provides Nowhere/Nothing" + tail +
                     "vqrender: warning: no effect module provides Gone/Away" + tail;
  EXPECT_EQ(want, log.substr(0, std::min(log.size(), want.size())));
  EXPECT_EQ(std::string::npos, log.find("warning", want.size())) << log;
  // The render holds the footage alone.
  ASSERT_EQ(0, RunTool(ShellQuote(footage) + " " + ShellQuote(dir.File("plain.tga")), &log)) << log;
  EXPECT_EQ(ReadWholeFile(dir.File("plain.tga")), ReadWholeFile(dir.File("out.tga")));
}

namespace {

// Runs the tool with settings before it on the command line (environment
// variables); its exit status, with standard output and error apart.
int RunApart(const std::string& env, const std::string& args, std::string* out, std::string* err) {
  TempDir dir;
  std::string status;
  RunCommand("ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " " + env + " " + Tool() + " " + args + " >" +
                 ShellQuote(dir.File("out")) + " 2>" + ShellQuote(dir.File("err")) + "; echo $?",
             &status);
  std::vector<uint8_t> o = ReadWholeFile(dir.File("out")), e = ReadWholeFile(dir.File("err"));
  if (out) out->assign(o.begin(), o.end());
  if (err) err->assign(e.begin(), e.end());
  return status.empty() ? -1 : std::atoi(status.c_str());
}

// Where text holds a byte that is not printable ASCII, other than the line
// feeds that end its lines and the tabs in tabs; npos when none.
size_t FirstUnprintable(const std::string& text, bool tabs = false) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\n' || (tabs && c == '\t')) continue;
    return i;
  }
  return std::string::npos;
}

// A plug-in folder holding the test filters named, and a registry file
// whose PluginDir names it.
struct PluginSetup {
  TempDir dir;
  std::string folder = dir.File("plugins"), registry = dir.File("registry");
  PluginSetup() {
    mkdir(folder.c_str(), 0755);
    Registry("[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]\nPluginDir=" + folder + "\n");
  }
  // Copies the test filter built as target into the folder as name.
  void Add(const std::string& target, const std::string& name) {
    EXPECT_TRUE(WriteWholeFile(folder + "/" + name, ReadWholeFile(VQ_PS_FILTER_DIR "/" + target + ".8bf"))) << target;
  }
  void Registry(const std::string& text) {
    EXPECT_TRUE(WriteWholeFile(registry, std::vector<uint8_t>(text.begin(), text.end())));
  }
  std::string Env() const { return "VELMORA_REGISTRY=" + ShellQuote(registry); }
};

}  // namespace

// Names from a project and paths reach standard error escaped: a name that
// holds terminal sequences, carriage returns or line feeds neither drives
// the terminal nor forges a line.
TEST(VqRender, ControlCharactersFromFilesAreEscaped) {
  TempDir dir;
  std::string footage = dir.File("plate.tga");
  ASSERT_TRUE(WriteTarga(footage, Quadrants()));
  ProjectWriter w;
  BeginFootageProject(w, 16, 12, footage);
  FrameEffectObject(w, "Ghost\x1b[2J", 1000, {"No Such Category", "\x1b[2J\x1b[31mX\r\nAA...", 0, 1, 1});
  FrameEffectObject(w, "Other", 1001, {"Blur\x9b" "2J", "\x07" "Bell\x7f", 0, 1, 1});
  const std::string project = dir.File("p\x1b]0;title\x07.vqp"), out = dir.File("o\x1b[31m.tga");
  ASSERT_TRUE(WriteWholeFile(project, w.Finish()));
  std::string log, err;
  ASSERT_EQ(0, RunApart("", ShellQuote(project) + " " + ShellQuote(out), &log, &err)) << err;
  EXPECT_EQ(std::string::npos, FirstUnprintable(err)) << err;
  const std::string tail = "; the objects that use it are left out\n";
  EXPECT_EQ("vqrender: warning: no effect module provides No Such Category/\\e[2J\\e[31mX\\r\\nAA..." + tail +
                "vqrender: warning: no effect module provides Blur\\x9b2J/\\x07Bell\\x7f" + tail,
            err.substr(0, err.find(dir.path())));
  EXPECT_NE(std::string::npos, err.find(dir.path() + "/p\\e]0;title\\x07.vqp: ")) << err;
  EXPECT_NE(std::string::npos, err.find(dir.path() + "/o\\e[31m.tga\n")) << err;
  EXPECT_TRUE(Exists(out));
  // Refusals name the file escaped too.
  ASSERT_EQ(1, RunApart("", ShellQuote(dir.File("gone\r\x1b[1A.tga")) + " " + ShellQuote(out), &log, &err));
  EXPECT_EQ("vqrender: cannot load " + dir.path() + "/gone\\r\\e[1A.tga: No such file or directory\n", err);
  // The debug log on standard error quotes the names too, escaped.
  ASSERT_EQ(0, RunApart("ZEV_LOG=-", ShellQuote(project) + " " + ShellQuote(out), &log, &err)) << err;
  EXPECT_EQ(std::string::npos, FirstUnprintable(err)) << err;
  EXPECT_NE(std::string::npos, err.find("Can't Find Effect 'No Such Category/\\e[2J\\e[31mX\\r\\nAA")) << err;
}

// The effect list is one line an effect: a plug-in file whose name holds a
// line feed or an escape sequence stays on its line, escaped.
TEST(VqRender, TheEffectListEscapesWhatItPrints) {
  PluginSetup setup;
  setup.Add("ps_invert1", "in\x1b[31mvert\n.8bf");
  std::string out, err;
  ASSERT_EQ(0, RunApart(setup.Env(), "--list-effects", &out, &err)) << err;
  EXPECT_EQ("", err);
  EXPECT_EQ(std::string::npos, FirstUnprintable(out, true)) << out;
  EXPECT_NE(std::string::npos,
            out.find("Test Filters\tPS Invert 1\tPhotoshop filter\t" + setup.folder + "/in\\e[31mvert\\n.8bf\n"))
      << out;
}

// A registered filter whose PiPL names an export the file lacks cannot be
// used: the render leaves its objects out, as for a missing effect, and
// says so once, naming the effect, its file and why.
TEST(VqRender, EffectsThatCannotBeSetUpAreNamedInAWarning) {
  PluginSetup setup;
  setup.Add("ps_no_export", "ps_no_export.8bf");
  setup.Add("ps_invert1", "ps_invert1.8bf");
  TempDir dir;
  std::string footage = dir.File("plate.tga");
  ASSERT_TRUE(WriteTarga(footage, Quadrants()));
  ProjectWriter w;
  BeginFootageProject(w, 16, 12, footage);
  FrameEffectObject(w, "Broken", 1000, {"Test Filters", "PS No Export", 0, 1, 1});
  FillObjectWithEffects(w, "Stacked", 1001, {{"Test Filters", "PS No Export", 2001, 1, 1}});
  ASSERT_TRUE(WriteWholeFile(dir.File("p.vqp"), w.Finish()));
  std::string out, err;
  ASSERT_EQ(0, RunApart(setup.Env(), ShellQuote(dir.File("p.vqp")) + " " + ShellQuote(dir.File("out.tga")), &out, &err))
      << err;
  const std::string want = "vqrender: warning: the effect Test Filters/PS No Export in " + setup.folder +
                           "/ps_no_export.8bf cannot be used: it does not export MissingMain (C linkage, default "
                           "visibility); the objects that use it are left out\n";
  EXPECT_EQ(want, err.substr(0, std::min(err.size(), want.size())));
  EXPECT_EQ(std::string::npos, err.find("warning", want.size())) << err;
  // The scan registered it: the list shows it.
  ASSERT_EQ(0, RunApart(setup.Env(), "--list-effects", &out, &err));
  EXPECT_NE(std::string::npos, out.find("Test Filters\tPS No Export\tPhotoshop filter\t")) << out;
  // The render holds the footage alone.
  ASSERT_EQ(0, RunTool(ShellQuote(footage) + " " + ShellQuote(dir.File("plain.tga")), &out)) << out;
  EXPECT_EQ(ReadWholeFile(dir.File("plain.tga")), ReadWholeFile(dir.File("out.tga")));
}

// A filter that answers an error while rendering leaves the frame without
// its work, as the engine goes on; the tool says so once an effect, naming
// the call that failed.
TEST(VqRender, EffectsThatFailWhileRenderingAreNamedOnce) {
  PluginSetup setup;
  setup.Add("ps_fail_prepare", "prepare.8bf");
  setup.Add("ps_fail_parameters", "parameters.8bf");
  TempDir dir;
  std::string footage = dir.File("plate.tga");
  ASSERT_TRUE(WriteTarga(footage, Quadrants()));
  ProjectWriter w;
  BeginFootageProject(w, 16, 12, footage);
  FrameEffectObject(w, "Prepare", 1000, {"Test Filters", "PS Fail Prepare", 0, 1, 1});
  FrameEffectObject(w, "Parameters", 1001, {"Test Filters", "PS Fail Parameters", 0, 1, 1});
  ASSERT_TRUE(WriteWholeFile(dir.File("p.vqp"), w.Finish()));
  std::string out, err;
  const std::string args =
      "--time 0 --to 0.1 --fps 30 " + ShellQuote(dir.File("p.vqp")) + " " + ShellQuote(dir.File("f.tga"));
  ASSERT_EQ(0, RunApart(setup.Env(), args, &out, &err)) << err;
  const std::string lead = "vqrender: warning: the effect Test Filters/PS Fail ";
  // In the order they render.
  const std::string want = lead + "Parameters in " + setup.folder +
                           "/parameters.8bf failed while rendering the frame at 0 s: its Parameters call answered "
                           "error -30\n" +
                           lead + "Prepare in " + setup.folder +
                           "/prepare.8bf failed while rendering the frame at 0 s: its Prepare call answered error -1\n";
  EXPECT_EQ(want, err.substr(0, std::min(err.size(), want.size())));
  EXPECT_EQ(std::string::npos, err.find("warning", want.size())) << err;
  // Every frame holds the footage alone.
  ASSERT_EQ(0, RunTool(ShellQuote(footage) + " " + ShellQuote(dir.File("plain.tga")), &out)) << out;
  for (int f = 0; f < 4; ++f)
    EXPECT_EQ(ReadWholeFile(dir.File("plain.tga")), ReadWholeFile(dir.File("f000" + std::to_string(f) + ".tga"))) << f;
}

namespace {

uint32_t GnuHash(const std::string& name) {
  uint32_t h = 5381;
  for (unsigned char c : name) h = h * 33 + c;
  return h;
}

// A built effect module's bytes with its entry export renamed: the file
// still loads, but holds no ENTRYPOINT1. The module refers to its own entry
// by name, so the new name keeps the old one's hash ('N' 'T' becomes 'M'
// 'u': 33 less and 33 more), and the loader still finds it for the module.
std::vector<uint8_t> WithoutEntry(const std::string& module) {
  std::vector<uint8_t> bytes = ReadWholeFile(std::string(VQ_PROGRAM_DIR) + "/plugins/" + module);
  const std::string entry("ENTRYPOINT1", sizeof "ENTRYPOINT1"), renamedEntry("ENTRYPOIMu1", sizeof "ENTRYPOIMu1");
  EXPECT_EQ(GnuHash(entry), GnuHash(renamedEntry));
  int renamed = 0;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), entry.begin(), entry.end())) != bytes.end();
       ++renamed)
    std::copy(renamedEntry.begin(), renamedEntry.end(), at);
  EXPECT_GT(renamed, 0) << module;
  return bytes;
}

}  // namespace

// A plug-in file the scan skipped for a fault of the file may be the one
// that provides an effect a project needs: the warning about the missing
// effects names each such file once, with why it was skipped. A module
// that declines (the 3D post effects need a host capability) is none.
TEST(VqRender, PluginFilesSkippedForAFaultAreNamedWithTheMissingEffects) {
  PluginSetup setup;
  std::vector<uint8_t> half = ReadWholeFile(std::string(VQ_PROGRAM_DIR) + "/plugins/sofrane.tfx");
  half.resize(half.size() / 2);
  struct Case {
    std::string file;
    std::vector<uint8_t> bytes;
    std::string shown;  // the file as the warning shows it; "" for none
    std::string why;    // words of the reason
  };
  const std::string text = "not a module\n";
  const std::vector<Case> cases = {
      {"fog.tfx", ReadWholeFile(std::string(VQ_PROGRAM_DIR) + "/plugins/hestrine.tfx"), "", ""},
      // Where the cut falls (a segment, the section headers) depends on
      // the compiler's layout.
      {"half.tfx", half, "half.tfx", " past the end of the file"},
      {"notes\x1b[31m.8bf", std::vector<uint8_t>(text.begin(), text.end()), "notes\\e[31m.8bf",
       "not a shared library"},
      {"sofrane.tfx", WithoutEntry("sofrane.tfx"), "sofrane.tfx",
       "it does not export ENTRYPOINT1 (C linkage, default visibility)"},
      {"text.tfx", std::vector<uint8_t>(text.begin(), text.end()), "text.tfx", "not a shared library"},
  };
  for (const Case& c : cases) ASSERT_TRUE(WriteWholeFile(setup.folder + "/" + c.file, c.bytes)) << c.file;
  TempDir dir;
  const std::string footage = dir.File("plate.tga");
  ASSERT_TRUE(WriteTarga(footage, Quadrants()));
  ProjectWriter blurred;
  BeginFootageProject(blurred, 16, 12, footage);
  FrameEffectObject(blurred, "Blur", 1000, {"Blur/Sharpen", "Gaussian Blur...", 0, 1, 1});
  FrameEffectObject(blurred, "Fog", 1001, {"3D Post", "3D Fog...", 0, 1, 1});
  ASSERT_TRUE(WriteWholeFile(dir.File("blurred.vqp"), blurred.Finish()));
  const std::string args = ShellQuote(dir.File("blurred.vqp")) + " " + ShellQuote(dir.File("out.tga"));

  std::string out, err;
  ASSERT_EQ(0, RunApart(setup.Env(), args, &out, &err)) << err;
  const std::string tail = "; the objects that use it are left out\n";
  const std::string missing = "vqrender: warning: no effect module provides Blur/Sharpen/Gaussian Blur..." + tail +
                              "vqrender: warning: no effect module provides 3D Post/3D Fog..." + tail;
  ASSERT_EQ(missing, err.substr(0, std::min(err.size(), missing.size()))) << err;
  // Then one line a faulty file, in the order of the scan, and no more.
  std::vector<std::string> lines;
  for (size_t at = missing.size(), end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(err.substr(at, end - at));
  size_t line = 0;
  for (const Case& c : cases) {
    if (c.shown.empty()) continue;
    ASSERT_LT(line, lines.size()) << c.file << "\n" << err;
    const std::string lead = "vqrender: warning: the plug-in file " + setup.folder + "/" + c.shown + " was skipped: ";
    EXPECT_EQ(lead, lines[line].substr(0, lead.size())) << err;
    EXPECT_NE(std::string::npos, lines[line].find(c.why, lead.size())) << err;
    ++line;
  }
  for (; line < lines.size(); ++line) EXPECT_EQ(std::string::npos, lines[line].find("warning")) << err;
  EXPECT_EQ(std::string::npos, err.find("fog.tfx")) << err;
  EXPECT_EQ(std::string::npos, FirstUnprintable(err)) << err;

  // The debug log still names the file and why.
  ASSERT_EQ(0, RunApart("ZEV_LOG=- " + setup.Env(), args, &out, &err)) << err;
  EXPECT_NE(std::string::npos, err.find("plug-in scan: skipped " + setup.folder +
                                        "/sofrane.tfx: it does not export ENTRYPOINT1"))
      << err;

  // A project that misses no effect hears nothing of the skipped files.
  ProjectWriter plain;
  BeginFootageProject(plain, 16, 12, footage);
  ASSERT_TRUE(WriteWholeFile(dir.File("plain.vqp"), plain.Finish()));
  ASSERT_EQ(0, RunApart(setup.Env(), ShellQuote(dir.File("plain.vqp")) + " " + ShellQuote(dir.File("plain.tga")), &out,
                        &err))
      << err;
  EXPECT_EQ(std::string::npos, err.find("skipped")) << err;
  EXPECT_EQ(std::string::npos, err.find("warning")) << err;
}

// A PluginDir that names no readable folder, and registry lines and keys
// that no reader takes, leave effects out without a word from the engine:
// the tool warns, naming the line. A registry the engine reads whole gives
// no warning.
TEST(VqRender, PluginFolderAndRegistryFaultsAreWarned) {
  PluginSetup setup;
  setup.Add("ps_invert1", "ps_invert1.8bf");
  const std::string& folder = setup.folder;
  ASSERT_TRUE(WriteWholeFile(setup.dir.File("file"), {1}));
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]";
  const std::string known = "[HKEY_CURRENT_USER\\Software\\Orvani\\Velmora] or " + key;
  const std::string at = " of the registry file " + setup.registry;
  struct Case {
    std::string registry;
    std::string warned;  // after "vqrender: warning: ", one line
    bool found;          // the filter in the folder is listed
  } cases[] = {
      {key + "\nPluginDir=" + setup.dir.File("nowhere") + "\n",
       "the registry value PluginDir (in " + setup.registry + ") names the plug-in folder \"" +
           setup.dir.File("nowhere") + "\", which cannot be read: No such file or directory; no plug-ins were loaded",
       false},
      {key + "\nPluginDir=" + setup.dir.File("file") + "\n",
       "the registry value PluginDir (in " + setup.registry + ") names the plug-in folder \"" + setup.dir.File("file") +
           "\", which cannot be read: it is not a folder; no plug-ins were loaded",
       false},
      {key + "\nPluginDir=/nowhere\x1b[31m\n",
       "the registry value PluginDir (in " + setup.registry +
           ") names the plug-in folder \"/nowhere\\e[31m\", which cannot be read: No such file or directory; no "
           "plug-ins were loaded",
       false},
      {key + "\nPluginsDir=" + folder + "\n",
       "the value \"PluginsDir\" under " + key + " on line 2" + at +
           " is not one Velmora reads: the plug-in folder is the value PluginDir",
       false},
      {key + "\nPluginDir = " + folder + "\n",
       "the value \"PluginDir \" under " + key + " on line 2" + at +
           " is not one Velmora reads: the plug-in folder is the value PluginDir",
       false},
      {"[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmorra]\nPluginDir=" + folder + "\n",
       "the key [HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmorra] on line 1" + at + " is not one Velmora reads; " +
           key + " is",
       false},
      {"[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\]\nPluginDir=" + folder + "\n",
       "the key [HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\] on line 1" + at + " is not one Velmora reads; " +
           key + " is",
       false},
      {"[HKLM\\Software\\Orvani\\Velmora]\nPluginDir=" + folder + "\n",
       "the key [HKLM\\Software\\Orvani\\Velmora] on line 1" + at +
           " lies under no root the registry has (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE)",
       false},
      {"[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Plugins]\nPluginDir=" + folder + "\n",
       "the value PluginDir under [HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Plugins] on line 2" + at +
           " is not read: Velmora reads it under " + known,
       false},
      {"# plug-ins\n" + key + "\n\nPluginDir " + folder + "\n",
       "line 4" + at + " is read by no one: neither a [key] line nor a name=value line: \"PluginDir " + folder + "\"",
       false},
      {"PluginDir=" + folder + "\n",
       "line 1" + at + " is read by no one: a value before the first [key] line: \"PluginDir=" + folder + "\"", false},
      // Names compare without regard to case: these are read, and fine.
      {"; the plug-in folder\n[hkey_current_user\\software\\orvani\\velmora]\nPlugInDir=" + folder +
           "\n\n[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}\\LocalServer]\n@=/bin/true\n" +
           "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Location]\n@=/opt/velmora\n",
       "", true},
  };
  for (const Case& c : cases) {
    setup.Registry(c.registry);
    std::string out, err;
    ASSERT_EQ(0, RunApart(setup.Env(), "--list-effects", &out, &err)) << c.registry;
    EXPECT_EQ(c.warned.empty() ? "" : "vqrender: warning: " + c.warned + "\n", err) << c.registry;
    EXPECT_EQ(c.found, out.find("\tPS Invert 1\t") != std::string::npos) << c.registry;
  }
  // A render hears the same.
  setup.Registry(cases[0].registry);
  TempDir dir;
  ASSERT_TRUE(WriteTarga(dir.File("in.tga"), Quadrants()));
  std::string out, err;
  ASSERT_EQ(0,
            RunApart(setup.Env(), ShellQuote(dir.File("in.tga")) + " " + ShellQuote(dir.File("out.tga")), &out, &err));
  EXPECT_EQ(0u, err.find("vqrender: warning: " + cases[0].warned + "\n")) << err;
}
