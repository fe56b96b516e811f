// The Targa module through its descriptor and the clip layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format_module.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// The module SetUp loads, which the allocation test also loads again under injected failures.
const std::string kTarga = std::string(VQ_PROGRAM_DIR) + "/formats/Targa.tfm";

class TargaModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, InitZev(nullptr, nullptr, nullptr, nullptr));
    desc_ = LoadFormatModuleZev(kTarga.c_str());
    ASSERT_NE(nullptr, desc_);
  }
  void TearDown() override {
    // Closes any palettes a test opened, then turns injected allocation failures off with -1 so
    // one test cannot disturb the next.
    CloseAllPalettesZev();
    CleanUpZev();
    SetAllocFailureZev(-1);
  }

  // A 2x2 uncompressed 24-bit file.
  std::string SmallFile(const std::string& name, uint8_t imageType = 2) {
    // The header is eighteen bytes: byte 2 is the image type, bytes 12 to 15 are width and height
    // 2 in little-endian, byte 16 is depth 24 and byte 17 is 0x20.
    std::vector<uint8_t> b = {0, 0, imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
    // Types with bit 8 set are run-length encoded: packet header 0x83 is a run (high bit set) of 3
    // + 1 = 4 pixels, all of colour 1, 2, 3. Other types get four raw three-byte pixels.
    if (imageType & 8) {
      b.insert(b.end(), {0x83, 1, 2, 3});
    } else {
      for (int i = 0; i < 4; ++i) b.insert(b.end(), {1, 2, 3});
    }
    std::string path = dir_.File(name);
    WriteWholeFile(path, b);
    return path;
  }

  TempDir dir_;
  FormatModuleDesc* desc_ = nullptr;
};

TEST_F(TargaModuleTest, DescriptorFields) {
  EXPECT_STREQ("Targa", desc_->node.name);
  EXPECT_EQ(1, desc_->one);
  EXPECT_EQ(0, desc_->zero);
  EXPECT_EQ(32767, desc_->limitA);
  EXPECT_EQ(32767, desc_->limitB);
  EXPECT_EQ(0x54504943u, desc_->FileType);
  EXPECT_EQ(0x20202020u, desc_->FileCreator);
  ASSERT_EQ(1, desc_->TypePairCount);
  EXPECT_EQ(0x54504943u, desc_->TypePairs[0].type);
  EXPECT_EQ(0x20202020u, desc_->TypePairs[0].creator);
  ASSERT_EQ(1, desc_->ExtensionCount);
  EXPECT_EQ(0x74676100u, desc_->Extensions[0]);
  EXPECT_EQ(nullptr, desc_->ReadGBuffers);
  EXPECT_NE(nullptr, desc_->Options);
  // Both capability calls return the same flags, and both ready calls accept a null argument.
  EXPECT_EQ(13u, desc_->Capabilities(desc_));
  EXPECT_EQ(13u, desc_->Capabilities2(desc_));
  EXPECT_EQ(1, desc_->Ready(nullptr));
  EXPECT_EQ(1, desc_->Ready2(nullptr));
}

TEST_F(TargaModuleTest, MatchFile) {
  const uint32_t tpic = 0x54504943, blanks = 0x20202020, tga = 0x74676100, gif = 0x67696600;
  struct Case {
    uint32_t creator, type, ext;
    int match;
  } cases[] = {{blanks, tpic, 0, 1}, {0x12345678, tpic, 0, 1}, {0, 0, tga, 1},
               {blanks, 0x47494620, gif, 0}, {0, 0, 0, 0}};
  // The tpic type matches whatever the creator is, and the tga extension matches with creator and
  // type zero; neither a GIF type and extension nor all zeros matches.
  for (const Case& c : cases) EXPECT_EQ(c.match, desc_->MatchFile(desc_, 0, c.creator, c.type, c.ext));
}

TEST_F(TargaModuleTest, EntryThatCannotAllocateLeavesNothing) {
  // Fail the name, the type pairs, then the extensions in turn.
  for (long failAt = 0; failAt < 3; ++failAt) {
    long before = LiveBlocksZev();
    // Allocation 0 is the descriptor, so failAt 0, 1 and 2 fail allocations 1, 2 and 3; each
    // failed load must free what it made, leaving the count of live blocks unchanged.
    SetAllocFailureZev(failAt + 1);  // the descriptor itself is allocation 0
    EXPECT_EQ(nullptr, LoadFormatModuleZev(kTarga.c_str())) << failAt;
    SetAllocFailureZev(-1);
    EXPECT_EQ(before, LiveBlocksZev()) << failAt;
  }
}

TEST_F(TargaModuleTest, OpenSetsClipFieldsAndCompressionFromTheFile) {
  for (uint8_t type : {uint8_t(2), uint8_t(10)}) {
    ZevClip* clip = NewClipZev();
    std::string path = SmallFile("a.tga", type);
    // The clip is filled in by hand and Open is called directly rather than through OpenClipZev.
    clip->fileName = strdup(path.c_str());
    clip->module = desc_;
    ASSERT_EQ(1, desc_->Open(clip));
    EXPECT_EQ(1u, clip->moduleState);
    EXPECT_EQ(2, clip->width);
    EXPECT_EQ(24, clip->depth);
    EXPECT_EQ(1, clip->ownFrameCount);
    ASSERT_NE(nullptr, clip->options);
    // Open attaches a four-byte options block stored inline (bytes equals data) that holds type &
    // 8: 0 for type 2 and 8 for type 10.
    EXPECT_EQ(4, clip->options->size);
    EXPECT_EQ(clip->options->bytes, clip->options->data);
    EXPECT_EQ(type & 8, *reinterpret_cast<int32_t*>(clip->options->data));
    free(clip->fileName);
    clip->fileName = nullptr;
    // Already open: answers 1 without touching the (now missing) file.
    EXPECT_EQ(1, desc_->Open(clip));
    clip->moduleState = 0;
    FreeClipZev(clip);
  }
}

TEST_F(TargaModuleTest, FailedOpenLeavesNoOptionsBlock) {
  long before = LiveBlocksZev();
  ZevClip* clip = NewClipZev();
  std::string path = dir_.File("bad.tga");
  // Image type 4 is not accepted, so Open fails; it must leave no options block, state 0 and no
  // extra live blocks.
  WriteWholeFile(path, {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0});  // image type 4
  clip->fileName = strdup(path.c_str());
  EXPECT_EQ(0, desc_->Open(clip));
  EXPECT_EQ(nullptr, clip->options);
  EXPECT_EQ(0u, clip->moduleState);
  free(clip->fileName);
  clip->fileName = nullptr;
  FreeClipZev(clip);
  EXPECT_EQ(before, LiveBlocksZev());
}

// A header that promises more pixels than the file holds is damaged
// footage: the open fails and says so, before any frame of that size is
// made. The least data that can hold the image still opens. A header that
// gives the image no pixels is damaged too, whatever data follow.
TEST_F(TargaModuleTest, AFileCutShortIsDamaged) {
  // A raw 3x2 image at 24 bits needs 3 * 2 * 3 = 18 bytes, so 17 fails and 18 opens. A compressed
  // 300x1 image opens with 12 bytes, three four-byte packets, and fails with 11, which ends inside
  // the third packet. The 11585x11585 case promises about 134 million pixels with no data behind
  // them.
  struct Case {
    uint8_t imageType;
    uint16_t width, height;
    size_t dataBytes;
    bool opens;
  } cases[] = {{2, 11585, 11585, 0, false},     {2, 3, 2, 17, false},  {2, 3, 2, 18, true},
               {10, 11585, 11585, 4, false},    {10, 300, 1, 11, false}, {10, 300, 1, 12, true},
               {2, 0, 5, 0, false},             {2, 5, 0, 60, false},  {2, 0, 0, 0, false},
               {10, 0, 0, 4186, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b = {0, 0, c.imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE16(b, c.width);
    PutLE16(b, c.height);
    b.insert(b.end(), {24, 0x20});
    // Every data byte is 0x80, so a compressed file is a series of packets, each one header byte
    // and three colour bytes.
    b.resize(b.size() + c.dataBytes, 0x80);  // run packets of 128 pixels when compressed
    const std::string path = dir_.File("cut.tga");
    ASSERT_TRUE(WriteWholeFile(path, b));
    ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
    ZevClip* clip = OpenClipZev(spec, 0);
    FreeFileSpecZev(spec);
    // The failure message names the type, size and data length, so the failing case can be
    // identified.
    EXPECT_EQ(c.opens, clip != nullptr) << int(c.imageType) << " " << c.width << "x" << c.height << " " << c.dataBytes;
    if (!c.opens) {
      EXPECT_EQ(ZEV_ERR_DAMAGED, GetEnvironmentZev()->error);
      char line[512];
      LastLogLineZev(line, sizeof line);
      EXPECT_NE(nullptr, std::strstr(line, "damaged")) << line;
      // The reason reaches whoever reports the failed open.
      char refusal[512];
      LastRefusalZev(refusal, sizeof refusal);
      const std::string named = path + " is damaged: ";
      // The refusal must begin with the path of the file followed by "is damaged: ".
      EXPECT_EQ(named, std::string(refusal).substr(0, named.size()));
      // The zero-width and zero-height cases must also give this particular reason.
      if (c.width == 0 || c.height == 0) {
        EXPECT_NE(nullptr, std::strstr(refusal, "gives the image no pixels")) << refusal;
      }
    }
    FreeClipZev(clip);
  }
}

TEST_F(TargaModuleTest, OptionsPanelSetsCompression) {
  ZevClip* clip = NewClipZev();
  clip->module = desc_;
  // BeginWrite returns 1 and leaves a new options block on the clip.
  ASSERT_EQ(1, desc_->BeginWrite(clip));  // no block yet: shows the panel
  ZevPanel* panel = FindPaletteZev("Targa Options");
  ASSERT_NE(nullptr, panel);
  ASSERT_NE(nullptr, clip->options);
  // Gadgets 1 and 2 work as a pair, no compression and run-length; a new block starts with gadget
  // 1 set.
  EXPECT_EQ(1, GetGadgetStateZev(panel, 1));
  EXPECT_EQ(0, GetGadgetStateZev(panel, 2));
  int32_t kind = 0, item = 0;
  bool sawClose = false;
  for (int i = 0; i < PaletteGadgetCountZev(panel); ++i) {
    const char* label = PaletteGadgetZev(panel, i, &kind, &item);
    // Close must be gadget item 3, the one that the close event further down sends.
    if (std::string(label) == "Close" && item == 3) sawClose = true;
  }
  EXPECT_TRUE(sawClose);
  ZevPanelEvent rle{ZEV_EVENT_GADGET, 2, 1, 0, 0, 0};
  // Choosing gadget 2 stores 1 in the options block and clears gadget 1; choosing gadget 1
  // afterwards stores 0.
  SendPaletteEventZev(panel, &rle);
  EXPECT_EQ(1, *reinterpret_cast<int32_t*>(clip->options->data));
  EXPECT_EQ(0, GetGadgetStateZev(panel, 1));
  ZevPanelEvent none{ZEV_EVENT_GADGET, 1, 1, 0, 0, 0};
  SendPaletteEventZev(panel, &none);
  EXPECT_EQ(0, *reinterpret_cast<int32_t*>(clip->options->data));

  // A key with a qualifier does not close; a plain one does, and is done.
  ZevPanelEvent ctrlKey{ZEV_EVENT_KEY, 0, 0, 99, ZEV_QUALIFIER_CONTROL, 0};
  SendPaletteEventZev(panel, &ctrlKey);
  EXPECT_EQ(1, IsPaletteOpenZev(panel));
  EXPECT_EQ(0, ctrlKey.done);
  // Key 100 with no qualifier still leaves the panel open; only key 316 closes it and marks the
  // event done.
  ZevPanelEvent other{ZEV_EVENT_KEY, 0, 0, 100, 0, 0};
  SendPaletteEventZev(panel, &other);
  EXPECT_EQ(1, IsPaletteOpenZev(panel));
  ZevPanelEvent key{ZEV_EVENT_KEY, 0, 0, 316, 0, 0};
  SendPaletteEventZev(panel, &key);
  EXPECT_EQ(1, key.done);
  EXPECT_EQ(0, IsPaletteOpenZev(panel));

  // With a block, BeginWrite goes on without a panel; the panel shows RLE.
  *reinterpret_cast<int32_t*>(clip->options->data) = 5;
  EXPECT_EQ(1, desc_->BeginWrite(clip));
  EXPECT_EQ(nullptr, FindPaletteZev("Targa Options"));
  // Options reopens the panel on request, even when BeginWrite no longer does.
  ASSERT_EQ(1, desc_->Options(clip));
  panel = FindPaletteZev("Targa Options");
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(1, GetGadgetStateZev(panel, 2));
  ZevPanelEvent close{ZEV_EVENT_GADGET, 3, 1, 0, 0, 0};
  SendPaletteEventZev(panel, &close);
  EXPECT_EQ(0, IsPaletteOpenZev(panel));
  FreeClipZev(clip);
}

TEST_F(TargaModuleTest, WriteThroughTheClipLayerAndReadBack) {
  for (int alphaMode : {0, 2})
    for (int32_t compress : {0, 1}) {
      std::string path = dir_.File("w.tga");
      ZevClip* out = CreateClipZev(path.c_str(), desc_);
      ASSERT_NE(nullptr, out);
      out->alphaMode = alphaMode;
      ASSERT_EQ(1, SetClipOptionBytesZev(out, &compress, 4));
      ZevBitmap* src = AllocBitmapZev(5, 3, 32);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          uint8_t* p = ZevPixel(src, x, y);
          // Byte 0 is alpha, set to x + y so that it varies; under alpha mode 2 these values go to
          // the file and come back.
          p[0] = uint8_t(40 * x), p[1] = uint8_t(y), p[2] = 7, p[3] = uint8_t(x + y);
        }
      ASSERT_EQ(1, BeginClipWriteZev(out));
      ASSERT_EQ(1, WriteClipFrameZev(out, src, 0));
      EXPECT_EQ(1, out->ownFrameCount);
      EndClipWriteZev(out);
      FreeClipZev(out);
      std::vector<uint8_t> bytes = ReadWholeFile(path);
      ASSERT_GE(bytes.size(), 18u);
      // Byte 2 is the image type, 10 when compressing and 2 when raw. Bytes 16 and 17 are depth
      // and descriptor: 32 and 0x28 with alpha mode 2, otherwise 24 and 0x20.
      EXPECT_EQ(compress ? 10 : 2, bytes[2]);
      EXPECT_EQ(alphaMode == 2 ? 32 : 24, bytes[16]);
      EXPECT_EQ(alphaMode == 2 ? 0x28 : 0x20, bytes[17]);

      ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
      ZevClip* in = OpenClipZev(spec, 0);
      FreeFileSpecZev(spec);
      ASSERT_NE(nullptr, in);
      ZevBitmap* back = AllocBitmapZev(5, 3, 32);
      ASSERT_EQ(1, GetFrameZev(in, back, ZevClipTime{0, 30}, ZevClipTime{1, 30}));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          const uint8_t* a = ZevPixel(src, x, y);
          const uint8_t* b = ZevPixel(back, x, y);
          // Only alpha mode 2 keeps byte 0; the other mode reads back opaque. Colour bytes 1 to 3
          // must match exactly, raw or compressed.
          EXPECT_EQ(alphaMode == 2 ? a[0] : 255, b[0]);
          EXPECT_EQ(0, memcmp(a + 1, b + 1, 3));
        }
      FreeBitmapZev(src);
      FreeBitmapZev(back);
      FreeClipZev(in);
    }
}

TEST_F(TargaModuleTest, WriteFailuresAnswerZero) {
  ZevBitmap* src = AllocBitmapZev(2, 2, 32);
  // The folder does not exist, yet BeginClipWriteZev succeeds; the failure only shows when the
  // frame is written.
  ZevClip* clip = CreateClipZev(dir_.File("no/such/folder/x.tga").c_str(), desc_);
  int32_t zero = 0;
  SetClipOptionBytesZev(clip, &zero, 4);
  ASSERT_EQ(1, BeginClipWriteZev(clip));
  EXPECT_EQ(0, WriteClipFrameZev(clip, src, 0));
  // A failed write adds no frame to the clip.
  EXPECT_EQ(0, clip->ownFrameCount);
  EXPECT_EQ(0, desc_->WriteFrame(clip, src, 0, nullptr));
  clip->module = nullptr;  // no descriptor: refused
  EXPECT_EQ(0, desc_->WriteFrame(clip, src, 0, nullptr));
  clip->module = desc_;
  EndClipWriteZev(clip);
  FreeClipZev(clip);
  // Sizes the 16-bit header cannot hold are refused before a file is made.
  ZevBitmap wide = *src;
  // 70000 is more than the 65535 that a 16-bit width field can hold; the copy keeps the other
  // fields of src.
  wide.width = 70000;
  std::string path = dir_.File("wide.tga");
  ZevClip* wideClip = CreateClipZev(path.c_str(), desc_);
  EXPECT_EQ(0, desc_->WriteFrame(wideClip, &wide, 0, nullptr));
  // Nothing is written, so reading the path gives no bytes.
  EXPECT_TRUE(ReadWholeFile(path).empty());
  FreeClipZev(wideClip);
  FreeBitmapZev(src);
}

}  // namespace
