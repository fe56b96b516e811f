// The tools' one write path: names of descriptors are written through
// them and never replaced, closed streams and FIFOs without a reader are
// refused, files the process has loaded are never written, and a full disk
// or a signal leaves the earlier file as it was with no private folder
// behind.
#include <fcntl.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "external_tools.h"
#include "test_files.h"

namespace {

const std::string kProbe = ShellQuote(VQ_OUTPUT_FILE_PROBE);

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool WriteText(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Runs a shell command in folder; its exit status, its standard error in
// *err (unless the command sends it elsewhere).
int RunIn(const std::string& folder, const std::string& command, std::string* err) {
  TempDir logs;
  std::string status;
  RunCommand("cd " + ShellQuote(folder) + " && ( timeout 60 sh -c " + ShellQuote(command) + " ) 2>" +
                 ShellQuote(logs.File("err")) + "; echo $?",
             &status);
  *err = Text(logs.File("err"));
  return status.empty() ? -1 : std::atoi(status.c_str());
}

std::string NamePartOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsScratch(const std::string& name) { return name.compare(0, 19, ".output_file_probe-") == 0; }

std::vector<std::string> Scratch(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : FolderEntries(folder))
    if (IsScratch(name)) found.push_back(name);
  return found;
}

}  // namespace

TEST(OutputFile, DescriptorNamesAreWrittenThroughTheDescriptor) {
  TempDir dir;
  ASSERT_EQ(0, symlink("/dev/fd/3", dir.File("link.tga").c_str()));
  ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0755));
  // Another process holding descriptor 3 on a file, for /proc/<pid>/fd/3.
  auto other = [](const std::string& redirect, const std::string& then) {
    return "sleep 30 3" + redirect + " & p=$!; while [ ! -e /proc/$p/fd/3 ]; do sleep 0.01; done; " + then +
           " /proc/$p/fd/3 NEW; s=$?; kill $p; exit $s";
  };
  struct Case {
    std::string command;
    int status;
    std::string says;      // in standard error
    std::string file;      // a file to look at afterwards
    std::string contents;  // what it holds then
  } cases[] = {
      // Appending or truncated by the shell: written where it stands.
      {kProbe + " /dev/fd/3 NEW 3>>three.tga", 0, "", "three.tga", "oldNEW"},
      {kProbe + " /dev/fd/3 NEW 3>three.tga", 0, "", "three.tga", "NEW"},
      {kProbe + " /proc/self/fd/3 NEW 3>>three.tga", 0, "", "three.tga", "oldNEW"},
      {kProbe + " /proc/thread-self/fd/3 NEW 3>>three.tga", 0, "", "three.tga", "oldNEW"},
      {kProbe + " //dev/./fd/3 NEW 3>>three.tga", 0, "", "three.tga", "oldNEW"},
      // Through a link, which stays a link.
      {kProbe + " link.tga NEW 3>>three.tga", 0, "", "three.tga", "oldNEW"},
      {other(">>three.tga", kProbe), 0, "", "three.tga", "oldNEW"},
      {other(">three.tga", kProbe), 0, "", "three.tga", "NEW"},
      // A pipe takes the bytes.
      {kProbe + " /dev/stdout NEW | cat >piped", 0, "", "piped", "NEW"},
      {kProbe + " /dev/fd/3 NEW 3>&1 | cat >piped", 0, "", "piped", "NEW"},
      // Not open for writing, or not open at all: refused, nothing touched.
      {kProbe + " /dev/stdin NEW <keep.txt", 1, "cannot write /dev/stdin: standard input is open only for reading\n",
       "keep.txt", "keep"},
      {kProbe + " /dev/fd/3 NEW 3<keep.txt", 1, "cannot write /dev/fd/3: descriptor 3 is open only for reading\n",
       "keep.txt", "keep"},
      {other("<keep.txt", kProbe), 1, "is open only for reading\n", "keep.txt", "keep"},
      {kProbe + " /dev/fd/47 NEW", 1, "cannot write /dev/fd/47: descriptor 47 is not open\n", "three.tga", "old"},
      {kProbe + " /dev/stdout NEW >&-", 1, "cannot write /dev/stdout: standard output is closed\n", "three.tga",
       "old"},
      {kProbe + " /proc/self/fd/1 NEW >&-", 1, "cannot write /proc/self/fd/1: standard output is closed\n",
       "three.tga", "old"},
      {kProbe + " /dev/stderr NEW 2>&-", 1, "", "three.tga", "old"},
      // A range of images: a stream takes them, a regular file keeps one.
      {kProbe + " /dev/fd/3 --check several 3>>three.tga >/dev/null", 1,
       "cannot write /dev/fd/3: descriptor 3 is open on a regular file, which keeps one image\n", "three.tga", "old"},
      {kProbe + " /dev/stdout --check several | cat >piped", 0, "", "piped", "descriptor 1 stream 1\n"},
      {kProbe + " three.tga --check several >piped", 0, "", "piped", "descriptor 0 stream 0\n"},
      // A FIFO no process reads, directly or through a descriptor's link,
      // and a folder.
      {kProbe + " fifo NEW", 1, "cannot write fifo: no process has the FIFO open for reading\n", "three.tga", "old"},
      {kProbe + " adir NEW", 1, "cannot write adir: it is a folder\n", "three.tga", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(WriteText(dir.File("three.tga"), "old"));
    ASSERT_TRUE(WriteText(dir.File("keep.txt"), "keep"));
    unlink(dir.File("piped").c_str());
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.status, RunIn(dir.path(), c.command, &err)) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (c.says.empty())
      EXPECT_EQ("", err);
    else
      EXPECT_NE(std::string::npos, err.find(c.says)) << err;
    EXPECT_EQ(c.contents, Text(dir.File(c.file)));
    // Nothing else appeared: no numbered or renamed names, no scratch.
    std::vector<std::string> entries = FolderEntries(dir.path());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> want = {"adir", "fifo", "keep.txt", "link.tga", "three.tga"};
    if (c.file == "piped") want.insert(want.begin() + 4, "piped");
    EXPECT_EQ(want, entries);
    struct stat st;
    EXPECT_TRUE(lstat(dir.File("link.tga").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(lstat(dir.File("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  }
  // Nothing was made under /dev or /proc's names.
  struct stat st;
  EXPECT_NE(0, lstat("/dev/stdout0000", &st));
  EXPECT_NE(0, lstat("/dev/fd0", &st));
}

// A disk that fills up: the earlier file keeps every byte, the private
// folder goes, and the reason is the disk's.
TEST(OutputFile, AFullDiskLeavesTheEarlierFileAndNamesTheCause) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::string disk = dir.File("disk");
  SmallDisk small(disk, "64k");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs: " << std::strerror(errno);
  std::string earlier(20000, 'e');
  ASSERT_TRUE(WriteText(disk + "/out.tga", earlier));
  std::string err;
  EXPECT_EQ(1, RunIn(disk, kProbe + " out.tga --fill 200000", &err));
  EXPECT_EQ("output_file_probe: cannot write out.tga: No space left on device\n", err);
  EXPECT_EQ(earlier, Text(disk + "/out.tga"));
  EXPECT_EQ(std::vector<std::string>{"out.tga"}, FolderEntries(disk));
}

// Names up to the system's path limit: the private folder's longer names
// still fit, the earlier file is replaced whole and nothing is left beside
// it; a name beyond the limit is refused with its cause.
TEST(OutputFile, NamesUpToThePathLimitAreReplacedWhole) {
  TempDir dir;
  // Folders of up to 200-byte names down to 3,860 bytes, so that the
  // names below hold no more than 255 bytes.
  std::string deep = dir.path();
  while (deep.size() < 3860) {
    deep += "/" + std::string(std::min<size_t>(200, 3860 - deep.size()), 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755)) << deep.size();
  }
  for (size_t length : {size_t(PATH_MAX - 200), size_t(PATH_MAX - 30), size_t(PATH_MAX - 1)}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - deep.size() - 1, 'n');
    const std::string path = deep + "/" + name;
    ASSERT_EQ(length, path.size());
    ASSERT_TRUE(WriteText(path, "earlier"));
    std::string err;
    // From the deep folder: a shell command line cannot hold the path
    // twice, so the probe is given it through the environment.
    EXPECT_EQ(0, RunIn(dir.path(), "NAME=" + ShellQuote(path) + "; " + kProbe + " \"$NAME\" later", &err)) << err;
    EXPECT_EQ("later", Text(path));
    EXPECT_EQ(std::vector<std::string>{name}, FolderEntries(deep));
    unlink(path.c_str());
  }
  const std::string beyond = deep + "/" + std::string(PATH_MAX - deep.size(), 'n');
  std::string err;
  EXPECT_EQ(1, RunIn(dir.path(), "NAME=" + ShellQuote(beyond) + "; " + kProbe + " \"$NAME\" later", &err));
  EXPECT_NE(std::string::npos, err.find(": File name too long\n")) << err;
  EXPECT_TRUE(FolderEntries(deep).empty());
}

namespace {

// The probe writing path from a pipe, with the cleanup signals at their
// default actions and TMPDIR at tmp; the write end of its standard input
// in *feed.
pid_t SpawnProbe(const std::vector<std::string>& args, const std::string& folder, const std::string& tmp, int* feed) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    ResetChildForTool();
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("TMPDIR", tmp.c_str(), 1);
    ExecTool(VQ_OUTPUT_FILE_PROBE, args);
  }
  close(in[0]);
  *feed = in[1];
  return pid;
}

}  // namespace

// SIGINT, SIGTERM or SIGHUP mid-write, for a tool that installed no
// handler: the earlier file stays, the private folder goes, and the
// process ends by the signal.
TEST(OutputFile, ASignalMidWriteLeavesTheEarlierFileAndNoScratch) {
  struct Case {
    int signal;
    bool fifo;  // to a FIFO nobody empties, the private folder in TMPDIR
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.fifo ? " to a FIFO" : " to a file"));
    TempDir dir, tmp;
    ASSERT_TRUE(WriteText(dir.File("out.tga"), "old"));
    int reader = -1;
    std::vector<std::string> args = {"out.tga", "-"};
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0600));
      reader = open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      args = {"fifo", "--fill", "1000000"};
    }
    int feed = -1;
    pid_t pid = SpawnProbe(args, dir.path(), tmp.path(), &feed);
    ASSERT_GT(pid, 0);
    std::string chunk(100000, 'n');
    if (!c.fifo) ASSERT_EQ(ssize_t(chunk.size()), write(feed, chunk.data(), chunk.size()));
    const std::string where = c.fifo ? tmp.path() : dir.path();
    bool started = false;
    for (int i = 0; i < 20000 && !started && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      started = !Scratch(where).empty();
      if (!started) usleep(1000);
    }
    EXPECT_TRUE(started) << "the write began";
    // The FIFO's pipe fills and the write waits there.
    if (c.fifo) usleep(200000);
    const int status = SignalAndWait(pid, c.signal);
    EXPECT_NE(-1, status) << "the probe did not end";
    close(feed);
    if (reader >= 0) close(reader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ("old", Text(dir.File("out.tga")));
    EXPECT_EQ(std::vector<std::string>{}, Scratch(dir.path()));
    EXPECT_EQ(std::vector<std::string>{}, Scratch(tmp.path()));
  }
}

namespace {

std::string RealPath(const std::string& path) {
  std::vector<char> real(PATH_MAX + 1);
  return realpath(path.c_str(), real.data()) ? std::string(real.data()) : path;
}

}  // namespace

// A name the write path cannot take names the step that failed: a file
// whose folder takes no new entry is not a missing file, and a stream's
// whole file waits in the temporary folder, which is named. A file the
// process has loaded (the registry, the program, a library), by a link,
// a hard link or a descriptor, is refused and kept.
TEST(OutputFile, APrepareThatFailsNamesItsStepAndKeepsLoadedFiles) {
  TempDir dir, tmp;
  const std::string registry = dir.File("registry");
  ASSERT_TRUE(WriteText(registry, "; the test's registry\n"));
  ASSERT_EQ(0, symlink("registry", dir.File("reg.lnk").c_str()));
  // Hard links in the test's folder: were one written over, only this name
  // would be replaced, never the build's file.
  const std::string program = RealPath(VQ_OUTPUT_FILE_PROBE), library = RealPath(VQ_PROGRAM_DIR "/libzev.so");
  const bool linked = link(program.c_str(), dir.File("probe.lnk").c_str()) == 0 &&
                      link(library.c_str(), dir.File("zev.lnk").c_str()) == 0;
  const std::string env = "TMPDIR=" + ShellQuote(tmp.path()) + " VELMORA_REGISTRY=" + ShellQuote(registry) + " ";
  const std::string loaded = ", which output_file_probe has loaded\n";
  struct Case {
    std::string command;
    std::string says;  // all of standard error
    std::string file;  // a file that must keep its bytes, when named
  } cases[] = {
      {env + kProbe + " /proc/self/comm NEW",
       "output_file_probe: cannot write /proc/self/comm: its folder does not take new files (No such file or "
       "directory)\n",
       ""},
      {"TMPDIR=/proc " + kProbe + " /dev/stdout NEW >out.txt",
       "output_file_probe: cannot write /dev/stdout: the temporary folder /proc does not take new files (No such "
       "file or directory)\n",
       ""},
      {env + kProbe + " nowhere/out.tga NEW",
       "output_file_probe: cannot write nowhere/out.tga: No such file or directory\n", ""},
      {env + kProbe + " reg.lnk NEW", "output_file_probe: cannot write reg.lnk: it is the registry file " + registry +
                                          loaded,
       "registry"},
      {env + kProbe + " /dev/fd/3 NEW 3<>registry",
       "output_file_probe: cannot write /dev/fd/3: it is the registry file " + registry + loaded, "registry"},
      {env + kProbe + " " + ShellQuote(dir.path() + "/../" + NamePartOf(dir.path()) + "/registry") + " NEW",
       "output_file_probe: cannot write " + dir.path() + "/../" + NamePartOf(dir.path()) +
           "/registry: it is the registry file " + registry + loaded,
       "registry"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (linked) {
    all.push_back({env + kProbe + " probe.lnk NEW",
                   "output_file_probe: cannot write probe.lnk: it is the program " + program + loaded, "probe.lnk"});
    all.push_back({env + kProbe + " zev.lnk NEW",
                   "output_file_probe: cannot write zev.lnk: it is the library " + library + loaded, "zev.lnk"});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.command);
    const std::vector<uint8_t> before = c.file.empty() ? std::vector<uint8_t>() : ReadWholeFile(dir.File(c.file));
    std::string err;
    EXPECT_EQ(1, RunIn(dir.path(), c.command, &err)) << err;
    EXPECT_EQ(c.says, err);
    if (!c.file.empty()) EXPECT_TRUE(before == ReadWholeFile(dir.File(c.file)));
    EXPECT_EQ(std::vector<std::string>{}, Scratch(dir.path()));
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(tmp.path()));
    unlink(dir.File("out.txt").c_str());
  }
}
