// The registry file is the user's as much as the host's: each run of the
// host registers its COM classes in it, and must keep every line the user
// wrote there, and write nothing when the registration is already there.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external_tools.h"
#include "test_files.h"
#include "test_host.h"

namespace {

const std::string kProgramDir = VQ_PROGRAM_DIR;

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st;
}

TEST(TextureHostRegistry, RunsKeepTheUsersLinesAndWriteOnlyWhatChanges) {
  TestRegistry registry;
  TempDir files;
  const std::string file = registry.Folder() + "/registry";
  const std::string mine =
      "; Velmora on this machine\r\n"
      "# written by hand\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Location]\n"
      "; where the engine lives\n"
      "@=" + kProgramDir + "\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Someone\\Else]\n"
      "Setting=kept as written\n"
      "a line no one reads\n";
  ASSERT_TRUE(WriteWholeFile(file, std::vector<uint8_t>(mine.begin(), mine.end())));
  ASSERT_EQ(0, chmod(file.c_str(), 0640));
  const std::string footage = files.File("sample.tga");
  ASSERT_TRUE(RunCommand(ShellQuote(kProgramDir + "/make_sample_footage") + " " + ShellQuote(footage) + " 8 6"));
  const std::string run = ShellQuote(kProgramDir + "/texture_host") + " --project " + ShellQuote(footage) +
                          " --size 8x6 --time 0 --out " + ShellQuote(files.File("a.pam")) + " >" +
                          ShellQuote(files.File("log")) + " 2>&1";

  // The first run adds its classes after the user's lines, which stay as
  // they were, byte for byte.
  ASSERT_TRUE(RunCommand(run)) << Text(files.File("log"));
  const std::string registered = Text(file);
  ASSERT_EQ(mine, registered.substr(0, mine.size()));
  EXPECT_NE(std::string::npos, registered.find("[HKEY_CLASSES_ROOT\\CLSID\\", mine.size())) << registered;
  EXPECT_EQ(0640u, StatOf(file).st_mode & 07777);
  std::string server;
  EXPECT_TRUE(Registry_GetValue(REG_CLASSES_ROOT, "Qovrin.VQTex\\Clsid", "", &server)) << registered;

  // The second registers the same: the file is not written at all.
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), past, 0));
  const struct stat before = StatOf(file);
  ASSERT_TRUE(RunCommand(run)) << Text(files.File("log"));
  const struct stat after = StatOf(file);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(registered, Text(file));
  EXPECT_EQ(std::vector<std::string>{"registry"}, FolderEntries(registry.Folder()));
}

}  // namespace
