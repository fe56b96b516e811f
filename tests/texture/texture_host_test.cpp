// End to end: the host program loads the texture plug-in, which binds the
// real engine through the registry (or the host's folder), loads Targa
// footage as its project and shades it. What the host sees must be the
// engine's own frame at the mapped time, laid over the background.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "effect_records.h"
#include "engine_render.h"
#include "external_tools.h"
#include "project_writer.h"
#include "zev_filespec.h"
#include "render_api.h"
#include "test_files.h"
#include "test_host.h"

namespace {

const std::string kProgramDir = VQ_PROGRAM_DIR;
const std::string kHost = kProgramDir + "/texture_host";

struct Image16 {
  int width = 0, height = 0;
  std::vector<uint16_t> rgba;
};

bool ReadPam16(const std::string& path, Image16* image) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  std::string text(bytes.begin(), bytes.end());
  size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos) return false;
  if (std::sscanf(text.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 65535\n", &image->width, &image->height) !=
      2)
    return false;
  size_t at = end + 7, n = size_t(image->width) * image->height * 4;
  if (bytes.size() != at + n * 2) return false;
  image->rgba.resize(n);
  for (size_t i = 0; i < n; ++i) image->rgba[i] = uint16_t(bytes[at + 2 * i] << 8 | bytes[at + 2 * i + 1]);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint16_t Channel(double v) { return v <= 0 ? 0 : v >= 65535.0 ? 65535 : uint16_t(v); }

// The cache's composite, written out here once more.
void Composite(const uint8_t argb[4], const double bg[3], uint16_t out[4]) {
  double a = argb[0] / 256.0;
  for (int c = 0; c < 3; ++c) out[c] = Channel(((1.0 - a) * bg[c] + a * argb[c + 1] / 256.0) * 65535.0);
  out[3] = uint16_t(argb[0] * 256);
}

class TextureHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    footage_ = files_.File("sample.tga");
    ASSERT_TRUE(RunCommand(ShellQuote(kProgramDir + "/make_sample_footage") + " " + ShellQuote(footage_) + " 40 30"));
    registry_.SetLocation(kProgramDir);
    // COM in a folder of the test's own: a process that lists its classes
    // there and serves no call (this one, once it has loaded the plug-in)
    // keeps no host of another test waiting.
    setenv("VELMORA_COM_DIR", files_.File("com").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMORA_COM_DIR");
    while (engineStarted_-- > 0) VQ_Cleanup();
  }
  // Runs the host; its output goes to a file the test can show.
  bool Host(const std::string& args, std::string* output = nullptr) {
    std::string log = files_.File("host.log");
    bool ok = RunCommand(ShellQuote(kHost) + " " + args + " >" + ShellQuote(log) + " 2>&1");
    std::vector<uint8_t> text = ReadWholeFile(log);
    if (output) output->assign(text.begin(), text.end());
    if (!ok) ADD_FAILURE() << std::string(text.begin(), text.end());
    return ok;
  }
  // The engine's own frame of the footage at host time t (Loop from frame
  // 0 over the whole document), composed as the texture composes it.
  Image16 Expected(TimeValue t, int width = 0, int height = 0) { return ExpectedOf(footage_, t, width, height); }
  Image16 ExpectedOf(const std::string& path, TimeValue t, int width = 0, int height = 0) {
    if (!engineStarted_) {
      EXPECT_EQ(1, VQ_Initialize());
      ++engineStarted_;
    }
    void* project = VQ_LoadProject(const_cast<char*>(path.c_str()));
    EXPECT_NE(nullptr, project);
    Image16 image;
    if (!project) return image;
    VQDocumentInfo info{};
    VQ_GetDocInfo(project, &info);
    EXPECT_GT(info.framesPerSecond, 0.0);
    int64_t documentTicks = int64_t(info.frameCount / info.framesPerSecond * 4800.0);
    int64_t mapped = documentTicks ? t % documentTicks : 0;
    image.width = width ? width : info.width;
    image.height = height ? height : info.height;
    std::vector<uint8_t> argb(size_t(image.width) * image.height * 4);
    VQBitmapDesc desc{image.width, image.height, 32, image.width * 4, argb.data()};
    EXPECT_EQ(1, VQ_GetFrame(project, mapped / 4800.0, &desc, VQ_QUALITY_FULL));
    double bg[3] = {0, 0, 0};
    VQ_GetBackgroundColor(project, &bg[0], &bg[1], &bg[2]);
    image.rgba.resize(argb.size());
    for (size_t i = 0; i < argb.size(); i += 4) Composite(&argb[i], bg, &image.rgba[i]);
    VQ_FreeDocument(project);
    return image;
  }
  void ExpectSame(const Image16& expected, const std::string& pam) {
    Image16 got;
    ASSERT_TRUE(ReadPam16(pam, &got)) << pam;
    ASSERT_EQ(expected.width, got.width);
    ASSERT_EQ(expected.height, got.height);
    int bad = 0;
    for (size_t i = 0; i < got.rgba.size() && bad < 10; ++i)
      if (expected.rgba[i] != got.rgba[i]) {
        ++bad;
        ADD_FAILURE() << pam << ": pixel " << i / 4 % got.width << "," << i / 4 / got.width << " channel " << i % 4
                      << ": " << got.rgba[i] << " instead of " << expected.rgba[i];
      }
  }

  TestRegistry registry_;
  TempDir files_;
  std::string footage_;
  int engineStarted_ = 0;
};

TEST_F(TextureHostTest, ShadedTexelsAreTheEnginesFrameAtTheMappedTime) {
  // A one-frame document is 160 ticks at 30 frames a second: 320 and -160
  // map to its frame, 100 to a time after it (the background alone).
  std::string args = "--project " + ShellQuote(footage_);
  const TimeValue times[] = {0, 100, 320, -160, 4800};
  for (TimeValue t : times)
    args += " --time " + std::to_string(t) + " --out " + ShellQuote(files_.File("t" + std::to_string(t) + ".pam"));
  std::string output;
  ASSERT_TRUE(Host(args, &output));
  EXPECT_NE(std::string::npos, output.find("library: Orvani Velmora Texture"));
  for (TimeValue t : times) {
    SCOPED_TRACE(t);
    ExpectSame(Expected(t), files_.File("t" + std::to_string(t) + ".pam"));
  }
  // The frame itself is the footage: ImageMagick's reading of the file,
  // composed over the engine's background (black for footage).
  RgbaImage decoded;
  if (ImageMagickConvert().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_TRUE(DecodeWithImageMagick(footage_, &decoded));
  Image16 fromFile;
  fromFile.width = decoded.width, fromFile.height = decoded.height;
  const double black[3] = {0, 0, 0};
  for (size_t i = 0; i < decoded.rgba.size(); i += 4) {
    uint8_t argb[4] = {decoded.rgba[i + 3], decoded.rgba[i], decoded.rgba[i + 1], decoded.rgba[i + 2]};
    uint16_t out[4];
    Composite(argb, black, out);
    fromFile.rgba.insert(fromFile.rgba.end(), out, out + 4);
  }
  ExpectSame(fromFile, files_.File("t0.pam"));
}

TEST_F(TextureHostTest, ProjectOverFootageShadesTheEnginesFrames) {
  // A project of 12 frames at 24 per second over the one-frame footage,
  // with a background colour: the footage shows at every frame of its range.
  ProjectHeaderSpec header;
  header.width = 40, header.height = 30, header.frameCount = 12;
  header.frameRate = header.footageRate = 24.0;
  header.newObjectLast = header.footageEnd = header.footageLast = header.outputLast = 11;
  header.background[0] = 0x8000, header.background[1] = 0x4000, header.background[2] = 0xFFFF;
  ProjectWriter writer;
  writer.Header(header);
  writer.Footage(footage_);
  std::vector<uint8_t> bytes = writer.Finish();
  ASSERT_TRUE(writer.ok());
  std::string project = files_.File("shot.vqp");
  ASSERT_TRUE(WriteWholeFile(project, bytes));

  std::string args = "--project " + ShellQuote(project);
  const TimeValue times[] = {0, 100, 1000, 2600};  // 2600 ticks lies past the 12 frames: it loops
  for (TimeValue t : times)
    args += " --time " + std::to_string(t) + " --out " + ShellQuote(files_.File("p" + std::to_string(t) + ".pam"));
  ASSERT_TRUE(Host(args));
  for (TimeValue t : times) {
    SCOPED_TRACE(t);
    Image16 expected = ExpectedOf(project, t);
    ExpectSame(expected, files_.File("p" + std::to_string(t) + ".pam"));
  }
  // The engine's frame at a later time is the footage, not the background.
  Image16 later = ExpectedOf(project, 1000), first = ExpectedOf(project, 0);
  EXPECT_EQ(first.rgba, later.rgba);
}

TEST_F(TextureHostTest, SceneSaveAndLoadKeepSettingsAndReloadTheProject) {
  std::string s1 = files_.File("one.scene"), s2 = files_.File("two.scene");
  ASSERT_TRUE(Host("--project " + ShellQuote(footage_) + " --custom 20x15 --end 2 --filter 2 --save " +
                   ShellQuote(s1) + " --time 0 --out " + ShellQuote(files_.File("a.pam"))));
  ASSERT_TRUE(Host("--load " + ShellQuote(s1) + " --save " + ShellQuote(s2) + " --time 0 --out " +
                   ShellQuote(files_.File("b.pam"))));
  EXPECT_EQ(ReadWholeFile(s1), ReadWholeFile(s2)) << "what was loaded saves the same";
  Image16 expected = Expected(0, 20, 15);
  ExpectSame(expected, files_.File("a.pam"));
  ExpectSame(expected, files_.File("b.pam"));
  // A damaged scene is refused without harm.
  std::vector<uint8_t> bytes = ReadWholeFile(s1);
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteWholeFile(s2, bytes));
  EXPECT_FALSE(RunCommand(ShellQuote(kHost) + " --load " + ShellQuote(s2) + " >/dev/null 2>&1"));
}

// A scene that holds no texture map, or is no scene file at all, is refused
// with its cause and a nonzero exit; nothing is rendered from it.
TEST_F(TextureHostTest, ScenesWithoutATextureAreRefusedWithTheirCause) {
  ASSERT_TRUE(WriteWholeFile(files_.File("empty.scene"), {}));
  ASSERT_EQ(0, mkdir(files_.File("folder.scene").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(files_.File("fifo.scene").c_str(), 0600));
  struct Case {
    const char* scene;
    std::string says;
  } cases[] = {{"empty.scene", "the file is empty"},
               {"folder.scene", "it is a folder"},
               {"fifo.scene", "it is not a regular file"},
               {"missing.scene", "No such file or directory"}};
  for (const Case& c : cases) {
    const std::string out = files_.File("a.pam");
    std::string log;
    // A host that waited on the FIFO would be stopped by the timeout.
    const bool ok = RunCommand("timeout 60 " + ShellQuote(kHost) + " --load " + ShellQuote(files_.File(c.scene)) +
                                   " --time 0 --out " + ShellQuote(out) + " 2>&1 >/dev/null",
                               &log);
    EXPECT_FALSE(ok) << c.scene;
    EXPECT_EQ("texture_host: cannot load scene " + files_.File(c.scene) + ": " + c.says + "\n", log) << c.scene;
    EXPECT_FALSE(FileExists(out)) << c.scene;
  }
}

// The host's folder is the program's own unless --root names another: the
// engine is found there with no option at all.
TEST_F(TextureHostTest, EngineFoundThroughTheHostFolder) {
  registry_.ClearLocation();
  ASSERT_TRUE(Host("--root " + ShellQuote(kProgramDir) + " --project " + ShellQuote(footage_) +
                   " --time 0 --out " + ShellQuote(files_.File("a.pam"))));
  ExpectSame(Expected(0), files_.File("a.pam"));
  ASSERT_TRUE(Host("--project " + ShellQuote(footage_) + " --time 0 --out " + ShellQuote(files_.File("b.pam"))));
  ExpectSame(Expected(0), files_.File("b.pam"));
}

// Runs the host in folder; its exit status and standard error.
int HostIn(const std::string& folder, const std::string& args, std::string* err) {
  TempDir logs;
  std::string status;
  RunCommand("cd " + ShellQuote(folder) + " && timeout 60 " + ShellQuote(kHost) + " " + args + " >/dev/null 2>" +
                 ShellQuote(logs.File("err")) + "; echo $?",
             &status);
  std::vector<uint8_t> text = ReadWholeFile(logs.File("err"));
  err->assign(text.begin(), text.end());
  return status.empty() ? -1 : std::atoi(status.c_str());
}

// A texture that would show only its placeholder, for want of its engine
// or of its project, is a failure: the host names the cause and the file,
// exits 1 and writes nothing (an earlier output stays as it was, no new
// one appears). A FIFO as the project is never opened: the host does not
// wait on it.
TEST_F(TextureHostTest, APlaceholderIsAFailureThatNamesItsCauseAndWritesNothing) {
  const std::string empty = files_.File("empty"), broken = files_.File("broken");
  ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
  ASSERT_EQ(0, mkdir(broken.c_str(), 0755));
  ASSERT_TRUE(WriteWholeFile(broken + "/libfrescor.so", {'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'}));
  const std::string stopped = STOPPED_ENGINE_DIR;
  const std::string missing = files_.File("missing.vqp"), folder = files_.File("folder.vqp"),
                    fifo = files_.File("fifo.vqp"), damaged = files_.File("damaged.vqp");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string junk = "VQP? not a project at all\n";
  ASSERT_TRUE(WriteWholeFile(damaged, std::vector<uint8_t>(junk.begin(), junk.end())));
  // A scene whose texture names a project that has become a FIFO since.
  const std::string gone = files_.File("gone.tga"), scene = files_.File("gone.scene");
  ASSERT_TRUE(WriteWholeFile(gone, ReadWholeFile(footage_)));
  ASSERT_TRUE(Host("--project " + ShellQuote(gone) + " --save " + ShellQuote(scene)));
  ASSERT_EQ(0, unlink(gone.c_str()));
  ASSERT_EQ(0, mkfifo(gone.c_str(), 0600));

  const std::string tail = "; the texture would show only its placeholder\n";
  struct Case {
    std::string location;  // the registry's Location; empty: none
    std::string args;
    std::string says;  // all of standard error, or its start when it ends in ": "
  } cases[] = {
      {empty, "--root " + ShellQuote(empty) + " --project " + ShellQuote(footage_),
       "texture_host: the engine libfrescor.so is not found in " + empty + " (the registry's Location) or in " +
           empty + "/ (the host's folder)" + tail},
      {"", "--root " + ShellQuote(broken + "/") + " --project " + ShellQuote(footage_),
       "texture_host: the engine " + broken + "/libfrescor.so cannot be loaded: "},
      {"", "--root " + ShellQuote(stopped) + " --project " + ShellQuote(footage_),
       "texture_host: the engine " + stopped + "/libfrescor.so did not start" + tail},
      {"", "--project " + ShellQuote(missing),
       "texture_host: the project " + missing + " cannot be read: No such file or directory" + tail},
      {"", "--project " + ShellQuote(folder), "texture_host: the project " + folder + " is a folder" + tail},
      {"", "--project " + ShellQuote(fifo), "texture_host: the project " + fifo + " is a FIFO" + tail},
      {"", "--project " + ShellQuote(damaged),
       "texture_host: the project " + damaged +
           " cannot be loaded: not a project, and no format module knows the file" + tail},
      {"", "--load " + ShellQuote(scene), "texture_host: the project " + gone + " is a FIFO" + tail},
      {"", "--end 1", "texture_host: no project is named" + tail},
  };
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.location.empty())
      registry_.ClearLocation();
    else
      registry_.SetLocation(c.location);
    ASSERT_TRUE(WriteWholeFile(files_.File("earlier.pam"), earlier));
    std::string err;
    EXPECT_EQ(1, HostIn(files_.path(), c.args + " --time 0 --out earlier.pam --out new.pam --save new.scene", &err));
    if (c.says.size() > 2 && c.says.compare(c.says.size() - 2, 2, ": ") == 0) {
      EXPECT_EQ(c.says, err.substr(0, c.says.size()));
      EXPECT_EQ(tail, err.size() >= tail.size() ? err.substr(err.size() - tail.size()) : err);
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    } else {
      EXPECT_EQ(c.says, err);
    }
    EXPECT_EQ(earlier, ReadWholeFile(files_.File("earlier.pam")));
    EXPECT_FALSE(FileExists(files_.File("new.pam")));
    EXPECT_FALSE(FileExists(files_.File("new.scene")));
  }
  // Without its engine the host cannot tell which files a project reads;
  // it writes nothing, so not over the project's own footage either.
  registry_.ClearLocation();
  const std::vector<uint8_t> footage = ReadWholeFile(footage_);
  std::string err;
  EXPECT_EQ(1, HostIn(files_.path(), "--root " + ShellQuote(empty) + " --project " + ShellQuote(footage_) +
                                        " --time 0 --out " + ShellQuote(footage_),
                      &err));
  EXPECT_NE(std::string::npos, err.find("libfrescor.so is not found")) << err;
  EXPECT_EQ(footage, ReadWholeFile(footage_));
}

// Every output goes through the one write path: a folder or a FIFO that no
// process reads is refused at once with its cause, and the other outputs
// are still written.
TEST_F(TextureHostTest, AnOutputThatCannotBeWrittenIsNamedWithItsCause) {
  const std::string folder = files_.File("adir.pam"), fifo = files_.File("fifo.pam");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"--time 0 --out " + ShellQuote(folder), "texture_host: cannot write " + folder + ": it is a folder\n"},
      {"--save " + ShellQuote(folder), "texture_host: cannot write " + folder + ": it is a folder\n"},
      {"--time 0 --out " + ShellQuote(fifo), "texture_host: cannot write " + fifo + ": "},
      {"--save " + ShellQuote(fifo), "texture_host: cannot write " + fifo + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, HostIn(files_.path(), "--project " + ShellQuote(footage_) + " " + c.args + " --time 0 --out fine.pam",
                        &err));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it waited on the FIFO";
    EXPECT_EQ(c.says, err.substr(0, c.says.size()));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    ExpectSame(Expected(0), files_.File("fine.pam"));
    ASSERT_EQ(0, unlink(files_.File("fine.pam").c_str()));
  }
  struct stat st;
  ASSERT_EQ(0, stat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The host presses "Edit...", strokes its plane and sends the plane's
// layout; the stand-in paint application (started by COM from the
// registry) writes down what it was asked.
TEST_F(TextureHostTest, EditPaintAndLayoutReachThePaintApplication) {
  std::string log = files_.File("paint.log"), pidFile = files_.File("paint.pid");
  setenv("VELMORA_COM_DIR", files_.File("com").c_str(), 1);
  Registry_SetValue(REG_CLASSES_ROOT, "CLSID\\{3F0B7C40-9A12-4E55-8D0C-612E9B4417D0}\\LocalServer", "",
                    kProgramDir + "/paint_app --log " + log + " --pid-file " + pidFile);
  std::string output;
  bool ok = Host("--project " + ShellQuote(footage_) + " --edit --paint --layout", &output);
  unsetenv("VELMORA_COM_DIR");
  std::vector<uint8_t> pidText = ReadWholeFile(pidFile);
  int pid = std::atoi(std::string(pidText.begin(), pidText.end()).c_str());
  for (int i = 0; pid > 0 && i < 200 && kill(pid, 0) == 0; ++i) usleep(20000);  // it leaves by itself
  if (pid > 0) kill(pid, SIGKILL);
  ASSERT_TRUE(ok);
  EXPECT_NE(std::string::npos, output.find("edit: live")) << output;
  EXPECT_NE(std::string::npos, output.find("layout: sent")) << output;
  std::vector<uint8_t> bytes = ReadWholeFile(log);
  std::string text(bytes.begin(), bytes.end());
  for (const std::string& line : {"11 " + footage_ + "\n", std::string("26 0.000000 0\n"), std::string("\n28\n"),
                                  std::string("\n30 128 "), std::string("\n31\n"), std::string("\n10 ")})
    EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
  size_t begin = 0, cont = 0, end = 0;
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) {
    begin += text.compare(at + 1, 3, "32 ") == 0;
    cont += text.compare(at + 1, 3, "33 ") == 0;
    end += text.compare(at + 1, 3, "34 ") == 0;
  }
  EXPECT_EQ(1u, begin);
  EXPECT_EQ(4u, cont);
  EXPECT_EQ(1u, end);
}

std::string TextOf(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

int PidIn(const std::string& path) { return std::atoi(TextOf(path).c_str()); }

// A registry file that starts the paint application with switches.
void WritePaintRegistry(const std::string& path, const std::string& command) {
  std::string text = "[HKEY_CLASSES_ROOT\\CLSID\\{3F0B7C40-9A12-4E55-8D0C-612E9B4417D0}\\LocalServer]\n@=" + command + "\n";
  WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A COM folder that is not private keeps the live link from starting, and
// the host names why.
TEST_F(TextureHostTest, AnUnsafeComFolderIsNamedAsTheCause) {
  struct Case {
    std::string folder;
    std::string cause;
  };
  std::vector<Case> cases = {{files_.File("open"), "is open to other users (mode 755)"},
                             {files_.File("link"), "is a symbolic link"},
                             {footage_, "is not a folder"},
                             {files_.File("missing/com"), "cannot be made"}};
  ASSERT_EQ(0, mkdir(cases[0].folder.c_str(), 0700));
  ASSERT_EQ(0, chmod(cases[0].folder.c_str(), 0755));
  ASSERT_EQ(0, mkdir(files_.File("private").c_str(), 0700));
  ASSERT_EQ(0, symlink(files_.File("private").c_str(), cases[1].folder.c_str()));
  if (geteuid() == 0) {
    cases.push_back({files_.File("theirs"), "belongs to another user (user id 65534)"});
    ASSERT_EQ(0, mkdir(cases.back().folder.c_str(), 0700));
    ASSERT_EQ(0, chown(cases.back().folder.c_str(), 65534, 65534));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string out = files_.File("out"), err = files_.File("err");
    EXPECT_FALSE(RunCommand("VELMORA_COM_DIR=" + ShellQuote(c.folder) + " " + ShellQuote(kHost) + " --project " +
                            ShellQuote(footage_) + " --edit >" + ShellQuote(out) + " 2>" + ShellQuote(err)));
    EXPECT_NE(std::string::npos, TextOf(out).find("edit: not connected\n"));
    EXPECT_EQ(0u, TextOf(err).find("texture_host: the live link cannot start: the COM folder " + c.folder + " " +
                                    c.cause))
        << TextOf(err);
  }
}

// A map that does not fit on its disk leaves the earlier file as it was
// and no scratch, and the host names the cause (a small tmpfs, as root).
TEST_F(TextureHostTest, AFullDiskLeavesTheEarlierFileAndSaysSo) {
  const std::string disk = files_.File("disk");
  SmallDisk small(disk, "64k");
  if (!small.mounted()) GTEST_SKIP() << "no small tmpfs can be mounted here";
  const std::string out = disk + "/map.pam";
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  EXPECT_TRUE(WriteWholeFile(out, earlier));
  std::string err;
  // 200 x 200 texels of 8 bytes do not fit in 64 KiB.
  EXPECT_EQ(1, HostIn(files_.path(),
                      "--project " + ShellQuote(footage_) + " --size 200x200 --time 0 --out " + ShellQuote(out), &err));
  EXPECT_EQ("texture_host: cannot write " + out + ": No space left on device\n", err);
  EXPECT_EQ(earlier, ReadWholeFile(out));
  EXPECT_EQ(std::vector<std::string>{"map.pam"}, FolderEntries(disk));
}

// SIGINT while a big map is being written leaves the earlier file as it
// was and no scratch folder beside it.
TEST_F(TextureHostTest, AnInterruptedWriteLeavesTheEarlierFile) {
  const std::string out = files_.File("big.pam");
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  ASSERT_TRUE(WriteWholeFile(out, earlier));
  auto scratch = [&]() {
    for (const std::string& name : FolderEntries(files_.path()))
      if (name.compare(0, 14, ".texture_host-") == 0) return true;
    return false;
  };
  pid_t host = fork();
  if (host == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    execl(kHost.c_str(), kHost.c_str(), "--project", footage_.c_str(), "--size", "3000x3000", "--time", "0", "--out",
          out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(host, 0);
  // The signal comes while the new file is being written beside the old.
  bool caught = false;
  int status = 0;
  while (waitpid(host, &status, WNOHANG) == 0) {
    if (scratch()) {
      caught = kill(host, SIGINT) == 0;
      waitpid(host, &status, 0);
      break;
    }
    usleep(200);
  }
  if (!caught) GTEST_SKIP() << "the write ended before the signal could come";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(earlier, ReadWholeFile(out));
  EXPECT_FALSE(scratch());
}

// A live link that does not start is reported with the cause COM knows:
// no paint application registered, one that cannot be started, one that
// ends before it listens.
TEST_F(TextureHostTest, ALiveLinkThatDoesNotStartNamesItsCause) {
  const std::string paintClass = "{3F0B7C40-9A12-4E55-8D0C-612E9B4417D0}";
  const std::string absent = files_.File("no-such-paint-app");
  struct Case {
    std::string command;  // the registered server; empty: none
    std::string cause;
  } cases[] = {
      {"", "no server is registered for the class " + paintClass},
      {absent, "the server " + absent + " could not be started (No such file or directory)"},
      {"/bin/true", "the server of the class " + paintClass + " ended before it listened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TestRegistry registry;
    registry.SetLocation(kProgramDir);
    if (!c.command.empty())
      Registry_SetValue(REG_CLASSES_ROOT, "CLSID\\" + paintClass + "\\LocalServer", "", c.command);
    const std::string out = files_.File("out"), err = files_.File("err");
    EXPECT_FALSE(RunCommand("VELMORA_COM_DIR=" + ShellQuote(files_.File("com")) + " " + ShellQuote(kHost) +
                            " --project " + ShellQuote(footage_) + " --edit >" + ShellQuote(out) + " 2>" +
                            ShellQuote(err)));
    EXPECT_NE(std::string::npos, TextOf(out).find("edit: not connected\n")) << TextOf(out);
    EXPECT_EQ("texture_host: the live link did not start: " + c.cause + "\n", TextOf(err));
  }
}

// Many hosts at once, each with a paint application that saves and
// disconnects while a call of the connect waits (the order forced by the
// calls, not by time): every host ends unlinked and renders the saved
// project, which its saved scene names; no paint application is asked to
// close the document it gave up, each leaves by itself, and every COM
// folder is left empty.
TEST_F(TextureHostTest, ADisconnectDuringTheConnectEndsTheLinkInEveryRun) {
  const int kRuns = 24, kAtOnce = 8;
  const int slots[] = {11, 16, 20, 26};
  std::string script = "#!/bin/sh\n";
  for (int i = 0; i < kRuns; ++i) {
    std::string run = files_.File("run" + std::to_string(i));
    ASSERT_EQ(0, mkdir(run.c_str(), 0700));
    WritePaintRegistry(run + "/registry", kProgramDir + "/paint_app --log " + run + "/paint.log --pid-file " + run +
                                              "/paint.pid --disconnect-in " + std::to_string(slots[i % 4]) +
                                              " --save-as " + run + "/saved.vqp");
    script += "VELMORA_REGISTRY=" + ShellQuote(run + "/registry") + " VELMORA_COM_DIR=" + ShellQuote(run + "/com") +
              " " + ShellQuote(kHost) + " --root " + ShellQuote(kProgramDir) + " --project " + ShellQuote(footage_) +
              " --edit --time 2400 --out " + ShellQuote(run + "/f.pam") + " --save " + ShellQuote(run + "/s.scn") +
              " >" + ShellQuote(run + "/host.out") + " 2>&1 &\n";
    if ((i + 1) % kAtOnce == 0) script += "wait\n";
  }
  ASSERT_TRUE(WriteWholeFile(files_.File("runs.sh"), std::vector<uint8_t>(script.begin(), script.end())));
  RunCommand("sh " + ShellQuote(files_.File("runs.sh")));
  const Image16 expected = Expected(2400);
  for (int i = 0; i < kRuns; ++i) {
    std::string run = files_.File("run" + std::to_string(i));
    SCOPED_TRACE(run + ", slot " + std::to_string(slots[i % 4]));
    // The paint application leaves by itself once the host let go of it.
    int pid = PidIn(run + "/paint.pid");
    for (int wait = 0; pid > 0 && wait < 500 && kill(pid, 0) == 0; ++wait) usleep(20000);
    EXPECT_NE(0, kill(pid, 0)) << "the paint application is still running";
    std::string output = TextOf(run + "/host.out");
    EXPECT_NE(std::string::npos, output.find("edit: not connected\n")) << output;
    ExpectSame(expected, run + "/f.pam");
    std::string scene = TextOf(run + "/s.scn");
    EXPECT_NE(std::string::npos, scene.find(run + "/saved.vqp")) << "the saved scene names the saved project";
    std::string log = TextOf(run + "/paint.log");
    EXPECT_NE(std::string::npos, log.find("\ndisconnect 1\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("\n10 ")) << log;
    EXPECT_NE(std::string::npos, log.find("\nexit\n")) << log;
    EXPECT_TRUE(FolderEntries(run + "/com").empty());
  }
}

// A host and its paint application killed mid-link leave their sockets and
// the frame mapping; the next session (a host that edits again, and so a
// new paint application) removes them, and when it ends the COM folder is
// empty.
TEST_F(TextureHostTest, WhatKilledProcessesLeftGoesWithTheNextSession) {
  // Orphaned paint applications come back to this process to be reaped, so
  // that a killed one is gone, not a zombie.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  std::string com = files_.File("com"), registry = files_.File("paint.registry");
  std::string log = files_.File("paint.log"), pidFile = files_.File("paint.pid");
  // The first paint application never answers the go-to-time: both sides
  // are mid-link when they are killed.
  WritePaintRegistry(registry, kProgramDir + "/paint_app --log " + log + " --pid-file " + pidFile + " --hang-slot 26");
  setenv("VELMORA_COM_DIR", com.c_str(), 1);
  setenv("VELMORA_REGISTRY", registry.c_str(), 1);
  pid_t host = fork();
  if (host == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    execl(kHost.c_str(), kHost.c_str(), "--root", kProgramDir.c_str(), "--project", footage_.c_str(), "--edit",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(host, 0);
  for (int wait = 0; wait < 1000 && TextOf(log).find("\n11 ") == std::string::npos; ++wait) usleep(20000);
  pid_t paint = pid_t(PidIn(pidFile));
  ASSERT_GT(paint, 0) << TextOf(log);
  const std::string hostSocket = "p" + std::to_string(host) + "-0.sock";
  const std::string paintSocket = "p" + std::to_string(paint) + "-0.sock";
  const std::string mapping = "paint-frame-" + std::to_string(paint) + "-1";
  auto mappings = [&]() {
    int n = 0;
    std::string prefix = "velmora-" + std::to_string(geteuid()) + "-";
    for (const std::string& name : FolderEntries("/dev/shm"))
      n += name.compare(0, prefix.size(), prefix) == 0 && name.find(mapping) != std::string::npos;
    return n;
  };
  std::vector<std::string> before = FolderEntries(com);
  EXPECT_NE(before.end(), std::find(before.begin(), before.end(), hostSocket));
  EXPECT_NE(before.end(), std::find(before.begin(), before.end(), paintSocket));
  EXPECT_EQ(1, mappings());
  kill(paint, SIGKILL);
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  waitpid(paint, nullptr, 0);
  std::vector<std::string> left = FolderEntries(com);
  EXPECT_EQ(4u, left.size()) << "two sockets of each process stay behind";
  EXPECT_EQ(1, mappings());

  // The next session, with a paint application that behaves.
  WritePaintRegistry(registry, kProgramDir + "/paint_app --log " + log + " --pid-file " + pidFile);
  std::string output;
  bool ok = Host("--root " + ShellQuote(kProgramDir) + " --project " + ShellQuote(footage_) + " --edit", &output);
  unsetenv("VELMORA_COM_DIR");
  unsetenv("VELMORA_REGISTRY");
  pid_t second = pid_t(PidIn(pidFile));
  if (second > 0 && second != paint) waitpid(second, nullptr, 0);  // it leaves by itself
  ASSERT_TRUE(ok);
  EXPECT_NE(std::string::npos, output.find("edit: live")) << output;
  EXPECT_TRUE(FolderEntries(com).empty()) << FolderEntries(com).front();
  EXPECT_EQ(0, mappings());
}

TEST_F(TextureHostTest, PluginExportsTheForwardersUnderTheEnginesNames) {
  void* plugin = dlopen((kProgramDir + "/hexaform/vqtex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, plugin) << dlerror();
  void* engine = dlopen((kProgramDir + "/libfrescor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, engine) << dlerror();
  for (const char* name :
       {"_Z13VQ_Initializev", "_Z10VQ_Cleanupv", "_Z17VQ_GetLoadFormatsPc", "_Z21VQ_GetLoadFormatsSizev",
        "_Z14VQ_LoadProjectPc", "_Z13VQ_GetDocInfoPvP14VQDocumentInfo", "_Z21VQ_GetBackgroundColorPvPdS0_S0_",
        "_Z11VQ_GetFramePvdP12VQBitmapDesc9VQQuality", "_Z15VQ_FreeDocumentPv"}) {
    EXPECT_NE(nullptr, dlsym(engine, name)) << name;
    EXPECT_NE(nullptr, dlsym(plugin, name)) << name;
    EXPECT_NE(dlsym(engine, name), dlsym(plugin, name)) << name;
  }
  EXPECT_EQ(nullptr, dlsym(plugin, "_Z15VQ_ParseProjectPvl"));
  EXPECT_EQ(nullptr, dlsym(plugin, "_Z14VQ_LoadProjectPv"));
  // The Windows layer is a library of its own now; the plug-in defines none
  // of its names.
  Dl_info info{};
  void* key = dlsym(plugin, "HKEY_LOCAL_MACHINE");
  if (key && dladdr(key, &info)) {
    EXPECT_EQ(std::string::npos, std::string(info.dli_fname).find("vqtex.so")) << "only the entries are exported";
  }
  for (const char* name : {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion"})
    EXPECT_NE(nullptr, dlsym(plugin, name)) << name;
}

// With no project, Edit asks the paint application for a new document and
// then goes to the mapped time: the texture shows the paint application's
// frame (its size, over its background), which is no placeholder. When the
// link does not come up (the paint application disconnects while the new
// document is asked for), the texture has only its placeholder: both causes
// are named, and nothing is written.
TEST_F(TextureHostTest, EditWithoutAProjectShadesThePaintApplicationsNewDocument) {
  const std::string log = files_.File("paint.log"), pidFile = files_.File("paint.pid");
  const std::string pam = files_.File("f.pam"), said = files_.File("said"), err = files_.File("err");
  const std::string paintClass = "{3F0B7C40-9A12-4E55-8D0C-612E9B4417D0}";
  // The paint application's new document: 640 x 480 of one colour, over a
  // white background.
  Image16 expected;
  expected.width = 640, expected.height = 480;
  const uint8_t argb[4] = {255, 200, 100, 50};
  const double white[3] = {1, 1, 1};
  uint16_t texel[4];
  Composite(argb, white, texel);
  for (int i = 0; i < 640 * 480; ++i) expected.rgba.insert(expected.rgba.end(), texel, texel + 4);
  struct Case {
    std::string switches;
    bool live;
  } cases[] = {{"", true}, {" --disconnect-in 12", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    std::remove(log.c_str());
    std::remove(pam.c_str());
    Registry_SetValue(REG_CLASSES_ROOT, "CLSID\\" + paintClass + "\\LocalServer", "",
                      kProgramDir + "/paint_app --log " + log + " --pid-file " + pidFile + c.switches);
    std::string status;
    RunCommand("VELMORA_COM_DIR=" + ShellQuote(files_.File("com")) + " timeout 120 " + ShellQuote(kHost) +
                   " --edit --time 0 --out " + ShellQuote(pam) + " >" + ShellQuote(said) + " 2>" + ShellQuote(err) +
                   "; echo $?",
               &status);
    // The paint application leaves by itself once the host let go of it.
    const int pid = PidIn(pidFile);
    for (int wait = 0; pid > 0 && wait < 500 && kill(pid, 0) == 0; ++wait) usleep(20000);
    if (pid > 0) kill(pid, SIGKILL);
    std::remove(pidFile.c_str());
    // The calls it served, in order: the new document, then the time.
    std::vector<std::string> calls;
    const std::string text = TextOf(log);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      calls.push_back(text.substr(at, end - at));
    const auto newDocument = std::find(calls.begin(), calls.end(), "12");
    ASSERT_NE(calls.end(), newDocument) << text;
    const auto goToTime =
        std::find_if(calls.begin(), calls.end(), [](const std::string& l) { return l.compare(0, 3, "26 ") == 0; });
    if (c.live) {
      EXPECT_EQ("0\n", status) << TextOf(err);
      EXPECT_EQ("", TextOf(err));
      ASSERT_NE(calls.end(), goToTime) << text;
      EXPECT_LT(newDocument, goToTime) << text;
      EXPECT_NE(std::string::npos, TextOf(said).find("edit: live\n")) << TextOf(said);
      EXPECT_NE(std::string::npos, TextOf(said).find("rendered " + pam + " at 0: 640x480, ")) << TextOf(said);
      ExpectSame(expected, pam);
    } else {
      EXPECT_EQ("1\n", status);
      EXPECT_EQ(calls.end(), goToTime) << text;
      EXPECT_NE(std::string::npos, TextOf(said).find("edit: not connected\n")) << TextOf(said);
      const std::string link = "texture_host: the live link did not start: ";
      const std::string placeholder =
          "texture_host: no project is named; the texture would show only its placeholder\n";
      const std::string got = TextOf(err);
      EXPECT_EQ(0u, got.find(link)) << got;
      EXPECT_EQ(2, std::count(got.begin(), got.end(), '\n')) << got;
      EXPECT_EQ(placeholder, got.size() >= placeholder.size() ? got.substr(got.size() - placeholder.size()) : got);
      EXPECT_FALSE(FileExists(pam));
    }
  }
}

// An output that is standard output, by any name of it, holds the image or
// the scene alone, the bytes a file of that name would hold; the host's own
// lines go to standard error.
TEST_F(TextureHostTest, AnOutputOnStandardOutputHoldsItAlone) {
  const std::string image = files_.File("ref.pam"), scene = files_.File("ref.scene");
  ASSERT_TRUE(Host("--project " + ShellQuote(footage_) + " --time 0 --out " + ShellQuote(image) + " --save " +
                   ShellQuote(scene)));
  const std::string other = files_.File("b.pam");
  struct Case {
    std::string args;
    std::string same;  // the file whose bytes standard output holds
    std::string said;  // a line the host says
  } cases[] = {
      {"--time 0 --out /dev/stdout", image, "rendered /dev/stdout at 0: 40x30, "},
      {"--time 0 --out /proc/self/fd/1", image, "rendered /proc/self/fd/1 at 0: 40x30, "},
      {"--save /dev/stdout", scene, "class: "},
      {"--time 0 --out " + ShellQuote(other) + " --save /dev/stdout", scene, "rendered " + other + " at 0: 40x30, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string piped = files_.File("piped"), err = files_.File("err"), status = files_.File("status");
    ASSERT_TRUE(RunCommand("{ timeout 60 " + ShellQuote(kHost) + " --project " + ShellQuote(footage_) + " " + c.args +
                           " 2>" + ShellQuote(err) + "; echo $? >" + ShellQuote(status) + "; } | cat >" +
                           ShellQuote(piped)));
    EXPECT_EQ("0\n", TextOf(status)) << TextOf(err);
    EXPECT_TRUE(ReadWholeFile(c.same) == ReadWholeFile(piped)) << TextOf(piped).substr(0, 200);
    EXPECT_EQ(0u, TextOf(err).find("library: Orvani Velmora Texture\n")) << TextOf(err);
    EXPECT_NE(std::string::npos, TextOf(err).find(c.said)) << TextOf(err);
  }
  ExpectSame(Expected(0), other);
}

// The plug-in registers its classes in the registry file as it is loaded.
// A file that cannot take them (on a full disk, or a folder where the file
// should be) stays as it was: the host warns, naming the file and the
// cause, and renders. A folder cannot be read either, which is said too.
TEST_F(TextureHostTest, RegistrationsThatCannotBeStoredAreWarnedOf) {
  const std::string disk = files_.File("disk");
  SmallDisk small(disk, "64k");
  const std::string location = "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Location]\n@=" + kProgramDir + "\n";
  struct Case {
    std::string registry;
    std::string cause;
    std::string unread;  // the warning that the registry cannot be read
  };
  std::vector<Case> cases = {{files_.File("folder"), "it is a folder",
                              "texture_host: warning: VELMORA_REGISTRY=\"" + files_.File("folder") +
                                  "\" cannot be read (Is a directory); reading no registry values\n"}};
  ASSERT_EQ(0, mkdir(cases[0].registry.c_str(), 0755));
  if (small.mounted()) {
    cases.push_back({disk + "/registry", "No space left on device", ""});
    ASSERT_TRUE(WriteWholeFile(disk + "/registry", std::vector<uint8_t>(location.begin(), location.end())));
    ASSERT_TRUE(FillDisk(disk + "/filler"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    struct stat st {};
    const std::vector<uint8_t> before = stat(c.registry.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                            ? ReadWholeFile(c.registry)
                                            : std::vector<uint8_t>();
    const std::string pam = files_.File("a.pam"), err = files_.File("err");
    std::string status;
    RunCommand("VELMORA_REGISTRY=" + ShellQuote(c.registry) + " timeout 60 " + ShellQuote(kHost) + " --project " +
                   ShellQuote(footage_) + " --time 0 --out " + ShellQuote(pam) + " >/dev/null 2>" + ShellQuote(err) +
                   "; echo $?",
               &status);
    EXPECT_EQ("0\n", status);
    EXPECT_EQ("texture_host: warning: cannot register the texture's classes in " + c.registry + ": " + c.cause +
                  "\n" + c.unread,
              TextOf(err));
    if (S_ISREG(st.st_mode))
      EXPECT_EQ(before, ReadWholeFile(c.registry));
    else
      EXPECT_TRUE(FolderEntries(c.registry).empty());
    ExpectSame(Expected(0), pam);
    ASSERT_EQ(0, unlink(pam.c_str()));
  }
  if (small.mounted()) {
    std::vector<std::string> left = FolderEntries(disk);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"filler", "registry"}), left);
  } else {
    GTEST_SKIP() << "no small tmpfs can be mounted here: only the folder was tried";
  }
}

// A project that needs an effect no module provides renders without it,
// and the host warns as vqrender does: the effect, then the plug-in files
// the engine's scan skipped (one of them may be the one that provides it).
TEST_F(TextureHostTest, EffectsLeftOutOfTheProjectAreWarnedOf) {
  // A plug-in folder without the Gaussian blur module, holding a file that
  // is no module.
  const std::string plugins = files_.File("plugins");
  ASSERT_EQ(0, mkdir(plugins.c_str(), 0755));
  const std::string text = "not a module\n";
  ASSERT_TRUE(WriteWholeFile(plugins + "/text.tfx", std::vector<uint8_t>(text.begin(), text.end())));
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", plugins));
  ProjectWriter blurred;
  BeginFootageProject(blurred, 40, 30, footage_);
  FrameEffectObject(blurred, "Blur", 1000, {"Blur/Sharpen", "Gaussian Blur...", 0, 1, 1});
  const std::string project = files_.File("blurred.vqp");
  ASSERT_TRUE(WriteWholeFile(project, blurred.Finish()));
  std::string err;
  EXPECT_EQ(0, HostIn(files_.path(), "--project " + ShellQuote(project) + " --time 0 --out a.pam", &err));
  const std::string missing = "texture_host: warning: no effect module provides Blur/Sharpen/Gaussian Blur...; the "
                              "objects that use it are left out\n";
  const std::string skipped = "texture_host: warning: the plug-in file " + plugins + "/text.tfx was skipped: ";
  EXPECT_EQ(0u, err.find(missing + skipped)) << err;
  EXPECT_NE(std::string::npos, err.find("not a shared library", missing.size() + skipped.size())) << err;
  EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
  ExpectSame(ExpectedOf(project, 0), files_.File("a.pam"));
  // A project that misses no effect hears nothing of the skipped file.
  EXPECT_EQ(0, HostIn(files_.path(), "--project " + ShellQuote(footage_) + " --time 0 --out b.pam", &err));
  EXPECT_EQ("", err);
}

// A project that does not load is named with the real cause: the footage
// it names that cannot be opened, no format module in the folder they are
// loaded from; "damaged" only for a file that is.
TEST_F(TextureHostTest, AProjectThatDoesNotLoadNamesItsCause) {
  const std::string gone = files_.File("gone.tga"), formats = files_.File("no-formats");
  ASSERT_EQ(0, mkdir(formats.c_str(), 0755));
  ProjectWriter lost;
  BeginFootageProject(lost, 40, 30, gone);
  const std::string lostProject = files_.File("nf.vqp");
  ASSERT_TRUE(WriteWholeFile(lostProject, lost.Finish()));
  ProjectWriter over;
  BeginFootageProject(over, 40, 30, footage_);
  const std::string project = files_.File("shot.vqp");
  ASSERT_TRUE(WriteWholeFile(project, over.Finish()));
  const std::string tail = "; the texture would show only its placeholder\n";
  struct Case {
    std::string env, project;
    std::string says;   // the start of standard error, its only line
    std::string names;  // what the line names after it
  } cases[] = {
      {"", lostProject,
       "texture_host: the project " + lostProject +
           " cannot be loaded: the project could not be read, naming footage that cannot be opened: ",
       gone},
      {"ZEV_FORMATS_DIR=" + ShellQuote(formats), footage_,
       "texture_host: the project " + footage_ +
           " cannot be loaded: not a project, and no format module is loaded from " + formats +
           " to read it as footage" + tail,
       ""},
      {"ZEV_FORMATS_DIR=" + ShellQuote(formats), project,
       "texture_host: the project " + project +
           " cannot be loaded: the project could not be read: its footage cannot be opened, as no format module is "
           "loaded from " +
           formats + tail,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + " " + c.project);
    const std::string err = files_.File("err"), pam = files_.File("a.pam");
    std::string status;
    RunCommand(c.env + " timeout 60 " + ShellQuote(kHost) + " --project " + ShellQuote(c.project) + " --time 0 --out " +
                   ShellQuote(pam) + " >/dev/null 2>" + ShellQuote(err) + "; echo $?",
               &status);
    const std::string got = TextOf(err);
    EXPECT_EQ("1\n", status);
    EXPECT_EQ(c.says, got.substr(0, c.says.size()));
    EXPECT_NE(std::string::npos, got.find(c.names, c.says.size())) << got;
    EXPECT_EQ(tail, got.size() >= tail.size() ? got.substr(got.size() - tail.size()) : got);
    EXPECT_EQ(1, std::count(got.begin(), got.end(), '\n')) << got;
    EXPECT_EQ(std::string::npos, got.find("damaged")) << got;
    EXPECT_FALSE(FileExists(pam));
  }
}

// The help gives every option the host reads a line of its own, with the
// unit of the host's time, and says what the "valid a..b" of its report is.
TEST_F(TextureHostTest, TheHelpGivesEveryOptionALine) {
  std::string help;
  ASSERT_TRUE(RunCommand(ShellQuote(kHost) + " --help", &help));
  for (const char* option :
       {"--plugin", "--root", "--project", "--end", "--start", "--duration", "--filter", "--custom", "--size", "--load",
        "--time", "--out", "--save", "--edit", "--paint", "--layout", "--help"})
    EXPECT_NE(std::string::npos, help.find(std::string("\n  ") + option + " ")) << option << " in\n" << help;
  for (const char* words : {"ticks (4800 a second)", "0 Loop (default)", "1 Ping Pong", "2 Hold",
                            "0 Pyramidal (default)", "1 Summed Area", "2 None", "valid a..b"})
    EXPECT_NE(std::string::npos, help.find(words)) << words << " in\n" << help;
  // Every option the help names is one the host takes: a value it refuses
  // is refused for its value, never as an unknown option.
  for (size_t at = 0; (at = help.find("\n  --", at)) != std::string::npos; ++at) {
    const std::string option = help.substr(at + 3, help.find(' ', at + 3) - at - 3);
    std::string err;
    RunCommand(ShellQuote(kHost) + " " + option + " -x 2>&1 >/dev/null", &err);
    EXPECT_EQ(std::string::npos, err.find("unknown option " + option + "\n")) << option << ": " << err;
  }
}

// A process that lists the texture's class in the COM folder and serves no
// call (busy, or one that only loaded the plug-in), with its queue of
// connections full, keeps no host from starting: the host finds the class
// served and renders.
TEST_F(TextureHostTest, AClassListenerThatServesNoCallKeepsNoHostWaiting) {
  const std::string com = files_.File("busy-com");
  ASSERT_EQ(0, mkdir(com.c_str(), 0700));
  const std::string socketPath = com + "/{6A1C3E20-51D4-4B7A-9E21-3C7710A54201}.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 0));
  // Connections it never accepts, until its queue takes no more.
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  ASSERT_EQ(EAGAIN, errno) << "the queue never filled";
  std::string status;
  const std::string pam = files_.File("a.pam");
  RunCommand("VELMORA_COM_DIR=" + ShellQuote(com) + " timeout 60 " + ShellQuote(kHost) + " --project " +
                 ShellQuote(footage_) + " --time 0 --out " + ShellQuote(pam) + " >/dev/null 2>&1; echo $?",
             &status);
  for (int fd : waiting) close(fd);
  close(listener);
  EXPECT_EQ("0\n", status) << "124: the host waited on the listener";
  ExpectSame(Expected(0), pam);
}

}  // namespace
