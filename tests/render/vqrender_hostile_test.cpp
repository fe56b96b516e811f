// The render tool under hostile use: full disks, huge sizes, inputs that
// are not files. Every failure gives a nonzero exit, a message naming the
// cause, and no output left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// A folder where writes stop after a few kilobytes: a small tmpfs when the
// test may mount one, else none (the caller then limits the file size).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace

TEST(VqRenderHostile, AFullDiskFailsEveryFormatAndLeavesNoFile) {
  TempDir dir;
  std::string in = dir.File("in.tga");
  // Noise does not compress: every format needs far more than 16 KiB.
  ASSERT_TRUE(WriteTarga(in, PatternImage(256, 192, 31, false)));
  // A full tmpfs where the test may mount one; a file size limit always.
  SmallDisk disk(dir.File("disk"));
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
  EXPECT_NE(log.find("writing frame 1 to " + dir.File("f0001.tga") + " failed"), std::string::npos) << log;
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
  // A small GIF whose screen makes a document larger than the process may
  // have: the footage opens, the document cannot be made.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x41, 0x2D, 0x41, 0x2D, 0xF0, 0, 0, 0, 0, 0, 255, 0, 0};
  gif.insert(gif.end(), {0x21, 0xFE});
  for (int i = 0; i < 130; ++i) {
    gif.push_back(255);
    gif.insert(gif.end(), 255, 'x');
  }
  gif.push_back(0);
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 3, 76, 146, 2, 0, 0x3B});  // 2x2 at the top left
  ASSERT_TRUE(WriteWholeFile(dir.File("wide.gif"), gif));
  EXPECT_EQ(1, RunLimited("--size 64x64 " + ShellQuote(dir.File("wide.gif")) + " " + ShellQuote(out), resource, limit,
                          &log, env));
  EXPECT_NE(log.find("out of memory for a document of its size"), std::string::npos) << log;
  EXPECT_FALSE(Exists(out));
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
