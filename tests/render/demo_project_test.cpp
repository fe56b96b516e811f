// The demo project of the main job, written by its tool and rendered by the
// render tool as a user would, decoded by ImageMagick: pixels that only
// its objects can make show at one second, and the animation holds every
// frame, its first and last different.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "external_tools.h"
#include "test_files.h"

namespace {

struct Rgb {
  int r, g, b;
};

class DemoProject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ok_ = Run("make_sample_footage", ShellQuote(dir_->File("sample.tga")) + " 640 360") &&
          Run("make_demo_project", ShellQuote(dir_->File("demo.vqp")) + " sample.tga");
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    ASSERT_TRUE(ok_) << "the demo project was not written";
    if (ImageMagickConvert().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  }

  // A tool of the program folder, with a registry file that does not exist:
  // the engine takes the plug-ins beside it, as on a fresh install.
  static bool Run(const std::string& tool, const std::string& args, std::string* log = nullptr) {
    return RunCommand("VELMORA_REGISTRY=" + ShellQuote(dir_->File("registry")) + " " + VQ_PROGRAM_DIR "/" + tool + " " +
                          args + " 2>&1",
                      log);
  }

  Rgb At(int x, int y) const {
    const uint8_t* p = &frame_.rgba[(size_t(y) * size_t(frame_.width) + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  static int Sum(Rgb c) { return c.r + c.g + c.b; }
  static int Distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

  // The frame at one second, as the main job writes it.
  void RenderFrame() {
    std::string log;
    ASSERT_TRUE(Run("vqrender", "--time 1 --options 1 " + ShellQuote(dir_->File("demo.vqp")) + " " +
                                    ShellQuote(dir_->File("demo.tga")),
                    &log))
        << log;
    ASSERT_TRUE(DecodeWithImageMagick(dir_->File("demo.tga"), &frame_));
    ASSERT_EQ(640, frame_.width);
    ASSERT_EQ(360, frame_.height);
  }

  static TempDir* dir_;
  static bool ok_;
  RgbaImage frame_;
};
TempDir* DemoProject::dir_ = nullptr;
bool DemoProject::ok_ = false;

TEST_F(DemoProject, TheTitlesColourFillsTheStemOfItsL) {
  RenderFrame();
  // The stem of the 'l' of "Velmora" in DejaVu Sans at 64 points, over the
  // dark card: the text colour (1, 0.84, 0.2) whole.
  for (int y = 160; y <= 195; y += 5)
    for (int x = 391; x <= 393; ++x) {
      const Rgb c = At(x, y);
      EXPECT_TRUE(c.r == 255 && c.g == 214 && c.b == 51) << x << ", " << y << ": " << c.r << " " << c.g << " " << c.b;
    }
  // Between the letters lies the card.
  const Rgb card = At(380, 180);
  EXPECT_EQ(20, card.r);
  EXPECT_EQ(26, card.g);
  EXPECT_EQ(56, card.b);
}

TEST_F(DemoProject, TheBlurObjectSoftensTheDiscsEdge) {
  RenderFrame();
  // At one second the disc beneath the blur is centred at (540, 85), 44
  // pixels across its radius, and the blur's radius is 8: the middle keeps
  // the disc's colour, while 5 pixels inside the edge is already mixed and
  // 5 pixels outside still carries the disc's blue over the footage's.
  const Rgb disc{140, 255, 242};
  EXPECT_LE(Distance(At(540, 85), disc), 3);
  EXPECT_GT(Distance(At(579, 85), disc), 30);
  EXPECT_GT(At(589, 85).b, At(604, 85).b + 30);
}

TEST_F(DemoProject, TheCardsShadowFallsDownAndToTheRight) {
  RenderFrame();
  // The card spans (250, 130) to (610, 230); its shadow lies 14 pixels
  // down and to the right. The footage grows brighter downwards and to the
  // right, so only the shadow makes those sides darker than their mirrors.
  EXPECT_LT(Sum(At(300, 236)) + 100, Sum(At(300, 124)));
  EXPECT_LT(Sum(At(618, 180)) + 100, Sum(At(242, 180)));
}

TEST_F(DemoProject, TheAnimationHoldsEveryFrameAndMoves) {
  const std::string gif = dir_->File("small.gif");
  std::string log;
  ASSERT_TRUE(Run("vqrender", "--size 160x90 --time 0 --to 1.9667 " + ShellQuote(dir_->File("demo.vqp")) + " " +
                                  ShellQuote(gif),
                  &log))
      << log;
  EXPECT_NE(std::string::npos, log.find("60 frame(s) rendered at 160x90")) << log;
  std::string frames;
  ASSERT_TRUE(RunCommand(ImageMagickConvert() + " " + ShellQuote(gif) + " -coalesce -depth 8 rgb:-", &frames));
  const size_t bytes = 160 * 90 * 3;
  ASSERT_EQ(60 * bytes, frames.size());
  EXPECT_NE(frames.substr(0, bytes), frames.substr(59 * bytes, bytes));
  EXPECT_NE(frames.substr(0, bytes), frames.substr(30 * bytes, bytes));
}

// Where DejaVu Sans is missing, the tool says so and names what draws the
// title instead: a family fontconfig gives as the same, or none at all; the
// project renders either way. The fonts are a folder of the test's own that
// holds Liberation alone.
TEST(DemoProjectFont, AMissingTitleFontIsNamedWithTheOneUsed) {
  std::string liberation;
  if (!RunCommand("fc-match -f '%{file}' 'Liberation Sans'", &liberation) ||
      liberation.find("LiberationSans") == std::string::npos)
    GTEST_SKIP() << "Liberation Sans is not installed";
  const std::string folder = liberation.substr(0, liberation.rfind('/'));
  TempDir dir;
  ASSERT_TRUE(RunCommand(VQ_PROGRAM_DIR "/make_sample_footage " + ShellQuote(dir.File("sample.tga")) + " 64 36"));
  const std::string alias =
      "<alias binding=\"same\"><family>DejaVu Sans</family><accept><family>Liberation Sans</family></accept>"
      "</alias>";
  struct Case {
    const char* name;
    std::string rules;
    std::string says;
  } cases[] = {
      {"alias", alias,
       "make_demo_project: warning: the title's font DejaVu Sans was not found: the title is drawn in Liberation Sans, "
       "which stands in for it\n"},
      {"none", "",
       "make_demo_project: warning: the title's font DejaVu Sans was not found, nor a font that stands in for it: its "
       "letters are spaced by guess, and a render leaves the title out where DejaVu Sans is missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conf = dir.File(std::string(c.name) + ".conf");
    const std::string text = "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + folder + "</dir><cachedir>" +
                             dir.File("cache") + "</cachedir>" + c.rules + "</fontconfig>\n";
    ASSERT_TRUE(WriteWholeFile(conf, std::vector<uint8_t>(text.begin(), text.end())));
    const std::string env = "FONTCONFIG_FILE=" + ShellQuote(conf) + " VELMORA_REGISTRY=" +
                            ShellQuote(dir.File("registry")) + " ";
    const std::string project = dir.File(std::string(c.name) + ".vqp");
    std::string log;
    ASSERT_TRUE(RunCommand(env + VQ_PROGRAM_DIR "/make_demo_project " + ShellQuote(project) + " sample.tga 2>&1",
                           &log));
    EXPECT_EQ(c.says, log);
    const bool rendered = RunCommand(env + VQ_PROGRAM_DIR "/vqrender --time 1 " + ShellQuote(project) + " " +
                                         ShellQuote(dir.File(std::string(c.name) + ".tga")) + " 2>&1",
                                     &log);
    EXPECT_TRUE(rendered) << log;
  }
  // With its font found, the tool says nothing.
  std::string family, log;
  if (RunCommand("fc-match -f '%{family}' 'DejaVu Sans'", &family) && family.find("DejaVu Sans") == 0) {
    ASSERT_TRUE(RunCommand(VQ_PROGRAM_DIR "/make_demo_project " + ShellQuote(dir.File("found.vqp")) +
                               " sample.tga 2>&1",
                           &log));
    EXPECT_EQ("", log);
  }
}

}  // namespace
