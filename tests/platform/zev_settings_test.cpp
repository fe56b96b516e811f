// The settings read from the environment: a bad value is named in one
// warning on standard error and the default is used in its place.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "zev_mp.h"
#include "zev_registry.h"
#include "zev_settings.h"
#include "zev_strings.h"

namespace {

std::string Program() { return program_invocation_short_name; }

// The processor count when ZEV_PROCESSORS is not set.
int Counted() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw < 256 ? int(hw) : 256;
}

// Restores a variable of the environment as it was.
class SavedSetting {
 public:
  explicit SavedSetting(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) was_ = v, set_ = true;
  }
  ~SavedSetting() {
    if (set_)
      setenv(name_, was_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string was_;
  bool set_ = false;
};

TEST(ZevSettings, NumbersAreReadWholeWithoutAPlus) {
  struct Case {
    const char* text;
    int64_t least, most;
    bool ok;
    int64_t value;
  } cases[] = {
      {"2", 1, 256, true, 2},       {"256", 1, 256, true, 256},  {"257", 1, 256, false, 0},
      {"+2", 1, 256, false, 0},     {"+2", -5, 5, false, 0},     {"-2", -5, 5, true, -2},
      {"-2", 1, 256, false, 0},     {" 2", 1, 256, false, 0},    {"2 ", 1, 256, false, 0},
      {"2x", 1, 256, false, 0},     {"0x2", 0, 256, false, 0},   {"", 1, 256, false, 0},
      {"-", -5, 5, false, 0},       {"99999999999999999999", 1, INT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -42;
    EXPECT_EQ(c.ok, ReadWholeNumberZev(c.text, c.least, c.most, &v)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.value : -42, v) << '"' << c.text << '"';
  }
}

// A count from 1 to 256 is taken; anything else is named once, with the
// hardware count used.
TEST(ZevSettings, ABadProcessorCountIsNamedAndTheHardwareCountUsed) {
  SavedSetting saved("ZEV_PROCESSORS");
  SetProcessorsZev(0);
  const int counted = Counted();
  const std::string instead =
      "; using " + std::to_string(counted) + (counted == 1 ? " processor\n" : " processors\n");
  struct Case {
    const char* value;
    int processors;  // 0: the hardware count
    const char* shown;  // the value as the warning shows it; null: no warning
  } cases[] = {
      {"3", 3, nullptr},       {"256", 256, nullptr},   {"1", 1, nullptr},       {"", 0, nullptr},
      {"abc", 0, "abc"},       {"-1", 0, "-1"},         {"0", 0, "0"},           {"+2", 0, "+2"},
      {" 2", 0, " 2"},         {"2x", 0, "2x"},         {"257", 0, "257"},       {"2\n", 0, "2\\n"},
      {"99999999999999999999", 0, "99999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ZEV_PROCESSORS=\"") + c.value + "\"");
    setenv("ZEV_PROCESSORS", c.value, 1);
    testing::internal::CaptureStderr();
    const int first = GetProcessorsZev(), second = GetProcessorsZev();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.processors ? c.processors : counted, first);
    EXPECT_EQ(first, second);
    if (c.shown)
      EXPECT_EQ(Program() + ": warning: ZEV_PROCESSORS=\"" + c.shown + "\" is not a whole number from 1 to 256" +
                    instead,
                err);
    else
      EXPECT_EQ("", err);
  }
  // The override still comes first, and says nothing of the setting.
  setenv("ZEV_PROCESSORS", "abc", 1);
  SetProcessorsZev(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(2, GetProcessorsZev());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  SetProcessorsZev(0);
}

// A log that cannot be written is named once, with its cause, and the
// program goes on without it; one that can takes every line.
TEST(ZevSettings, ALogThatCannotBeWrittenIsNamed) {
  SavedSetting saved("ZEV_LOG");
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0700));
  ASSERT_TRUE(WriteWholeFile(dir.File("file"), {'x'}));
  struct Case {
    std::string log;
    const char* cause;
  } cases[] = {
      {dir.File("missing/log.txt"), "No such file or directory"},
      {dir.File("folder"), "Is a directory"},
      {dir.File("file/log.txt"), "Not a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    setenv("ZEV_LOG", c.log.c_str(), 1);
    testing::internal::CaptureStderr();
    HdcMessageRun("first %d", 1);
    WriteDebugLogLineZev("second");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Program() + ": warning: ZEV_LOG=\"" + c.log + "\" cannot be written (" + c.cause +
                  "); writing no debug log\n",
              err);
    char last[64];
    LastLogLineZev(last, sizeof last);
    EXPECT_STREQ("first 1", last);
  }
  EXPECT_EQ(std::vector<std::string>{}, FolderEntries(dir.File("folder")));

  // A log that can be written takes the lines, escaped, and no warning.
  setenv("ZEV_LOG", dir.File("log.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  HdcMessageRun("one\x1b[2J");
  WriteDebugLogLineZev("two");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  const std::vector<uint8_t> bytes = ReadWholeFile(dir.File("log.txt"));
  EXPECT_EQ("one\\e[2J\ntwo\n", std::string(bytes.begin(), bytes.end()));
}

// A registry file that is there but cannot be read is named, once, with
// its cause; one that is not there is a registry without values, said of
// by no one.
TEST(ZevSettings, ARegistryThatCannotBeReadIsNamed) {
  SavedSetting saved("VELMORA_REGISTRY");
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0700));
  ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0600));
  struct Case {
    std::string file;
    const char* cause;  // null: no warning
  } cases[] = {
      {dir.File("folder"), "Is a directory"},
      {dir.File("fifo"), "not a regular file"},
      {dir.File("missing"), nullptr},
      {dir.File("missing/registry"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    setenv("VELMORA_REGISTRY", c.file.c_str(), 1);
    char value[64] = "x";
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", value, sizeof value));
    EXPECT_EQ(0, GetRegistryValueZev("Software\\Orvani\\Velmora\\Location\\", value, sizeof value));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ("", value);
    if (c.cause)
      EXPECT_EQ(Program() + ": warning: VELMORA_REGISTRY=\"" + c.file + "\" cannot be read (" + c.cause +
                    "); reading no registry values\n",
                err);
    else
      EXPECT_EQ("", err);
  }
}

}  // namespace
