// Every tool that writes replaces a file only once the new one is whole: a
// write that fails (the output a folder, a FIFO no process reads, a full
// disk) or an interrupt leaves the earlier file byte for byte and nothing
// of the tool's own beside it, and the failure names its cause. A name
// that reaches an open descriptor is written through it and never
// numbered; one of a closed standard stream makes nothing. Each class of
// fault runs over one table of every writer: among them a file the tool
// has loaded (the registry, its program, a library, a format module, a
// plug-in) by any name, which is refused, and a reader that goes away or a
// file-size limit, which fail the write with their cause. And the footage
// copy writes every frame of multi-frame footage: one numbered file a frame
// for a single-image format, one animation for GIF, one image after
// another into a stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "external_tools.h"
#include "test_files.h"

namespace {

const std::string kProgramDir = VQ_PROGRAM_DIR;

std::string Bin(const std::string& tool) { return ShellQuote(kProgramDir + "/" + tool); }

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Runs a command line in folder, each tool in it stopped after 60 seconds:
// its exit status.
int RunLine(const std::string& folder, const std::string& line) {
  std::string status;
  RunCommand("cd " + ShellQuote(folder) + " && timeout 60 " + line + "; echo $?", &status);
  return status.empty() ? -1 : std::atoi(status.c_str());
}

// Runs a command in folder with its standard output thrown away: its exit
// status, its standard error in *err.
int RunIn(const std::string& folder, const std::string& command, std::string* err) {
  TempDir logs;
  const int status = RunLine(folder, command + " >/dev/null 2>" + ShellQuote(logs.File("err")));
  *err = Text(logs.File("err"));
  return status;
}

// Whether bytes are lines of text, as a tool's messages are and an image
// is not.
bool IsText(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](uint8_t c) { return c == '\n' || c == '\t' || (c >= 32 && c < 127); });
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A tool that writes one output: its arguments with '@' where the output's
// path goes, the output's name, and the name of the first file it writes
// (a numbered name when the frames go to one file each).
struct Writer {
  const char* tool;
  std::string args;
  std::string output;
  std::string first;
  // Whether it writes several images, one file each.
  bool Numbered() const { return first != output; }
};

// The writer's command with output as the path of its output, the tool
// started from programDir.
std::string Command(const Writer& w, const std::string& output, const std::string& programDir = kProgramDir) {
  std::string args = w.args;
  args.replace(args.find('@'), 1, ShellQuote(output));
  return ShellQuote(programDir + "/" + w.tool) + " " + args;
}

std::string Describe(const Writer& w) { return std::string(w.tool) + " " + w.args; }

// The name part's extension, dot included.
std::string Extension(const std::string& name) { return name.substr(name.rfind('.')); }

const std::vector<uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};

class ToolWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_ = ImageMagickConvert();
    if (convert_.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_TRUE(WriteWholeFile(dir_.File("in.tga"), NoisyTarga(24, 16)));
    const std::string description = "[PiPL]\nkind = 8BFM\nname = Block\ncatg = Test Filters\n[psinfo]\nSize = 8\n";
    ASSERT_TRUE(WriteWholeFile(dir_.File("desc.r"), std::vector<uint8_t>(description.begin(), description.end())));
    // Four frames that differ, made by ImageMagick.
    ASSERT_TRUE(RunCommand(convert_ + " -size 16x12 gradient:red-blue gradient:yellow-navy \\( xc:white -fill "
                                      "'#204080' -draw 'rectangle 3,2 10,8' \\) pattern:checkerboard -set delay 10 " +
                           ShellQuote(dir_.File("anim.gif"))));
    // The engine's registry settles in a file of the test's own.
    setenv("VELMORA_REGISTRY", dir_.File("registry").c_str(), 1);
    ASSERT_TRUE(RunCommand(Bin("make_sample_project") + " " + ShellQuote(dir_.File("P.vqp")) + " " +
                           ShellQuote(dir_.File("in.tga")) + " 8 6"));
    const std::string in = ShellQuote(dir_.File("in.tga")), anim = ShellQuote(dir_.File("anim.gif")),
                      desc = ShellQuote(dir_.File("desc.r")), project = ShellQuote(dir_.File("P.vqp"));
    writers_ = {
        {"make_sample_footage", "@ 8 6", "out.tga", "out.tga"},
        // A format named: a descriptor's name has no extension to choose one by.
        {"footage_copy", "--format Targa " + in + " @", "out.tga", "out.tga"},
        {"footage_copy", "--format Targa " + anim + " @", "out.tga", "out0000.tga"},
        {"footage_copy", "--format GIF " + anim + " @", "out.gif", "out.gif"},
        {"make_demo_project", "@ " + in, "out.vqp", "out.vqp"},
        {"make_sample_project", "@ " + in + " 8 6", "out.vqp", "out.vqp"},
        {"vqrsrc", "--table @ " + desc, "out.bin", "out.bin"},
        {"vqrsrc", "--source @ " + desc, "out.c", "out.c"},
        {"vqrsrc", "--psinfo @ " + desc, "psinfo.ini", "psinfo.ini"},
        // A format named: a descriptor's name has no extension to choose one by.
        {"vqrender", "--format Targa --size 8x6 " + project + " @", "out.tga", "out.tga"},
        {"vqrender", "--format Targa --size 8x6 --time 0 --to 0.1 " + project + " @", "out.tga", "out0000.tga"},
        {"vqrender", "--format GIF --size 8x6 --time 0 --to 0.1 " + project + " @", "out.gif", "out.gif"},
        {"texture_host", "--project " + project + " --size 8x6 --time 0 --out @", "out.pam", "out.pam"},
        {"texture_host", "--project " + project + " --save @", "scene.hx", "scene.hx"},
    };
  }

  TempDir dir_;
  std::string convert_;
  std::vector<Writer> writers_;
};

}  // namespace

// Each writer works where nothing is in its way: the table's arguments are
// sound, so that the failures below are the output's doing.
TEST_F(ToolWriters, EachWriterWritesAFreshOutput) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    TempDir out;
    std::string err;
    EXPECT_EQ(0, RunIn(out.path(), Command(w, out.File(w.output)), &err)) << err;
    EXPECT_TRUE(IsKind(out.File(w.first), S_IFREG));
    EXPECT_FALSE(ReadWholeFile(out.File(w.first)).empty());
  }
}

TEST_F(ToolWriters, AnOutputThatIsAFolderIsRefusedWithItsCause) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    TempDir out;
    ASSERT_EQ(0, mkdir(out.File(w.first).c_str(), 0755));
    ASSERT_TRUE(WriteWholeFile(out.File(w.first + "/keep"), kEarlier));
    std::string err;
    EXPECT_EQ(1, RunIn(out.path(), Command(w, out.File(w.output)), &err)) << err;
    EXPECT_NE(std::string::npos, err.find(std::string(w.tool) + ": cannot write " + out.File(w.first) +
                                          ": it is a folder\n"))
        << err;
    EXPECT_EQ(kEarlier, ReadWholeFile(out.File(w.first + "/keep")));
    EXPECT_EQ(std::vector<std::string>{w.first}, FolderEntries(out.path()));
    EXPECT_EQ(std::vector<std::string>{"keep"}, FolderEntries(out.File(w.first)));
  }
}

TEST_F(ToolWriters, AFifoWithoutAReaderIsRefusedAtOnce) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    TempDir out;
    ASSERT_EQ(0, mkfifo(out.File(w.first).c_str(), 0600));
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    // A tool that waited for a reader would be stopped by the time limit.
    EXPECT_EQ(1, RunIn(out.path(), Command(w, out.File(w.output)), &err)) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_NE(std::string::npos, err.find(std::string(w.tool) + ": cannot write " + out.File(w.first) +
                                          ": no process has the FIFO open for reading\n"))
        << err;
    EXPECT_TRUE(IsKind(out.File(w.first), S_IFIFO));
    EXPECT_EQ(std::vector<std::string>{w.first}, FolderEntries(out.path()));
  }
}

TEST_F(ToolWriters, AFullDiskKeepsTheEarlierFile) {
  SmallDisk disk(dir_.File("disk"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (the test runs as root to mount one)";
  const std::string folder = dir_.File("disk");
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    ASSERT_TRUE(WriteWholeFile(folder + "/" + w.first, kEarlier));
    ASSERT_TRUE(FillDisk(folder + "/filler"));
    std::string err;
    EXPECT_EQ(1, RunIn(folder, Command(w, folder + "/" + w.output), &err)) << err;
    EXPECT_NE(std::string::npos, err.find(std::string(w.tool) + ": cannot write " + folder + "/" + w.first +
                                          ": No space left on device\n"))
        << err;
    EXPECT_EQ(kEarlier, ReadWholeFile(folder + "/" + w.first));
    EXPECT_EQ(Sorted({w.first, "filler"}), Sorted(FolderEntries(folder)));
    for (const std::string& name : FolderEntries(folder)) unlink((folder + "/" + name).c_str());
  }
}

namespace {

// The tool started through the shell's exec (so that its process id is
// the one forked here), in folder, with the interrupt signals at their
// default actions whatever the test runner ignores, and with the library
// that holds it at the moment it would put its file in place: the marker
// file appears then.
pid_t SpawnHeldBeforeReplacing(const std::string& command, const std::string& folder, const std::string& marker) {
  pid_t pid = fork();
  if (pid == 0) {
    ResetChildForTool();
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("LD_PRELOAD", VQ_BLOCK_RENAME_LIBRARY, 1);
    setenv("VQ_BLOCK_RENAME", marker.c_str(), 1);
    const std::string exec = "exec " + command;
    execl("/bin/sh", "sh", "-c", exec.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// SIGINT when the new file is whole in the tool's private folder and the
// earlier one not yet replaced: the tool ends by the signal, the earlier
// file is as it was, and the private folder is gone.
TEST_F(ToolWriters, AnInterruptLeavesTheEarlierFileAndNoScratch) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    // A first run settles the engine's registry, which is replaced by a
    // rename of its own when it changes: the rename held is then the
    // output's.
    TempDir settle, out, marks;
    std::string err;
    ASSERT_EQ(0, RunIn(settle.path(), Command(w, settle.File(w.output)), &err)) << err;
    ASSERT_TRUE(WriteWholeFile(out.File(w.first), kEarlier));
    const std::string marker = marks.File("held");
    pid_t pid = SpawnHeldBeforeReplacing(Command(w, out.File(w.output)), out.path(), marker);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool held = false, ended = false;
    for (int i = 0; i < 60000 && !held && !ended; ++i) {
      held = Exists(marker);
      ended = !held && waitpid(pid, &status, WNOHANG) == pid;
      if (!held && !ended) usleep(1000);
    }
    ASSERT_TRUE(held) << (ended ? "the tool ended without replacing a file" : "the tool never came to replace its file");
    // The new file waits beside the earlier one, in the tool's own folder.
    std::vector<std::string> beside = FolderEntries(out.path());
    const std::string scratch = std::string(".") + w.tool + "-";
    EXPECT_TRUE(std::any_of(beside.begin(), beside.end(),
                            [&](const std::string& name) { return name.compare(0, scratch.size(), scratch) == 0; }))
        << "no private folder beside the output";
    status = SignalAndWait(pid, SIGINT);
    EXPECT_NE(-1, status) << "the tool did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(std::vector<std::string>{w.first}, FolderEntries(out.path()));
    EXPECT_EQ(kEarlier, ReadWholeFile(out.File(w.first)));
  }
}

// The output named by a descriptor of a regular file, as a shell opens one
// (/dev/fd/3 with 3>>three.tga), the other standard streams on files of the
// same folder: a writer of one image appends it through the descriptor; a
// writer of several images is refused before any work, for numbering the
// name would reach the other descriptors (/dev/fd/3 -> /dev/fd/0 ...
// /dev/fd/3). No image lands in any other file, and nothing else is made.
TEST_F(ToolWriters, ADescriptorNameIsWrittenThroughNeverNumbered) {
  for (const Writer& w : writers_) {
    for (const char* name : {"/dev/fd/3", "/proc/self/fd/3"}) {
      SCOPED_TRACE(Describe(w) + " with " + name);
      // The image the writer makes under a name of a file.
      TempDir fresh, out, logs;
      std::string err;
      ASSERT_EQ(0, RunIn(fresh.path(), Command(w, fresh.File(w.output)), &err)) << err;
      const std::vector<uint8_t> image = ReadWholeFile(fresh.File(w.first));

      const std::string three = "three" + Extension(w.output);
      ASSERT_TRUE(WriteWholeFile(out.File("keep.txt"), kEarlier));
      ASSERT_TRUE(WriteWholeFile(out.File(three), kEarlier));
      const int status = RunLine(out.path(), Command(w, name) + " 3>>" + three + " 2>log.txt <keep.txt >" +
                                             ShellQuote(logs.File("stdout")));
      const std::string log = Text(out.File("log.txt"));
      std::vector<uint8_t> appended = kEarlier;
      if (w.Numbered()) {
        EXPECT_EQ(2, status) << log;
        EXPECT_EQ(0u, log.find(std::string(w.tool) + ": cannot write ")) << log;
        EXPECT_NE(std::string::npos, log.find(" frames to " + std::string(name) +
                                              ": descriptor 3 is open on a regular file, which keeps one image"))
            << log;
      } else {
        EXPECT_EQ(0, status) << log;
        appended.insert(appended.end(), image.begin(), image.end());
      }
      EXPECT_TRUE(appended == ReadWholeFile(out.File(three)));
      EXPECT_EQ(kEarlier, ReadWholeFile(out.File("keep.txt")));
      EXPECT_TRUE(IsText(ReadWholeFile(out.File("log.txt")))) << log;
      EXPECT_TRUE(IsText(ReadWholeFile(logs.File("stdout"))));
      EXPECT_EQ(Sorted({"keep.txt", "log.txt", three}), Sorted(FolderEntries(out.path())));
    }
  }
}

// Standard output as the output, by any name of it, piped or open on a
// file: it holds the image alone, the bytes the tool writes to a file of
// its own, and the tool's lines go to standard error.
TEST_F(ToolWriters, StandardOutputHoldsTheImageAlone) {
  struct Case {
    const char* name;  // the output as given; "" for the file standard output is open on
    const char* into;  // where standard output goes: "|" a pipe, else that file
  } cases[] = {
      {"/dev/stdout", "|"}, {"/proc/self/fd/1", "|"}, {"/dev/fd/1", "|"}, {"/dev/stdout", "file"}, {"", "file"}};
  for (const Writer& w : writers_) {
    // Several images go to a stream one after another (above).
    if (w.Numbered()) continue;
    TempDir fresh;
    std::string err;
    ASSERT_EQ(0, RunIn(fresh.path(), Command(w, fresh.File(w.output)), &err)) << err;
    const std::vector<uint8_t> image = ReadWholeFile(fresh.File(w.first));
    for (const Case& c : cases) {
      SCOPED_TRACE(Describe(w) + " with " + (*c.name ? c.name : "its own standard output") + " into " + c.into);
      TempDir out;
      const std::string file = out.File("file" + Extension(w.output));
      const std::string command = Command(w, *c.name ? c.name : file);
      const std::string line =
          *c.into == '|' ? "{ timeout 60 " + command + " 2>err.txt; echo $? >status; } | cat >" + ShellQuote(file)
                         : "timeout 60 " + command + " >" + ShellQuote(file) + " 2>err.txt; echo $? >status";
      ASSERT_TRUE(RunCommand("cd " + ShellQuote(out.path()) + " && " + line));
      EXPECT_EQ("0\n", Text(out.File("status"))) << Text(out.File("err.txt"));
      EXPECT_TRUE(image == ReadWholeFile(file)) << ReadWholeFile(file).size() << " bytes instead of " << image.size();
      EXPECT_TRUE(IsText(ReadWholeFile(out.File("err.txt"))));
      EXPECT_EQ(Sorted({"err.txt", "file" + Extension(w.output), "status"}), Sorted(FolderEntries(out.path())));
    }
  }
}

// An output on a closed standard stream (/dev/stdout with >&-, /dev/stderr
// with 2>&-) fails and makes nothing: no file numbered after the name (as
// root, /dev/stdout0000 could be made) and nothing in the folder. The cause
// goes to standard error when that is open.
TEST_F(ToolWriters, AClosedStandardStreamFailsAndMakesNothing) {
  const struct {
    const char* name;
    const char* redirections;  // the stream closed; the other one kept in "log"
    const char* cause;         // on standard error, when it is open
  } streams[] = {
      {"/dev/stdout", ">&- 2>", "standard output is closed"},
      {"/dev/stderr", "2>&- >", nullptr},
  };
  auto numbered = [](const std::string& name) {
    return name.size() > 6 && (name.compare(0, 6, "stdout") == 0 || name.compare(0, 6, "stderr") == 0);
  };
  for (const Writer& w : writers_) {
    for (const auto& stream : streams) {
      SCOPED_TRACE(Describe(w) + " to " + stream.name);
      TempDir out, logs;
      const int status =
          RunLine(out.path(), Command(w, stream.name) + " " + stream.redirections + ShellQuote(logs.File("log")));
      const std::string log = Text(logs.File("log"));
      EXPECT_NE(0, status) << log;
      if (stream.cause)
        EXPECT_NE(std::string::npos,
                  log.find(std::string(w.tool) + ": cannot write " + stream.name + ": " + stream.cause + "\n"))
            << log;
      EXPECT_TRUE(IsText(ReadWholeFile(logs.File("log")))) << log;
      EXPECT_EQ(std::vector<std::string>{}, FolderEntries(out.path()));
      std::vector<std::string> dev = FolderEntries("/dev");
      EXPECT_TRUE(std::none_of(dev.begin(), dev.end(), numbered)) << "a file numbered after a stream in /dev";
    }
  }
}

namespace {

// ImageMagick's reading of an image (frames coalesced), as RGB rows.
std::vector<uint8_t> Rgb(const RgbaImage& image) {
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) rgb.insert(rgb.end(), &image.rgba[i], &image.rgba[i + 3]);
  return rgb;
}

}  // namespace

// A 4-frame GIF copied as Targa: four numbered files, each holding its
// frame's pixels as ImageMagick reads them; copied as GIF: one animation
// of the four frames.
TEST_F(ToolWriters, EveryFrameOfAnAnimationIsCopied) {
  const std::string frames = dir_.File("frame%d.png");
  ASSERT_TRUE(RunCommand(convert_ + " " + ShellQuote(dir_.File("anim.gif")) + " -coalesce " + ShellQuote(frames)));
  std::vector<RgbaImage> want(4);
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(DecodeWithImageMagick(dir_.File("frame" + std::to_string(f) + ".png"), &want[f])) << f;
    ASSERT_EQ(16, want[f].width);
    ASSERT_EQ(12, want[f].height);
  }
  ASSERT_NE(Rgb(want[0]), Rgb(want[1]));

  TempDir out;
  std::string log, status;
  ASSERT_TRUE(RunCommand("cd " + ShellQuote(out.path()) + " && " + Bin("footage_copy") + " " +
                             ShellQuote(dir_.File("anim.gif")) + " out.tga 2>" + ShellQuote(out.File("err")),
                         &log))
      << Text(out.File("err"));
  EXPECT_NE(std::string::npos, log.find("16x12, 4 frame(s) written as Targa to out0000.tga ... out0003.tga")) << log;
  // Standard error is no terminal: no progress line.
  EXPECT_EQ("", Text(out.File("err")));
  EXPECT_EQ(Sorted({"err", "out0000.tga", "out0001.tga", "out0002.tga", "out0003.tga"}),
            Sorted(FolderEntries(out.path())));
  for (int f = 0; f < 4; ++f) {
    RgbaImage got;
    ASSERT_TRUE(DecodeWithImageMagick(out.File("out000" + std::to_string(f) + ".tga"), &got)) << f;
    EXPECT_EQ(16, got.width);
    EXPECT_EQ(12, got.height);
    EXPECT_TRUE(Rgb(want[f]) == Rgb(got)) << "frame " << f;
  }

  // As GIF: one file of four frames.
  ASSERT_TRUE(RunCommand("cd " + ShellQuote(out.path()) + " && " + Bin("footage_copy") + " --format GIF " +
                             ShellQuote(dir_.File("anim.gif")) + " out.gif",
                         &log));
  EXPECT_NE(std::string::npos, log.find("4 frame(s) written as GIF to out.gif")) << log;
  std::string identify;
  ASSERT_TRUE(RunCommand("identify -format '%wx%h\\n' " + ShellQuote(out.File("out.gif")), &identify));
  EXPECT_EQ("16x12\n16x12\n16x12\n16x12\n", identify);
  ASSERT_TRUE(RunCommand(convert_ + " " + ShellQuote(out.File("out.gif")) + " -coalesce " +
                         ShellQuote(out.File("copy%d.png"))));
  for (int f = 0; f < 4; ++f) {
    RgbaImage got;
    ASSERT_TRUE(DecodeWithImageMagick(out.File("copy" + std::to_string(f) + ".png"), &got)) << f;
    EXPECT_TRUE(Rgb(want[f]) == Rgb(got)) << "GIF frame " << f;
  }
}

// Into a stream the frames go whole, one after another, as the numbered
// files hold them; nothing is made beside it.
TEST_F(ToolWriters, FramesCopiedToAStreamArriveInSequence) {
  TempDir out;
  const std::string anim = ShellQuote(dir_.File("anim.gif"));
  ASSERT_TRUE(RunCommand("cd " + ShellQuote(out.path()) + " && " + Bin("footage_copy") + " " + anim + " ref.tga"));
  std::vector<uint8_t> want;
  for (int f = 0; f < 4; ++f) {
    std::vector<uint8_t> frame = ReadWholeFile(out.File("ref000" + std::to_string(f) + ".tga"));
    ASSERT_FALSE(frame.empty());
    want.insert(want.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(RunCommand("cd " + ShellQuote(out.path()) + " && { " + Bin("footage_copy") + " --format Targa " + anim +
                         " /dev/stdout 2>err; echo $? >status; } | cat >piped"));
  EXPECT_EQ("0\n", Text(out.File("status"))) << Text(out.File("err"));
  EXPECT_TRUE(want == ReadWholeFile(out.File("piped")));
  // The tool's own line goes to standard error: standard output is the image.
  EXPECT_NE(std::string::npos, Text(out.File("err")).find("4 frame(s) written as Targa to /dev/stdout"));
  EXPECT_FALSE(Exists("/dev/stdout0000.tga") || Exists("/dev/stdout0000"));
}

// Several frames that would go to numbered files: a name that reaches an
// open descriptor of a file is refused before any work, since its numbers
// name other descriptors (/dev/fd/3 -> /dev/fd/0 ... /dev/fd/3); a
// numbered name that is the footage is refused; a frame that cannot be
// written leaves every earlier file as it was.
TEST_F(ToolWriters, NumberedFramesNeverReplaceWhatTheyMustNot) {
  TempDir out;
  const std::string anim = ShellQuote(dir_.File("anim.gif"));
  ASSERT_TRUE(WriteWholeFile(out.File("keep.txt"), kEarlier));
  ASSERT_TRUE(WriteWholeFile(out.File("three.tga"), kEarlier));
  for (const char* name : {"/dev/fd/3", "/proc/self/fd/3"}) {
    SCOPED_TRACE(name);
    std::string err;
    EXPECT_EQ(2, RunIn(out.path(), Bin("footage_copy") + " --format Targa " + anim + " " + name +
                                       " 3>>three.tga <keep.txt",
                       &err));
    EXPECT_EQ("footage_copy: cannot write 4 frames to " + std::string(name) +
                  ": descriptor 3 is open on a regular file, which keeps one image (several frames go to a stream, "
                  "or to numbered files under a name of a file)\n",
              err);
    EXPECT_EQ(kEarlier, ReadWholeFile(out.File("keep.txt")));
    EXPECT_EQ(kEarlier, ReadWholeFile(out.File("three.tga")));
  }
  EXPECT_EQ(Sorted({"keep.txt", "three.tga"}), Sorted(FolderEntries(out.path())));

  // The third frame's name is the footage itself.
  ASSERT_EQ(0, link(dir_.File("anim.gif").c_str(), out.File("x0002.tga").c_str()));
  std::string err;
  EXPECT_EQ(2, RunIn(out.path(), Bin("footage_copy") + " " + anim + " x.tga", &err));
  EXPECT_EQ("footage_copy: cannot write x0002.tga: it is the footage being copied (" + dir_.File("anim.gif") + ")\n",
            err);
  EXPECT_FALSE(Exists(out.File("x0000.tga")));

  // The third frame's name is a folder: nothing is put in place.
  ASSERT_TRUE(WriteWholeFile(out.File("f0000.tga"), kEarlier));
  ASSERT_EQ(0, mkdir(out.File("f0002.tga").c_str(), 0755));
  EXPECT_EQ(1, RunIn(out.path(), Bin("footage_copy") + " " + anim + " f.tga", &err));
  EXPECT_EQ("footage_copy: cannot write f0002.tga: it is a folder\n", err);
  EXPECT_EQ(kEarlier, ReadWholeFile(out.File("f0000.tga")));
  EXPECT_EQ(Sorted({"keep.txt", "three.tga", "x0002.tga", "f0000.tga", "f0002.tga"}),
            Sorted(FolderEntries(out.path())));
}

namespace {

// Runs a command line in folder: its exit status, with standard output
// and error together in *log.
int RunLogged(const std::string& folder, const std::string& command, std::string* log) {
  TempDir logs;
  const int status = RunLine(folder, command + " >" + ShellQuote(logs.File("log")) + " 2>&1");
  *log = Text(logs.File("log"));
  return status;
}

// The program folder at copy, each file a hard link to the build's (a
// plain copy where links cannot be made), the format modules copied: a
// tool started there loads these files, and a write over one by a fault
// would replace a name here, never the build's file, and a descriptor on
// a format module writes into a copy.
bool CopyProgramFolder(const std::string& copy) {
  const std::string from = ShellQuote(kProgramDir), to = ShellQuote(copy);
  const bool copied = RunCommand("cp -al " + from + " " + to) ||
                      (RunCommand("rm -rf " + to) && RunCommand("cp -a " + from + " " + to));
  return copied && RunCommand("rm -r " + to + "/formats && cp -a " + from + "/formats " + to + "/formats");
}

// Runs a shell command in folder with TMPDIR at tmp and the signals at
// their default actions whatever the test runner set (SIGXFSZ among them),
// each file it writes limited to fileLimit bytes (0: no limit), and, when
// closedPipe, its standard output on a pipe that no process can read. Its
// exit status (128 + the signal when one ended it); its standard error,
// through a pipe, in *err.
int RunChild(const std::string& folder, const std::string& tmp, const std::string& command, bool closedPipe,
             rlim_t fileLimit, std::string* err) {
  int errPipe[2], outPipe[2];
  if (pipe(errPipe) != 0 || pipe(outPipe) != 0) return -1;
  // The reading end goes before the child exists: every write to the pipe
  // then fails.
  close(outPipe[0]);
  pid_t pid = fork();
  if (pid == 0) {
    ResetChildForTool();
    signal(SIGXFSZ, SIG_DFL);
    dup2(errPipe[1], STDERR_FILENO);
    if (closedPipe) dup2(outPipe[1], STDOUT_FILENO);
    close(errPipe[0]);
    close(errPipe[1]);
    close(outPipe[1]);
    if (fileLimit) {
      rlimit limit{fileLimit, fileLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string line = "timeout 60 sh -c " + ShellQuote(command);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  close(outPipe[1]);
  err->clear();
  char buffer[4096];
  for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    err->append(buffer, size_t(n));
  }
  close(errPipe[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The names in folder that a tool's private folder takes, ".<tool>-XXXXXX".
std::vector<std::string> PrivateFolders(const std::string& folder, const char* tool) {
  std::vector<std::string> found;
  for (const std::string& name : FolderEntries(folder))
    if (StartsWith(name, std::string(".") + tool + "-")) found.push_back(name);
  return found;
}

}  // namespace

// The footage copy chooses its format module as the render tool does: by
// the output's extension, unless --format names one. What lands in the
// file is that format, as ImageMagick reads it with that format's reader
// alone (it does not read this RLA), and the closing line names the
// module.
TEST_F(ToolWriters, TheOutputsExtensionChoosesTheFormatModule) {
  const std::string in = ShellQuote(dir_.File("in.tga")), anim = ShellQuote(dir_.File("anim.gif")),
                    project = ShellQuote(dir_.File("P.vqp"));
  const struct {
    const char* tool;
    std::string args;  // '@' where the output goes
    const char* output;
    const char* module;    // named in the closing line
    const char* reader;    // ImageMagick's reader of the format; "" where it has none
    const char* identify;  // what it reads, one line a frame
  } cases[] = {
      {"footage_copy", in + " @", "c.gif", "GIF", "GIF", "GIF 24x16\n"},
      {"footage_copy", anim + " @", "c.gif", "GIF", "GIF", "GIF 16x12\nGIF 16x12\nGIF 16x12\nGIF 16x12\n"},
      {"footage_copy", in + " @", "c.tga", "Targa", "TGA", "TGA 24x16\n"},
      {"footage_copy", in + " @", "C.TGA", "Targa", "TGA", "TGA 24x16\n"},
      {"footage_copy", in + " @", "c.rla", "RLA", "", ""},
      {"footage_copy", "--format Targa " + in + " @", "c.gif", "Targa", "TGA", "TGA 24x16\n"},
      {"footage_copy", "--format gif " + in + " @", "c.tga", "GIF", "GIF", "GIF 24x16\n"},
      {"vqrender", "--size 8x6 " + project + " @", "c.gif", "GIF", "GIF", "GIF 8x6\n"},
      {"vqrender", "--format Targa --size 8x6 " + project + " @", "c.gif", "Targa", "TGA", "TGA 8x6\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args + " to " + c.output);
    TempDir out;
    std::string args = c.args, log;
    args.replace(args.find('@'), 1, c.output);
    ASSERT_EQ(0, RunLogged(out.path(), Bin(c.tool) + " " + args, &log)) << log;
    EXPECT_NE(std::string::npos, log.find(std::string(" written as ") + c.module + " to " + c.output + "\n")) << log;
    EXPECT_EQ(std::vector<std::string>{c.output}, FolderEntries(out.path()));
    if (!*c.reader) continue;
    std::string format;
    EXPECT_TRUE(RunCommand("identify -format '%m %wx%h\\n' " + ShellQuote(std::string(c.reader) + ":" +
                                                                         out.File(c.output)),
                           &format));
    EXPECT_EQ(c.identify, format);
  }
}

// A range under a name that holds digits numbers its last run of digits,
// at least as wide as it was; a name without digits takes four before its
// extension. The closing line names the first and last files written, so
// that a file the range replaced under its number is said.
TEST_F(ToolWriters, TheClosingLineNamesTheNumberedFilesWritten) {
  const std::string anim = ShellQuote(dir_.File("anim.gif")), project = ShellQuote(dir_.File("P.vqp"));
  const std::string range = "--size 8x6 --time 0 --to 0.1 --fps 30 " + project;
  const struct {
    const char* tool;
    std::string args;
    const char* output;
    std::vector<std::string> files;
  } cases[] = {
      {"footage_copy", anim, "take3.tga", {"take0.tga", "take1.tga", "take2.tga", "take3.tga"}},
      {"footage_copy", anim, "t07b.tga", {"t00b.tga", "t01b.tga", "t02b.tga", "t03b.tga"}},
      {"vqrender", range, "take3.tga", {"take0.tga", "take1.tga", "take2.tga", "take3.tga"}},
      {"vqrender", range, "out.tga", {"out0000.tga", "out0001.tga", "out0002.tga", "out0003.tga"}},
      {"vqrender", range, "v2.1.tga", {"v2.0.tga", "v2.1.tga", "v2.2.tga", "v2.3.tga"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " to " + c.output);
    TempDir out;
    std::string log;
    ASSERT_EQ(0, RunLogged(out.path(), Bin(c.tool) + " " + c.args + " " + c.output, &log)) << log;
    EXPECT_NE(std::string::npos, log.find(" to " + c.files.front() + " ... " + c.files.back() + "\n")) << log;
    EXPECT_EQ(c.files, Sorted(FolderEntries(out.path())));
  }
}

// A file the tool has loaded in this run is never written over, by any
// name: the registry through a symbolic link, "..", a descriptor or a bind
// mount; the running program; a library through a symbolic link; a format
// module through ".." and through a descriptor opened for reading and
// writing (a write into a mapped module would crash the tool); a plug-in,
// which the engine unloads once it has registered it; the engine. Each is
// refused before any work with exit 2, keeps its bytes, and nothing of the
// tool's own is left beside it or in TMPDIR.
TEST_F(ToolWriters, AFileTheToolHasLoadedIsNeverWrittenOver) {
  TempDir copyRoot;
  const std::string bin = copyRoot.File("bin");
  ASSERT_TRUE(CopyProgramFolder(bin));
  const std::string registry = dir_.File("registry");
  if (!Exists(registry)) ASSERT_TRUE(WriteWholeFile(registry, {';', '\n'}));
  ASSERT_EQ(0, mkdir(dir_.File("sub").c_str(), 0755));
  const std::string module = bin + "/formats/Targa.tfm";
  ASSERT_TRUE(Exists(module));
  ASSERT_TRUE(Exists(bin + "/plugins/flip.tfx"));
  struct Target {
    std::string name;       // the output as given
    std::string redirect;   // opens a descriptor for it
    std::string file;       // the file it is
    std::string what;       // how the refusal begins to say what it is
    std::string ending;     // the end of that path
  };
  for (const Writer& w : writers_) {
    // A numbered name is never one of these files.
    if (w.Numbered()) continue;
    SCOPED_TRACE(Describe(w));
    const std::string tool = w.tool, ext = Extension(w.output);
    const bool loadsFormats = tool == "footage_copy" || tool == "vqrender" || tool == "texture_host";
    const bool startsEngine = tool == "vqrender" || tool == "texture_host";
    // A first run from the folder settles the engine's registry, which
    // the refused runs then leave as it is. The tools load the folder's
    // format modules, whatever the environment named.
    TempDir settle, out, tmp;
    const std::string env =
        "env ZEV_FORMATS_DIR=" + ShellQuote(bin + "/formats") + " TMPDIR=" + ShellQuote(tmp.path()) + " ";
    std::string err;
    ASSERT_EQ(0, RunIn(settle.path(), env + Command(w, settle.File(w.output), bin), &err)) << err;
    ASSERT_EQ(0, symlink(registry.c_str(), out.File("registry" + ext).c_str()));
    ASSERT_EQ(0, symlink((bin + "/libzev.so").c_str(), out.File("zev" + ext).c_str()));
    ASSERT_TRUE(WriteWholeFile(out.File("bound" + ext), kEarlier));
    std::vector<Target> targets = {
        {out.File("registry" + ext), "", registry, "the registry file ", registry},
        {dir_.File("sub/../registry"), "", registry, "the registry file ", registry},
        {"/dev/fd/7", " 7<>" + ShellQuote(registry), registry, "the registry file ", registry},
        {bin + "/" + tool, "", bin + "/" + tool, "the program ", bin + "/" + tool},
        {out.File("zev" + ext), "", bin + "/libzev.so", "the library ", "/libzev.so"},
    };
    if (loadsFormats) {
      targets.push_back({bin + "/formats/../formats/Targa.tfm", "", module, "the format module ", module});
      targets.push_back({"/dev/fd/7", " 7<>" + ShellQuote(module), module, "the format module ", module});
    }
    if (startsEngine) {
      targets.push_back({bin + "/plugins/flip.tfx", "", bin + "/plugins/flip.tfx", "the plug-in ", "/flip.tfx"});
      targets.push_back({bin + "/libfrescor.so", "", bin + "/libfrescor.so", "the library ", "/libfrescor.so"});
    }
    // The registry bound over a file, where a mount can be made.
    const bool bound = mount(registry.c_str(), out.File("bound" + ext).c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (bound) targets.push_back({out.File("bound" + ext), "", registry, "the registry file ", registry});
    const std::vector<std::string> outEntries = Sorted(FolderEntries(out.path()));
    for (const Target& t : targets) {
      SCOPED_TRACE("over " + t.name + t.redirect);
      const std::vector<uint8_t> before = ReadWholeFile(t.file);
      ASSERT_FALSE(before.empty());
      EXPECT_EQ(2, RunIn(out.path(), env + Command(w, t.name, bin) + t.redirect, &err))
          << err;
      const std::string says = tool + ": cannot write " + t.name + ": it is " + t.what;
      const size_t at = err.find(says);
      EXPECT_NE(std::string::npos, at) << err;
      if (at != std::string::npos) {
        const std::string rest = err.substr(at + says.size());
        const std::string end = t.ending + ", which " + tool + " has loaded\n";
        EXPECT_NE(std::string::npos, rest.find(end)) << err;
        EXPECT_EQ(rest.find(end), rest.find('\n') + 1 - end.size()) << err;
      }
      EXPECT_TRUE(before == ReadWholeFile(t.file));
      EXPECT_EQ(outEntries, Sorted(FolderEntries(out.path())));
      EXPECT_EQ(std::vector<std::string>{}, FolderEntries(tmp.path()));
      for (const std::string& folder : {bin, bin + "/formats", bin + "/plugins", dir_.path()})
        EXPECT_EQ(std::vector<std::string>{}, PrivateFolders(folder, w.tool)) << folder;
    }
    if (bound) umount2(out.File("bound" + ext).c_str(), MNT_DETACH);
  }
}

// A reader that has gone away is an ordinary write failure: the cause is
// named, the tool exits 1 rather than being ended by SIGPIPE, and nothing
// of its own is left in TMPDIR, where the whole file waited.
TEST_F(ToolWriters, AReaderThatHasGoneFailsTheWriteWithItsCause) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    TempDir out, tmp;
    std::string err;
    EXPECT_EQ(1, RunChild(out.path(), tmp.path(), Command(w, "/dev/stdout"), true, 0, &err)) << err;
    EXPECT_NE(std::string::npos, err.find(std::string(w.tool) + ": cannot write /dev/stdout: Broken pipe\n")) << err;
    EXPECT_TRUE(IsText(std::vector<uint8_t>(err.begin(), err.end()))) << err;
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(tmp.path()));
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(out.path()));
  }
}

// A large map to a reader that takes its first bytes and goes: the write
// fails with its cause, and the whole map that waited in TMPDIR is gone.
TEST_F(ToolWriters, AReaderThatStopsEarlyLeavesNoScratch) {
  TempDir out, tmp;
  std::string err;
  const std::string line = "{ " + Bin("texture_host") + " --project " + ShellQuote(dir_.File("P.vqp")) +
                           " --size 2000x2000 --time 0 --out /dev/stdout 2>err; echo $? >status; } | head -c 100 "
                           ">head";
  EXPECT_EQ(0, RunChild(out.path(), tmp.path(), line, false, 0, &err)) << err;
  EXPECT_EQ("1\n", Text(out.File("status"))) << Text(out.File("err"));
  EXPECT_NE(std::string::npos, Text(out.File("err")).find("texture_host: cannot write /dev/stdout: Broken pipe\n"))
      << Text(out.File("err"));
  EXPECT_EQ(100u, ReadWholeFile(out.File("head")).size());
  EXPECT_EQ(std::vector<std::string>{}, FolderEntries(tmp.path()));
  EXPECT_EQ(Sorted({"err", "head", "status"}), Sorted(FolderEntries(out.path())));
}

// A file-size limit smaller than the output: the tool is not ended by
// SIGXFSZ; the write fails with its cause, exit 1, the earlier file keeps
// every byte and nothing of the tool's own is left beside it or in TMPDIR.
TEST_F(ToolWriters, AFileSizeLimitFailsTheWriteAndKeepsTheEarlierFile) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(Describe(w));
    // How large the first file is without a limit (the run also settles
    // the engine's registry, so that the limited run need not write it).
    TempDir fresh, out, tmp;
    std::string err;
    ASSERT_EQ(0, RunIn(fresh.path(), Command(w, fresh.File(w.output)), &err)) << err;
    const size_t size = ReadWholeFile(fresh.File(w.first)).size();
    ASSERT_GT(size, 1u);
    ASSERT_TRUE(WriteWholeFile(out.File(w.first), kEarlier));
    EXPECT_EQ(1, RunChild(out.path(), tmp.path(), Command(w, out.File(w.output)), false, size / 2, &err)) << err;
    EXPECT_NE(std::string::npos, err.find(std::string(w.tool) + ": cannot write " + out.File(w.first) +
                                          ": File too large\n"))
        << err;
    EXPECT_EQ(kEarlier, ReadWholeFile(out.File(w.first)));
    EXPECT_EQ(std::vector<std::string>{w.first}, FolderEntries(out.path()));
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(tmp.path()));
  }
}
