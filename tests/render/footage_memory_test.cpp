// Footage whose header claims a frame far larger than the one asked for,
// rendered by the render tool: the document costs at most one frame of the
// footage's size, and a file whose header promises more pixels than it
// holds is damaged footage, reported as such.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "external_tools.h"
#include "project_writer.h"
#include "render_fixtures.h"
#include "test_files.h"

namespace {

// 11585 x 11585 x 4 bytes is the largest square frame under 2^29 bytes.
constexpr int kSide = 11585;
constexpr long kPeakLimitKb = 700L * 1024;

// A still GIF of kSide x kSide whose one image covers the screen: its LZW
// data end at once, so the whole image is colour 0. A comment brings the
// file to the size the reader asks of a screen that large.
std::vector<uint8_t> WideGif() {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  PutLE16(g, kSide);
  PutLE16(g, kSide);
  g.insert(g.end(), {0x80, 0, 0, 255, 0, 0, 0, 0, 255});  // a global table of two colours
  g.insert(g.end(), {0x21, 0xFE});
  for (int left = 33 * 1024; left > 0; left -= 255) {
    const int n = left < 255 ? left : 255;
    g.push_back(uint8_t(n));
    g.insert(g.end(), size_t(n), 'x');
  }
  g.push_back(0);
  g.push_back(0x2C);
  PutLE16(g, 0);
  PutLE16(g, 0);
  PutLE16(g, kSide);
  PutLE16(g, kSide);
  g.push_back(0);
  // Minimum code size 2; three-bit codes clear (4) and end (5).
  g.insert(g.end(), {2, 1, 4 | 5 << 3, 0, 0x3B});
  return g;
}

// The 18-byte header of an uncompressed 24-bit kSide x kSide Targa, and no
// pixels.
std::vector<uint8_t> HeaderOnlyTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kSide);
  PutLE16(t, kSide);
  t.insert(t.end(), {24, 0x20});
  return t;
}

struct ToolRun {
  int status = -1;  // exit status, or 128 + the signal
  long peakKb = 0;  // the tool's largest resident size
  std::string errors;
};

// The render tool as a child of its own, so that its peak is its own. The
// leak check at exit is left out: it reads every block the program freed,
// which is the checker's cost, not the program's.
ToolRun RenderTool(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string errors = dir.File("stderr");
  std::string command = "ZEV_FORMATS_DIR=" + ShellQuote(BuiltFormatsFolder());
  const char* asan = std::getenv("ASAN_OPTIONS");
  command += " ASAN_OPTIONS=" + ShellQuote(std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  command += " exec " + ShellQuote(std::string(VQ_PROGRAM_DIR) + "/vqrender");
  for (const std::string& a : args) command += " " + ShellQuote(a);
  command += " >/dev/null 2>" + ShellQuote(errors);
  ToolRun run;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKb = usage.ru_maxrss;
  std::vector<uint8_t> text = ReadWholeFile(errors);
  run.errors.assign(text.begin(), text.end());
  return run;
}

// A project over one footage file, at its own size.
std::vector<uint8_t> ProjectNaming(const std::string& footage) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = h.height = kSide;
  w.Header(h);
  w.Footage(footage);
  return w.Finish();
}

}  // namespace

TEST(FootageMemory, AWideStillRenderedSmallCostsAtMostOneFrameOfItsSize) {
  TempDir dir;
  const std::string gif = dir.File("wide.gif"), project = dir.File("wide.vqp");
  ASSERT_TRUE(WriteWholeFile(gif, WideGif()));
  ASSERT_TRUE(WriteWholeFile(project, ProjectNaming(gif)));
  for (const std::string& input : {gif, project}) {
    const std::string out = dir.File("out.tga");
    ToolRun run = RenderTool({"--size", "64x64", input, out});
    EXPECT_EQ(0, run.status) << input << ": " << run.errors;
    EXPECT_LT(run.peakKb, kPeakLimitKb) << input;
    // Colour 0 of the table is red, and it covers the frame.
    std::vector<uint8_t> tga = ReadWholeFile(out);
    ASSERT_EQ(18u + 64 * 64 * 3, tga.size()) << input;
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255}), std::vector<uint8_t>(tga.begin() + 18, tga.begin() + 21)) << input;
    unlink(out.c_str());
  }
}

TEST(FootageMemory, AHeaderWithoutItsPixelsIsDamagedFootage) {
  TempDir dir;
  const std::string tga = dir.File("cut.tga"), project = dir.File("cut.vqp");
  ASSERT_TRUE(WriteWholeFile(tga, HeaderOnlyTarga()));
  ASSERT_TRUE(WriteWholeFile(project, ProjectNaming(tga)));
  ToolRun run = RenderTool({"--size", "64x64", tga, dir.File("out.tga")});
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_LT(run.peakKb, kPeakLimitKb);
  EXPECT_NE(std::string::npos, run.errors.find("damaged")) << run.errors;
  // Named by a project, it fails the project's read.
  run = RenderTool({"--size", "64x64", project, dir.File("out.tga")});
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_LT(run.peakKb, kPeakLimitKb);
}
