/*
 * Tests the registry kept as a text file named by VELMORA_REGISTRY, which SetUp points into a
 * fresh temporary folder. Values are read and written by root key, key path and value name through
 * Registry_GetValue, Registry_SetValue and Registry_DeleteKey, and through GetRegistryValueZev,
 * which looks under the current user before the local machine. A rewrite must change only the
 * lines it touches, replace the file whole, keep its mode and any symbolic link, and leave no
 * scratch file beside it. A failed write leaves the file as it was and notes the path and cause,
 * which Registry_TakeWriteFailure hands out once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "registry.h"
#include "test_files.h"
#include "zev_registry.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // The folder sub does not exist yet, so the first read in a test finds no file; Put creates sub
  // before writing.
  void SetUp() override { setenv("VELMORA_REGISTRY", dir_.File("sub/registry").c_str(), 1); }
  std::string Text(const std::string& path) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
  }
  void Put(const std::string& path, const std::string& text) {
    // Fails harmlessly when sub is already there; the result is not checked.
    mkdir(dir_.File("sub").c_str(), 0700);
    ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
  }
  TempDir dir_;
};

// The file as it stands on disk: a rewrite makes a new one in its place.
struct Stamp {
  ino_t inode = 0;
  timespec modified{};
  // Equal only when both the inode and the modification time to the nanosecond match, so a file
  // replaced by a rewrite compares unequal.
  bool operator==(const Stamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};
Stamp StampOf(const std::string& path) {
  struct stat st;
  Stamp s;
  // A path that cannot be stat'ed gives the zero stamp.
  if (stat(path.c_str(), &st) == 0) s.inode = st.st_ino, s.modified = st.st_mtim;
  return s;
}

TEST_F(RegistryTest, ValuesByRootKeyAndNameWithoutCase) {
  EXPECT_EQ(dir_.File("sub/registry"), Registry_FilePath());
  std::string v;
  // No file exists yet, so this read fails.
  EXPECT_FALSE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", &v));
  // An empty value name is the key's default value, written as @ in the file.
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", "/opt/velmora"));
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", "/opt/plugins=1"));
  // Key paths and value names match without regard to case.
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "software\\orvani\\velmora\\location", "", &v));
  EXPECT_EQ("/opt/velmora", v);
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "plugindir", &v));
  EXPECT_EQ("/opt/plugins=1", v);
  // Each root key is separate: a machine value is not seen under the current user.
  EXPECT_FALSE(Registry_GetValue(REG_CURRENT_USER, "Software\\Orvani\\Velmora", "PluginDir", &v));
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", "/b"));
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", &v));
  EXPECT_EQ("/b", v);
  // A value with a line break, or a name with '=', would not fit one name=value line, so both are
  // refused.
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\X", "Name", "two\nlines"));
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\X", "a=b", "v"));

  // Deleting a key also removes its subkeys, so the value under Location is gone too.
  ASSERT_TRUE(Registry_DeleteKey(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora"));
  EXPECT_FALSE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", &v));
}

TEST_F(RegistryTest, ZevLibReadsTheUserValueBeforeTheMachineValue) {
  char out[64];
  // The last part of the path is the value name; with nothing stored the answer is 0 and the
  // buffer holds an empty string.
  EXPECT_EQ(0, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, sizeof out));
  EXPECT_STREQ("", out);
  Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", "/machine");
  EXPECT_EQ(1, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, sizeof out));
  EXPECT_STREQ("/machine", out);
  Registry_SetValue(REG_CURRENT_USER, "Software\\Orvani\\Velmora", "PluginDir", "/user");
  EXPECT_EQ(1, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, sizeof out));
  EXPECT_STREQ("/user", out);
  // "/user" needs 6 bytes with its terminator, so a buffer of 3 is too small and the call answers
  // 0.
  EXPECT_EQ(0, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, 3));
}

TEST_F(RegistryTest, HandWrittenFileIsRead) {
  mkdir(dir_.File("sub").c_str(), 0700);
  // Lines end in CR LF; ';' starts a comment, the header names the root key in full, '@' is the
  // default value, and a line without '=' is passed over.
  std::string text =
      "; comment\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Location]\r\n@=/srv/v\r\nnot a value\r\n";
  WriteWholeFile(dir_.File("sub/registry"), std::vector<uint8_t>(text.begin(), text.end()));
  std::string v;
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", &v));
  EXPECT_EQ("/srv/v", v);
}

// A rewrite changes the lines of the values it sets or removes and keeps
// every other byte of the file; a write that changes no value leaves the
// file itself alone.
TEST_F(RegistryTest, RewritesKeepEveryLineTheyDoNotChange) {
  const std::string a = "[HKEY_LOCAL_MACHINE\\Software\\A]";
  enum Op { SET, DELETE };
  struct Case {
    const char* what;
    std::string before;
    Op op;
    std::string key, name, value;
    std::string after;  // the file after; the same text: it is not written
  } cases[] = {
      {"comments and blank lines around a changed value",
       "; my notes\n\n# more notes\n" + a + "\n; about X\nX=1\n\nY=2\n", SET, "Software\\A", "X", "5",
       "; my notes\n\n# more notes\n" + a + "\n; about X\nX=5\n\nY=2\n"},
      {"a new value ends its section, before the comments heading the next",
       a + "\nX=1\n\n; B follows\n[HKEY_LOCAL_MACHINE\\Software\\B]\nZ=3\n", SET, "Software\\A", "Y", "2",
       a + "\nX=1\nY=2\n\n; B follows\n[HKEY_LOCAL_MACHINE\\Software\\B]\nZ=3\n"},
      {"a new value in a section that holds none yet", "# c\n" + a + "\n\n# d\n", SET, "Software\\A", "", "/v",
       "# c\n" + a + "\n@=/v\n\n# d\n"},
      {"a new key ends the file; a last line without its line break gets one", "; only a comment", SET,
       "Software\\A", "X", "1", "; only a comment\n" + a + "\nX=1\n"},
      {"the first value of that name is the one read and changed", a + "\nX=1\nX=2\n", SET, "Software\\A", "X",
       "3", a + "\nX=3\nX=2\n"},
      {"the name keeps its spelling", "[hkey_local_machine\\software\\a]\nplugindir=/old\n", SET, "Software\\A",
       "PluginDir", "/new", "[hkey_local_machine\\software\\a]\nplugindir=/new\n"},
      {"keys, values and lines that no one reads stay",
       "stray=before any key\n[HKEY_CURRENT_USER\\Other]\nfoo=bar\nnot a value\n[unclosed\n=odd\n" + a +
           "\nkeep=this\n",
       SET, "Software\\A", "X", "1",
       "stray=before any key\n[HKEY_CURRENT_USER\\Other]\nfoo=bar\nnot a value\n[unclosed\n=odd\n" + a +
           "\nkeep=this\nX=1\n"},
      {"CR LF lines keep their line breaks; a line added takes them", "; c\r\n" + a + "\r\nX=1\r\n\r\n", SET,
       "Software\\A", "Y", "2", "; c\r\n" + a + "\r\nX=1\r\nY=2\r\n\r\n"},
      {"a changed CR LF line", "; c\r\n" + a + "\r\nX=1\r\nY=1\n", SET, "Software\\A", "x", "22",
       "; c\r\n" + a + "\r\nX=22\r\nY=1\n"},
      {"a new key after CR LF lines", "; c\r\n", SET, "Software\\B", "X", "1",
       "; c\r\n[HKEY_LOCAL_MACHINE\\Software\\B]\r\nX=1\r\n"},
      {"a removed key leaves its comments and blank lines, and the keys beside it",
       "; head\n" + a + "\n; inside\nX=1\ngarbage\n\n[HKEY_LOCAL_MACHINE\\Software\\A\\Sub]\nY=2\n"
       "[HKEY_LOCAL_MACHINE\\Software\\AB]\nZ=3\n",
       DELETE, "Software\\A", "", "", "; head\n; inside\n\n[HKEY_LOCAL_MACHINE\\Software\\AB]\nZ=3\n"},
      {"the same value", "; c\n\n" + a + "\r\nX=1\n", SET, "Software\\a", "x", "1", "; c\n\n" + a + "\r\nX=1\n"},
      {"the same empty default value", a + "\n@=\n", SET, "Software\\A", "", "", a + "\n@=\n"},
      {"removing a key that is not there", "; c\n" + a + "\nX=1\n", DELETE, "Software\\B", "", "",
       "; c\n" + a + "\nX=1\n"},
  };
  const std::string file = dir_.File("sub/registry");
  for (const Case& c : cases) {
    Put(file, c.before);
    // Backdates the file, so a rewrite within the same second still shows a new modification time,
    // while an untouched file keeps this stamp.
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), past, 0));
    const Stamp before = StampOf(file);
    if (c.op == SET)
      EXPECT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, c.key, c.name, c.value)) << c.what;
    else
      EXPECT_TRUE(Registry_DeleteKey(REG_LOCAL_MACHINE, c.key)) << c.what;
    EXPECT_EQ(c.after, Text(file)) << c.what;
    EXPECT_EQ(c.after == c.before, StampOf(file) == before) << c.what << ": written only when a value changes";
    if (c.op == SET) {
      std::string v;
      EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, c.key, c.name, &v)) << c.what;
      EXPECT_EQ(c.value, v) << c.what;
    }
    // Only the registry file may remain in sub; any temporary file used for the rewrite must be
    // gone.
    EXPECT_EQ(std::vector<std::string>{"registry"}, FolderEntries(dir_.File("sub"))) << c.what << ": no scratch";
  }
}

// The rewritten file keeps its permissions; a symbolic link stays a link
// and the file it names is the one replaced.
TEST_F(RegistryTest, RewriteKeepsTheModeAndTheLink) {
  mkdir(dir_.File("sub").c_str(), 0700);
  mkdir(dir_.File("real").c_str(), 0700);
  const std::string target = dir_.File("real/registry");
  Put(target, "; mine\n");
  ASSERT_EQ(0, chmod(target.c_str(), 0640));
  // The link is relative to sub, so it resolves to real/registry.
  ASSERT_EQ(0, symlink("../real/registry", dir_.File("sub/registry").c_str()));
  ASSERT_TRUE(Registry_SetValue(REG_CURRENT_USER, "Software\\A", "X", "1"));
  struct stat st;
  ASSERT_EQ(0, lstat(dir_.File("sub/registry").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("; mine\n[HKEY_CURRENT_USER\\Software\\A]\nX=1\n", Text(target));
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  // The folder of the target holds only the target afterwards.
  EXPECT_EQ(std::vector<std::string>{"registry"}, FolderEntries(dir_.File("real")));
}

// A write that fails (the file size limit stops it half way, as a full disk
// would) answers false and leaves the file as it was, with no scratch
// beside it; so does a file that cannot be read, or a name that is a
// folder. Each failure is noted with the file and its cause until it is
// taken; a value the file cannot hold (a line break) is no failure of the
// file.
TEST_F(RegistryTest, FailedWriteLeavesTheFileAsItWas) {
  const std::string file = dir_.File("sub/registry");
  const std::string before = "; keep me\n\n[HKEY_LOCAL_MACHINE\\Software\\A]\nX=1\n";
  Put(file, before);
  // The size limit is set in a child so it never reaches the test process; the child reports
  // through its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignored, so going past the limit makes the write fail with EFBIG instead of ending the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // The file already holds 47 bytes, more than this limit of 32, so any rewrite stops part way.
    struct rlimit limit = {32, 32};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool wrote = Registry_SetValue(REG_LOCAL_MACHINE, "Software\\A", "X", std::string(4096, 'v'));
    std::string noted, cause;
    const bool said = Registry_TakeWriteFailure(&noted, &cause);
    // 0 when the write failed and was noted with this file and the EFBIG text; 1 when it wrote; 2
    // when the note is missing or wrong.
    _exit(wrote ? 1 : !said || noted != file || cause != "File too large" ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the failed write answers false (1) and is noted with its cause (2)";
  EXPECT_EQ(before, Text(file));
  EXPECT_EQ(std::vector<std::string>{"registry"}, FolderEntries(dir_.File("sub")));

  // Its name is a folder, or a file stands where its folder should be.
  ASSERT_EQ(0, mkdir(dir_.File("folder").c_str(), 0700));
  // A path that is a folder: the write fails, nothing is created inside it, and the cause is the
  // library's own text.
  setenv("VELMORA_REGISTRY", dir_.File("folder").c_str(), 1);
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\A", "X", "2"));
  EXPECT_TRUE(FolderEntries(dir_.File("folder")).empty());
  std::string noted, cause;
  EXPECT_TRUE(Registry_TakeWriteFailure(&noted, &cause));
  EXPECT_EQ(dir_.File("folder"), noted);
  EXPECT_EQ("it is a folder", cause);
  EXPECT_FALSE(Registry_TakeWriteFailure(&noted, &cause)) << "taken once";
  // A path beneath the regular file, whose folder therefore cannot exist; the failure carries the
  // ENOTDIR text and the file stays as it was.
  setenv("VELMORA_REGISTRY", (file + "/registry").c_str(), 1);
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\A", "X", "2"));
  EXPECT_EQ(before, Text(file));
  EXPECT_TRUE(Registry_TakeWriteFailure(&noted, &cause));
  EXPECT_EQ(file + "/registry", noted);
  EXPECT_EQ("Not a directory", cause);
  setenv("VELMORA_REGISTRY", file.c_str(), 1);
  // A line break in the value is refused before the file is touched, so no failure is noted.
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\A", "X", "two\nlines"));
  EXPECT_FALSE(Registry_TakeWriteFailure(&noted, &cause));
}

}  // namespace
