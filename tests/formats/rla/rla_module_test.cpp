// The RLA module through ZevLib's clip layer: the descriptor, opening,
// frames, G-buffers scaled by the clip layer, writing, and OpenImageIO
// reading what we write and writing what we read.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "external_tools.h"
#include "format_module.h"
#include "rla_codec.h"
#include "rla_test_files.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Every frame and G-buffer request below passes this pair of times; each file here holds a single
// frame.
constexpr ZevClipTime kFrame0 = {0.0, 30.0};
constexpr ZevClipTime kOneFrame = {1.0, 30.0};

class RlaModuleTest : public ::testing::Test {
 protected:
  // InitZev must succeed before the format modules are loaded, and the whole suite shares that one
  // setup until TearDownTestSuite.
  static void SetUpTestSuite() {
    ASSERT_NE(nullptr, InitZev(nullptr, nullptr, nullptr, nullptr));
    InitFormatModulesZev(nullptr);
  }
  static void TearDownTestSuite() { CleanUpZev(); }

  void SetUp() override {
    desc_ = FindFormatModuleZev("RLA");
    ASSERT_NE(nullptr, desc_) << "RLA.tfm not loaded from " << getenv("ZEV_FORMATS_DIR");
    // The live block count is taken before each test, so TearDown fails any test that leaves
    // library blocks allocated.
    live_ = LiveBlocksZev();
  }
  void TearDown() override { EXPECT_EQ(live_, LiveBlocksZev()); }

  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
  }

  ZevClip* Open(const std::string& path) {
    // The spec is freed as soon as OpenClipZev returns; callers keep only the clip and free it
    // with FreeClipZev.
    ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
    ZevClip* clip = OpenClipZev(spec, 0);
    FreeFileSpecZev(spec);
    return clip;
  }

  // Writes bm through the module; answers WriteClipFrameZev's result.
  int WriteThroughClip(const std::string& path, ZevBitmap* bm, int alphaMode, double aspect, int32_t* frames = nullptr) {
    // The method answers -1 when the clip cannot be created or BeginClipWriteZev fails.
    // EndClipWriteZev runs in both cases, and the frame count is read before the clip is freed.
    ZevClip* clip = CreateClipZev(path.c_str(), desc_);
    if (!clip) return -1;
    clip->alphaMode = alphaMode;
    clip->pixelAspect = aspect;
    int ok = BeginClipWriteZev(clip) ? WriteClipFrameZev(clip, bm, 0) : -1;
    EndClipWriteZev(clip);
    if (frames) *frames = clip->ownFrameCount;
    FreeClipZev(clip);
    return ok;
  }

  FormatModuleDesc* desc_ = nullptr;
  long live_ = 0;
  TempDir dir_;
};

uint32_t Argb(const ZevBitmap* bm, int x, int y) {
  const uint8_t* p = ZevPixel(bm, x, y);
  // Pixel byte 0 goes to the top of the word. The tests below compare byte 0 with the matte and
  // bytes 1 to 3 with R, G and B.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

ZevBitmap* NoiseBitmap(int width, int height, unsigned seed) {
  ZevBitmap* bm = AllocBitmapZev(width, height, 32);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = ZevPixel(bm, x, y);
      // Flat stretches (runs) between noisy ones (literals).
      bool flat = (x / 11 + y / 3) % 2 == 0;
      for (int k = 0; k < 4; ++k) p[k] = flat ? uint8_t(40 * k + y) : uint8_t(rng());
    }
  return bm;
}

TEST_F(RlaModuleTest, DescriptorIsFilledAsTheProtocolSays) {
  EXPECT_STREQ("RLA", desc_->node.name);
  EXPECT_EQ(1, desc_->one);
  EXPECT_EQ(0, desc_->zero);
  EXPECT_EQ(32767, desc_->limitA);
  EXPECT_EQ(32767, desc_->limitB);
  EXPECT_EQ(0x524C4120u, desc_->FileType);
  EXPECT_EQ(kAnyCode, desc_->FileCreator);
  ASSERT_EQ(1, desc_->TypePairCount);
  EXPECT_EQ(0x524C4120u, desc_->TypePairs[0].type);
  EXPECT_EQ(kAnyCode, desc_->TypePairs[0].creator);
  ASSERT_EQ(1, desc_->ExtensionCount);
  EXPECT_EQ(0x726C6100u, desc_->Extensions[0]);
  EXPECT_NE(nullptr, desc_->ReadGBuffers);
  EXPECT_EQ(nullptr, desc_->Options);
  // Ready and Ready2 are the same function, and both it and BeginWrite answer 1 even when passed
  // null.
  EXPECT_EQ(desc_->Ready, desc_->Ready2);
  EXPECT_EQ(1, desc_->Ready(nullptr));
  EXPECT_EQ(1, desc_->BeginWrite(nullptr));
  EXPECT_EQ(13u, desc_->Capabilities(desc_));
  EXPECT_EQ(13u, desc_->Capabilities2(desc_));
}

TEST_F(RlaModuleTest, MatchFileByTypeOrExtension) {
  struct Case {
    uint32_t creator, type, extension;
    int match;
  } cases[] = {
      {0, FourCC('R', 'L', 'A', ' '), 0, 1},
      {FourCC('a', 'b', 'c', 'd'), FourCC('R', 'L', 'A', ' '), 0, 1},
      {0, 0, ExtensionCode('r', 'l', 'a'), 1},
      {0, FourCC('T', 'P', 'I', 'C'), ExtensionCode('t', 'g', 'a'), 0},
      {0, 0, ExtensionCode('r', 'l', 'b'), 0},
  };
  // A file matches on the type whatever its creator, or on the extension alone. Any other type or
  // extension is not matched.
  for (const Case& c : cases) EXPECT_EQ(c.match, desc_->MatchFile(desc_, 0, c.creator, c.type, c.extension));
}

TEST_F(RlaModuleTest, EntryThatRunsOutOfMemoryLeavesNothing) {
  std::string path = std::string(VQ_PROGRAM_DIR) + "/formats/RLA.tfm";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto entry = reinterpret_cast<FormatEntryFn>(dlsym(lib, "ENTRYPOINT1"));
  ASSERT_NE(nullptr, entry);
  // The name, the type pairs and the extensions are the module's three blocks.
  for (long n = 0; n < 3; ++n) {
    long before = LiveBlocksZev();
    auto* d = static_cast<FormatModuleDesc*>(AllocMemoryZev(sizeof(FormatModuleDesc), MEMF_CLEAR));
    SetAllocFailureZev(n);
    EXPECT_EQ(0, entry(d)) << n;
    SetAllocFailureZev(-1);
    EXPECT_EQ(before, LiveBlocksZev()) << n;
  }
  dlclose(lib);
}

TEST_F(RlaModuleTest, OpenReadsTheHeaderIntoTheClip) {
  RlaTestImage im = MakeRlaTestImage(20, 10, 1, "ZEO");
  // Pixel aspect = ratio * height / width = 4 * 10 / 20 = 2.0. The letters ZEO give channel bits
  // 7, and the third argument 1 gives depth 32 where 0 gives 24.
  im.aspectRatio = "4.00000";
  ZevClip* clip = Open(Put("zeo.rla", BuildRla(im)));
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(desc_, clip->module);
  EXPECT_EQ(20, clip->width);
  EXPECT_EQ(10, clip->height);
  EXPECT_EQ(32, clip->depth);
  EXPECT_EQ(1, clip->ownFrameCount);
  EXPECT_EQ(7u, clip->gbufferChannels);
  EXPECT_DOUBLE_EQ(2.0, clip->pixelAspect);
  EXPECT_EQ(1u, clip->moduleState);
  FreeClipZev(clip);

  RlaTestImage plain = MakeRlaTestImage(3, 3, 0, "");
  // A program text without '(' has no letter list, so the clip reports no G-buffer channels.
  plain.program = "Tessaly";
  clip = Open(Put("plain.rla", BuildRla(plain)));
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(24, clip->depth);
  EXPECT_EQ(0u, clip->gbufferChannels);
  EXPECT_DOUBLE_EQ(1.0, clip->pixelAspect);
  FreeClipZev(clip);
}

TEST_F(RlaModuleTest, OpenRefusesBadHeadersAndShortFiles) {
  RlaTestImage bad = MakeRlaTestImage(3, 3, 0, "");
  bad.storageType = 2;
  EXPECT_EQ(nullptr, Open(Put("storage.rla", BuildRla(bad))));
  EXPECT_EQ(ZEV_ERR_REFUSED, GetEnvironmentZev()->error);
  std::vector<uint8_t> bytes = BuildRla(MakeRlaTestImage(3, 3, 0, ""));
  // 739 bytes is one short of a whole header, so the open must fail.
  bytes.resize(739);
  EXPECT_EQ(nullptr, Open(Put("short.rla", bytes)));
}

TEST_F(RlaModuleTest, OpenOnAnOpenClipDoesNotTouchTheFile) {
  ZevClip* clip = NewClipZev();
  // With moduleState already 1, Open answers 1 without reading fileName, which is null here.
  clip->moduleState = 1;
  clip->fileName = nullptr;  // no file at all
  EXPECT_EQ(1, desc_->Open(clip));
  FreeMemoryZev(clip);
}

TEST_F(RlaModuleTest, FramesReadThroughTheClipLayer) {
  RlaTestImage im = MakeRlaTestImage(13, 6, 1, "ZE");
  im.useRuns = true;
  ZevClip* clip = Open(Put("frame.rla", BuildRla(im)));
  ASSERT_NE(nullptr, clip);
  ZevBitmap* bm = AllocBitmapZev(13, 6, 32);
  ASSERT_EQ(1, GetFrameZev(clip, bm, kFrame0, kOneFrame));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 13; ++x) {
      // Test plane 3 is the matte and lands in the top byte; planes 0 to 2 are R, G and B.
      uint32_t want = uint32_t(RlaTestValue(x, y, 3)) << 24 | uint32_t(RlaTestValue(x, y, 0)) << 16 |
                      uint32_t(RlaTestValue(x, y, 1)) << 8 | RlaTestValue(x, y, 2);
      ASSERT_EQ(want, Argb(bm, x, y)) << x << "," << y;
    }
  FreeBitmapZev(bm);
  FreeClipZev(clip);
}

// The element of one channel of MakeRlaTestImage at (x, y), as stored.
std::vector<uint8_t> Element(const RlaTestImage& im, const std::string& letters, char letter, int x, int y) {
  // Planes are stored as 3 colour planes, then the matte planes, then each letter's planes in list
  // order. RlaTestPlanes gives each letter's count. The element reverses them: for a 4-plane
  // channel, byte 3 gets plane p and byte 0 gets plane p + 3.
  int p = 3 + im.matteCount;
  for (char c : letters) {
    if (c == letter) break;
    p += RlaTestPlanes(c);
  }
  int planes = RlaTestPlanes(letter);
  std::vector<uint8_t> e(static_cast<size_t>(planes));
  for (int k = 0; k < planes; ++k) e[size_t(planes - 1 - k)] = im.planes[size_t(y)][size_t(p + k)][size_t(x)];
  return e;
}

void ExpectChannel(const ZevGBuffer* gb, const RlaTestImage& im, const std::string& letters, char letter,
                   int width, int height) {
  ASSERT_NE(nullptr, gb) << letter;
  ASSERT_EQ(width, gb->width) << letter;
  ASSERT_EQ(height, gb->height) << letter;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The clip layer samples the source element under each centre.
      int sx = int((2 * x + 1) * int64_t(im.width) / (2 * width));
      int sy = int((2 * y + 1) * int64_t(im.height) / (2 * height));
      std::vector<uint8_t> want = Element(im, letters, letter, sx, sy);
      // Only the element's own bytes are compared, stepping rows by rowBytes.
      ASSERT_EQ(0, std::memcmp(want.data(), gb->data + y * gb->rowBytes + x * gb->elementSize, want.size()))
          << letter << " " << x << "," << y;
    }
}

TEST_F(RlaModuleTest, GBuffersComeBackScaledToTheRequestedSize) {
  const std::string letters = "ZEOUNRCB";
  RlaTestImage im = MakeRlaTestImage(7, 5, 1, letters);
  ZevClip* clip = Open(Put("gbuffers.rla", BuildRla(im)));
  ASSERT_NE(nullptr, clip);
  ASSERT_EQ(0xFFu, clip->gbufferChannels);
  struct Size {
    int width, height;
  } sizes[] = {{7, 5}, {14, 10}, {3, 2}, {20, 5}};
  for (const Size& s : sizes) {
    ZevGBufferArray array = {};
    ASSERT_EQ(1, GetGBuffersZev(clip, 0xFF, &array, kFrame0, kOneFrame, uintptr_t(ZEV_GBUFFER_WIDTH),
                                uintptr_t(s.width), uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(s.height),
                                uintptr_t(TAG_DONE)));
    // channel[i] holds the i-th letter of "ZEOUNRCB", so the slot follows the bit order and not
    // the order in the file.
    for (size_t i = 0; i < letters.size(); ++i) ExpectChannel(array.channel[i], im, letters, letters[i], s.width, s.height);
    FreeGBufferArrayZev(&array);
  }
  // Without size tags the channels keep the file's size.
  ZevGBufferArray array = {};
  // Only the Z and C bits are asked for, so the E slot stays null.
  ASSERT_EQ(1, GetGBuffersZev(clip, GB_Z | GB_COVERAGE, &array, kFrame0, kOneFrame, uintptr_t(TAG_DONE)));
  ExpectChannel(array.channel[0], im, letters, 'Z', 7, 5);
  ExpectChannel(array.channel[6], im, letters, 'C', 7, 5);
  EXPECT_EQ(nullptr, array.channel[1]);
  // Asking again with a size reuses nothing of the wrong size.
  ASSERT_EQ(1, GetGBuffersZev(clip, GB_Z, &array, kFrame0, kOneFrame, uintptr_t(ZEV_GBUFFER_WIDTH), uintptr_t(4),
                              uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(4), uintptr_t(TAG_DONE)));
  ExpectChannel(array.channel[0], im, letters, 'Z', 4, 4);
  FreeGBufferArrayZev(&array);
  FreeClipZev(clip);
}

TEST_F(RlaModuleTest, GBuffersNeverComeBackAtAnotherSize) {
  // Whatever allocation fails, a channel handed back has the size asked
  // for: the engine reads them at the document's size without checking.
  RlaTestImage im = MakeRlaTestImage(6, 4, 0, "ZEO");
  ZevClip* clip = Open(Put("oom.rla", BuildRla(im)));
  ASSERT_NE(nullptr, clip);
  // Each pass fails a different one of the first 40 allocations. Any channel handed back must be
  // 12 x 8, and a success must hold all three asked-for channels.
  for (long n = 0; n < 40; ++n) {
    ZevGBufferArray array = {};
    SetAllocFailureZev(n);
    int ok = GetGBuffersZev(clip, 7, &array, kFrame0, kOneFrame, uintptr_t(ZEV_GBUFFER_WIDTH), uintptr_t(12),
                            uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(8), uintptr_t(TAG_DONE));
    SetAllocFailureZev(-1);
    for (ZevGBuffer* gb : array.channel) {
      if (!gb) continue;
      EXPECT_EQ(12, gb->width) << n;
      EXPECT_EQ(8, gb->height) << n;
    }
    if (ok) {
      for (int i = 0; i < 3; ++i) EXPECT_NE(nullptr, array.channel[i]) << n;
    }
    FreeGBufferArrayZev(&array);
  }
  FreeClipZev(clip);
}

TEST_F(RlaModuleTest, GBuffersOfAFileWithoutALetterListFail) {
  RlaTestImage im = MakeRlaTestImage(4, 4, 0, "");
  im.program = "Tessaly";
  ZevClip* clip = Open(Put("nolist.rla", BuildRla(im)));
  ASSERT_NE(nullptr, clip);
  ZevGBufferArray array = {};
  // Without a letter list the request fails and every slot stays null.
  EXPECT_EQ(0, GetGBuffersZev(clip, GB_Z, &array, kFrame0, kOneFrame, uintptr_t(ZEV_GBUFFER_WIDTH), uintptr_t(8),
                              uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(8), uintptr_t(TAG_DONE)));
  for (ZevGBuffer* gb : array.channel) EXPECT_EQ(nullptr, gb);
  FreeClipZev(clip);
}

TEST_F(RlaModuleTest, WrittenFramesReadBack) {
  // alphaMode 2 writes a matte and reads back at depth 32. Mode 0 writes none, reads back at depth
  // 24, and every alpha comes back as 0xFF.
  for (int alphaMode : {2, 0}) {
    ZevBitmap* bm = NoiseBitmap(41, 17, unsigned(alphaMode));
    std::string path = dir_.File("written.rla");
    int32_t frames = 0;
    ASSERT_EQ(1, WriteThroughClip(path, bm, alphaMode, 1.0, &frames));
    EXPECT_EQ(1, frames);
    ZevClip* clip = Open(path);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(alphaMode == 2 ? 32 : 24, clip->depth);
    EXPECT_NEAR(1.0, clip->pixelAspect, 1e-4);
    ZevBitmap* back = AllocBitmapZev(41, 17, 32);
    ASSERT_EQ(1, GetFrameZev(clip, back, kFrame0, kOneFrame));
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 41; ++x) {
        uint32_t want = Argb(bm, x, y);
        if (alphaMode != 2) want |= 0xFF000000u;
        ASSERT_EQ(want, Argb(back, x, y)) << x << "," << y;
      }
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    // The name field at 144 holds the file's base name and the program field at 400 holds
    // "Tessaly", each ending in NUL.
    EXPECT_EQ("written.rla", std::string(reinterpret_cast<const char*>(&bytes[144])));
    EXPECT_EQ("Tessaly", std::string(reinterpret_cast<const char*>(&bytes[400])));
    FreeBitmapZev(back);
    FreeBitmapZev(bm);
    FreeClipZev(clip);
  }
}

TEST_F(RlaModuleTest, AspectRatioTextOfA640By480Frame) {
  ZevBitmap* bm = AllocBitmapZev(640, 480, 32);
  std::string path = dir_.File("vga.rla");
  ASSERT_EQ(1, WriteThroughClip(path, bm, 0, 1.0));
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  ASSERT_GT(bytes.size(), 580u);
  // A blank 640 x 480 frame with square pixels gets "1.33333" plus a NUL in its eight bytes.
  EXPECT_EQ(0, std::memcmp(&bytes[572], "1.33333\0", 8));
  FreeBitmapZev(bm);
}

TEST_F(RlaModuleTest, FailedWritesAnswerZeroAndCountNothing) {
  ZevBitmap* bm = NoiseBitmap(4, 4, 1);
  // frames starts at -1, so the 0 that is checked proves the count was written after the write
  // failed.
  int32_t frames = -1;
  EXPECT_EQ(0, WriteThroughClip(dir_.File("missing/folder/x.rla"), bm, 2, 1.0, &frames));
  EXPECT_EQ(0, frames);
  // Without a descriptor there is nothing to write with.
  ZevClip* clip = CreateClipZev(dir_.File("x.rla").c_str(), desc_);
  // With the module cleared, WriteFrame must answer 0 rather than write anything.
  clip->module = nullptr;
  EXPECT_EQ(0, desc_->WriteFrame(clip, bm, 0, nullptr));
  FreeClipZev(clip);
  FreeBitmapZev(bm);
}

TEST_F(RlaModuleTest, OffsetTableThatCannotBeWrittenBackFailsTheWrite) {
  // A pipe takes the scanlines but cannot go back to the table.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Enlarging the pipe lets all the scanlines of an 8 x 8 frame go in without blocking, even
  // though nothing reads fds[0]. Only the seek back to the offset table can then fail.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  ZevFileInfo f = {};
  f.handle = fds[1];
  f.permission = ZEV_WRITE;
  ZevBitmap* bm = NoiseBitmap(8, 8, 2);
  RlaWriteParams params = {};
  params.pixelAspect = 1.0;
  EXPECT_EQ(0, RLA_WriteImage(&f, bm, params));
  close(fds[0]);
  close(fds[1]);
  FreeBitmapZev(bm);
}

// OpenImageIO as the independent reader and writer.
std::string Oiiotool() {
  // Only these two fixed places are tried, and an empty answer makes the OpenImageIO tests skip.
  for (const char* p : {"/usr/bin/oiiotool", "/usr/local/bin/oiiotool"})
    if (access(p, X_OK) == 0) return p;
  return std::string();
}

TEST_F(RlaModuleTest, OpenImageIOReadsWhatWeWrite) {
  std::string oiio = Oiiotool();
  if (oiio.empty()) GTEST_SKIP() << "oiiotool is not installed (tools/install-deps.sh test)";
  for (int alphaMode : {2, 0}) {
    ZevBitmap* bm = NoiseBitmap(150, 9, unsigned(7 + alphaMode));
    std::string path = dir_.File("ours.rla");
    ASSERT_EQ(1, WriteThroughClip(path, bm, alphaMode, 1.0));
    std::string info;
    ASSERT_TRUE(RunCommand("iinfo " + ShellQuote(path), &info));
    // iinfo's report must show the width and the channel count the alpha mode implies.
    EXPECT_NE(std::string::npos, info.find("150 x")) << info;
    EXPECT_NE(std::string::npos, info.find(alphaMode == 2 ? "4 channel, uint8 rla" : "3 channel, uint8 rla")) << info;
    std::string rgb = dir_.File("rgb.ppm"), alpha = dir_.File("a.pgm");
    ASSERT_TRUE(RunCommand(oiio + " " + ShellQuote(path) + " --ch R,G,B -o " + ShellQuote(rgb)));
    RgbaImage colour, matte;
    ASSERT_TRUE(ReadNetpbm(rgb, &colour));
    ASSERT_EQ(150, colour.width);
    ASSERT_EQ(9, colour.height);
    if (alphaMode == 2) {
      ASSERT_TRUE(RunCommand(oiio + " " + ShellQuote(path) + " --ch A -o " + ShellQuote(alpha)));
      ASSERT_TRUE(ReadNetpbm(alpha, &matte));
    }
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 150; ++x) {
        const uint8_t* p = ZevPixel(bm, x, y);
        const uint8_t* c = &colour.rgba[size_t(y * 150 + x) * 4];
        ASSERT_EQ(p[1], c[0]) << x << "," << y;
        ASSERT_EQ(p[2], c[1]) << x << "," << y;
        ASSERT_EQ(p[3], c[2]) << x << "," << y;
        if (alphaMode == 2) {
          // ReadNetpbm gives four bytes per pixel, and the grey matte's value is in the first of
          // them.
          ASSERT_EQ(p[0], matte.rgba[size_t(y * 150 + x) * 4]) << x << "," << y;
        }
      }
    FreeBitmapZev(bm);
  }
}

bool WritePnm(const std::string& path, const char* magic, int width, int height, const std::vector<uint8_t>& data) {
  // The binary netpbm header is followed by raw samples: three per pixel for "P6" and one for
  // "P5", each at most 255.
  std::string header = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return WriteWholeFile(path, bytes);
}

TEST_F(RlaModuleTest, WeReadWhatOpenImageIOWrites) {
  std::string oiio = Oiiotool();
  if (oiio.empty()) GTEST_SKIP() << "oiiotool is not installed (tools/install-deps.sh test)";
  const int width = 133, height = 11;
  std::vector<uint8_t> rgb(size_t(width * height * 3)), alpha(size_t(width * height));
  std::mt19937 rng(11);
  for (int i = 0; i < width * height; ++i) {
    bool flat = (i / 17) % 2 == 0;
    for (int k = 0; k < 3; ++k) rgb[size_t(i * 3 + k)] = flat ? uint8_t(60 * k) : uint8_t(rng());
    alpha[size_t(i)] = flat ? 255 : uint8_t(rng());
  }
  std::string rgbPath = dir_.File("in.ppm"), alphaPath = dir_.File("in.pgm");
  ASSERT_TRUE(WritePnm(rgbPath, "P6", width, height, rgb));
  ASSERT_TRUE(WritePnm(alphaPath, "P5", width, height, alpha));
  for (bool withAlpha : {true, false}) {
    std::string out = dir_.File(withAlpha ? "oiio4.rla" : "oiio3.rla");
    std::string command = oiio + " " + ShellQuote(rgbPath) +
                          (withAlpha ? " " + ShellQuote(alphaPath) + " --chappend --chnames R,G,B,A" : std::string()) +
                          " -d uint8 -o " + ShellQuote(out);
    ASSERT_TRUE(RunCommand(command)) << command;
    ZevClip* clip = Open(out);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(width, clip->width);
    EXPECT_EQ(height, clip->height);
    EXPECT_EQ(withAlpha ? 32 : 24, clip->depth);
    ZevBitmap* bm = AllocBitmapZev(width, height, 32);
    ASSERT_EQ(1, GetFrameZev(clip, bm, kFrame0, kOneFrame));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = ZevPixel(bm, x, y);
        size_t i = size_t(y * width + x);
        // Without an alpha channel the reader fills alpha with 255 and reports depth 24.
        ASSERT_EQ(withAlpha ? alpha[i] : 255, p[0]) << x << "," << y;
        ASSERT_EQ(rgb[i * 3], p[1]) << x << "," << y;
        ASSERT_EQ(rgb[i * 3 + 1], p[2]) << x << "," << y;
        ASSERT_EQ(rgb[i * 3 + 2], p[3]) << x << "," << y;
      }
    FreeBitmapZev(bm);
    FreeClipZev(clip);
  }
}

}  // namespace
