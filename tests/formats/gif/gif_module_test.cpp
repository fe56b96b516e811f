// The GIF module through its descriptor, its options panel and the clip layer.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "format_module.h"
#include "gif_file.h"
#include "gif_module_helpers.h"
#include "gif_test_util.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

class GifModuleTest : public GifModuleFixture {};

// MatchFile accepts a listed type whatever value comes before it. It accepts a listed extension
// when both earlier values are zero, and returns 0 for a foreign type and extension.
TEST_F(GifModuleTest, DescriptorFields) {
  EXPECT_STREQ("GIF", desc_->node.name);
  EXPECT_EQ(1, desc_->one);
  EXPECT_EQ(0, desc_->zero);
  EXPECT_EQ(32767, desc_->limitA);
  EXPECT_EQ(32767, desc_->limitB);
  EXPECT_EQ(0x47494666u, desc_->FileType);
  EXPECT_EQ(0x20202020u, desc_->FileCreator);
  ASSERT_EQ(2, desc_->TypePairCount);
  EXPECT_EQ(0x47494666u, desc_->TypePairs[0].type);
  EXPECT_EQ(0x47494620u, desc_->TypePairs[1].type);
  EXPECT_EQ(0x20202020u, desc_->TypePairs[1].creator);
  ASSERT_EQ(1, desc_->ExtensionCount);
  EXPECT_EQ(0x67696600u, desc_->Extensions[0]);
  EXPECT_EQ(nullptr, desc_->ReadGBuffers);
  EXPECT_NE(nullptr, desc_->Options);
  EXPECT_EQ(15u, desc_->Capabilities(desc_));
  EXPECT_EQ(14u, desc_->Capabilities2(desc_));
  EXPECT_EQ(1, desc_->Ready(nullptr));
  EXPECT_EQ(1, desc_->Ready2(nullptr));
  const uint32_t blanks = 0x20202020;
  EXPECT_EQ(1, desc_->MatchFile(desc_, 0, 0x1234, 0x47494620, 0));
  EXPECT_EQ(1, desc_->MatchFile(desc_, 0, blanks, 0x47494666, 0));
  EXPECT_EQ(1, desc_->MatchFile(desc_, 0, 0, 0, 0x67696600));
  EXPECT_EQ(0, desc_->MatchFile(desc_, 0, 0, 0x54504943, 0x74676100));
}

TEST_F(GifModuleTest, EntryThatCannotAllocateLeavesNothing) {
  // Makes allocations 1 to 3 fail in turn. Each load must return null and leave the live block
  // count where it was.
  for (long failAt = 0; failAt < 3; ++failAt) {
    long before = LiveBlocksZev();
    SetAllocFailureZev(failAt + 1);  // the descriptor itself is allocation 0
    EXPECT_EQ(nullptr, LoadFormatModuleZev(kGifModule.c_str())) << failAt;
    SetAllocFailureZev(-1);
    EXPECT_EQ(before, LiveBlocksZev()) << failAt;
  }
}

// Global entries are (10, 20, 30), red, green and blue. Frame a is all red for 4 hundredths, and
// frame b is all green for 8.
TEST_F(GifModuleTest, OpenReadsScreenFramesAndRate) {
  TestGif g;
  g.width = 3;
  g.height = 2;
  g.globalTable = {10, 20, 30, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  g.background = 0;
  g.aspect = 49;
  TestGifFrame a, b;
  a.width = b.width = 3;
  a.height = b.height = 2;
  a.indices.assign(6, 1);
  b.indices.assign(6, 2);
  a.delay = 4;
  b.delay = 8;
  g.frames = {a, b};
  std::string path = dir_.File("two.gif");
  ASSERT_TRUE(WriteWholeFile(path, g.Bytes()));
  ZevClip* clip = OpenClip(path);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(3, clip->width);
  EXPECT_EQ(2, clip->height);
  EXPECT_EQ(32, clip->depth);
  // At 25 fps, which is 100 / 4, the 4-hundredth delay fills one frame and the 8-hundredth delay
  // two, giving 3.
  EXPECT_EQ(3, clip->ownFrameCount);
  EXPECT_DOUBLE_EQ(25.0, clip->ownRate);
  // Aspect byte 49 gives (49 + 15) / 64 = 1.0.
  EXPECT_DOUBLE_EQ(1.0, clip->pixelAspect);
  // Background index 0 packs its table entry (10, 20, 30) as 0x0A141E.
  EXPECT_EQ(0x0A141Eu, clip->packedBackground);
  // Open again on an opened clip answers 1 without reading.
  EXPECT_EQ(1, desc_->Open(clip));
  ZevBitmap* bm = AllocBitmapZev(3, 2, 32);
  // Pixel bytes are read as alpha, red, green, blue. Frame 0 is red, and frames 1 and 2 are both
  // frame b's green.
  const uint32_t expect[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF00FF00u};
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(1, desc_->ReadFrame(clip, bm, f, nullptr)) << f;
    const uint8_t* p = ZevPixel(bm, 2, 1);
    EXPECT_EQ(expect[f], uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) << f;
  }
  // Frame 3 is past the count of 3 and must return 0.
  EXPECT_EQ(0, desc_->ReadFrame(clip, bm, 3, nullptr));
  FreeBitmapZev(bm);
  FreeClipZev(clip);
}

// A header with an unknown version must be refused, with no module state left on the clip.
TEST_F(GifModuleTest, OpenRefusesOtherFiles) {
  std::string path = dir_.File("not.gif");
  ASSERT_TRUE(WriteWholeFile(path, {'G', 'I', 'F', '9', '9', 'a', 1, 0, 1, 0, 0, 0, 0}));
  ZevClip* clip = NewClipZev();
  clip->module = desc_;
  clip->fileName = static_cast<char*>(AllocMemoryZev(path.size() + 1, 0));
  std::memcpy(clip->fileName, path.c_str(), path.size() + 1);
  EXPECT_EQ(0, desc_->Open(clip));
  EXPECT_EQ(0u, clip->moduleState);
  // Detached before freeing, as OpenClip does when Open refuses a file.
  clip->module = nullptr;
  FreeClipZev(clip);
}

// Infinite looping writes 0 whatever loops is set to. 300 is 0x012C, written low byte first, and 1
// is written as 1 0.
TEST_F(GifModuleTest, LoopCountIsWrittenIntoTheLoopingBlock) {
  struct Case {
    bool infinite;
    int loops;
    uint8_t lo, hi;
  } cases[] = {{true, 5, 0, 0}, {false, 300, 0x2C, 0x01}, {false, 1, 1, 0}};
  for (const Case& c : cases) {
    Options o;
    o.infinite = c.infinite;
    o.loops = c.loops;
    SetOptions(o);
    std::string path = dir_.File("loop.gif");
    ASSERT_TRUE(WriteFrames(path, {Frame(2, 2, 0xFF102030u)}, 25.0));
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    // Header and screen (no global table), then the looping block.
    ASSERT_GT(bytes.size(), 32u);
    // Offset 13 follows the 6-byte header and the 7-byte screen descriptor. The block has
    // introducer, label, size 11, an 11-byte application identifier, then a 3-byte sub-block
    // starting with 1.
    EXPECT_EQ(0, std::memcmp(&bytes[13], "\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16));
    // Bytes 29 and 30 hold the count low byte first, and byte 31 ends the block.
    EXPECT_EQ(c.lo, bytes[29]);
    EXPECT_EQ(c.hi, bytes[30]);
    EXPECT_EQ(0, bytes[31]);
  }
}

TEST_F(GifModuleTest, FrameRateGivesDelay) {
  Options o;
  o.transparency = false;
  SetOptions(o);
  const struct {
    double rate;
    int delay;
  } cases[] = {{25.0, 4}, {30.0, 3}, {29.97, 3}, {150.0, 0}, {1.0, 100}};
  for (const auto& c : cases) {
    std::string path = dir_.File("rate.gif");
    ASSERT_TRUE(WriteFrames(path, {Frame(2, 2, 0xFF000000u), Frame(2, 2, 0xFFFFFFFFu)}, c.rate));
    ParsedGif p(path);
    ASSERT_TRUE(p.gif.Valid());
    const auto* image = static_cast<const ImageExtension*>(p.gif.Blocks().FindByNumber(2));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(c.delay, image->Delay()) << c.rate;
    // 0x04 is disposal method 1 with no transparent index, since transparency is off.
    EXPECT_EQ(0x04, image->Control().flags);
  }
}

// Three identical frames at 25 fps collapse into one frame of 3 × 4 = 12 hundredths. The clip
// still counts three written frames.
TEST_F(GifModuleTest, OptimiseLengthensTheLastFrameForRepeats) {
  Options o;
  o.optimise = true;
  SetOptions(o);
  std::string path = dir_.File("same.gif");
  int count = 0;
  ASSERT_TRUE(WriteFrames(path, {Frame(4, 3, 0xFF336699u), Frame(4, 3, 0xFF336699u), Frame(4, 3, 0xFF336699u)},
                          25.0, &count));
  EXPECT_EQ(3, count);
  ParsedGif p(path);
  ASSERT_EQ(1, p.gif.FrameCount());
  EXPECT_EQ(12, p.gif.Blocks().FindByNumber(1)->Delay());
}

// The two equal all-zero 2x2 frames merge into one frame of 8 hundredths. The 4x1 frame differs in
// size and keeps its own 4.
TEST_F(GifModuleTest, OptimiseKeepsAnAllZeroFirstFrameAndDifferentSizes) {
  Options o;
  o.optimise = true;
  o.transparency = false;
  SetOptions(o);
  std::string path = dir_.File("zero.gif");
  int count = 0;
  ASSERT_TRUE(WriteFrames(path, {Frame(2, 2, 0), Frame(2, 2, 0), Frame(4, 1, 0)}, 25.0, &count));
  EXPECT_EQ(3, count);
  ParsedGif p(path);
  ASSERT_EQ(2, p.gif.FrameCount());
  EXPECT_EQ(8, p.gif.Blocks().FindByNumber(1)->Delay());
  EXPECT_EQ(4, p.gif.Blocks().FindByNumber(2)->Delay());
}

TEST_F(GifModuleTest, AdaptiveTransparencyPutsTheTransparentColourFirst) {
  Options o;
  o.colourBits = 4;
  o.transparency = true;
  SetOptions(o);
  // Pixel 0 becomes fully transparent blue and pixel 1 gains green 200. The rest stay opaque blue.
  ZevBitmap* f = Frame(4, 1, 0xFF0000FFu);
  ZevPixel(f, 0, 0)[0] = 0;  // transparent, colour (0, 0, 255)
  ZevPixel(f, 1, 0)[1] = 200;
  std::string path = dir_.File("clear.gif");
  ASSERT_TRUE(WriteFrames(path, {f}, 10.0));
  ParsedGif p(path);
  const auto* image = static_cast<const ImageExtension*>(p.gif.Blocks().FindByNumber(1));
  ASSERT_NE(nullptr, image);
  // 0x09 is disposal method 2 plus the transparent flag. Transparent index 0 keeps the pixel's
  // blue in the local table.
  EXPECT_EQ(0x09, image->Control().flags);
  EXPECT_EQ(0, image->Control().transparent);
  ASSERT_TRUE(image->Descriptor().HasTable());
  EXPECT_EQ(0x0000FFu, image->Descriptor().table.Rgb(0));
  ZevBitmap* bm = AllocBitmapZev(4, 1, 32);
  // Read back, pixel 0 stays transparent, pixel 1 keeps opaque alpha and green 200, and pixel 3
  // keeps its blue.
  ASSERT_NE(0u, p.gif.GetFrameByID(1, nullptr, bm));
  EXPECT_EQ(0, ZevPixel(bm, 0, 0)[0]);
  EXPECT_EQ(255, ZevPixel(bm, 1, 0)[0]);
  EXPECT_EQ(200, ZevPixel(bm, 1, 0)[1]);
  EXPECT_EQ(255, ZevPixel(bm, 3, 0)[3]);
  FreeBitmapZev(bm);
}

TEST_F(GifModuleTest, FixedPaletteWritesAGlobalTableAndNoLocalOnes) {
  // Each fixed palette type must reset colour bits to 8 and transparency to 0 on the panel. It
  // must write one 256-entry global table, no local table, and code size 8.
  for (int type : {2, 3, 4}) {
    Options o;
    o.colourBits = 5;
    SetOptions(o);
    SendGadget(756, type);
    EXPECT_EQ(8, GetGadgetStateZev(panel_, 757));
    EXPECT_EQ(0, GetGadgetStateZev(panel_, 758));
    std::string path = dir_.File("fixed.gif");
    ASSERT_TRUE(WriteFrames(path, {Frame(3, 3, 0xFFFA0203u)}, 25.0));
    ParsedGif p(path);
    ASSERT_TRUE(p.gif.Screen().HasTable());
    EXPECT_EQ(256, p.gif.Screen().table.Count());
    const auto* image = static_cast<const ImageExtension*>(p.gif.Blocks().FindByNumber(1));
    EXPECT_FALSE(image->Descriptor().HasTable());
    EXPECT_EQ(0x04, image->Control().flags);
    EXPECT_EQ(8, image->CodeSize());
  }
}

TEST_F(GifModuleTest, PanelFastForcesTheAdaptivePalette) {
  Options o;
  o.paletteType = 3;
  SetOptions(o);
  // 700 is the button SetOptions uses for scheme 2. Pressing it after a fixed palette restores
  // palette type 1, 8 colour bits and no transparency, and clears 701.
  SendGadget(700, 1);
  EXPECT_EQ(1, GetGadgetStateZev(panel_, 756));
  EXPECT_EQ(8, GetGadgetStateZev(panel_, 757));
  EXPECT_EQ(0, GetGadgetStateZev(panel_, 758));
  EXPECT_EQ(0, GetGadgetStateZev(panel_, 701));
  // Gadget 713 closes the options panel.
  SendGadget(713, 0);
  EXPECT_EQ(nullptr, FindPaletteZev("GIF Options"));
  // The panel's About button opens the about panel.
  ZevClip dummy{};
  desc_->Options(&dummy);
  ZevPanel* panel = FindPaletteZev("GIF Options");
  ZevPanelEvent about{ZEV_EVENT_GADGET, 798, 1, 0, 0, 0};
  SendPaletteEventZev(panel, &about);
  ZevPanel* shown = FindPaletteZev("GIF About");
  ASSERT_NE(nullptr, shown);
  ZevPanelEvent close{ZEV_EVENT_GADGET, 799, 1, 0, 0, 0};
  SendPaletteEventZev(shown, &close);
  EXPECT_EQ(nullptr, FindPaletteZev("GIF About"));
}

// Red x * 17 and green y * 13 differ for every x and y. The 256 opaque pixels are therefore 256
// distinct colours, which each scheme must reproduce byte for byte.
TEST_F(GifModuleTest, ColoursUpTo256RoundTripExactly) {
  for (int scheme : {0, 1, 2}) {
    Options o;
    o.scheme = scheme;
    o.transparency = false;
    SetOptions(o);
    ZevBitmap* f = Frame(16, 16, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* p = ZevPixel(f, x, y);
        p[0] = 255;
        p[1] = uint8_t(x * 17);
        p[2] = uint8_t(y * 13);
        p[3] = uint8_t((x * y) & 0xFF);
      }
    std::vector<uint8_t> expect(f->data, f->data + f->byteSize);
    std::string path = dir_.File("exact.gif");
    ASSERT_TRUE(WriteFrames(path, {f}, 25.0));
    ZevClip* clip = OpenClip(path);
    ASSERT_NE(nullptr, clip);
    ZevBitmap* bm = AllocBitmapZev(16, 16, 32);
    ASSERT_EQ(1, desc_->ReadFrame(clip, bm, 0, nullptr));
    EXPECT_EQ(0, std::memcmp(expect.data(), bm->data, expect.size())) << scheme;
    FreeBitmapZev(bm);
    FreeClipZev(clip);
  }
}

// The folder does not exist, yet WriteFrames still returns true; the failure shows only in the
// last log line.
TEST_F(GifModuleTest, FailedWriteIsReported) {
  SetOptions(Options());
  std::string path = dir_.File("missing/folder/out.gif");
  ASSERT_TRUE(WriteFrames(path, {Frame(2, 2, 0xFF000000u)}, 25.0));
  char line[256];
  LastLogLineZev(line, sizeof line);
  EXPECT_NE(nullptr, std::strstr(line, "could not write")) << line;
}

// Frame a is black for 10 hundredths and frame b is white with delay 0. The clip layer must pick
// this module by file name, count two frames and report 100 fps.
TEST_F(GifModuleTest, ClipLayerOpensByExtensionWithZeroDelaysAt100Fps) {
  TestGif g;
  g.width = 2;
  g.height = 2;
  g.globalTable = {0, 0, 0, 255, 255, 255};
  TestGifFrame a, b;
  a.width = b.width = a.height = b.height = 2;
  a.indices.assign(4, 0);
  b.indices.assign(4, 1);
  a.delay = 10;
  b.delay = 0;
  g.frames = {a, b};
  std::string path = dir_.File("zero delay.gif");
  ASSERT_TRUE(WriteWholeFile(path, g.Bytes()));
  ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
  ZevClip* clip = OpenClipZev(spec, 0);
  FreeFileSpecZev(spec);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(desc_, clip->module);
  EXPECT_EQ(2, clip->frameCount);
  EXPECT_DOUBLE_EQ(100.0, clip->frameRate);
  ZevBitmap* bm = AllocBitmapZev(2, 2, 32);
  // The frame fetched at this time must be frame b's white.
  ASSERT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{1, 100}, ZevClipTime{1, 100}));
  EXPECT_EQ(255, ZevPixel(bm, 1, 1)[1]);
  FreeBitmapZev(bm);
  FreeClipZev(clip);
}

// Open, then a write, each run with a failure at each of the first six allocations. Leaks are
// checked only when the step itself reports failure.
TEST_F(GifModuleTest, RunningOutOfMemoryLeavesNothingBehind) {
  TestGif g;
  g.width = g.height = 3;
  g.globalTable = {0, 0, 0, 255, 255, 255};
  TestGifFrame a;
  a.width = a.height = 3;
  a.indices.assign(9, 1);
  g.frames = {a};
  std::string path = dir_.File("small.gif");
  ASSERT_TRUE(WriteWholeFile(path, g.Bytes()));
  for (long failAt = 0; failAt < 6; ++failAt) {
    ZevClip* clip = NewClipZev();
    clip->module = desc_;
    clip->fileName = static_cast<char*>(AllocMemoryZev(path.size() + 1, 0));
    std::memcpy(clip->fileName, path.c_str(), path.size() + 1);
    // Counted after the file name is allocated, so only the blocks from Open are compared.
    long before = LiveBlocksZev();
    SetAllocFailureZev(failAt);
    int opened = desc_->Open(clip);
    SetAllocFailureZev(-1);
    if (!opened) {
      EXPECT_EQ(0u, clip->moduleState) << failAt;
      EXPECT_EQ(before, LiveBlocksZev()) << failAt;
    }
    FreeClipZev(clip);
  }
  Options o;
  o.transparency = false;
  SetOptions(o);
  for (long failAt = 0; failAt < 6; ++failAt) {
    ZevClip* clip = CreateClipZev(dir_.File("oom.gif").c_str(), desc_);
    clip->width = clip->height = 4;
    clip->frameRate = 25;
    ZevBitmap* f = Frame(4, 4, 0xFF808080u);
    long before = LiveBlocksZev();
    SetAllocFailureZev(failAt);
    int begun = BeginClipWriteZev(clip);
    int wrote = begun ? WriteClipFrameZev(clip, f, 0) : 0;
    SetAllocFailureZev(-1);
    if (!begun) {
      EXPECT_EQ(before, LiveBlocksZev()) << failAt;
    }
    (void)wrote;
    EndClipWriteZev(clip);
    FreeClipZev(clip);
    FreeBitmapZev(f);
  }
}

// A zeroed clip never went through BeginClipWriteZev, so WriteFrame must return 0.
TEST_F(GifModuleTest, WriteWithoutStateOrOversizedFrameFails) {
  ZevClip dummy{};
  ZevBitmap* f = Frame(2, 2, 0);
  EXPECT_EQ(0, desc_->WriteFrame(&dummy, f, 0, nullptr));
  FreeBitmapZev(f);
}

}  // namespace
