// The RLA channel coding, the colour and matte reader, the G-buffer plane
// reader and the writer, over files in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "rla_codec.h"
#include "rla_test_files.h"
#include "test_files.h"
#include "zev_bitmap.h"
#include "zev_file.h"
#include "zev_gbuffer.h"
#include "zev_memory.h"

namespace {

// Codes one row with a step of 1; the buffer takes the bound plus one byte, then shrinks to the
// count RLA_EncodeChannel returns.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& v) {
  std::vector<uint8_t> out(RLA_EncodedBound(int(v.size())) + 1);
  int n = RLA_EncodeChannel(v.data(), 1, int(v.size()), out.data());
  out.resize(size_t(n));
  return out;
}

// Takes ints so that counts can be written as negatives: -1 becomes 255 and -128 becomes 128.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> b;
  for (int v : values) b.push_back(uint8_t(v));
  return b;
}

std::vector<uint8_t> Repeat(int count, uint8_t value) { return std::vector<uint8_t>(size_t(count), value); }

// As the cases show, a count byte c from 0 to 127 repeats the next value c + 1 times, and a count
// of -n is followed by n values taken as they are; two equal values stay in a literal, three or
// more make a run.
TEST(RlaEncodeTest, PacketCases) {
  std::vector<uint8_t> distinct130(130), distinct128(128);
  for (int i = 0; i < 130; ++i) distinct130[size_t(i)] = uint8_t(i);
  for (int i = 0; i < 128; ++i) distinct128[size_t(i)] = uint8_t(i);
  // 130 distinct values fill one literal of 128, the largest a count byte can name, then a literal
  // of 2.
  std::vector<uint8_t> literal128Then2 = Bytes({-128});
  literal128Then2.insert(literal128Then2.end(), distinct130.begin(), distinct130.begin() + 128);
  literal128Then2.insert(literal128Then2.end(), {uint8_t(-2), 128, 129});

  // 127 distinct values, then a value that ends the full packet and repeats
  // twice more: the packet boundary restarts the counting of equal values.
  std::vector<uint8_t> acrossBoundary = distinct128;
  acrossBoundary.insert(acrossBoundary.end(), {127, 127});
  std::vector<uint8_t> acrossBoundaryCode = Bytes({-128});
  acrossBoundaryCode.insert(acrossBoundaryCode.end(), distinct128.begin(), distinct128.end());
  acrossBoundaryCode.insert(acrossBoundaryCode.end(), {uint8_t(-2), 127, 127});
  // The last value of the full packet and the three after it are four 127s, but only the three
  // after the boundary make a run, written 2, 127.
  std::vector<uint8_t> acrossBoundary3 = acrossBoundary;
  acrossBoundary3.push_back(127);
  std::vector<uint8_t> acrossBoundary3Code = Bytes({-128});
  acrossBoundary3Code.insert(acrossBoundary3Code.end(), distinct128.begin(), distinct128.end());
  acrossBoundary3Code.insert(acrossBoundary3Code.end(), {2, 127});

  // 300 equal values split into runs of 128, 128 and 44, written 127, 127 and 43; 129 leave a run
  // of one, count 0.
  struct Case {
    const char* what;
    std::vector<uint8_t> values, code;
  } cases[] = {
      {"empty", {}, {}},
      {"one", {9}, Bytes({-1, 9})},
      {"two equal stay literal", {5, 5}, Bytes({-2, 5, 5})},
      {"three equal are a run", {5, 5, 5}, Bytes({2, 5})},
      {"literal, run, literal", {1, 7, 7, 7, 2}, Bytes({-1, 1, 2, 7, -1, 2})},
      {"pair then run", {1, 1, 2, 2, 2}, Bytes({-2, 1, 1, 2, 2})},
      {"300 equal", Repeat(300, 4), Bytes({127, 4, 127, 4, 43, 4})},
      {"129 equal", Repeat(129, 4), Bytes({127, 4, 0, 4})},
      {"130 without repeats", distinct130, literal128Then2},
      {"pair across a full packet", acrossBoundary, acrossBoundaryCode},
      {"trio after a full packet", acrossBoundary3, acrossBoundary3Code},
      {"run then literal", {3, 3, 3, 3, 8}, Bytes({3, 3, -1, 8})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, Encode(c.values)) << c.what;
}

TEST(RlaEncodeTest, RoundTripsAndStaysWithinBound) {
  std::mt19937 rng(17);
  // Each trial picks a width of 1 to 700; every third trial uses runs of 1 to 3, odd trials draw
  // from three values only, and every fifth trial mixes noise into a quarter of the bytes.
  for (int trial = 0; trial < 300; ++trial) {
    int width = 1 + int(rng() % 700);
    std::vector<uint8_t> v(static_cast<size_t>(width));
    // Mix runs of random length with noise.
    for (size_t i = 0; i < v.size();) {
      size_t len = 1 + rng() % (trial % 3 == 0 ? 3 : 200);
      uint8_t value = uint8_t(rng() % (trial % 2 ? 3 : 256));
      for (size_t k = 0; k < len && i < v.size(); ++k, ++i) v[i] = (rng() % 4 == 0 && trial % 5 == 0) ? uint8_t(rng()) : value;
    }
    std::vector<uint8_t> code = Encode(v);
    // The bound allows one count byte per 128 values on top of the values: width 700 may take 706
    // bytes.
    EXPECT_LE(code.size(), size_t(width) + size_t(width + 127) / 128) << trial;
    std::vector<uint8_t> back(size_t(width), 0xAA);
    EXPECT_EQ(width, RLA_DecodeChannel(code.data(), code.size(), back.data(), 1, width));
    ASSERT_EQ(v, back) << trial;
  }
}

TEST(RlaEncodeTest, ReadsValuesAtAStep) {
  // The alpha bytes of three 4-byte pixels.
  const uint8_t pixels[12] = {7, 1, 2, 3, 7, 4, 5, 6, 7, 8, 9, 10};
  uint8_t out[16];
  // With a step of 4 the encoder reads bytes 0, 4 and 8, all 7, so three equal values make the run
  // 2, 7.
  ASSERT_EQ(2, RLA_EncodeChannel(pixels, 4, 3, out));
  EXPECT_EQ(2, out[0]);
  EXPECT_EQ(7, out[1]);
}

TEST(RlaDecodeTest, PacketsAreCutAndRecordsNeverOverrun) {
  // A record, the row width, the row expected and the count of values the decoder reports.
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    int width;
    std::vector<uint8_t> values;
    int produced;
  } cases[] = {
      {"run cut at width", Bytes({5, 9}), 3, {9, 9, 9}, 3},
      {"literal cut at width", Bytes({-4, 1, 2, 3, 4}), 2, {1, 2}, 2},
      {"literal past the record", Bytes({-4, 1, 2}), 4, {1, 2, 0, 0}, 2},
      {"count without value", Bytes({-1, 6, 0}), 3, {6, 0, 0}, 1},
      {"empty record", {}, 2, {0, 0}, 0},
      {"runs and literals", Bytes({1, 3, -2, 4, 5}), 4, {3, 3, 4, 5}, 4},
      {"extra packets ignored", Bytes({0, 1, 0, 2, 0, 3}), 2, {1, 2}, 2},
  };
  for (const Case& c : cases) {
    // An exact-size copy, so that the sanitizer sees any read past it.
    std::vector<uint8_t> record(c.record);
    // The row starts as 0xEE, yet the cases expect 0 wherever the record gave nothing, as when a
    // literal claims four values but carries two.
    std::vector<uint8_t> out(size_t(c.width), 0xEE);
    EXPECT_EQ(c.produced, RLA_DecodeChannel(record.data(), record.size(), out.data(), 1, c.width)) << c.what;
    EXPECT_EQ(c.values, out) << c.what;
  }
}

// Reads bytes as an RLA image into a bitmap of the given size (the
// header's size when 0); the answer of the reader in *result.
ZevBitmap* ReadImage(std::vector<uint8_t> bytes, int* result, int width = 0, int height = 0) {
  // The memory file reads this call's own copy of the bytes, which lives until CloseFileZev.
  ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
  RlaHeader h;
  RlaImageInfo info;
  ZevBitmap* bm = nullptr;
  if (RLA_ReadHeader(f, &h, &info)) {
    bm = AllocBitmapZev(width ? width : info.width, height ? height : info.height, 32);
    // The file is rewound after the header so that RLA_ReadImage starts from byte 0.
    SeekFileZev(f, 0, 0);
    *result = RLA_ReadImage(f, bm);
  } else {
    *result = 0;
  }
  CloseFileZev(f);
  return bm;
}

// Packs a bitmap pixel with its first byte, the alpha, on top: 0xAARRGGBB.
uint32_t Argb(const ZevBitmap* bm, int x, int y) {
  const uint8_t* p = ZevPixel(bm, x, y);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t ExpectedArgb(int x, int y, bool matte) {
  // Channel 3 of the test values is the first matte; with no matte the reader gives alpha 255.
  uint32_t a = matte ? RlaTestValue(x, y, 3) : 255;
  return a << 24 | uint32_t(RlaTestValue(x, y, 0)) << 16 | uint32_t(RlaTestValue(x, y, 1)) << 8 | RlaTestValue(x, y, 2);
}

// Counts live blocks before and after each test, so any test that leaks a bitmap, buffer or file
// fails.
class RlaReadTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = LiveBlocksZev(); }
  void TearDown() override { EXPECT_EQ(live_, LiveBlocksZev()); }
  long live_ = 0;
};

TEST_F(RlaReadTest, ColourAndMatteLandTopRowFirst) {
  // Literal-only and run-coded files, each with no matte, one or two; with two, only the first
  // reaches the alpha.
  for (bool runs : {false, true}) {
    for (int matte : {0, 1, 2}) {
      RlaTestImage im = MakeRlaTestImage(5, 4, matte, "");
      im.useRuns = runs;
      int ok = 0;
      ZevBitmap* bm = ReadImage(BuildRla(im), &ok);
      ASSERT_NE(nullptr, bm);
      EXPECT_EQ(1, ok);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(ExpectedArgb(x, y, matte > 0), Argb(bm, x, y)) << x << "," << y << " matte " << matte;
      FreeBitmapZev(bm);
    }
  }
}

TEST_F(RlaReadTest, RowsFollowTheOffsetTable) {
  // Every entry pointing at one scanline repeats it on every row.
  RlaTestImage im = MakeRlaTestImage(3, 3, 1, "");
  std::vector<uint8_t> bytes = BuildRla(im);
  // Entry 0 (the bottom row) holds the first scanline stored: copy it to all.
  for (int e = 1; e < 3; ++e) std::memcpy(&bytes[740 + 4 * size_t(e)], &bytes[740], 4);
  int ok = 0;
  ZevBitmap* bm = ReadImage(bytes, &ok);
  ASSERT_EQ(1, ok);
  // Entry 0 serves the bottom row, bitmap row 2, so every row must equal row 2 of the source.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(ExpectedArgb(x, 2, true), Argb(bm, x, y));
  FreeBitmapZev(bm);
}

TEST_F(RlaReadTest, NarrowOrShortDestinationTakesWhatFits) {
  RlaTestImage im = MakeRlaTestImage(6, 5, 1, "");
  int ok = 0;
  // A 6 x 5 file read into a 4 x 2 bitmap fills it from the top-left and still succeeds.
  ZevBitmap* bm = ReadImage(BuildRla(im), &ok, 4, 2);
  ASSERT_EQ(1, ok);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ExpectedArgb(x, y, true), Argb(bm, x, y));
  FreeBitmapZev(bm);
}

TEST_F(RlaReadTest, HostileFilesFailCleanly) {
  RlaTestImage im = MakeRlaTestImage(4, 3, 1, "");
  const std::vector<uint8_t> good = BuildRla(im);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"record longer than five times the width",
       [](std::vector<uint8_t>& b) {
         size_t at = 740 + 12;  // first record of the first scanline stored
         // The record length is two bytes, high first: 0, 21 claims 21 bytes, one more than five
         // times the width of 4.
         b[at] = 0;
         b[at + 1] = 21;
       }},
      {"offset at the file end", [](std::vector<uint8_t>& b) {
         uint32_t end = uint32_t(b.size());
         // Entry 0 now points at the file size, where no record can start.
         b[740] = uint8_t(end >> 24), b[741] = uint8_t(end >> 16), b[742] = uint8_t(end >> 8), b[743] = uint8_t(end);
       }},
      {"offset far beyond", [](std::vector<uint8_t>& b) { b[744] = 0xFF; }},
      {"record running past the end", [](std::vector<uint8_t>& b) {
         // The last record stored (the top row's matte) claims more bytes.
         b.resize(b.size() - 1);
       }},
      {"table longer than the file", [](std::vector<uint8_t>& b) { b.resize(740 + 8); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    // ok starts at 1 so each case must write the failure; 748 bytes leave two table entries for
    // three rows.
    int ok = 1;
    ZevBitmap* bm = ReadImage(bytes, &ok);
    EXPECT_EQ(0, ok) << c.what;
    FreeBitmapZev(bm);
  }
}

TEST_F(RlaReadTest, EveryTruncationFails) {
  RlaTestImage im = MakeRlaTestImage(7, 3, 1, "ZO");
  im.useRuns = true;
  std::vector<uint8_t> bytes = BuildRla(im);
  // G-buffer planes come after colour and matte: the colour reader ends
  // before them, so only cuts inside the colour data must fail.
  int ok = 0;
  ZevBitmap* full = ReadImage(bytes, &ok);
  ASSERT_EQ(1, ok);
  FreeBitmapZev(full);
  RlaTestImage plain = MakeRlaTestImage(7, 3, 1, "");
  std::vector<uint8_t> plainBytes = BuildRla(plain);
  // Every prefix, from empty to one byte short, must fail; the size is passed so that a header
  // that survives the cut does not set it.
  for (size_t n = 0; n < plainBytes.size(); ++n) {
    std::vector<uint8_t> cut(plainBytes.begin(), plainBytes.begin() + long(n));
    ZevBitmap* bm = ReadImage(cut, &ok, 7, 3);
    EXPECT_EQ(0, ok) << n;
    FreeBitmapZev(bm);
  }
}

// The element (x, y) of a channel as the reader stores it: the planes most
// significant first, so the last plane is byte 0.
std::vector<uint8_t> ExpectedElement(const RlaTestImage& im, const std::string& letters, char letter, int x, int y) {
  // Three colour planes come first, then the mattes, then each letter's planes in file order until
  // the letter wanted.
  int p = 3 + im.matteCount;
  for (char c : letters) {
    if (c == letter) break;
    p += RlaTestPlanes(c);
  }
  int planes = RlaTestPlanes(letter);
  std::vector<uint8_t> e(static_cast<size_t>(planes));
  // Plane k becomes byte planes - 1 - k: for the 4-plane Z, plane 0 becomes byte 3.
  for (int k = 0; k < planes; ++k) e[size_t(planes - 1 - k)] = im.planes[size_t(y)][size_t(p + k)][size_t(x)];
  return e;
}

int Slot(char letter) {
  const char* order = "ZEOUNRCB";
  // The slot of a letter in ZevGBufferArray is its place in ZEOUNRCB: Z 0, O 2, C 6.
  return int(std::strchr(order, letter) - order);
}

int ReadGBuffers(const std::vector<uint8_t>& bytes, uint32_t clipChannels, uint32_t requested, ZevGBufferArray* array) {
  // The file reads its own copy, so the caller's vector stays as given.
  std::vector<uint8_t> copy(bytes);
  ZevFileInfo* f = OpenFileinMemoryZev(copy.data(), int64_t(copy.size()), ZEV_READ);
  int ok = RLA_ReadGBuffers(f, clipChannels, requested, array);
  CloseFileZev(f);
  return ok;
}

TEST_F(RlaReadTest, EveryGBufferChannelReadsBack) {
  // The format each slot must report, in ZEOUNRCB order.
  const int32_t formats[8] = {GBF_FLOAT, GBF_BYTE, GBF_SHORT, GBF_UV, GBF_LONG, GBF_LONG, GBF_BYTE, GBF_RGB};
  // Two letter orders, two matte counts and both packet styles.
  for (const char* letters : {"ZEOUNRCB", "BCRNUOEZ"}) {
    for (int matte : {0, 2}) {
      RlaTestImage im = MakeRlaTestImage(9, 4, matte, letters);
      // Runs are used only with two mattes, so each letter order meets both packet styles.
      im.useRuns = matte == 2;
      ZevGBufferArray array = {};
      ASSERT_EQ(1, ReadGBuffers(BuildRla(im), 0xFF, 0xFF, &array)) << letters;
      for (const char* c = letters; *c; ++c) {
        ZevGBuffer* gb = array.channel[Slot(*c)];
        ASSERT_NE(nullptr, gb) << *c;
        EXPECT_EQ(formats[Slot(*c)], gb->format) << *c;
        EXPECT_EQ(9, gb->width);
        EXPECT_EQ(4, gb->height);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 9; ++x) {
            std::vector<uint8_t> want = ExpectedElement(im, letters, *c, x, y);
            // Each element starts at y x rowBytes + x x elementSize, so padded rows are handled.
            std::vector<uint8_t> got(gb->data + y * gb->rowBytes + x * gb->elementSize,
                                     gb->data + y * gb->rowBytes + (x + 1) * gb->elementSize);
            ASSERT_EQ(want, got) << letters << " " << *c << " " << x << "," << y;
          }
      }
      FreeGBufferArrayZev(&array);
    }
  }
}

TEST_F(RlaReadTest, DepthReadsAsANativeFloat) {
  RlaTestImage im = MakeRlaTestImage(2, 1, 0, "Z");
  const float depth = -123.25f;
  uint32_t bits;
  std::memcpy(&bits, &depth, 4);
  // The float's bits go into planes 3 to 6 of pixel 1, most significant first; the reader must
  // give back the host float at byte 4 of row 0.
  for (int k = 0; k < 4; ++k) im.planes[0][size_t(3 + k)][1] = uint8_t(bits >> (24 - 8 * k));
  ZevGBufferArray array = {};
  ASSERT_EQ(1, ReadGBuffers(BuildRla(im), GB_Z, GB_Z, &array));
  float got;
  std::memcpy(&got, array.channel[0]->data + 4, 4);
  EXPECT_EQ(depth, got);
  FreeGBufferArrayZev(&array);
}

TEST_F(RlaReadTest, OnlyRequestedChannelsAreFilled) {
  RlaTestImage im = MakeRlaTestImage(5, 3, 1, "ZEO");
  ZevGBufferArray array = {};
  // Object id only: Z and E are stepped over.
  ASSERT_EQ(1, ReadGBuffers(BuildRla(im), 7, GB_OBJECT, &array));
  EXPECT_EQ(nullptr, array.channel[0]);
  EXPECT_EQ(nullptr, array.channel[1]);
  ASSERT_NE(nullptr, array.channel[2]);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      std::vector<uint8_t> want = ExpectedElement(im, "ZEO", 'O', x, y);
      // O elements are 2 bytes, so pixel x starts at x x 2.
      EXPECT_EQ(0, std::memcmp(want.data(), array.channel[2]->data + y * array.channel[2]->rowBytes + x * 2, 2));
    }
  FreeGBufferArrayZev(&array);
}

TEST_F(RlaReadTest, LettersOutsideTheClipChannelsConsumeNothing) {
  // The clip knows only E: the Z letter is passed over without stepping
  // over its planes, so E takes the first of them.
  RlaTestImage im = MakeRlaTestImage(3, 2, 0, "ZE");
  ZevGBufferArray array = {};
  ASSERT_EQ(1, ReadGBuffers(BuildRla(im), GB_MATERIAL, GB_MATERIAL, &array));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(RlaTestValue(x, y, 3), array.channel[1]->data[y * 3 + x]);
  FreeGBufferArrayZev(&array);
}

TEST_F(RlaReadTest, FilesOnDiskReadAsFilesInMemory) {
  RlaTestImage im = MakeRlaTestImage(11, 5, 1, "OZ");
  im.useRuns = true;
  std::vector<uint8_t> bytes = BuildRla(im);
  TempDir dir;
  std::string path = dir.File("disk.rla");
  ASSERT_TRUE(WriteWholeFile(path, bytes));
  int ok = 0;
  ZevBitmap* fromMemory = ReadImage(bytes, &ok);
  ASSERT_EQ(1, ok);
  ZevBitmap* fromDisk = AllocBitmapZev(11, 5, 32);
  ZevFileInfo* f = OpenFileZev(path.c_str(), ZEV_READ);
  ASSERT_EQ(1, RLA_ReadImage(f, fromDisk));
  CloseFileZev(f);
  // Both bitmaps, and below both G-buffer channels, must match byte for byte.
  EXPECT_EQ(0, std::memcmp(fromMemory->data, fromDisk->data, size_t(fromDisk->byteSize)));
  ZevGBufferArray memoryArray = {}, diskArray = {};
  ASSERT_EQ(1, ReadGBuffers(bytes, GB_Z | GB_OBJECT, GB_Z | GB_OBJECT, &memoryArray));
  f = OpenFileZev(path.c_str(), ZEV_READ);
  ASSERT_EQ(1, RLA_ReadGBuffers(f, GB_Z | GB_OBJECT, GB_Z | GB_OBJECT, &diskArray));
  CloseFileZev(f);
  for (int i : {0, 2})
    EXPECT_EQ(0, std::memcmp(memoryArray.channel[i]->data, diskArray.channel[i]->data,
                             size_t(diskArray.channel[i]->rowBytes) * 5));
  FreeGBufferArrayZev(&memoryArray);
  FreeGBufferArrayZev(&diskArray);
  FreeBitmapZev(fromMemory);
  FreeBitmapZev(fromDisk);
}

TEST_F(RlaReadTest, RequestedChannelsTheFileLacksGetEmptyBuffers) {
  RlaTestImage im = MakeRlaTestImage(4, 2, 0, "Z");
  ZevGBufferArray array = {};
  ASSERT_EQ(1, ReadGBuffers(BuildRla(im), GB_Z, GB_Z | GB_COVERAGE, &array));
  // Slot 6 is requested but absent from the file, so it is still made at 4 x 2 with all 8 bytes
  // zero.
  ZevGBuffer* coverage = array.channel[6];
  ASSERT_NE(nullptr, coverage);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, coverage->data[i]);
  FreeGBufferArrayZev(&array);
}

TEST_F(RlaReadTest, BuffersOfTheRightSizeAreKept) {
  RlaTestImage im = MakeRlaTestImage(4, 2, 0, "ZE");
  ZevGBufferArray array = {};
  ZevGBuffer* keep = AllocGBufferZev(4, 2, GBF_FLOAT);
  ZevGBuffer* wrongSize = AllocGBufferZev(3, 2, GBF_BYTE);
  ZevGBuffer* unrequested = AllocGBufferZev(1, 1, GBF_SHORT);
  array.channel[0] = keep;
  array.channel[1] = wrongSize;
  array.channel[2] = unrequested;
  // Z's buffer has the right size and is filled in place; E's is 3 wide and gets replaced; slot 2
  // is not requested and stays as given.
  ASSERT_EQ(1, ReadGBuffers(BuildRla(im), GB_Z | GB_MATERIAL, GB_Z | GB_MATERIAL, &array));
  EXPECT_EQ(keep, array.channel[0]);
  EXPECT_EQ(4, array.channel[1]->width);
  EXPECT_EQ(unrequested, array.channel[2]);
  std::vector<uint8_t> want = ExpectedElement(im, "ZE", 'Z', 3, 1);
  // Z at (3, 1): one row down, then 3 x 4 bytes across.
  EXPECT_EQ(0, std::memcmp(want.data(), keep->data + keep->rowBytes + 12, 4));
  FreeGBufferArrayZev(&array);
}

TEST_F(RlaReadTest, NoLetterListFailsAndFreesOnlyNewBuffers) {
  RlaTestImage im = MakeRlaTestImage(4, 2, 0, "");
  im.program = "Tessaly";
  ZevGBufferArray array = {};
  ZevGBuffer* keep = AllocGBufferZev(4, 2, GBF_FLOAT);
  array.channel[0] = keep;
  // With no letters and clip 0 the read fails; the buffer passed in survives, and none is left for
  // O.
  EXPECT_EQ(0, ReadGBuffers(BuildRla(im), 0, GB_Z | GB_OBJECT, &array));
  EXPECT_EQ(keep, array.channel[0]);
  EXPECT_EQ(nullptr, array.channel[2]);
  FreeGBufferArrayZev(&array);
}

TEST_F(RlaReadTest, GBufferReadsOfDamagedFilesStayInBounds) {
  RlaTestImage im = MakeRlaTestImage(6, 3, 1, "ZOUB");
  im.useRuns = true;
  std::vector<uint8_t> bytes = BuildRla(im);
  // Every third prefix; a failing read must leave every slot empty, since the array starts empty.
  for (size_t n = 0; n < bytes.size(); n += 3) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
    ZevGBufferArray array = {};
    int ok = ReadGBuffers(cut, 0xFF, 0xFF, &array);
    if (!ok) {
      for (ZevGBuffer* gb : array.channel) EXPECT_EQ(nullptr, gb) << n;
    }
    FreeGBufferArrayZev(&array);
  }
  // Plane records claiming more than sixteen times the width end their
  // channel for the row; the read still succeeds.
  std::vector<uint8_t> hostile = bytes;
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> b = hostile;
    // Four random bytes past byte 740 change per trial; only a finished run and the fixture's leak
    // check are asked for.
    for (int k = 0; k < 4; ++k) b[740 + rng() % (b.size() - 740)] = uint8_t(rng());
    ZevGBufferArray array = {};
    ReadGBuffers(b, 0xFF, 0xFF, &array);
    FreeGBufferArrayZev(&array);
  }
}

TEST_F(RlaReadTest, OutOfMemoryFailsCleanly) {
  RlaTestImage im = MakeRlaTestImage(4, 2, 1, "ZEO");
  std::vector<uint8_t> bytes = BuildRla(im);
  for (long n = 0; n < 8; ++n) {
    ZevGBufferArray array = {};
    // The read is repeated with SetAllocFailureZev given 0 to 7, then -1 after it; a failing read
    // must leave every slot empty.
    SetAllocFailureZev(n);
    int ok = ReadGBuffers(bytes, 7, 7, &array);
    SetAllocFailureZev(-1);
    if (!ok) {
      for (ZevGBuffer* gb : array.channel) EXPECT_EQ(nullptr, gb) << n;
    }
    FreeGBufferArrayZev(&array);
  }
  ZevBitmap* bm = AllocBitmapZev(4, 2, 32);
  // The image read must fail for each n from 0 to 3.
  for (long n = 0; n < 4; ++n) {
    std::vector<uint8_t> copy(bytes);
    ZevFileInfo* f = OpenFileinMemoryZev(copy.data(), int64_t(copy.size()), ZEV_READ);
    SetAllocFailureZev(n);
    EXPECT_EQ(0, RLA_ReadImage(f, bm)) << n;
    SetAllocFailureZev(-1);
    CloseFileZev(f);
  }
  FreeBitmapZev(bm);
}

// Writes bm into a file and answers its bytes.
std::vector<uint8_t> Write(const ZevBitmap* bm, bool matte, double aspect, int* result) {
  TempDir dir;
  std::string path = dir.File("frame.rla");
  ZevFileInfo* f = CreateFileZev(path.c_str(), ZEV_WRITE, 0, 0);
  RlaWriteParams params = {};
  params.matte = matte;
  params.pixelAspect = aspect;
  params.name = "frame.rla";
  *result = RLA_WriteImage(f, bm, params);
  // The file is closed before its bytes are read back, so all the writer gave is in it.
  CloseFileZev(f);
  return ReadWholeFile(path);
}

// A disk file takes the writer's calls through a buffer, the offset table
// written again at the end through a seek back: the file holds the bytes
// the calls give one by one.
TEST_F(RlaReadTest, BufferedFileHoldsTheBytesOfEachWrite) {
  RlaWriteParams params = {};
  params.pixelAspect = 1.0;
  params.name = "frame.rla";
  for (int w : {2, 600})
    for (bool matte : {false, true}) {
      ZevBitmap* bm = AllocBitmapZev(w, 150, 32);
      // A linear congruential sequence seeded by width and matte fills 25 of every 40 columns with
      // noise; the other 15 repeat x / 40, giving runs.
      uint32_t s = uint32_t(w + matte);
      for (int y = 0; y < bm->height; ++y)
        for (int x = 0; x < w; ++x) {
          s = s * 1664525u + 1013904223u;
          uint8_t* px = ZevPixel(bm, x, y);
          for (int c = 0; c < 4; ++c) px[c] = x % 40 < 15 ? uint8_t(x / 40) : uint8_t(s >> (8 * c));
        }
      params.matte = matte;
      // WriteBothWays runs the writer once buffered and once direct; both must succeed and give
      // the same bytes, more than 740.
      WrittenBothWays out = WriteBothWays([&](ZevFileInfo* f) { return RLA_WriteImage(f, bm, params); });
      EXPECT_EQ(1, out.bufferedResult);
      EXPECT_EQ(1, out.directResult);
      EXPECT_GT(out.direct.size(), size_t(740));
      EXPECT_TRUE(out.buffered == out.direct) << w << " " << matte;
      FreeBitmapZev(bm);
    }
}

TEST_F(RlaReadTest, WrittenImagesReadBack) {
  std::mt19937 rng(5);
  struct Case {
    int width, height;
    bool matte;
  } cases[] = {{1, 1, false}, {1, 1, true}, {13, 7, true}, {300, 5, false}, {130, 2, true}};
  for (const Case& c : cases) {
    ZevBitmap* bm = AllocBitmapZev(c.width, c.height, 32);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint8_t* p = ZevPixel(bm, x, y);
        // Runs along the rows, and noise.
        for (int k = 0; k < 4; ++k) p[k] = (x / 9) % 2 ? uint8_t(rng()) : uint8_t(y * 31 + k);
      }
    int ok = 0;
    std::vector<uint8_t> bytes = Write(bm, c.matte, 1.0, &ok);
    ASSERT_EQ(1, ok);
    ZevBitmap* back = ReadImage(bytes, &ok);
    ASSERT_EQ(1, ok);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint32_t want = Argb(bm, x, y);
        // Without a matte the reader gives alpha 255.
        if (!c.matte) want |= 0xFF000000u;
        ASSERT_EQ(want, Argb(back, x, y)) << c.width << "x" << c.height << " " << x << "," << y;
      }
    FreeBitmapZev(bm);
    FreeBitmapZev(back);
  }
}

TEST_F(RlaReadTest, WriterRefusesWhatItCannotStore) {
  ZevBitmap big = {};
  // Only the width is out of range and the pixel data is four bytes, so the writer must refuse
  // before reading rows.
  big.width = kRlaMaxDimension + 1;
  big.height = 1;
  big.pixelStep = 4;
  uint8_t dummy[4];
  big.data = dummy;
  uint8_t space[4096];
  ZevFileInfo* f = OpenFileinMemoryZev(space, sizeof space, ZEV_READWRITE);
  RlaWriteParams params = {};
  EXPECT_EQ(0, RLA_WriteImage(f, &big, params));
  CloseFileZev(f);

  // A file too small for the scanlines fails the write.
  ZevBitmap* bm = AllocBitmapZev(64, 64, 32);
  // Only 1000 bytes of the buffer are offered for a 64 x 64 image.
  f = OpenFileinMemoryZev(space, 1000, ZEV_READWRITE);
  EXPECT_EQ(0, RLA_WriteImage(f, bm, params));
  CloseFileZev(f);
  FreeBitmapZev(bm);
}

}  // namespace
