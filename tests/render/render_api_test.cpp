// The render API: start and stop, file types, loading footage, rendering
// into the caller's pixels, document facts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "engine.h"
#include "external_tools.h"
#include "format_module.h"
#include "frame_resample.h"
#include "render_api.h"
#include "render_fixtures.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Starts the engine with only the Targa module (or none) in its formats folder.
class RenderApiTest : public ::testing::Test {
 protected:
  // Links the built module files into this test's own formats folder and points ZEV_FORMATS_DIR at
  // it, so the engine finds only those modules; both links must exist before VQ_Initialize looks.
  void Start(bool withTarga = true, bool withGif = false) {
    if (withTarga) {
      std::string link = formats_.File("Targa.tfm");
      ASSERT_EQ(0, symlink((BuiltFormatsFolder() + "/Targa.tfm").c_str(), link.c_str()));
    }
    if (withGif) {
      std::string link = formats_.File("GIF.tfm");
      ASSERT_EQ(0, symlink((BuiltFormatsFolder() + "/GIF.tfm").c_str(), link.c_str()));
    }
    setenv("ZEV_FORMATS_DIR", formats_.path().c_str(), 1);
    ASSERT_EQ(1, VQ_Initialize());
  }
  // Starts are counted, so cleanup repeats until the count reaches zero or no environment is left.
  void TearDown() override {
    // The folder goes with the test; later tests must not look for modules there.
    setenv("ZEV_FORMATS_DIR", BuiltFormatsFolder().c_str(), 1);
    while (GetEnvironmentZev() && g_Engine.startCount > 0) VQ_Cleanup();
  }
  // Writes the image as Targa and loads it through the path form of VQ_LoadProject; the result is
  // null when loading fails.
  LoadedProject* LoadFootage(const std::string& name, const ArgbImage& image) {
    std::string path = files_.File(name);
    EXPECT_TRUE(WriteTarga(path, image));
    return static_cast<LoadedProject*>(VQ_LoadProject(const_cast<char*>(path.c_str())));
  }
  TempDir formats_;
  TempDir files_;
};

std::string FormatsText(long size) {
  // Bytes past what VQ_GetLoadFormats writes stay 0x7F, so the run of five NULs found below can
  // only be the list's own end.
  std::vector<char> out(size_t(size) + 64, '\x7F');
  VQ_GetLoadFormats(out.data());
  // Up to the four NULs that end the list.
  std::string text(out.data(), out.size());
  size_t end = text.find(std::string(5, '\0'));
  EXPECT_NE(end, std::string::npos);
  // That run is the last item's NUL plus the four closing ones; Join({"a"}) is a followed by five
  // NULs.
  text.resize(end + 5);
  EXPECT_LE(long(text.size()), size) << "the size must cover what is written";
  return text;
}

// Puts a NUL after each item and then four more NULs, the layout that FormatsText cuts the written
// list to.
std::string Join(std::initializer_list<const char*> items) {
  std::string text;
  for (const char* s : items) {
    text += s;
    text += '\0';
  }
  return text + std::string(4, '\0');
}

TEST_F(RenderApiTest, StartIsCounted) {
  Start();
  // A second start also reports 1 and only raises the count.
  EXPECT_EQ(1, VQ_Initialize());
  VQ_Cleanup();
  EXPECT_NE(nullptr, GetEnvironmentZev()) << "still started after one of two stops";
  EXPECT_EQ(1, g_Engine.startCount);
  VQ_Cleanup();
  EXPECT_EQ(nullptr, GetEnvironmentZev());
  EXPECT_EQ(0, g_Engine.startCount);
  VQ_Cleanup();  // at 0: nothing
  EXPECT_EQ(0, g_Engine.startCount);
  // A stopped engine starts again.
  EXPECT_EQ(1, VQ_Initialize());
  EXPECT_NE(nullptr, GetEnvironmentZev());
}

// Strings 17 and 9501 come from the catalogue that the engine installs at start.
TEST_F(RenderApiTest, StartHandsTheCatalogToZevLib) {
  Start();
  EXPECT_STREQ("Untitled-", GetStringZev(17));
  EXPECT_STREQ("Open Document", GetStringZev(9501));
}

TEST_F(RenderApiTest, LoadFormatsWithoutModules) {
  // With no module linked, only the project type and All Files are offered.
  Start(false);
  long size = VQ_GetLoadFormatsSize();
  EXPECT_EQ(Join({"All Acceptable Files (*.vqp)", "*.vqp", "Velmora Project (*.vqp)", "*.vqp", "All Files (*.*)",
                  "*.*"}),
            FormatsText(size));
}

TEST_F(RenderApiTest, LoadFormatsWithTarga) {
  Start();
  long size = VQ_GetLoadFormatsSize();
  // The Targa module's extension joins the combined pattern after the project's own and also gets
  // a line of its own.
  EXPECT_EQ(Join({"All Acceptable Files (*.vqp;*.tga)", "*.vqp;*.tga", "Velmora Project (*.vqp)", "*.vqp",
                  "Targa (*.tga)", "*.tga", "All Files (*.*)", "*.*"}),
            FormatsText(size));
}

uint32_t HiddenCaps(FormatModuleDesc*) { return 0x84; }
uint32_t LoadableCaps(FormatModuleDesc*) { return 0x04; }
uint32_t WriteOnlyCaps(FormatModuleDesc*) { return 0x08; }

// By the expected text, the 0x04 module is listed with both extensions in list order, while the
// 0x84 and 0x08 modules are left out.
TEST_F(RenderApiTest, LoadFormatsSkipHiddenAndWriteOnlyModules) {
  Start();
  uint32_t hiddenExt[] = {ExtensionCode('h', 'i', 'd')};
  // A zero third letter makes a two-letter extension, ab.
  uint32_t twoExt[] = {ExtensionCode('a', 'b', 0), ExtensionCode('x', 'y', 'z')};
  uint32_t writeExt[] = {ExtensionCode('w', 'r', 't')};
  FormatModuleDesc hidden{}, two{}, writeOnly{};
  hidden.node.name = const_cast<char*>("Hidden");
  hidden.ExtensionCount = 1;
  hidden.Extensions = hiddenExt;
  hidden.Capabilities = HiddenCaps;
  two.node.name = const_cast<char*>("Two");
  two.ExtensionCount = 2;
  two.Extensions = twoExt;
  two.Capabilities = LoadableCaps;
  writeOnly.node.name = const_cast<char*>("Writer");
  writeOnly.ExtensionCount = 1;
  writeOnly.Extensions = writeExt;
  writeOnly.Capabilities = WriteOnlyCaps;
  // The descriptors live on this stack, so they stay on the environment's module list only for the
  // two calls below and are removed before any check can end the test.
  List* modules = &GetEnvironmentZev()->formatModules;
  AddTail(modules, &hidden.node);
  AddTail(modules, &two.node);
  AddTail(modules, &writeOnly.node);
  long size = VQ_GetLoadFormatsSize();
  std::string text = FormatsText(size);
  Remove(&hidden.node);
  Remove(&two.node);
  Remove(&writeOnly.node);
  EXPECT_EQ(Join({"All Acceptable Files (*.vqp;*.tga;*.ab;*.xyz)", "*.vqp;*.tga;*.ab;*.xyz", "Velmora Project (*.vqp)",
                  "*.vqp", "Targa (*.tga)", "*.tga", "Two (*.ab;*.xyz)", "*.ab;*.xyz", "All Files (*.*)", "*.*"}),
            text);
  EXPECT_EQ(text.find("hid"), std::string::npos);
  // The reported size is a fixed 179 bytes, above the 171 bytes the expected text takes.
  EXPECT_EQ(size, 89 + (24 + 5 + 5) + (48 + 3 + 5));
}

TEST_F(RenderApiTest, FootageOpensAsDocumentNamedAfterTheFile) {
  Start();
  ArgbImage image = PatternImage(40, 30, 1, true);
  LoadedProject* project = LoadFootage("shot.tga", image);
  ASSERT_NE(nullptr, project);
  ASSERT_NE(nullptr, project->main);
  EXPECT_EQ(1, List_Entries(&project->documents));
  // Between calls the documents sit in the handle, not on the engine's list, and no document is
  // current.
  EXPECT_TRUE(List_Empty(&g_Engine.documents)) << "documents belong to the handle between calls";
  EXPECT_EQ(nullptr, g_Engine.current);
  EXPECT_EQ(nullptr, project->main->frameBuffer->work) << "no working buffers between calls";
  VQDocumentInfo info;
  // The 0xEE fill shows which fields VQ_GetDocInfo leaves unwritten.
  std::memset(&info, 0xEE, sizeof info);
  VQ_GetDocInfo(project, &info);
  EXPECT_EQ(40, info.width);
  EXPECT_EQ(30, info.height);
  EXPECT_EQ(1, info.frameCount);
  // A single still Targa reports 30 frames a second.
  EXPECT_EQ(30.0, info.framesPerSecond);
  EXPECT_STREQ("shot.vqp", info.name);
  // The name is zero-filled after the eight characters of shot.vqp, up to 64 bytes.
  for (int i = 8; i < 64; ++i) EXPECT_EQ(0, info.name[i]) << i;
  EXPECT_EQ(int32_t(0xEEEEEEEE), info.reserved) << "not written";
  VQ_FreeDocument(project);
}

// The content decides, not the extension: Targa bytes named .vqp load as footage and keep the name
// x.vqp.
TEST_F(RenderApiTest, FootageNamedLikeAProjectStillOpensAsFootage) {
  Start();
  LoadedProject* project = LoadFootage("x.vqp", PatternImage(8, 6, 2, false));
  ASSERT_NE(nullptr, project);
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  EXPECT_STREQ("x.vqp", info.name);
  EXPECT_EQ(8, info.width);
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, AnimatedGifOpensAsFootage) {
  std::string convert = ImageMagickConvert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  if (access((BuiltFormatsFolder() + "/GIF.tfm").c_str(), R_OK) != 0) GTEST_SKIP() << "no GIF module built";
  Start(true, true);
  std::string gif = files_.File("anim.gif");
  // Two 8 x 6 frames, solid red and then solid blue, 10 hundredths of a second apart.
  ASSERT_TRUE(RunCommand(convert + " -size 8x6 -delay 10 xc:'#FF0000' xc:'#0000FF' -loop 0 " + ShellQuote(gif)));
  auto* project = static_cast<LoadedProject*>(VQ_LoadProject(const_cast<char*>(gif.c_str())));
  ASSERT_NE(nullptr, project);
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  EXPECT_STREQ("anim.vqp", info.name);
  EXPECT_EQ(8, info.width);
  EXPECT_EQ(6, info.height);
  ASSERT_EQ(2, info.frameCount);
  ASSERT_GT(info.framesPerSecond, 0);
  std::vector<uint8_t> pixels(8 * 6 * 4);
  VQBitmapDesc desc{8, 6, 32, 32, pixels.data()};
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
  // Pixels are alpha, red, green, blue bytes, as the background check in FrameZeroShowsTheFootage
  // shows, so byte 1 is red and byte 3 is blue.
  EXPECT_EQ(255, pixels[1]);
  EXPECT_EQ(0, pixels[3]);
  // One frame period later, 1 / framesPerSecond seconds, the blue frame shows.
  ASSERT_EQ(1, VQ_GetFrame(project, 1.0 / info.framesPerSecond, &desc, VQ_QUALITY_FULL));
  EXPECT_EQ(0, pixels[1]);
  EXPECT_EQ(255, pixels[3]);
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, LongNamesAreCutTo63Characters) {
  Start();
  // The 70-character stem fills all 63 characters, so no .vqp suffix is left.
  std::string stem(70, 'n');
  LoadedProject* project = LoadFootage(stem + ".tga", PatternImage(4, 4, 3, false));
  ASSERT_NE(nullptr, project);
  VQDocumentInfo info;
  std::memset(&info, 0xEE, sizeof info);
  VQ_GetDocInfo(project, &info);
  EXPECT_EQ(std::string(63, 'n'), std::string(info.name));
  EXPECT_EQ(0, info.name[63]);
  VQ_FreeDocument(project);
}

// The path form, the descriptor form and the in-memory parser each give null for missing,
// unreadable, null or empty input, and no failed load leaves a document on the engine's list.
TEST_F(RenderApiTest, UnreadableInputGivesNull) {
  Start();
  EXPECT_EQ(nullptr, VQ_LoadProject(const_cast<char*>(files_.File("missing.tga").c_str())));
  std::string junk = files_.File("junk.bin");
  ASSERT_TRUE(WriteWholeFile(junk, {1, 2, 3}));
  EXPECT_EQ(nullptr, VQ_LoadProject(const_cast<char*>(junk.c_str())));
  EXPECT_EQ(nullptr, VQ_LoadProject(static_cast<char*>(nullptr)));
  uint8_t bytes[] = {'K', 'R', 'O', 'B', 0, 0, 0, 0};
  EXPECT_EQ(nullptr, VQ_ParseProject(bytes, sizeof bytes));
  EXPECT_EQ(nullptr, VQ_ParseProject(nullptr, 8));
  EXPECT_EQ(nullptr, VQ_ParseProject(bytes, 0));
  EXPECT_EQ(nullptr, VQ_LoadProject(static_cast<void*>(nullptr)));
  EXPECT_TRUE(List_Empty(&g_Engine.documents));
}

TEST_F(RenderApiTest, FileHandleLoadLeavesTheDescriptorOpen) {
  Start();
  std::string path = files_.File("data.bin");
  ASSERT_TRUE(WriteWholeFile(path, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'o', 'j'}));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The void* form carries a file descriptor; these ten bytes are not a project, so the load
  // fails, and -5 is refused as a descriptor.
  EXPECT_EQ(nullptr, VQ_LoadProject(reinterpret_cast<void*>(intptr_t(fd))));
  EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "the caller's descriptor stays open";
  close(fd);
  EXPECT_EQ(nullptr, VQ_LoadProject(reinterpret_cast<void*>(intptr_t(-5))));
}

TEST_F(RenderApiTest, TimeIsSecondsTimesTheClipRate) {
  Start();
  LoadedProject* project = LoadFootage("rate.tga", PatternImage(8, 8, 4, false));
  ASSERT_NE(nullptr, project);
  // Changing the clip's rate after loading changes the time mapping: 1.0 second times 29.97 is
  // frame 29.97.
  project->main->clip->frameRate = 29.97;
  std::vector<uint8_t> pixels(8 * 8 * 4);
  VQBitmapDesc desc{8, 8, 32, 32, pixels.data()};
  EXPECT_EQ(1, VQ_GetFrame(project, 1.0, &desc, VQ_QUALITY_FULL));
  EXPECT_EQ(29.97, project->main->time);
  EXPECT_EQ(29.97, project->main->frameBuffer->displayedTime);
  // A render through this API marks the document and sets the engine's renderApi to 1.
  EXPECT_TRUE(project->main->flags & DOC_RENDER_API);
  EXPECT_EQ(1, g_Engine.renderApi);
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  EXPECT_EQ(29.97, info.framesPerSecond);
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, FrameZeroShowsTheFootage) {
  Start();
  ArgbImage image = PatternImage(24, 16, 5, true);
  LoadedProject* project = LoadFootage("same.tga", image);
  ASSERT_NE(nullptr, project);
  std::vector<uint8_t> pixels(24 * 16 * 4, 0x55);
  VQBitmapDesc desc{24, 16, 32, 24 * 4, pixels.data()};
  // At frame 0 and at the footage's own size, the output is byte for byte the written image.
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
  EXPECT_EQ(image.argb, pixels);
  // Past the footage's last frame the background shows, alpha 0.
  project->main->packedBackground = 0x00336699;
  // 2.0 seconds at 30 frames a second is frame 60, past a one-frame clip, so every pixel is
  // packedBackground: 0, 0x33, 0x66, 0x99, with alpha first.
  ASSERT_EQ(1, VQ_GetFrame(project, 2.0, &desc, VQ_QUALITY_DRAFT));
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(0, pixels[i]);
    ASSERT_EQ(0x33, pixels[i + 1]);
    ASSERT_EQ(0x66, pixels[i + 2]);
    ASSERT_EQ(0x99, pixels[i + 3]);
  }
  // VQ_QUALITY_DRAFT is stored in the document's settings as QUALITY_DRAFT.
  EXPECT_EQ(QUALITY_DRAFT, project->main->settings.quality);
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, HalfSizeRenderScalesAndKeepsTheDocumentSize) {
  Start();
  ArgbImage image = PatternImage(64, 48, 6, true);
  LoadedProject* project = LoadFootage("half.tga", image);
  ASSERT_NE(nullptr, project);
  std::vector<uint8_t> pixels(32 * 24 * 4);
  VQBitmapDesc desc{32, 24, 32, 32 * 4, pixels.data()};
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
  ArgbImage expected;
  expected.width = 32;
  expected.height = 24;
  expected.argb.resize(pixels.size());
  ZevBitmap src = BitmapView(image), dst = BitmapView(expected);
  // The expected half-size image comes from Bitmap_ResampleFields, with 0 as its last argument,
  // applied to the same source.
  ASSERT_EQ(1, Bitmap_ResampleFields(&src, &dst, 0));
  EXPECT_EQ(expected.argb, pixels);
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  EXPECT_EQ(64, info.width);
  EXPECT_EQ(48, info.height);
  // Scaling to the caller's size leaves the document's size and scale untouched.
  EXPECT_EQ(1.0, project->main->xScale);
  EXPECT_EQ(1.0, project->main->yScale);
  EXPECT_EQ(32, project->main->settings.work.width) << "the work size keeps the requested size";
  VQ_FreeDocument(project);
}

struct Descriptor {
  const char* what;
  int32_t width, height, depth, rowBytes;
  bool pixels;
};

TEST_F(RenderApiTest, UnusableDescriptorsAreRefused) {
  Start();
  LoadedProject* project = LoadFootage("refuse.tga", PatternImage(8, 8, 7, false));
  ASSERT_NE(nullptr, project);
  // Each of these is refused: sizes at or below zero, depths other than 32, rows shorter than
  // width times 4 (31 < 32), no pixels, and 65536 x 65536, which is 16 GiB of pixels.
  const Descriptor cases[] = {
      {"zero width", 0, 8, 32, 32, true},     {"negative width", -4, 8, 32, 32, true},
      {"zero height", 8, 0, 32, 32, true},    {"negative height", 8, -1, 32, 32, true},
      {"depth 24", 8, 8, 24, 32, true},       {"depth 8", 8, 8, 8, 32, true},
      {"short rows", 8, 8, 32, 31, true},     {"no pixels", 8, 8, 32, 32, false},
      {"huge", 65536, 65536, 32, 262144, true},
  };
  std::vector<uint8_t> pixels(8 * 8 * 4, 0x5A);
  for (const Descriptor& c : cases) {
    VQBitmapDesc desc{c.width, c.height, c.depth, c.rowBytes, c.pixels ? pixels.data() : nullptr};
    EXPECT_EQ(0, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL)) << c.what;
  }
  // A refused render writes none of the caller's bytes.
  for (uint8_t b : pixels) ASSERT_EQ(0x5A, b);
  VQBitmapDesc good{8, 8, 32, 32, pixels.data()};
  EXPECT_EQ(0, VQ_GetFrame(nullptr, 0.0, &good, VQ_QUALITY_FULL));
  EXPECT_EQ(0, VQ_GetFrame(project, 0.0, nullptr, VQ_QUALITY_FULL));
  // A handle whose document list is empty is refused too.
  LoadedProject empty{};
  NewList(&empty.documents);
  EXPECT_EQ(0, VQ_GetFrame(&empty, 0.0, &good, VQ_QUALITY_FULL));
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, RendersStayInsideTheCallersRows) {
  Start();
  LoadedProject* project = LoadFootage("rows.tga", PatternImage(30, 20, 8, true));
  ASSERT_NE(nullptr, project);
  const int sizes[][2] = {{30, 20}, {15, 10}, {45, 33}, {1, 1}, {7, 40}, {60, 3}};
  for (const auto& s : sizes) {
    // Rows are 12 bytes longer than their pixels, with 64 guard bytes before the first row and
    // after the last; the sizes include upscales, 1 x 1 and extreme shapes.
    int w = s[0], h = s[1], rowBytes = w * 4 + 12, guard = 64;
    std::vector<uint8_t> buffer(size_t(guard) * 2 + size_t(rowBytes) * h, 0xA7);
    VQBitmapDesc desc{w, h, 32, rowBytes, buffer.data() + guard};
    ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL)) << w << "x" << h;
    for (int i = 0; i < guard; ++i) {
      ASSERT_EQ(0xA7, buffer[i]) << "before the rows, " << w << "x" << h;
      ASSERT_EQ(0xA7, buffer[buffer.size() - 1 - i]) << "after the rows, " << w << "x" << h;
    }
    // The 12 padding bytes of every row must also stay 0xA7.
    for (int y = 0; y < h; ++y)
      for (int i = w * 4; i < rowBytes; ++i)
        ASSERT_EQ(0xA7, buffer[guard + size_t(y) * rowBytes + i]) << "row padding " << y << ", " << w << "x" << h;
  }
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, RenderSurvivesEveryAllocationFailure) {
  Start();
  LoadedProject* project = LoadFootage("memory.tga", PatternImage(20, 12, 9, true));
  ASSERT_NE(nullptr, project);
  std::vector<uint8_t> pixels(10 * 6 * 4);
  VQBitmapDesc desc{10, 6, 32, 40, pixels.data()};
  long baseline = LiveBlocksZev();
  bool succeeded = false;
  // Each try sets SetAllocFailureZev(n), with n rising from 0, until a render succeeds or 40 tries
  // are spent; the call with -1 resets it before the checks.
  for (long n = 0; n < 40 && !succeeded; ++n) {
    SetAllocFailureZev(n);
    long result = VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL);
    SetAllocFailureZev(-1);
    // A finished render keeps its working buffers for the next one.
    if (result != 1) {
      EXPECT_EQ(baseline, LiveBlocksZev()) << "failure at allocation " << n;
    }
    // Whether the render succeeds or fails, the documents stay in the handle and frameBuffer->work
    // is left empty.
    EXPECT_EQ(1, List_Entries(&project->documents)) << "the documents stay in the handle";
    EXPECT_EQ(nullptr, project->main->frameBuffer->work);
    succeeded = result == 1;
  }
  EXPECT_TRUE(succeeded);
  VQ_FreeDocument(project);
}

// Renders of one size reuse the working buffers; another size replaces
// them; freeing the project releases them.
TEST_F(RenderApiTest, WorkingBuffersAreKeptBetweenRendersOfOneSize) {
  Start();
  long empty = LiveBlocksZev();
  LoadedProject* project = LoadFootage("keep.tga", PatternImage(20, 12, 9, true));
  ASSERT_NE(nullptr, project);
  std::vector<uint8_t> first(10 * 6 * 4), second(10 * 6 * 4), small(5 * 3 * 4);
  VQBitmapDesc a{10, 6, 32, 40, first.data()}, b{10, 6, 32, 40, second.data()}, c{5, 3, 32, 20, small.data()};
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &a, VQ_QUALITY_FULL));
  // kept is the block count with working buffers in place after one 10 x 6 render.
  const long kept = LiveBlocksZev();
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &b, VQ_QUALITY_FULL));
  // A second render of the same size allocates no new blocks and gives the same pixels.
  EXPECT_EQ(kept, LiveBlocksZev());
  EXPECT_EQ(first, second);
  EXPECT_EQ(nullptr, project->main->frameBuffer->work);
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &c, VQ_QUALITY_FULL));
  // A 5 x 3 render replaces the buffers with the same number of blocks, now 5 wide.
  EXPECT_EQ(kept, LiveBlocksZev());
  EXPECT_EQ(project->main->beforeImage->width, 5);
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &b, VQ_QUALITY_FULL));
  EXPECT_EQ(first, second);
  VQ_FreeDocument(project);
  // Freeing the project returns the block count to what it was before loading.
  EXPECT_EQ(empty, LiveBlocksZev());
}

TEST_F(RenderApiTest, LoadSurvivesEveryAllocationFailure) {
  Start();
  std::string path = files_.File("loadmem.tga");
  ASSERT_TRUE(WriteTarga(path, PatternImage(12, 10, 10, true)));
  long baseline = LiveBlocksZev();
  bool succeeded = false;
  // There are up to 200 tries, and each result is freed, null included, so the block count must
  // return to baseline on both success and failure.
  for (long n = 0; n < 200 && !succeeded; ++n) {
    SetAllocFailureZev(n);
    void* project = VQ_LoadProject(const_cast<char*>(path.c_str()));
    SetAllocFailureZev(-1);
    succeeded = project != nullptr;
    VQ_FreeDocument(project);
    EXPECT_EQ(baseline, LiveBlocksZev()) << "failure at allocation " << n;
    EXPECT_TRUE(List_Empty(&g_Engine.documents));
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(RenderApiTest, CloneSourcesGoBackToTheHandleInOrder) {
  Start();
  LoadedProject* project = LoadFootage("main.tga", PatternImage(6, 4, 13, false));
  ASSERT_NE(nullptr, project);
  // Two more documents in the handle, as a project's clone sources, and a
  // stray document that belongs to the engine's list.
  std::string a = files_.File("a.tga"), b = files_.File("b.tga"), stray = files_.File("stray.tga");
  for (const std::string& path : {a, b, stray}) ASSERT_TRUE(WriteTarga(path, PatternImage(3, 3, 14, false)));
  // Opened documents land on the engine's list, where the stray one stays; a and b are taken off
  // it, stripped of working buffers like the main document, and added to the handle after it.
  for (const std::string& path : {a, b}) {
    ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
    Document* doc = Document_Open(spec, 0);
    FreeFileSpecZev(spec);
    ASSERT_NE(nullptr, doc);
    Remove(&doc->node);
    Document_FreeWorkBuffers(doc);
    AddTail(&project->documents, &doc->node);
  }
  ZevFileSpec* spec = MakeFileSpecZev(stray.c_str());
  Document* strayDoc = Document_Open(spec, 0);
  FreeFileSpecZev(spec);
  ASSERT_NE(nullptr, strayDoc);
  std::vector<uint8_t> pixels(6 * 4 * 4);
  VQBitmapDesc desc{6, 4, 32, 24, pixels.data()};
  // After the render the handle holds main, a and b in that order, and the engine's list holds
  // only the stray document.
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
  ASSERT_EQ(3, List_Entries(&project->documents));
  EXPECT_STREQ("main.vqp", List_Entry(&project->documents, 0)->name);
  EXPECT_STREQ("a.vqp", List_Entry(&project->documents, 1)->name);
  EXPECT_STREQ("b.vqp", List_Entry(&project->documents, 2)->name);
  ASSERT_EQ(1, List_Entries(&g_Engine.documents));
  EXPECT_EQ(&strayDoc->node, g_Engine.documents.head);
  // The stray document does not belong to the handle, so it is closed on its own.
  Document_Close(strayDoc);
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, BackgroundColourAndMissingArguments) {
  Start();
  LoadedProject* project = LoadFootage("bg.tga", PatternImage(4, 4, 11, false));
  ASSERT_NE(nullptr, project);
  project->main->background[0] = 0.25;
  project->main->background[1] = 0.5;
  project->main->background[2] = 0.75;
  double r = -1, g = -1, b = -1;
  // The three background components come back as stored.
  VQ_GetBackgroundColor(project, &r, &g, &b);
  EXPECT_EQ(0.25, r);
  EXPECT_EQ(0.5, g);
  EXPECT_EQ(0.75, b);
  r = g = b = -1;
  // A null handle leaves r, g, b and the info fields untouched, and a null info pointer and
  // freeing null are both accepted.
  VQ_GetBackgroundColor(nullptr, &r, &g, &b);
  EXPECT_EQ(-1, r);
  VQDocumentInfo info;
  std::memset(&info, 0xEE, sizeof info);
  VQ_GetDocInfo(nullptr, &info);
  EXPECT_EQ(int32_t(0xEEEEEEEE), info.width);
  VQ_GetDocInfo(project, nullptr);
  VQ_FreeDocument(nullptr);
  VQ_FreeDocument(project);
}

TEST_F(RenderApiTest, DownscaledFootageMatchesImageMagickScale) {
  std::string convert = ImageMagickConvert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  Start();
  ArgbImage image = PatternImage(90, 60, 12, false);
  LoadedProject* project = LoadFootage("im.tga", image);
  ASSERT_NE(nullptr, project);
  const int w = 37, h = 23;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  VQBitmapDesc desc{w, h, 32, w * 4, pixels.data()};
  ASSERT_EQ(1, VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL));
  std::string in = files_.File("im.tga"), out = files_.File("im.pam");
  // The ! after -scale forces exactly 37 x 23 and ignores the aspect; ImageMagick writes a PAM
  // file that ReadNetpbm loads as RGBA.
  ASSERT_TRUE(RunCommand(convert + " " + ShellQuote(in) + " -scale " + std::to_string(w) + "x" + std::to_string(h) +
                         "! " + ShellQuote(out)));
  RgbaImage ref;
  ASSERT_TRUE(ReadNetpbm(out, &ref));
  ASSERT_EQ(w, ref.width);
  ASSERT_EQ(h, ref.height);
  int worst = 0;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(pixels[i * 4 + 1 + c]) - int(ref.rgba[i * 4 + c])));
  EXPECT_LE(worst, 1);
  VQ_FreeDocument(project);
}

}  // namespace
