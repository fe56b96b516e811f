// The render tool under hostile use: full disks, huge sizes, inputs and
// outputs that are not files. Every failure gives a nonzero exit, a message
// naming the cause, and no output left behind; nothing the tool did not
// make is removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "external_tools.h"
#include "render_fixtures.h"
#include "test_files.h"

// AddressSanitizer: GCC tells by a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_UNDER_ASAN 1
#endif
#endif

namespace {

std::string Tool() { return std::string(VQ_PROGRAM_DIR) + "/vqrender"; }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs the tool through the shell with a resource limit (none when
// resource is negative) and SIGXFSZ ignored, so that a write past the file
// size limit fails with EFBIG as a full disk would. Exit status; the
// tool's standard error in *log.
int RunLimited(const std::string& args, int resource, rlim_t limit, std::string* log, const std::string& env = "") {
  TempDir dir;
  std::string errors = dir.File("stderr");
  std::string command = "ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " " + env + " " + Tool() + " " + args +
                        " >/dev/null 2>" + ShellQuote(errors);
  pid_t pid = fork();
  if (pid == 0) {
    if (resource >= 0) {
      rlimit r{limit, limit};
      setrlimit(resource, &r);
    }
    signal(SIGXFSZ, SIG_IGN);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  std::vector<uint8_t> text = ReadWholeFile(errors);
  if (log) log->assign(text.begin(), text.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


}  // namespace

TEST(VqRenderHostile, AFullDiskFailsEveryFormatAndLeavesNoFile) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  // Noise does not compress: every format needs far more than 16 KiB.
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 31, false)));
  // A full tmpfs where the test may mount one; a file size limit always.
  SmallDisk disk(dir.File("disk"), "16k");
  std::vector<int> limits = {RLIMIT_FSIZE};
  if (disk.mounted()) limits.push_back(-1);
  struct Case {
    const char* output;
    const char* range;
  } cases[] = {{"out.gif", ""}, {"out.tga", ""}, {"out.rla", ""}, {"anim.gif", "--time 0 --to 0.1 --fps 20"},
               {"seq.tga", "--time 0 --to 0.1 --fps 20"}};
  for (int resource : limits)
    for (const Case& c : cases) {
      std::string out = dir.File("disk/") + c.output, log;
      std::string what = std::string(c.output) + (resource < 0 ? " on a full disk" : " over the size limit");
      int status =
          RunLimited(std::string(c.range) + " " + ShellQuote(in) + " " + ShellQuote(out), resource, 16384, &log);
      EXPECT_NE(0, status) << what << ": " << log;
      EXPECT_FALSE(Exists(out)) << what;
      EXPECT_FALSE(Exists(dir.File("disk/seq0000.tga"))) << what;
      EXPECT_FALSE(Exists(dir.File("disk/seq0001.tga"))) << what;
      EXPECT_TRUE(log.find("No space left") != std::string::npos || log.find("File too large") != std::string::npos)
          << what << ": " << log;
    }
}

TEST(VqRenderHostile, ASequenceThatFailsHalfwayRemovesTheFramesItWrote) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(in, PatternImage(8, 6, 32, false)));
  // The second frame's name is taken by a folder: its write fails.
  ASSERT_EQ(0, mkdir(dir.File("f0001.tga").c_str(), 0755));
  std::string log;
  EXPECT_EQ(1, RunLimited("--time 0 --to 0.1 --fps 20 " + ShellQuote(in) + " " + ShellQuote(dir.File("f.tga")), -1, 0,
                          &log));
  EXPECT_NE(log.find("vqrender: cannot write " + dir.File("f0001.tga") + ": it is a folder"), std::string::npos) << log;
  EXPECT_FALSE(Exists(dir.File("f0000.tga")));
  EXPECT_FALSE(Exists(dir.File("f0002.tga")));
}

TEST(VqRenderHostile, HugeSizesAreRefusedOrFailCleanlyUnderAMemoryLimit) {
  TempDir dir;
  std::string in = dir.File("in.tga"), out = dir.File("out.tga");
  ASSERT_TRUE(WriteTarga(in, PatternImage(8, 6, 33, false)));
  // Under AddressSanitizer the process reserves a huge shadow, so the
  // address-space limit becomes the allocator's own size limit.
#if defined(VQ_UNDER_ASAN)
  const int resource = -1;
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string env = "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") +
                    "allocator_may_return_null=1:max_allocation_size_mb=1024";
#else
  const int resource = RLIMIT_AS;
  std::string env;
#endif
  const rlim_t limit = rlim_t(1) << 30;
  std::string log;
  EXPECT_EQ(2, RunLimited("--size 32768x32768 " + ShellQuote(in) + " " + ShellQuote(out), resource, limit, &log, env));
  EXPECT_NE(log.find("beyond the engine's limit of 2147483647 bytes"), std::string::npos) << log;
  EXPECT_FALSE(Exists(out));
  // Within the engine's limit, but more than the process may have.
  EXPECT_EQ(1, RunLimited("--size 23000x23000 " + ShellQuote(in) + " " + ShellQuote(out), resource, limit, &log, env));
  EXPECT_NE(log.find("out of memory"), std::string::npos) << log;
  EXPECT_FALSE(Exists(out));
#if !defined(VQ_UNDER_ASAN)
  // A small GIF whose screen is larger than the process may hold as a
  // frame: a still GIF is drawn straight into the frame asked for, so it
  // renders at 64x64 within the limit.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x41, 0x2D, 0x41, 0x2D, 0xF0, 0, 0, 0, 0, 0, 255, 0, 0};
  gif.insert(gif.end(), {0x21, 0xFE});
  for (int i = 0; i < 130; ++i) {
    gif.push_back(255);
    gif.insert(gif.end(), 255, 'x');
  }
  gif.push_back(0);
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 3, 76, 146, 2, 0, 0x3B});  // 2x2 at the top left
  ASSERT_TRUE(WriteWholeFile(dir.File("wide.gif"), gif));
  EXPECT_EQ(0, RunLimited("--size 64x64 " + ShellQuote(dir.File("wide.gif")) + " " + ShellQuote(out), resource, limit,
                          &log, env))
      << log;
  EXPECT_NE(log.find("11585x11585, 1 frame(s) rendered at 64x64"), std::string::npos) << log;
  EXPECT_TRUE(Exists(out));
#endif
}

TEST(VqRenderHostile, InputsThatAreNotFilesAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo(dir.File("pipe.tga").c_str(), 0600));
  ASSERT_EQ(0, mkdir(dir.File("folder.tga").c_str(), 0755));
  struct Case {
    const char* input;
    const char* says;
  } cases[] = {{"pipe.tga", "not a regular file"}, {"folder.tga", "it is a folder"},
               {"missing.tga", "No such file or directory"}};
  for (const Case& c : cases) {
    std::string log;
    auto start = std::chrono::steady_clock::now();
    // A tool that waited for a writer would be stopped by the timeout.
    EXPECT_EQ(1, RunLimited(ShellQuote(dir.File(c.input)) + " " + ShellQuote(dir.File("out.tga")), -1, 0, &log,
                            "timeout 60"))
        << c.input;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)) << c.input;
    EXPECT_NE(log.find(c.says), std::string::npos) << c.input << ": " << log;
    EXPECT_FALSE(Exists(dir.File("out.tga")));
  }
}

namespace {

// The tool started in the background with standard output and error to
// files (standard output to /dev/null when out is empty).
pid_t Spawn(const std::string& args, const std::string& errors) {
  std::string command = "ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " exec " + Tool() + " " + args +
                        " >/dev/null 2>" + ShellQuote(errors);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int ExitOf(pid_t pid) {
  int status = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the tool with args and the FIFO as its output, reading the FIFO
// here until the tool has ended and the pipe is empty; the tool's exit
// status (-1 when it did not exit).
int RunReadingFifo(const std::string& args, const std::string& fifo, const std::string& errors,
                   std::vector<uint8_t>* got) {
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return -1;
  pid_t pid = Spawn(args + " " + ShellQuote(fifo), errors);
  int status = -1;
  for (bool ended = pid <= 0;;) {
    uint8_t buffer[65536];
    ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) {
      got->insert(got->end(), buffer, buffer + n);
      continue;
    }
    if (ended) break;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      ended = true;
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    } else {
      usleep(1000);
    }
  }
  close(reader);
  return status;
}

// Runs the tool with args and the FIFO as its output; its reader leaves
// once 32 KiB wait in the pipe (or the tool has ended). The tool's exit
// status.
int RunWithReaderLeaving(const std::string& args, const std::string& fifo, const std::string& errors) {
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return -1;
  pid_t pid = Spawn(args + " " + ShellQuote(fifo), errors);
  if (pid <= 0) {
    close(reader);
    return -1;
  }
  int queued = 0;
  for (int i = 0; i < 60000 && queued < 32768 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    ioctl(reader, FIONREAD, &queued);
    usleep(1000);
  }
  EXPECT_GE(queued, 32768);
  close(reader);
  return ExitOf(pid);
}

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Entries of a folder other than the ones named: what a run left behind.
std::vector<std::string> Strays(const std::string& folder, const std::vector<std::string>& known) {
  std::vector<std::string> found;
  for (const std::string& n : FolderEntries(folder))
    if (std::find(known.begin(), known.end(), n) == known.end()) found.push_back(n);
  return found;
}

// A device node made in the test's folder like the one given (root only;
// a container may forbid making or opening it).
bool CopyDevice(const std::string& path, unsigned major, unsigned minor, std::string* why) {
  if (geteuid() != 0) {
    *why = "making a device node needs root";
    return false;
  }
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
    *why = std::string("mknod: ") + std::strerror(errno);
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) {
    *why = std::string("the copied node cannot be opened: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

TEST(VqRenderHostile, AFailedWriteLeavesALinkADeviceAndAFifoInPlace) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  // Noise: about 147 KB stored, more than a pipe holds and the size limit.
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 41, false)));
  std::vector<std::string> known = {"in.tga", "stderr"};

  // A link to a file, where writes stop after 16 KiB: the link stays a link
  // and its target keeps its old bytes, not a partial image.
  std::vector<uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteWholeFile(dir.File("target.tga"), old));
  ASSERT_EQ(0, symlink("target.tga", dir.File("link.tga").c_str()));
  std::string log;
  EXPECT_EQ(1, RunLimited(ShellQuote(in) + " " + ShellQuote(dir.File("link.tga")), RLIMIT_FSIZE, 16384, &log));
  EXPECT_NE(log.find("File too large"), std::string::npos) << log;
  EXPECT_TRUE(IsKind(dir.File("link.tga"), S_IFLNK));
  EXPECT_EQ(old, ReadWholeFile(dir.File("target.tga")));
  known.insert(known.end(), {"target.tga", "link.tga"});
  EXPECT_EQ(std::vector<std::string>{}, Strays(dir.path(), known));

  // A FIFO whose reader goes away after the first 32 KiB.
  std::string fifo = dir.File("pipe.tga");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  known.push_back("pipe.tga");
  EXPECT_EQ(1, RunWithReaderLeaving(ShellQuote(in), fifo, dir.File("stderr")));
  log = Text(dir.File("stderr"));
  EXPECT_NE(log.find("vqrender: cannot write " + fifo + ": Broken pipe"), std::string::npos) << log;
  EXPECT_TRUE(IsKind(fifo, S_IFIFO));

  // A copy of /dev/full: every write fails.
  std::string why;
  if (!CopyDevice(dir.File("full"), 1, 7, &why)) {
    std::cout << "[  SKIPPED ] the device node case: " << why << "\n";
  } else {
    known.push_back("full");
    EXPECT_EQ(1, RunLimited("--format Targa " + ShellQuote(in) + " " + ShellQuote(dir.File("full")), -1, 0, &log));
    EXPECT_NE(log.find("vqrender: cannot write " + dir.File("full") + ": No space left on device"), std::string::npos)
        << log;
    EXPECT_TRUE(IsKind(dir.File("full"), S_IFCHR));
  }
  EXPECT_EQ(std::vector<std::string>{}, Strays(dir.path(), known));
}

TEST(VqRenderHostile, OutputsThatAreNotFilesAreWrittenInPlace) {
  TempDir dir;
  std::string in = dir.File("in.tga"), reference = dir.File("reference.tga");
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 42, false)));
  std::string log;
  ASSERT_EQ(0, RunLimited(ShellQuote(in) + " " + ShellQuote(reference), -1, 0, &log)) << log;
  const std::vector<uint8_t> want = ReadWholeFile(reference);
  ASSERT_GT(want.size(), 65536u);
  const std::string tool = "ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " " + Tool() + " --format Targa " +
                           ShellQuote(in) + " ";

  // A FIFO with a reader: read here until the tool has ended and the pipe
  // is empty.
  std::string fifo = dir.File("pipe");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::vector<uint8_t> got;
  const int status = RunReadingFifo("--format Targa " + ShellQuote(in), fifo, dir.File("stderr"), &got);
  EXPECT_EQ(0, status) << Text(dir.File("stderr"));
  EXPECT_TRUE(want == got) << got.size() << " bytes";
  EXPECT_TRUE(IsKind(fifo, S_IFIFO));

  // Standard output as a pipe and as a file, by its name: only the image
  // goes there, the tool's own line to standard error.
  std::string out;
  ASSERT_TRUE(RunCommand("{ " + tool + "/dev/stdout 2>" + ShellQuote(dir.File("stderr")) + "; echo $? >" +
                         ShellQuote(dir.File("status")) + "; } | cat >" + ShellQuote(dir.File("piped"))));
  EXPECT_EQ("0\n", Text(dir.File("status"))) << Text(dir.File("stderr"));
  EXPECT_TRUE(want == ReadWholeFile(dir.File("piped")));
  EXPECT_NE(Text(dir.File("stderr")).find("written as Targa to /dev/stdout"), std::string::npos);
  ASSERT_TRUE(RunCommand(tool + "/dev/stdout >" + ShellQuote(dir.File("redirected")) + " 2>/dev/null"));
  EXPECT_TRUE(want == ReadWholeFile(dir.File("redirected")));

  // A copy of /dev/null takes the image and stays.
  std::string why;
  if (!CopyDevice(dir.File("null"), 1, 3, &why)) {
    std::cout << "[  SKIPPED ] the device node case: " << why << "\n";
  } else {
    EXPECT_EQ(0, RunLimited("--format Targa " + ShellQuote(in) + " " + ShellQuote(dir.File("null")), -1, 0, &log))
        << log;
    EXPECT_TRUE(IsKind(dir.File("null"), S_IFCHR));
  }
  EXPECT_EQ(std::vector<std::string>{},
            Strays(dir.path(), {"in.tga", "reference.tga", "pipe", "stderr", "status", "piped", "redirected", "null"}));
}

TEST(VqRenderHostile, AFifoWithoutAReaderIsRefusedAtOnce) {
  TempDir dir;
  std::string in = dir.File("in.tga"), fifo = dir.File("out.tga");
  ASSERT_TRUE(WriteTarga(in, PatternImage(8, 6, 43, false)));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string log;
  auto start = std::chrono::steady_clock::now();
  // A tool that waited for a reader would be stopped by the timeout.
  EXPECT_EQ(1, RunLimited(ShellQuote(in) + " " + ShellQuote(fifo), -1, 0, &log, "timeout 60"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  EXPECT_EQ("vqrender: cannot write " + fifo + ": no process has the FIFO open for reading\n", log);
  EXPECT_TRUE(IsKind(fifo, S_IFIFO));
}

// Each refusal names its cause, and the limit when a limit refused.
TEST(VqRenderHostile, RefusalsNameTheirCauseAndTheLimit) {
  TempDir dir;
  // Readable by another user: the folder; not: the files made 0000 below.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  std::string footage = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(footage, PatternImage(8, 6, 44, false)));
  // A GIF screen of 65535 x 65535 (its header), and a whole uncompressed
  // Targa of that size, sparse, so that only the engine's limit refuses it
  // (a Targa cut short is damaged footage instead).
  ASSERT_TRUE(WriteWholeFile(dir.File("wide.gif"), {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                                    0x3B}));
  ASSERT_TRUE(WriteWholeFile(dir.File("wide.tga"),
                             {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0x20}));
  ASSERT_EQ(0, truncate(dir.File("wide.tga").c_str(), 18 + off_t(65535) * 65535 * 3));
  auto project = [&](const std::string& name, const std::string& footage) {
    return RunCommand(std::string(VQ_PROGRAM_DIR) + "/make_sample_project " + ShellQuote(dir.File(name)) + " " +
                      ShellQuote(footage) + " 8 6");
  };
  ASSERT_TRUE(project("missing.vqp", dir.File("nowhere.tga")));
  ASSERT_TRUE(WriteTarga(dir.File("locked.tga"), PatternImage(8, 6, 45, false)));
  ASSERT_TRUE(project("locked.vqp", dir.File("locked.tga")));
  ASSERT_EQ(0, chmod(dir.File("locked.tga").c_str(), 0));
  ASSERT_TRUE(WriteTarga(dir.File("unreadable.tga"), PatternImage(8, 6, 46, false)));
  ASSERT_EQ(0, chmod(dir.File("unreadable.tga").c_str(), 0));
  // Targa headers that give the image no pixels: damaged, whatever follows.
  for (uint8_t width : {0, 8}) {
    std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, width, 0, 0, 0, 24, 0x20};
    header.resize(header.size() + 8 * 6 * 3, 0x40);
    ASSERT_TRUE(WriteWholeFile(dir.File(width ? "flat.tga" : "empty.tga"), header));
  }
  ASSERT_TRUE(project("empty.vqp", dir.File("empty.tga")));
  // Footage that exists and is no regular file: a folder, a FIFO (which
  // must not block the tool), a device, a link that loops.
  ASSERT_EQ(0, mkdir(dir.File("folder.tga").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(dir.File("fifo.tga").c_str(), 0600));
  ASSERT_EQ(0, symlink("loop.tga", dir.File("loop.tga").c_str()));
  ASSERT_EQ(0, symlink("nothing.tga", dir.File("dangling.tga").c_str()));
  for (const char* name : {"folder", "fifo", "loop", "dangling"})
    ASSERT_TRUE(project(std::string(name) + ".vqp", dir.File(std::string(name) + ".tga")));
  ASSERT_TRUE(project("device.vqp", "/dev/null"));
  const std::string footageFault = ": the project could not be read, naming footage that cannot be opened: ";
  // Root reads every file: the permission cases run as nobody.
  const std::string asNobody = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  std::string out = ShellQuote(dir.File("out.tga"));
  struct Case {
    std::string args, env;
    int status;
    std::string says;
  } cases[] = {
      {"--size 32769x32769 " + ShellQuote(footage) + " " + out, "", 2,
       "vqrender: bad value for --size: \"32769x32769\" (WxH, each side from 1 to 32768 pixels)\n"},
      {ShellQuote(dir.File("wide.gif")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("wide.gif") +
           ": the format module for its extension could not read it: its 65535x65535 screen needs 17179344900 "
           "bytes a frame, beyond the limit of 2147483647 bytes\n"},
      {ShellQuote(dir.File("wide.tga")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("wide.tga") +
           ": a 65535x65535 frame needs 17179344900 bytes, beyond the engine's limit of 2147483647 bytes\n"},
      {"--size 64x64 " + ShellQuote(dir.File("wide.tga")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("wide.tga") +
           ": a 65535x65535 frame needs 17179344900 bytes, beyond the engine's limit of 2147483647 bytes\n"},
      {ShellQuote(dir.File("missing.vqp")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("missing.vqp") +
           ": the project could not be read, naming footage that cannot be opened: " + dir.File("nowhere.tga") +
           " was not found\n"},
      {ShellQuote(dir.File("unreadable.tga")) + " " + out, asNobody, 1,
       "vqrender: cannot load " + dir.File("unreadable.tga") + ": Permission denied\n"},
      {ShellQuote(dir.File("locked.vqp")) + " " + out, asNobody, 1,
       "vqrender: cannot load " + dir.File("locked.vqp") +
           ": the project could not be read, naming footage that cannot be opened: " + dir.File("locked.tga") +
           ": Permission denied\n"},
      {ShellQuote(dir.File("empty.tga")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("empty.tga") +
           ": the file is damaged: its header gives the image no pixels (0 x 0)\n"},
      {ShellQuote(dir.File("flat.tga")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("flat.tga") +
           ": the file is damaged: its header gives the image no pixels (8 x 0)\n"},
      {ShellQuote(dir.File("empty.vqp")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("empty.vqp") + footageFault + dir.File("empty.tga") +
           " is damaged: its header gives the image no pixels (0 x 0)\n"},
      {ShellQuote(dir.File("folder.vqp")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("folder.vqp") + footageFault + dir.File("folder.tga") +
           " is a folder, not a regular file\n"},
      {ShellQuote(dir.File("fifo.vqp")) + " " + out, "timeout 60", 1,
       "vqrender: cannot load " + dir.File("fifo.vqp") + footageFault + dir.File("fifo.tga") +
           " is a FIFO, not a regular file\n"},
      {ShellQuote(dir.File("device.vqp")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("device.vqp") + footageFault +
           "/dev/null is a device, not a regular file\n"},
      {ShellQuote(dir.File("loop.vqp")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("loop.vqp") + footageFault + dir.File("loop.tga") +
           ": Too many levels of symbolic links\n"},
      {ShellQuote(dir.File("dangling.vqp")) + " " + out, "", 1,
       "vqrender: cannot load " + dir.File("dangling.vqp") + footageFault + dir.File("dangling.tga") +
           " is a symbolic link to a file that was not found\n"},
      // Empty names on the command line are refused as such.
      {ShellQuote(footage) + " ''", "", 2, "vqrender: the output is an empty name\n"},
      {"'' " + out, "", 2, "vqrender: the input is an empty name\n"},
      {"--format '' " + ShellQuote(footage) + " " + out, "", 2,
       "vqrender: bad value for --format: \"\" (the name of a format module (Targa, GIF, RLA, ...))\n"},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(c.status, RunLimited(c.args, -1, 0, &log, c.env)) << c.args;
    // The usage text follows a bad argument.
    EXPECT_EQ(c.says, log.substr(0, c.says.size())) << c.args;
    EXPECT_FALSE(Exists(dir.File("out.tga")));
  }
}

namespace {

// The demo project over sample footage, in the folder: frames that differ
// from one another.
bool WriteDemoProject(const TempDir& dir) {
  const std::string bin = VQ_PROGRAM_DIR;
  return RunCommand(ShellQuote(bin + "/make_sample_footage") + " " + ShellQuote(dir.File("sample.tga")) + " 64 36") &&
         RunCommand(ShellQuote(bin + "/make_demo_project") + " " + ShellQuote(dir.File("demo.vqp")) + " sample.tga");
}

}  // namespace

// Single-image frames sent to a stream arrive whole, one after another, as
// the numbered files would hold them; nothing is made beside the stream.
TEST(VqRenderHostile, StillsSentToAStreamArriveWholeInSequence) {
  TempDir dir;
  ASSERT_TRUE(WriteDemoProject(dir));
  const std::string range = "--format Targa --size 48x27 --time 0 --to 0.2 --fps 10 " + ShellQuote(dir.File("demo.vqp"));
  std::string log;
  ASSERT_EQ(0, RunLimited(range + " " + ShellQuote(dir.File("ref.tga")), -1, 0, &log)) << log;
  std::vector<uint8_t> want;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> frame = ReadWholeFile(dir.File("ref000" + std::to_string(f) + ".tga"));
    ASSERT_FALSE(frame.empty()) << f;
    want.insert(want.end(), frame.begin(), frame.end());
  }
  ASSERT_NE(ReadWholeFile(dir.File("ref0000.tga")), ReadWholeFile(dir.File("ref0002.tga"))) << "the frames differ";
  std::vector<std::string> known = {"sample.tga", "demo.vqp", "ref0000.tga", "ref0001.tga", "ref0002.tga", "stderr"};

  // A FIFO with a reader.
  std::string fifo = dir.File("pipe.tga");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  known.push_back("pipe.tga");
  std::vector<uint8_t> got;
  const int status = RunReadingFifo(range, fifo, dir.File("stderr"), &got);
  EXPECT_EQ(0, status) << Text(dir.File("stderr"));
  EXPECT_TRUE(want == got) << got.size() << " bytes of " << want.size();

  // Standard output by its name, into a pipe.
  const std::string tool = "ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) + " " + Tool() + " " + range;
  ASSERT_TRUE(RunCommand("{ " + tool + " /dev/stdout 2>" + ShellQuote(dir.File("stderr")) + "; echo $? >" +
                         ShellQuote(dir.File("status")) + "; } | cat >" + ShellQuote(dir.File("piped"))));
  known.insert(known.end(), {"status", "piped"});
  EXPECT_EQ("0\n", Text(dir.File("status"))) << Text(dir.File("stderr"));
  EXPECT_TRUE(want == ReadWholeFile(dir.File("piped")));
  EXPECT_FALSE(Exists("/dev/stdout0000.tga") || Exists("/dev/stdout0000"));

  // The null device takes every frame; nothing appears beside it.
  EXPECT_EQ(0, RunLimited(range + " /dev/null", -1, 0, &log)) << log;
  EXPECT_FALSE(Exists("/dev/null0000") || Exists("/dev/null0001"));

  // Device nodes made here: a copy of /dev/null takes the frames, one of
  // /dev/full fails on the first with its reason.
  std::string why;
  if (!CopyDevice(dir.File("null"), 1, 3, &why) || !CopyDevice(dir.File("full"), 1, 7, &why)) {
    std::cout << "[  SKIPPED ] the device node cases: " << why << "\n";
  } else {
    known.insert(known.end(), {"null", "full"});
    EXPECT_EQ(0, RunLimited(range + " " + ShellQuote(dir.File("null")), -1, 0, &log)) << log;
    EXPECT_TRUE(IsKind(dir.File("null"), S_IFCHR));
    EXPECT_EQ(1, RunLimited(range + " " + ShellQuote(dir.File("full")), -1, 0, &log));
    EXPECT_NE(log.find("vqrender: cannot write " + dir.File("full") + ": No space left on device"),
              std::string::npos)
        << log;
    EXPECT_TRUE(IsKind(dir.File("full"), S_IFCHR));
  }
  EXPECT_EQ(std::vector<std::string>{}, Strays(dir.path(), known));
}

// A reader that leaves after the first bytes: the frames did not arrive,
// and the tool says so.
TEST(VqRenderHostile, StillsToAStreamWhoseReaderLeavesFail) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  // Noise: each frame about 147 KB stored, more than a pipe holds.
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 47, false)));
  std::string fifo = dir.File("pipe.tga");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_EQ(1, RunWithReaderLeaving("--time 0 --to 0.2 --fps 10 " + ShellQuote(in), fifo, dir.File("stderr")));
  std::string log = Text(dir.File("stderr"));
  EXPECT_NE(log.find("vqrender: cannot write " + fifo + ": Broken pipe"), std::string::npos) << log;
  EXPECT_EQ(std::string::npos, log.find("written as")) << log;
  EXPECT_EQ(std::vector<std::string>{}, Strays(dir.path(), {"in.tga", "pipe.tga", "stderr"}));
}

namespace {

// The tool started directly (its own process id), with the three signals
// at their default actions whatever the test runner ignores, its output
// discarded, and TMPDIR set when tmp is not empty.
pid_t SpawnTool(const std::vector<std::string>& args, const std::string& tmp) {
  pid_t pid = fork();
  if (pid == 0) {
    ResetChildForTool();
    setenv("ZEV_FORMATS_DIR", BuiltFormatsFolder().c_str(), 1);
    if (!tmp.empty()) setenv("TMPDIR", tmp.c_str(), 1);
    ExecTool(Tool(), args);
  }
  return pid;
}

bool HoldsScratch(const std::string& folder) {
  for (const std::string& name : Strays(folder, {}))
    if (name.compare(0, 10, ".vqrender-") == 0) return true;
  return false;
}

}  // namespace

// SIGINT, SIGTERM or SIGHUP while frames are being written: the private
// folders go, what was there before stays as it was, and the tool ends by
// the signal.
TEST(VqRenderHostile, ASignalMidRenderLeavesTheFolderAsItWas) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 48, false)));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct Case {
    int signal;
    bool stream;  // to /dev/null, the private folder in TMPDIR
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.stream ? " to a stream" : " to files"));
    TempDir out;
    ASSERT_TRUE(WriteWholeFile(out.File("f0000.tga"), old));
    // Three thousand frames: far more than are written before the signal.
    std::vector<std::string> args = {"--format", "Targa", "--time", "0", "--to", "100", "--fps", "30", in,
                                     c.stream ? "/dev/null" : out.File("f.tga")};
    pid_t pid = SpawnTool(args, c.stream ? out.path() : "");
    ASSERT_GT(pid, 0);
    bool started = false;
    for (int i = 0; i < 60000 && !started && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      started = HoldsScratch(out.path());
      if (!started) usleep(1000);
    }
    EXPECT_TRUE(started) << "the render began writing";
    const int status = SignalAndWait(pid, c.signal);
    EXPECT_NE(-1, status) << "the tool did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(std::vector<std::string>{"f0000.tga"}, Strays(out.path(), {}));
    EXPECT_EQ(old, ReadWholeFile(out.File("f0000.tga")));
  }
}

namespace {

// Runs a shell command in folder, with the built format modules; its exit
// status.
int RunShellIn(const std::string& folder, const std::string& command) {
  std::string status;
  RunCommand("cd " + ShellQuote(folder) + " && ( ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder()) +
                 " timeout 120 sh -c " + ShellQuote(command) + " ); echo $?",
             &status);
  return status.empty() ? -1 : std::atoi(status.c_str());
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// A name that reaches an open descriptor is written through it and never
// numbered: a range goes into a stream one frame after another, and is
// refused before any work when the descriptor is a regular file (which
// keeps one image); a closed or read-only descriptor is refused and
// nothing is made anywhere.
TEST(VqRenderHostile, DescriptorNamesAreWrittenThroughAndNeverNumbered) {
  TempDir dir;
  ASSERT_TRUE(WriteDemoProject(dir));
  const std::string tool = ShellQuote(Tool()) + " --format Targa --size 32x18 ";
  const std::string range = tool + "--time 0 --to 0.1 --fps 30 demo.vqp ";
  const std::string still = tool + "--time 0 demo.vqp ";
  ASSERT_EQ(0, RunShellIn(dir.path(), still + "ref.tga 2>/dev/null"));
  ASSERT_EQ(0, RunShellIn(dir.path(), range + "seq.tga 2>/dev/null"));
  const std::vector<uint8_t> ref = ReadWholeFile(dir.File("ref.tga"));
  std::vector<uint8_t> frames;
  for (int f = 0; f < 4; ++f) frames = Joined(frames, ReadWholeFile(dir.File("seq000" + std::to_string(f) + ".tga")));
  ASSERT_FALSE(ref.empty());
  const std::vector<uint8_t> old = Bytes("old"), keep = Bytes("keep these words\n");
  const std::string several = "vqrender: cannot write 4 frames to ";
  struct Case {
    std::string command;
    int status;
    std::string says;  // the start of log.txt
    std::vector<uint8_t> three;
  } cases[] = {
      // The issue's own run: keep.txt and log.txt are no images afterwards.
      {range + "/dev/fd/3 3>>three.tga 2>log.txt <keep.txt", 2,
       several + "/dev/fd/3: descriptor 3 is open on a regular file, which keeps one image", old},
      {range + "/proc/self/fd/3 3>>three.tga 2>log.txt <keep.txt", 2,
       several + "/proc/self/fd/3: descriptor 3 is open on a regular file", old},
      {range + "/dev/stdout >three.tga 2>log.txt", 2,
       several + "/dev/stdout: standard output is open on a regular file", {}},
      {range + "link.tga 3>>three.tga 2>log.txt", 2, several + "link.tga: descriptor 3 is open on a regular file",
       old},
      // One image goes into the descriptor where it stands.
      {still + "/dev/fd/3 3>>three.tga 2>log.txt", 0, "demo.vqp: ", Joined(old, ref)},
      {still + "/proc/self/fd/3 3>three.tga 2>log.txt", 0, "demo.vqp: ", ref},
      {still + "link.tga 3>three.tga 2>log.txt", 0, "demo.vqp: ", ref},
      // A pipe takes the frames one after another.
      {range + "/dev/fd/3 3>&1 2>log.txt | cat >three.tga", 0, "demo.vqp: ", frames},
      {range + "/dev/stdout 2>log.txt | cat >three.tga", 0, "demo.vqp: ", frames},
      // Read-only, closed or never open: refused, nothing made.
      {range + "/dev/stdin 2>log.txt <keep.txt", 1,
       "vqrender: cannot write /dev/stdin: standard input is open only for reading\n", old},
      {range + "/dev/stdout >&- 2>log.txt", 1, "vqrender: cannot write /dev/stdout: standard output is closed\n", old},
      {still + "/dev/stdout >&- 2>log.txt", 1, "vqrender: cannot write /dev/stdout: standard output is closed\n", old},
      {range + "/dev/fd/1 >&- 2>log.txt", 1, "vqrender: cannot write /dev/fd/1: standard output is closed\n", old},
      {range + "/dev/stderr 2>&-", 1, "", old},
      {range + "/dev/fd/47 2>log.txt", 1, "vqrender: cannot write /dev/fd/47: descriptor 47 is not open\n", old},
  };
  ASSERT_EQ(0, symlink("/dev/fd/3", dir.File("link.tga").c_str()));
  const std::vector<std::string> known = {"sample.tga",  "demo.vqp",    "ref.tga",   "seq0000.tga", "seq0001.tga",
                                          "seq0002.tga", "seq0003.tga", "three.tga", "keep.txt",    "log.txt",
                                          "link.tga"};
  // Names a numbering of the standard streams would make (as root it can).
  const std::vector<std::string> numbered = {"/dev/stdout0000.tga", "/dev/stdout0000", "/dev/stderr0000",
                                             "/dev/stderr0000.tga", "/dev/fd/0000",    "/dev/stdin0000"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(WriteWholeFile(dir.File("three.tga"), old));
    ASSERT_TRUE(WriteWholeFile(dir.File("keep.txt"), keep));
    ASSERT_TRUE(WriteWholeFile(dir.File("log.txt"), {}));
    EXPECT_EQ(c.status, RunShellIn(dir.path(), c.command)) << Text(dir.File("log.txt"));
    const std::string log = Text(dir.File("log.txt"));
    EXPECT_EQ(c.says, log.substr(0, c.says.size()));
    // Only the tool's own words: no image went into its standard error.
    EXPECT_EQ(std::string::npos, log.find('\0'));
    EXPECT_TRUE(c.three == ReadWholeFile(dir.File("three.tga"))) << ReadWholeFile(dir.File("three.tga")).size();
    EXPECT_EQ(keep, ReadWholeFile(dir.File("keep.txt")));
    EXPECT_EQ(std::vector<std::string>{}, Strays(dir.path(), known));
    for (const std::string& name : numbered)
      if (Exists(name)) {
        ADD_FAILURE() << name << " was made";
        unlink(name.c_str());
      }
  }
}

// A disk that fills up mid-write: the earlier files keep every byte, the
// message names the cause, and no private folder stays.
TEST(VqRenderHostile, AFullDiskKeepsTheEarlierFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  std::string in = dir.File("in.tga");
  // Noise: about 147 KB stored, far more than the disk holds.
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 49, false)));
  const std::string disk = dir.File("disk");
  SmallDisk small(disk, "64k");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs: " << std::strerror(errno);
  std::vector<uint8_t> earlier(30000);
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = uint8_t(i * 7);
  ASSERT_TRUE(WriteWholeFile(disk + "/out.tga", earlier));
  ASSERT_TRUE(WriteWholeFile(disk + "/seq0000.tga", Bytes("frame")));
  struct Case {
    const char* args;
    const char* output;
  } cases[] = {{"", "out.tga"}, {"--time 0 --to 0.1 --fps 20", "seq.tga"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string log;
    EXPECT_EQ(1, RunLimited(std::string(c.args) + " " + ShellQuote(in) + " " + ShellQuote(disk + "/" + c.output), -1,
                            0, &log));
    EXPECT_NE(std::string::npos, log.find("No space left on device")) << log;
    EXPECT_EQ(earlier, ReadWholeFile(disk + "/out.tga"));
    EXPECT_EQ(Bytes("frame"), ReadWholeFile(disk + "/seq0000.tga"));
    EXPECT_EQ(std::vector<std::string>{}, Strays(disk, {"out.tga", "seq0000.tga"}));
  }
}

// Every number, size and time is read whole: a refusal names the option
// and the value, the usage follows, and nothing is written.
TEST(VqRenderHostile, ArgumentsAreReadStrictly) {
  TempDir dir;
  ASSERT_TRUE(WriteTarga(dir.File("in.tga"), PatternImage(8, 6, 50, false)));
  const std::string files = " in.tga out.tga";
  const std::string size = " (WxH, each side from 1 to 32768 pixels)\n";
  const std::string seconds = " (a number of seconds)\n";
  const std::string whole = " (a whole number)\n";
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"--size ' 10x10'" + files, "vqrender: bad value for --size: \" 10x10\"" + size},
      {"--size '+10x+10'" + files, "vqrender: bad value for --size: \"+10x+10\"" + size},
      {"--size '10x 10'" + files, "vqrender: bad value for --size: \"10x 10\"" + size},
      {"--size 10x" + files, "vqrender: bad value for --size: \"10x\"" + size},
      {"--size 0x5" + files, "vqrender: bad value for --size: \"0x5\"" + size},
      {"--size 4294967297x4294967298" + files, "vqrender: bad value for --size: \"4294967297x4294967298\"" + size},
      {"--size 0x10x10" + files, "vqrender: bad value for --size: \"0x10x10\"" + size},
      {"--time 0x10" + files, "vqrender: bad value for --time: \"0x10\"" + seconds},
      {"--time ' 1'" + files, "vqrender: bad value for --time: \" 1\"" + seconds},
      {"--time inf" + files, "vqrender: bad value for --time: \"inf\"" + seconds},
      {"--to 1e999" + files, "vqrender: bad value for --to: \"1e999\"" + seconds},
      {"--to nan" + files, "vqrender: bad value for --to: \"nan\"" + seconds},
      {"--fps 0" + files, "vqrender: bad value for --fps: \"0\" (frames per second, more than 0 and at most 1000)\n"},
      {"--fps 0x10" + files, "vqrender: bad value for --fps: \"0x10\""},
      {"--options 1.5" + files, "vqrender: bad value for --options: \"1.5\"" + whole},
      {"--options 0x1" + files, "vqrender: bad value for --options: \"0x1\"" + whole},
      {"--options ' 1'" + files, "vqrender: bad value for --options: \" 1\"" + whole},
      {"--options 2147483648" + files, "vqrender: bad value for --options: \"2147483648\"" + whole},
      {"--format --alpha" + files, "vqrender: bad value for --format: \"--alpha\""},
      {"in.tga --size", "vqrender: --size needs a value" + size},
      {"in.tga --time", "vqrender: --time needs a value" + seconds},
      {"in.tga --alpha2 out.tga", "vqrender: unknown option --alpha2\n"},
      {"-o out.tga in.tga", "vqrender: unknown option -o\n"},
      {"in.tga --help2", "vqrender: unknown option --help2\n"},
      {"--size $(printf '\\033[2J')" + files, "vqrender: bad value for --size: \"\\e[2J\"" + size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string log;
    EXPECT_EQ(2, RunShellIn(dir.path(), ShellQuote(Tool()) + " " + c.args + " >/dev/null 2>log.txt"));
    log = Text(dir.File("log.txt"));
    EXPECT_EQ(c.says, log.substr(0, c.says.size()));
    EXPECT_NE(std::string::npos, log.find("\nusage: vqrender")) << log;
    EXPECT_EQ(std::vector<std::string>{}, Strays(dir.path(), {"in.tga", "log.txt"}));
  }
  // --help shows the usage on standard output; strict values still pass.
  EXPECT_EQ(0, RunShellIn(dir.path(), ShellQuote(Tool()) + " --help >help.txt 2>log.txt"));
  EXPECT_EQ("usage: vqrender", Text(dir.File("help.txt")).substr(0, 15));
  EXPECT_EQ("", Text(dir.File("log.txt")));
  EXPECT_EQ(0, RunShellIn(dir.path(), ShellQuote(Tool()) +
                                          " --size 10X10 --time .05 --to 1e-1 --fps 20 --options -0 --format Targa "
                                          "in.tga out.tga 2>log.txt"))
      << Text(dir.File("log.txt"));
  EXPECT_TRUE(Exists(dir.File("out0000.tga")) && Exists(dir.File("out0001.tga")));
}
