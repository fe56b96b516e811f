// Documents over footage: names, footage ranges, frame loading, blank
// documents, dirty rectangles and closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "engine.h"
#include "render_api.h"
#include "render_fixtures.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Each test gets its own formats folder that holds only a link to the built Targa module.
// ZEV_FORMATS_DIR points there before VQ_Initialize, so no other format module is found.
class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string link = formats_.File("Targa.tfm");
    ASSERT_EQ(0, symlink((BuiltFormatsFolder() + "/Targa.tfm").c_str(), link.c_str()));
    setenv("ZEV_FORMATS_DIR", formats_.path().c_str(), 1);
    ASSERT_EQ(1, VQ_Initialize());
  }
  void TearDown() override {
    // The folder goes with the test; later tests must not look for modules there.
    setenv("ZEV_FORMATS_DIR", BuiltFormatsFolder().c_str(), 1);
    while (!List_Empty(&g_Engine.documents)) Document_Close(reinterpret_cast<Document*>(g_Engine.documents.head));
    while (g_Engine.startCount > 0) VQ_Cleanup();
  }
  // Writes the image as Targa and opens it with flags 0. The spec is freed as soon as
  // Document_Open returns, and the result is nullptr when opening fails.
  Document* OpenFootage(const std::string& name, const ArgbImage& image) {
    std::string path = files_.File(name);
    EXPECT_TRUE(WriteTarga(path, image));
    ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
    Document* doc = Document_Open(spec, 0);
    FreeFileSpecZev(spec);
    return doc;
  }
  TempDir formats_;
  TempDir files_;
};

TEST_F(DocumentTest, NamesComeFromTheFootageFile) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"shot.tga", "shot.vqp"},       {"clip.jpeg", "clip.vqp"}, {"a.b.tiffs", "a.b.tiffs.vqp"},
      {"noext", "noext.vqp"},         {"dot.", "dot.vqp"},       {"x.vqp", "x.vqp"},
      {"ab.c", "ab.vqp"},             {".tga", ".vqp"},
  };
  ArgbImage image = PatternImage(3, 2, 1, false);
  // The cases show the rule for names. A suffix of one to four letters after the last dot is
  // replaced by .vqp, as is a bare trailing dot. A five-letter suffix ("tiffs") is kept and .vqp
  // is appended. footageName keeps the file's own name, and the root channel takes the document's.
  for (const auto& c : cases) {
    Document* doc = OpenFootage(c.file, image);
    ASSERT_NE(nullptr, doc) << c.file;
    EXPECT_STREQ(c.name, Document_Name(doc)) << c.file;
    EXPECT_STREQ(c.file, doc->footageName);
    EXPECT_STREQ(c.name, Channel_Name(&doc->rootChannel));
    EXPECT_EQ(1, Document_Close(doc));
  }
}

TEST_F(DocumentTest, OpenBuildsTheDocument) {
  ArgbImage image = PatternImage(9, 7, 2, true);
  Document* doc = OpenFootage("open.tga", image);
  ASSERT_NE(nullptr, doc);
  EXPECT_EQ(9, doc->width);
  EXPECT_EQ(7, doc->height);
  EXPECT_EQ(1000, doc->nextObjectId);
  EXPECT_EQ(0.0, doc->background[3]);
  EXPECT_EQ(1.0, doc->clip->background[3]);
  EXPECT_EQ(0, doc->outputFirst);
  EXPECT_EQ(0, doc->outputLast);
  // One-frame footage gives the range 0 to 0 and clipBlock flags 0, while a ten-frame blank
  // document gets 1.
  EXPECT_EQ(0, FootageStart(doc));
  EXPECT_EQ(0, FootageEnd(doc));
  EXPECT_EQ(0u, doc->clipBlock.flags) << "one frame";
  EXPECT_EQ(CHID_DOCUMENT_ROOT, doc->rootChannel.id);
  EXPECT_EQ(CHID_CLIP, doc->clipChannel.id);
  EXPECT_EQ(&doc->rootChannel, doc->clipChannel.parent);
  EXPECT_EQ(&doc->activity, doc->rootChannel.extra);
  EXPECT_EQ(&doc->clipBlock, doc->clipChannel.extra);
  // Only bits 0x02 and 0x08 of the activity flags are checked.
  EXPECT_EQ(0x0Au, doc->activity.flags & 0x0A);
  EXPECT_EQ(0.0, doc->frameBuffer->loadedTime);
  // Opening loads frame 0 into both the work bitmap and the before image, byte for byte.
  EXPECT_EQ(0, std::memcmp(image.argb.data(), doc->frameBuffer->work->data, image.argb.size()));
  EXPECT_EQ(0, std::memcmp(image.argb.data(), doc->beforeImage->data, image.argb.size()));
  EXPECT_EQ(1.0, doc->settings.pixelAspect);
  EXPECT_EQ(QUALITY_FULL, doc->settings.quality);
  // settings.workBitmap holds the address of the frame buffer's work field, not the bitmap itself,
  // so it follows when the work bitmap is replaced, as EnsureBuffers does.
  EXPECT_EQ(&doc->frameBuffer->work, doc->settings.workBitmap);
  EXPECT_NE(nullptr, doc->outputClip);
  ASSERT_NE(nullptr, doc->singleFrameClip);
  EXPECT_EQ(1, doc->singleFrameClip->frameCount);
  EXPECT_EQ(0, BusyDepthZev());
  Document_Close(doc);
}

TEST_F(DocumentTest, OpenFailuresLeaveNothingBehind) {
  // LiveBlocksZev counts live allocations. A missing file and a null spec must both return nullptr
  // without leaking.
  long baseline = LiveBlocksZev();
  ZevFileSpec* missing = MakeFileSpecZev(files_.File("none.tga").c_str());
  EXPECT_EQ(nullptr, Document_Open(missing, 0));
  FreeFileSpecZev(missing);
  EXPECT_EQ(nullptr, Document_Open(nullptr, 0));
  EXPECT_EQ(baseline, LiveBlocksZev());

  std::string path = files_.File("mem.tga");
  ASSERT_TRUE(WriteTarga(path, PatternImage(5, 5, 3, true)));
  ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
  baseline = LiveBlocksZev();
  bool opened = false;
  // Allocation n is made to fail, with n counting up until Open succeeds. Every failure point must
  // return the block count to the baseline and the busy depth to zero. Failure injection is
  // switched off before Close so that Close itself is not hit, and Close on nullptr does nothing.
  // The cap of 200 means Open must get through with fewer allocations.
  for (long n = 0; n < 200 && !opened; ++n) {
    SetAllocFailureZev(n);
    Document* doc = Document_Open(spec, 0);
    SetAllocFailureZev(-1);
    opened = doc != nullptr;
    Document_Close(doc);
    EXPECT_EQ(baseline, LiveBlocksZev()) << "failure at allocation " << n;
    EXPECT_EQ(0, BusyDepthZev());
  }
  EXPECT_TRUE(opened);
  FreeFileSpecZev(spec);
}

TEST_F(DocumentTest, UntitledNamesCountUpFromTheLargest) {
  EXPECT_STREQ("Untitled-1", Document_UntitledName());
  DocumentCreateParams params{};
  params.width = 4;
  params.height = 3;
  params.frameCount = 5;
  params.frameRate = 25.0;
  params.pixelAspect = 1.0;
  params.name = "Untitled-3";
  Document* a = Document_CreateBlank(&params);
  params.name = "untitled-7";
  Document* b = Document_CreateBlank(&params);
  params.name = "Untitled-x";
  Document* c = Document_CreateBlank(&params);
  ASSERT_TRUE(a && b && c);
  // The largest number among the names is 7, from "untitled-7", so the prefix is matched
  // regardless of case. "Untitled-x" does not count. 7 + 1 gives Untitled-8.
  EXPECT_STREQ("Untitled-8", Document_UntitledName());
  Document_Close(a);
  Document_Close(b);
  Document_Close(c);
}

TEST_F(DocumentTest, BlankDocumentsFillWithTheBackground) {
  DocumentCreateParams params{};
  params.width = 6;
  params.height = 4;
  params.frameCount = 10;
  params.frameRate = 24.0;
  // An aspect of 0 comes out as 1.0 on the clip.
  params.pixelAspect = 0.0;
  params.background[0] = 0.2;
  params.background[1] = 0.4;
  params.background[2] = 0.6;
  params.background[3] = 1.0;
  params.name = "Blank";
  Document* doc = Document_CreateBlank(&params);
  ASSERT_NE(nullptr, doc);
  EXPECT_TRUE(doc->flags & DOC_BLANK);
  // Each channel is scaled by 255: 0.2 gives 51 = 0x33, 0.4 gives 0x66 and 0.6 gives 0x99, packed
  // as 0x00RRGGBB. The given alpha of 1.0 is not kept, and background[3] reads 0.
  EXPECT_EQ(0x00336699u, doc->packedBackground);
  EXPECT_EQ(0.0, doc->background[3]);
  EXPECT_EQ(24.0, doc->clip->frameRate);
  EXPECT_EQ(10, doc->clip->frameCount);
  // The last footage frame is frameCount - 1 = 9.
  EXPECT_EQ(9, FootageEnd(doc));
  EXPECT_EQ(9, doc->activity.lastFrame);
  EXPECT_EQ(1u, doc->clipBlock.flags);
  EXPECT_EQ(1.0, doc->clip->pixelAspect);
  EXPECT_EQ(2147483647, doc->loadAverageMs);
  // The bytes in memory are A, R, G, B, so the zero alpha comes first.
  const uint8_t* p = doc->frameBuffer->work->data;
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(0x33, p[1]);
  EXPECT_EQ(0x66, p[2]);
  EXPECT_EQ(0x99, p[3]);
  Document_Close(doc);

  params.width = 0;
  // Zero width and null params both fail.
  EXPECT_EQ(nullptr, Document_CreateBlank(&params));
  EXPECT_EQ(nullptr, Document_CreateBlank(nullptr));
}

// A document whose renders bring their own buffers is made without them,
// and gets them for a render like any other.
TEST_F(DocumentTest, BlankDocumentsCanLeaveTheirBuffersToTheRender) {
  DocumentCreateParams params{};
  params.width = 6;
  params.height = 4;
  params.frameCount = 1;
  params.pixelAspect = 1.0;
  params.name = "Deferred";
  params.deferBuffers = 1;
  const long before = LiveBlocksZev();
  Document* doc = Document_CreateBlank(&params);
  ASSERT_NE(nullptr, doc);
  FrameBuffer* fb = doc->frameBuffer;
  // With deferBuffers, no work bitmap or before image exists yet, but the frame buffer knows its
  // size, and loadedTime -1 marks that no frame is loaded.
  EXPECT_EQ(nullptr, fb->work);
  EXPECT_EQ(nullptr, doc->beforeImage);
  EXPECT_EQ(6, fb->width);
  EXPECT_EQ(4, fb->height);
  EXPECT_EQ(-1.0, fb->loadedTime);
  EXPECT_EQ(&fb->work, doc->settings.workBitmap);
  ArgbImage target = PatternImage(6, 4, 1, false);
  ZevBitmap bm = BitmapView(target);
  // The caller's bitmap is taken as the work bitmap by pointer, and a before image of the same
  // size is allocated.
  ASSERT_EQ(1, Document_EnsureBuffers(doc, &bm));
  EXPECT_EQ(&bm, fb->work);
  ASSERT_NE(nullptr, doc->beforeImage);
  EXPECT_EQ(6, doc->beforeImage->width);
  Document_EndRender(doc);
  Document_Close(doc);
  // After EndRender and Close, the block count is back to where it was, so the before image made
  // for the render is freed.
  EXPECT_EQ(before, LiveBlocksZev());
}

// Loads the frame at t into a fresh target and says which it shows.
enum Shown { FOOTAGE, BACKGROUND, BLACK, UNTOUCHED };
// The target starts filled with 0x5A, so an untouched buffer can be told apart. A result that is
// neither the footage, 0x5A nor all zero is counted as background without its value being checked.
Shown LoadAt(Document* doc, const ArgbImage& footage, double t) {
  ArgbImage target;
  target.width = footage.width;
  target.height = footage.height;
  target.argb.assign(footage.argb.size(), 0x5A);
  ZevBitmap bm = BitmapView(target);
  Document_LoadFootageFrame(doc, &bm, t);
  if (target.argb == footage.argb) return FOOTAGE;
  if (target.argb == std::vector<uint8_t>(footage.argb.size(), 0x5A)) return UNTOUCHED;
  if (target.argb == std::vector<uint8_t>(footage.argb.size(), 0)) return BLACK;
  return BACKGROUND;
}

TEST_F(DocumentTest, FootageShowsInsideItsRangeFromTheOffset) {
  ArgbImage image = PatternImage(5, 4, 4, true);
  Document* doc = OpenFootage("range.tga", image);
  ASSERT_NE(nullptr, doc);
  doc->packedBackground = 0x00102030;
  // With start 0, end 10 and offset 3, the cases show footage from t = 3.0 to t = 10.0 inclusive,
  // and background outside that.
  FootageStart(doc) = 0;
  FootageEnd(doc) = 10;
  FootageOffset(doc) = 3;
  const struct {
    double t;
    Shown shown;
  } cases[] = {{-1.0, BACKGROUND}, {0.0, BACKGROUND}, {2.99, BACKGROUND}, {3.0, FOOTAGE},
               {7.5, FOOTAGE},     {10.0, FOOTAGE},   {10.01, BACKGROUND}};
  for (const auto& c : cases) {
    // loadedTime is reset before each case, because a frame already loaded for a time is not
    // loaded again.
    doc->frameBuffer->loadedTime = -1.0;
    EXPECT_EQ(c.shown, LoadAt(doc, image, c.t)) << "t = " << c.t;
  }
  // Hidden footage gives black and leaves loadedTime at -1.
  doc->flags |= DOC_FOOTAGE_HIDDEN;
  EXPECT_EQ(BLACK, LoadAt(doc, image, 5.0));
  EXPECT_EQ(-1.0, doc->frameBuffer->loadedTime);
  Document_Close(doc);
}

TEST_F(DocumentTest, ALoadedFrameIsNotReadAgain) {
  ArgbImage image = PatternImage(5, 4, 5, true);
  Document* doc = OpenFootage("again.tga", image);
  ASSERT_NE(nullptr, doc);
  doc->frameBuffer->loadedTime = -1.0;
  EXPECT_EQ(FOOTAGE, LoadAt(doc, image, 0.0));
  int32_t loads = doc->loadCount;
  // The second load at the same time leaves even a fresh target untouched and does not raise
  // loadCount: the check is on the time, not on the target.
  EXPECT_EQ(UNTOUCHED, LoadAt(doc, image, 0.0)) << "even into another target";
  EXPECT_EQ(loads, doc->loadCount);
  Document_Close(doc);
}

TEST_F(DocumentTest, FootageOfAnotherSizeIsResampled) {
  ArgbImage image = PatternImage(16, 12, 6, true);
  Document* doc = OpenFootage("resample.tga", image);
  ASSERT_NE(nullptr, doc);
  doc->frameBuffer->loadedTime = -1.0;
  std::vector<uint8_t> small(8 * 6 * 4);
  ZevBitmap target{};
  target.width = 8;
  target.height = 6;
  target.depth = 32;
  target.rowBytes = 32;
  target.pixelStep = 4;
  target.data = small.data();
  // 16 x 12 footage into 8 x 6 halves each side, so each target pixel comes from a 2 x 2 box. Byte
  // 0 is alpha: a box with two opaque pixels gives about 127.5, within the tolerance of 1.
  Document_LoadFootageFrame(doc, &target, 0.0);
  // 2 x 2 boxes of opaque-or-not pixels: the alpha is the mean alpha.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      int sum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) sum += image.At(2 * x + dx, 2 * y + dy)[0];
      EXPECT_NEAR(sum / 4.0, small[(y * 8 + x) * 4], 1.0) << x << "," << y;
    }
  Document_Close(doc);
}

TEST_F(DocumentTest, DirtyRectanglesClipToTheDocument) {
  Document* doc = OpenFootage("dirty.tga", PatternImage(10, 8, 7, false));
  ASSERT_NE(nullptr, doc);
  // Dirty rectangles need a current document, so the one below is made current first.
  Document_AddDirtyLTRB(2, 2, 3, 3);  // no current document: nothing
  EXPECT_EQ(0, doc->frameDirty.width);
  Document_MakeCurrent(doc);
  // {-5, -5, 8, 9} is clipped to the document: x becomes 0, width 8 - 5 = 3, height 9 - 5 = 4. The
  // clipped rectangle is written back into r.
  ZevRect r{-5, -5, 8, 9};
  Document_AddDirtyRect(&r);
  EXPECT_EQ(0, r.x);
  EXPECT_EQ(3, r.width);
  EXPECT_EQ(4, r.height);
  // The inclusive edges 8..20 by 6..20 clip to 8..9 by 6..7. Joined with rows 0..3 from before,
  // this gives x 0, width 10, height 8.
  Document_AddDirtyLTRB(8, 6, 20, 20);
  EXPECT_EQ(0, doc->frameDirty.x);
  EXPECT_EQ(10, doc->frameDirty.width);
  EXPECT_EQ(8, doc->frameDirty.height);
  ZevRect outside{20, 20, 5, 5};
  // A rectangle wholly outside the document adds nothing.
  Document_AddMaskDirtyRect(&outside);
  EXPECT_EQ(0, doc->maskDirty.width);
  Document_SetMaskDirtyAll();
  EXPECT_EQ(10, doc->maskDirty.width);
  Document_ClearDirty();
  EXPECT_EQ(0, doc->frameDirty.width);
  EXPECT_EQ(0, doc->maskDirty.height);
  EXPECT_EQ(1, Document_SetCurrent(doc, 0, 0, 0));
  EXPECT_EQ(0, Document_MakeCurrent(nullptr));
  Document_Close(doc);
  EXPECT_EQ(nullptr, g_Engine.current) << "closing the current document clears it";
  EXPECT_EQ(0, Document_Close(nullptr));
}

TEST_F(DocumentTest, StrokeBufferClearsOnce) {
  Document* doc = OpenFootage("stroke.tga", PatternImage(4, 4, 8, false));
  ASSERT_NE(nullptr, doc);
  StrokeBuffer_Clear(doc);  // no buffer: nothing
  doc->strokeBuffer = AllocBitmapZev(4, 4, 8);
  FillBitmapZev(doc->strokeBuffer, 9);
  // The first clear zeroes the buffer and sets strokeCleared. While that flag is set, a later
  // clear leaves the pixels alone.
  StrokeBuffer_Clear(doc);
  EXPECT_EQ(0, doc->strokeBuffer->data[5]);
  EXPECT_EQ(1, doc->strokeCleared);
  doc->strokeBuffer->data[5] = 7;
  StrokeBuffer_Clear(doc);
  EXPECT_EQ(7, doc->strokeBuffer->data[5]) << "already cleared";
  Document_Close(doc);
}

TEST_F(DocumentTest, BeforeImageCopiesTheWorkBitmap) {
  Document* doc = OpenFootage("before.tga", PatternImage(6, 5, 9, true));
  ASSERT_NE(nullptr, doc);
  Document_MakeCurrent(doc);
  // The fill puts 0x11 in byte 0 and 0x44 in byte 3 of each pixel.
  FillBitmapZev(doc->frameBuffer->work, 0x11223344);
  FillBitmapZev(doc->beforeImage, 0);
  doc->frameDirty = ZevRect{1, 1, 2, 2};
  // Only the dirty rectangle (1, 1) to (2, 2) is copied, so pixel (0, 0) keeps its 0 and (2, 2)
  // gets 0x11.
  Document_SaveBeforeImageDirty();
  EXPECT_EQ(0, ZevPixel(doc->beforeImage, 0, 0)[0]);
  EXPECT_EQ(0x11, ZevPixel(doc->beforeImage, 2, 2)[0]);
  // The full copy reaches the far corner (5, 4) and leaves maskBackupValid at 0.
  Document_SaveBeforeImage();
  EXPECT_EQ(0x44, ZevPixel(doc->beforeImage, 5, 4)[3]);
  EXPECT_EQ(0, doc->maskBackupValid);
  Document_Close(doc);
}

}  // namespace
