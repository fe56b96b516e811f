// The clip layer and format-module loading, driven through a probe module
// that records the order of its callbacks, and through the Targa module.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "format_module.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Every module path in this file is this folder joined with a file name, so it needs the trailing
// slash.
const std::string kModules = std::string(VQ_BUILD_DIR) + "/tests/modules/";

// Each test starts from a fresh environment with the probe module loaded and its log emptied, so a
// log compared at the end holds only that test's callbacks.
class ClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, InitZev(nullptr, nullptr, nullptr, nullptr));
    probe_ = LoadFormatModuleZev((kModules + "probe.tfm").c_str());
    ASSERT_NE(nullptr, probe_);
    // The test uses zevPrivate[0] as the library handle that dlsym needs to reach the probe's own
    // exported log functions.
    void* lib = reinterpret_cast<void*>(probe_->zevPrivate[0]);
    log_ = reinterpret_cast<const char* (*)()>(dlsym(lib, "ProbeLog"));
    clear_ = reinterpret_cast<void (*)()>(dlsym(lib, "ProbeClearLog"));
    ASSERT_TRUE(log_ && clear_);
    clear_();
  }
  void TearDown() override {
    // The allocation-failure setting is put back to -1 after CleanUpZev, so a test that sets it
    // cannot affect the next one.
    CleanUpZev();
    SetAllocFailureZev(-1);
  }

  // Writes the eight-byte probe file: four magic bytes, then width, height, frame count and
  // g-buffer count, one byte each, so every value must fit in 0 to 255.
  std::string Probe(const std::string& name, int w, int h, int frames, int gbuffers = 0) {
    std::string path = dir_.File(name);
    WriteWholeFile(path, {'P', 'R', 'B', '1', uint8_t(w), uint8_t(h), uint8_t(frames), uint8_t(gbuffers)});
    return path;
  }
  // The spec is freed as soon as the clip is open, and the clip is still used afterwards.
  ZevClip* Open(const std::string& path, uint32_t flags = 0) {
    ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
    ZevClip* clip = OpenClipZev(spec, flags);
    FreeFileSpecZev(spec);
    return clip;
  }

  TempDir dir_;
  FormatModuleDesc* probe_ = nullptr;
  const char* (*log_)() = nullptr;
  void (*clear_)() = nullptr;
};

// Each case pairs a name with the code the function must return. The zero cases are a four-letter
// extension, no extension, a dot only in a folder name, and a trailing dot.
TEST_F(ClipTest, ExtensionCodes) {
  struct Case {
    const char* name;
    uint32_t code;
  } cases[] = {{"a.tga", 0x74676100}, {"/x.y/A.GIF", 0x67696600}, {"b.r", 0x72000000},
               {"clip.jpeg", 0}, {"noext", 0}, {"dir.d/noext", 0}, {"trail.", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.code, ExtensionCodeOfNameZev(c.name)) << c.name;
}

TEST_F(ClipTest, MalformedModulesAreRefusedWithoutLeaks) {
  // The live block count is compared before and after, which shows that each refused load frees
  // everything it allocated. Afterwards, only the probe from SetUp remains in the module list.
  long before = LiveBlocksZev();
  for (const char* name : {"refusing.tfm", "bad_counts.tfm", "no_open.tfm", "no_entry.tfm", "missing.tfm"})
    EXPECT_EQ(nullptr, LoadFormatModuleZev((kModules + name).c_str())) << name;
  EXPECT_EQ(before, LiveBlocksZev());
  EXPECT_EQ(1, List_Entries(&GetEnvironmentZev()->formatModules));
}

TEST_F(ClipTest, OpenReadCloseInOrderWithClipFields) {
  ZevClip* clip = Open(Probe("one.prb", 4, 3, 5));
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(probe_, clip->module);
  EXPECT_EQ(4, clip->width);
  EXPECT_EQ(5, clip->frameCount);
  EXPECT_EQ(5, clip->ownFrameCount);
  EXPECT_DOUBLE_EQ(12.5, clip->frameRate);
  EXPECT_DOUBLE_EQ(1.0, clip->pixelAspect);
  ZevBitmap* bm = AllocBitmapZev(4, 3, 32);
  // A time is a value and its rate: 2 at 12.5 per second is clip frame 2. The probe writes the
  // frame number into byte 3, which the next line checks.
  EXPECT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{2.0, 12.5}, ZevClipTime{1.0, 12.5}));
  EXPECT_EQ(2, ZevPixel(bm, 0, 0)[3]);
  // One second at 25 per second is frame 12.5 x 1 = frame 12: outside.
  EXPECT_EQ(0, GetFrameZev(clip, bm, ZevClipTime{25.0, 25.0}, ZevClipTime{1.0, 25.0}));
  // 8 at 25 per second is 0.32 s, and 0.32 × 12.5 gives frame 4.
  EXPECT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{8.0, 25.0}, ZevClipTime{1.0, 25.0}));  // frame 4
  EXPECT_EQ(4, ZevPixel(bm, 3, 2)[3]);
  // A negative time answers 0 without calling ReadFrame, since the log shows only two reads.
  EXPECT_EQ(0, GetFrameZev(clip, bm, ZevClipTime{-1.0, 12.5}, ZevClipTime{1.0, 12.5}));
  FreeBitmapZev(bm);
  FreeClipZev(clip);
  EXPECT_EQ("Open;ReadFrame 2 one.prb;ReadFrame 4 one.prb;Close;", std::string(log_()));
}

TEST_F(ClipTest, FrameOfAnotherSizeIsScaled) {
  ZevClip* clip = Open(Probe("s.prb", 2, 2, 1));
  ASSERT_NE(nullptr, clip);
  ZevBitmap* bm = AllocBitmapZev(5, 7, 32);
  // A 2×2 frame drawn into a 5×7 bitmap still fills the far corner pixel, so the frame was scaled
  // rather than copied.
  EXPECT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{0, 12.5}, ZevClipTime{1, 12.5}));
  EXPECT_EQ(0xFF, ZevPixel(bm, 4, 6)[0]);
  FreeBitmapZev(bm);
  FreeClipZev(clip);
}

TEST_F(ClipTest, OpenErrors) {
  EXPECT_EQ(nullptr, Open(dir_.File("absent.prb")));
  EXPECT_EQ(ZEV_ERR_NOT_FOUND, GetEnvironmentZev()->error);
  std::string bad = dir_.File("bad.prb");
  WriteWholeFile(bad, {'X', 'X', 'X', 'X', 1, 1, 1, 0});
  EXPECT_EQ(nullptr, Open(bad));
  EXPECT_EQ(ZEV_ERR_REFUSED, GetEnvironmentZev()->error);
  std::string unknown = dir_.File("thing.xyz");
  WriteWholeFile(unknown, {1, 2, 3});
  EXPECT_EQ(nullptr, Open(unknown));
  EXPECT_EQ(ZEV_ERR_UNKNOWN_FORMAT, GetEnvironmentZev()->error);
  // A file without a known extension is offered to every module.
  std::string noext = Probe("probe-without-extension", 1, 1, 1);
  ZevClip* clip = Open(noext);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(ZEV_ERR_NONE, GetEnvironmentZev()->error);
  FreeClipZev(clip);
}

TEST_F(ClipTest, SequenceCountsNumberedFilesAndReadsEachFrameFile) {
  Probe("shot0007.prb", 2, 2, 1);
  Probe("shot0008.prb", 2, 2, 1);
  Probe("shot0009.prb", 2, 2, 1);
  // Numbers 7, 8 and 9 run without a break, so the clip has three frames and 11 is left out.
  Probe("shot0011.prb", 2, 2, 1);  // after a gap: not part of it
  ZevClip* clip = Open(dir_.File("shot0007.prb"), ZEV_OPEN_SEQUENCE);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(3, clip->frameCount);
  ZevBitmap* bm = AllocBitmapZev(2, 2, 32);
  // Clip frame 2 is the third file, shot0009, which the module reads as its own frame 0. The
  // clip's fileName still names the first file.
  EXPECT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{2, 12.5}, ZevClipTime{1, 12.5}));
  EXPECT_STREQ(dir_.File("shot0007.prb").c_str(), clip->fileName);
  EXPECT_EQ(0, GetFrameZev(clip, bm, ZevClipTime{3, 12.5}, ZevClipTime{1, 12.5}));
  FreeBitmapZev(bm);
  FreeClipZev(clip);
  EXPECT_EQ("Open;ReadFrame 0 shot0009.prb;Close;", std::string(log_()));
  // Named by its last frame, the clip is still the whole run.
  clip = Open(dir_.File("shot0009.prb"), ZEV_OPEN_SEQUENCE);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(3, clip->frameCount);
  // sequenceFirst comes from the number of the run's first file, even when the clip is named by a
  // later one.
  EXPECT_EQ(7, clip->sequenceFirst);
  FreeClipZev(clip);
}

TEST_F(ClipTest, GBuffersAreScaledToTheRequestedSize) {
  ZevClip* clip = Open(Probe("g.prb", 2, 2, 1, 1));
  ASSERT_NE(nullptr, clip);
  // One g-buffer in the probe file yields only the Z channel.
  EXPECT_EQ(uint32_t(GB_Z), clip->gbufferChannels);
  ZevGBufferArray array{};
  // The clip has no object channel, so channel[2] stays null. The tags after the time are
  // width/height pairs asking for a 4×4 result.
  ASSERT_EQ(1, GetGBuffersZev(clip, GB_Z | GB_OBJECT, &array, ZevClipTime{0, 12.5}, ZevClipTime{1, 12.5},
                              uintptr_t(ZEV_GBUFFER_WIDTH), uintptr_t(4), uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(4),
                              uintptr_t(TAG_DONE)));
  ASSERT_NE(nullptr, array.channel[0]);
  EXPECT_EQ(nullptr, array.channel[2]);
  EXPECT_EQ(4, array.channel[0]->width);
  // Reads a float at (x, y), stepping rows by rowBytes rather than by width.
  auto z = [&](int x, int y) { return reinterpret_cast<float*>(array.channel[0]->data + y * array.channel[0]->rowBytes)[x]; };
  EXPECT_EQ(0.0f, z(0, 0));
  EXPECT_EQ(1.0f, z(3, 0));
  EXPECT_EQ(3.0f, z(3, 3));
  FreeGBufferArrayZev(&array);
  FreeClipZev(clip);
}

TEST_F(ClipTest, ASingleFileClipWithoutItsFileAfterCloseHasFailed) {
  // A module whose write at close fails removes the file; Close cannot
  // answer, so the missing file is the failure.
  for (bool removed : {false, true}) {
    std::string path = dir_.File(removed ? "gone.prb" : "kept.prb");
    ZevClip* clip = CreateClipZev(path.c_str(), probe_);
    ASSERT_NE(nullptr, clip);
    ZevBitmap* bm = AllocBitmapZev(3, 2, 32);
    ASSERT_EQ(1, BeginClipWriteZev(clip));
    EXPECT_EQ(1, WriteClipFrameZev(clip, bm, 0));
    if (removed) unlink(path.c_str());
    EXPECT_EQ(removed ? 0 : 1, EndClipWriteZev(clip)) << path;
    FreeClipZev(clip);
    FreeBitmapZev(bm);
  }
}

TEST_F(ClipTest, WritingRunsBeginWriteFramesThenClose) {
  ZevClip* clip = CreateClipZev(dir_.File("out0001.prb").c_str(), probe_);
  ASSERT_NE(nullptr, clip);
  clip->flags |= ZEV_CLIP_SEQUENCE;
  clip->sequenceFirst = 1;
  ZevBitmap* bm = AllocBitmapZev(3, 2, 32);
  // Writing before BeginClipWriteZev fails, and the log shows the module was not called.
  EXPECT_EQ(0, WriteClipFrameZev(clip, bm, 0));  // not begun
  ASSERT_EQ(1, BeginClipWriteZev(clip));
  // With the sequence flag and sequenceFirst 1, frame index i goes to the file numbered 1 + i, so
  // frame 1 lands in out0002.prb.
  EXPECT_EQ(1, WriteClipFrameZev(clip, bm, 0));
  EXPECT_EQ(1, WriteClipFrameZev(clip, bm, 1));
  EXPECT_EQ(1, EndClipWriteZev(clip));
  EXPECT_EQ(2, clip->ownFrameCount);
  FreeClipZev(clip);
  FreeBitmapZev(bm);
  EXPECT_EQ("BeginWrite;WriteFrame 0 out0001.prb;WriteFrame 1 out0002.prb;Close;", std::string(log_()));
  // Eight bytes is the size of a probe file written by Probe().
  EXPECT_EQ(8u, ReadWholeFile(dir_.File("out0002.prb")).size());
}

TEST_F(ClipTest, CloneOwnsItsCopiesAndIsNotOpen) {
  ZevClip* clip = Open(Probe("c.prb", 2, 2, 1));
  ASSERT_NE(nullptr, clip);
  int32_t word = 7;
  ASSERT_EQ(1, SetClipOptionBytesZev(clip, &word, 4));
  ZevClip* copy = CloneClipZev(clip);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0u, copy->moduleState);
  EXPECT_NE(clip->options, copy->options);
  // The copy's options hold their own bytes, at a different address from the original's, with data
  // pointing at them.
  EXPECT_EQ(copy->options->bytes, copy->options->data);
  EXPECT_EQ(7, *reinterpret_cast<int32_t*>(copy->options->data));
  EXPECT_NE(clip->fileName, copy->fileName);
  EXPECT_STREQ(clip->fileName, copy->fileName);
  FreeClipZev(clip);
  ZevBitmap* bm = AllocBitmapZev(2, 2, 32);
  EXPECT_EQ(1, GetFrameZev(copy, bm, ZevClipTime{0, 12.5}, ZevClipTime{1, 12.5}));  // opens on demand
  FreeBitmapZev(bm);
  // The option tags come in pairs and end at TAG_DONE.
  EXPECT_EQ(1, SetClipOptionsZev(copy, uintptr_t(ZEV_CLIP_OUTPUT_WIDTH), uintptr_t(320),
                                 uintptr_t(ZEV_CLIP_OUTPUT_HEIGHT), uintptr_t(240), uintptr_t(TAG_DONE)));
  EXPECT_EQ(320, copy->outputWidth);
  EXPECT_EQ(240, copy->outputHeight);
  FreeClipZev(copy);
}

TEST_F(ClipTest, InterpretAlphaKeepsAlphaOnlyInModeTwo) {
  ZevClip* clip = NewClipZev();
  ZevBitmap* src = AllocBitmapZev(3, 3, 32);
  ZevBitmap* dst = AllocBitmapZev(3, 3, 32);
  FillBitmapZev(src, 0x40102030);
  clip->alphaMode = 2;
  // In mode 2, byte 0 of the output takes the source's 0x40 byte.
  ASSERT_EQ(1, Interpret_Alpha(clip, src, dst, nullptr));
  EXPECT_EQ(0x40, ZevPixel(dst, 2, 2)[0]);
  FillBitmapZev(dst, 0);
  clip->alphaMode = 0;
  ZevRect area{1, 1, 1, 1};
  // In mode 0, only the pixels inside the area are written: byte 0 becomes 0xFF and byte 3 takes
  // 0x30. Pixel (0, 0), outside the area, stays zero.
  ASSERT_EQ(1, Interpret_Alpha(clip, src, dst, &area));
  EXPECT_EQ(0xFF, ZevPixel(dst, 1, 1)[0]);
  EXPECT_EQ(0x30, ZevPixel(dst, 1, 1)[3]);
  EXPECT_EQ(0, ZevPixel(dst, 0, 0)[0]);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  FreeClipZev(clip);
}

TEST_F(ClipTest, FrameMapMixesFootageAndPaintedFramesInPrivateFiles) {
  ZevClip* clip = Open(Probe("m.prb", 2, 2, 9));
  ASSERT_NE(nullptr, clip);
  // The map comes from the layer's allocator and is handed to the clip; the test never frees it
  // itself.
  int32_t* map = static_cast<int32_t*>(AllocMemoryZev(4 * sizeof(int32_t), 0));
  map[0] = 5, map[1] = 2;   // clip frames 0, 1: footage frames 5, 6
  map[2] = -1, map[3] = 2;  // clip frames 2, 3: painted frames -1, -2
  clip->frameMap = map;
  // Two entries, each a start and a count, cover clip frames 0 to 3. A negative start names
  // painted frames, counting down from it.
  clip->frameMapCount = clip->frameMapCount2 = 2;
  std::vector<std::string> files;
  for (int32_t id : {-1, -2}) {
    // Each painted frame is a private file named for the clip and its number. It is filled with
    // 0x40 − id, so −2 gives 0x42.
    const char* name = Make_TempName(clip, id, 0);
    ASSERT_NE(nullptr, name);
    files.push_back(name);
    ZevFileInfo* f = CreateFileZev(name, ZEV_READWRITE, kAnyCode, kAnyCode);
    ASSERT_NE(nullptr, f);
    std::vector<uint8_t> pixels(16, uint8_t(0x40 - id));
    ASSERT_EQ(1, WriteFileZev(f, pixels.data(), 16));
    CloseFileZev(f);
  }
  EXPECT_EQ(std::string::npos, files[0].find("m.prb"));  // named from a serial and the number only
  std::string folder = files[0].substr(0, files[0].rfind('/'));
  struct stat st;
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  // The folder holding the painted files is readable only by its owner.
  EXPECT_EQ(0700u, st.st_mode & 0777);

  ZevBitmap* bm = AllocBitmapZev(2, 2, 32);
  ASSERT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{1, 12.5}, ZevClipTime{1, 12.5}));
  // Clip frame 1 falls in the first entry, footage frame 5 + 1 = 6.
  EXPECT_EQ(6, ZevPixel(bm, 0, 0)[3]);
  ASSERT_EQ(1, GetFrameZev(clip, bm, ZevClipTime{3, 12.5}, ZevClipTime{1, 12.5}));
  EXPECT_EQ(0x42, ZevPixel(bm, 1, 1)[0]);
  EXPECT_EQ(0, GetFrameZev(clip, bm, ZevClipTime{4, 12.5}, ZevClipTime{1, 12.5}));  // past the map
  ZevClip* copy = CloneClipZev(clip);
  ASSERT_NE(nullptr, copy);
  // The clone gets no frame map. Freeing it leaves the painted files, freeing the original removes
  // them, and CleanUpZev then removes their folder.
  EXPECT_EQ(nullptr, copy->frameMap);
  FreeClipZev(copy);
  EXPECT_EQ(0, access(files[1].c_str(), F_OK));  // the copy did not take them
  FreeBitmapZev(bm);
  FreeClipZev(clip);
  for (const std::string& f : files) EXPECT_NE(0, access(f.c_str(), F_OK)) << f;
  CleanUpZev();
  EXPECT_NE(0, access(folder.c_str(), F_OK));
}

TEST_F(ClipTest, InitLoadsTheFormatsFolderAndFindsModulesByName) {
  int count = InitFormatModulesZev(nullptr);
  EXPECT_GE(count, 2);  // the probe and at least Targa
  // The lookup ignores case, but it needs the whole name, as the failed "Targ" lookup below shows.
  FormatModuleDesc* targa = FindFormatModuleZev("targa");
  ASSERT_NE(nullptr, targa);
  EXPECT_STREQ("Targa", targa->node.name);
  EXPECT_EQ(nullptr, FindFormatModuleZev("Targ"));
}

}  // namespace
