// The Targa decoder and encoder on hand-built files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "targa_codec.h"
#include "test_files.h"
#include "zev_bitmap.h"
#include "zev_file.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace {

// Holds the fields of an 18-byte little-endian Targa header with zero x and y origins. The
// defaults make a 1x1 uncompressed 24-bit true-colour image whose first stored row lands on bitmap
// row 0 (descriptor 0x20).
struct Tga {
  uint8_t mapType = 0, imageType = 2, mapEntrySize = 0, depth = 24, descriptor = 0x20;
  uint16_t mapFirst = 0, mapLength = 0, width = 1, height = 1;
  std::vector<uint8_t> id, map, pixels;

  // The id length byte is the low 8 bits of id.size(), so at most 255 id bytes stay consistent
  // with it. Map and pixel bytes follow with no footer.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    b.push_back(uint8_t(id.size()));
    b.push_back(mapType);
    b.push_back(imageType);
    PutLE16(b, mapFirst);
    PutLE16(b, mapLength);
    b.push_back(mapEntrySize);
    PutLE16(b, 0);
    PutLE16(b, 0);
    PutLE16(b, width);
    PutLE16(b, height);
    b.push_back(depth);
    b.push_back(descriptor);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

// Decodes bytes into a bitmap of the header's size; null when refused.
ZevBitmap* Decode(std::vector<uint8_t> bytes, int* result = nullptr) {
  // Bytes are taken by value, so the memory file reads a copy that lives until CloseFileZev. A
  // zero width or height allocates one pixel so the bitmap has storage. A refusal from the header
  // or from the pixels frees the bitmap and answers null.
  ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
  TargaHeader h;
  TargaColorMap map;
  ZevBitmap* bm = nullptr;
  int ok = Targa_ReadHeader(f, &h, &map);
  if (ok) {
    bm = AllocBitmapZev(h.width ? h.width : 1, h.height ? h.height : 1, 32);
    ok = Targa_DecodePixels(f, h, map, bm);
    Targa_FreeColorMap(&map);
  }
  CloseFileZev(f);
  if (result) *result = ok;
  if (!ok) {
    FreeBitmapZev(bm);
    return nullptr;
  }
  return bm;
}

// Byte 0 of a pixel becomes the top byte. A decoded 24-bit pixel with B=0x10, G=0x20, R=0x30 reads
// 0xFF302010, so byte 0 carries alpha and bytes 1 to 3 carry red, green and blue.
uint32_t Argb(const ZevBitmap* bm, int x, int y) {
  const uint8_t* p = ZevPixel(bm, x, y);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(TargaDecodeTest, RunCrossingRowEndStartsNextRow) {
  // 4x2, 24-bit RLE: one run of 8 pixels fills row 0 and all of row 1.
  Tga t;
  t.imageType = 10;
  t.width = 4;
  t.height = 2;
  // The high bit marks a run and the low seven bits hold the count less one.
  t.pixels = {0x80 | 7, 0x10, 0x20, 0x30};  // B=0x10 G=0x20 R=0x30
  ZevBitmap* bm = Decode(t.Bytes());
  ASSERT_NE(nullptr, bm);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(0xFF302010u, Argb(bm, x, y));
  FreeBitmapZev(bm);
}

TEST(TargaDecodeTest, PacketReachingFivePastTheWidthFeedsNextRow) {
  Tga t;
  t.imageType = 10;
  t.width = 3;
  t.height = 3;
  // A raw packet of 8 pixels reaches 5 past row 0: row 1 takes 3 of them,
  // row 2 the last 2 and one more from a run.
  t.pixels = {7};
  // Eight raw pixels whose blue byte is their index 0 to 7, then a one-pixel run with blue 8, so
  // pixel i of the 3x3 image has blue i.
  for (int i = 0; i < 8; ++i) t.pixels.insert(t.pixels.end(), {uint8_t(i), 0, 0});
  t.pixels.insert(t.pixels.end(), {0x80, 8, 0, 0});
  ZevBitmap* bm = Decode(t.Bytes());
  ASSERT_NE(nullptr, bm);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(0xFF000000u | uint32_t(i), Argb(bm, i % 3, i / 3)) << i;
  FreeBitmapZev(bm);
}

TEST(TargaDecodeTest, Orientation) {
  struct Case {
    uint8_t descriptor;
    int firstX, firstY;
  } cases[] = {{0x20, 0, 0}, {0x30, 2, 0}, {0x00, 0, 1}, {0x10, 2, 1}};
  for (const Case& c : cases) {
    Tga t;
    t.width = 3;
    t.height = 2;
    t.depth = 32;
    // Bit 0x10 stores rows right to left, and a clear 0x20 stores them bottom first. The 8
    // attribute bits keep the 0x80 alpha. The first stored pixel reads 0x80000000 at the corner
    // the case names, and the second sits one step along that row.
    t.descriptor = uint8_t(c.descriptor | 8);
    for (int i = 0; i < 6; ++i) t.pixels.insert(t.pixels.end(), {uint8_t(i), 0, 0, 0x80});
    ZevBitmap* bm = Decode(t.Bytes());
    ASSERT_NE(nullptr, bm);
    EXPECT_EQ(0x80000000u, Argb(bm, c.firstX, c.firstY)) << int(c.descriptor);
    int stepX = (c.descriptor & 0x10) ? -1 : 1;
    EXPECT_EQ(0x80000001u, Argb(bm, c.firstX + stepX, c.firstY));
    FreeBitmapZev(bm);
  }
}

TEST(TargaDecodeTest, TrueColourImageWithColourMapGoesThroughTables) {
  Tga t;
  t.mapType = 1;
  t.imageType = 2;
  t.mapLength = 256;
  t.mapEntrySize = 24;
  for (int i = 0; i < 256; ++i) t.map.insert(t.map.end(), {uint8_t(255 - i), uint8_t(i / 2), uint8_t(i ^ 0x55)});
  t.width = 2;
  t.pixels = {10, 20, 30, 200, 100, 0};  // B, G, R
  ZevBitmap* bm = Decode(t.Bytes());
  ASSERT_NE(nullptr, bm);
  // red table at R, green table at G, blue table at B.
  EXPECT_EQ(0xFF000000u | uint32_t(30 ^ 0x55) << 16 | uint32_t(20 / 2) << 8 | uint32_t(255 - 10), Argb(bm, 0, 0));
  EXPECT_EQ(0xFF000000u | uint32_t(0 ^ 0x55) << 16 | uint32_t(100 / 2) << 8 | uint32_t(255 - 200), Argb(bm, 1, 0));
  FreeBitmapZev(bm);
}

TEST(TargaDecodeTest, SixteenBitMapWithAttributeBitsMakesClearEntriesTransparent) {
  Tga t;
  t.mapType = 1;
  t.imageType = 1;
  t.mapLength = 2;
  t.mapEntrySize = 16;
  t.depth = 16;
  t.descriptor = 0x21;
  PutLE16(t.map, 0x7C00);           // red, bit 15 clear: transparent black
  PutLE16(t.map, 0x8000 | 0x03E0);  // green, bit 15 set
  t.width = 2;
  // 16-bit pixels look up red at (e>>10)&31, green at (e>>5)&31, blue at e&31.
  PutLE16(t.pixels, 0);            // every channel index 0
  PutLE16(t.pixels, 1 << 10 | 1 << 5 | 1);  // every channel index 1
  ZevBitmap* bm = Decode(t.Bytes());
  ASSERT_NE(nullptr, bm);
  // Entry 0 holds red 31 (0x7C00) with bit 15 clear, yet pixel 0, which uses entry 0 for every
  // channel, reads with no red. Pixel 1 takes entry 1's green 31, widened to 0xF8.
  EXPECT_EQ(0xFF000000u, Argb(bm, 0, 0));
  EXPECT_EQ(0xFF00F800u, Argb(bm, 1, 0));
  FreeBitmapZev(bm);
}

TEST(TargaDecodeTest, PixelFormatsWithoutMap) {
  {
    Tga t;
    t.imageType = 3;
    t.depth = 8;
    t.pixels = {0x7F};
    ZevBitmap* bm = Decode(t.Bytes());
    ASSERT_NE(nullptr, bm);
    // The grey byte fills red, green and blue.
    EXPECT_EQ(0xFF7F7F7Fu, Argb(bm, 0, 0));
    FreeBitmapZev(bm);
  }
  for (uint8_t depth : {15, 16}) {
    Tga t;
    t.depth = depth;
    // Red 31, green 1 and blue 16 widen by three bits to 0xF8, 0x08 and 0x80. With no attribute
    // bits in the descriptor, alpha reads 0xFF for both depths despite bit 15.
    PutLE16(t.pixels, 0x8000 | 31 << 10 | 1 << 5 | 16);
    ZevBitmap* bm = Decode(t.Bytes());
    ASSERT_NE(nullptr, bm);
    EXPECT_EQ(0xFFF80880u, Argb(bm, 0, 0)) << int(depth);
    FreeBitmapZev(bm);
  }
}

TEST(TargaDecodeTest, LongIdFieldIsSkipped) {
  Tga t;
  t.id.assign(255, 'x');
  t.pixels = {1, 2, 3};
  ZevBitmap* bm = Decode(t.Bytes());
  ASSERT_NE(nullptr, bm);
  // After the 255 id bytes come B=1, G=2, R=3.
  EXPECT_EQ(0xFF030201u, Argb(bm, 0, 0));
  FreeBitmapZev(bm);
}

TEST(TargaDecodeTest, MapLookupOutsideTheMapStaysInside) {
  Tga t;
  t.mapType = 1;
  t.imageType = 1;
  t.mapFirst = 10;
  t.mapLength = 2;
  t.mapEntrySize = 32;
  t.map = {1, 2, 3, 4, 5, 6, 7, 8};
  t.depth = 8;
  t.width = 3;
  // The map covers indices 10 and 11 only. Index 9 lies below it and 12 past it, and both read all
  // zeros. Index 10 reads entry 0's bytes 1, 2, 3, 4 as B, G, R, A.
  t.pixels = {9, 10, 12};
  ZevBitmap* bm = Decode(t.Bytes());
  ASSERT_NE(nullptr, bm);
  EXPECT_EQ(0u, Argb(bm, 0, 0));
  EXPECT_EQ(0x04030201u, Argb(bm, 1, 0));
  EXPECT_EQ(0u, Argb(bm, 2, 0));
  FreeBitmapZev(bm);
}

TEST(TargaDecodeTest, RefusedHeadersAndTruncatedData) {
  // ok starts at -1 so the check sees that Decode wrote a result. Refusal at the header or at the
  // pixels gives 0.
  auto refused = [](const Tga& t) {
    int ok = -1;
    ZevBitmap* bm = Decode(t.Bytes(), &ok);
    FreeBitmapZev(bm);
    return ok == 0;
  };
  Tga type4;
  type4.imageType = 4;
  EXPECT_TRUE(refused(type4));
  Tga depth12;
  depth12.depth = 12;
  EXPECT_TRUE(refused(depth12));
  Tga mapType2;
  mapType2.mapType = 2;
  EXPECT_TRUE(refused(mapType2));
  // 8-bit map entries are refused. A 100-entry map with no bytes is short. Ten raw pixels need 30
  // bytes, and the run-length data give a run of four and then a raw packet of six with only one
  // byte.
  Tga badEntry;
  badEntry.mapType = 1;
  badEntry.mapLength = 1;
  badEntry.mapEntrySize = 8;
  badEntry.map = {0};
  EXPECT_TRUE(refused(badEntry));
  Tga shortMap;
  shortMap.mapType = 1;
  shortMap.mapLength = 100;
  shortMap.mapEntrySize = 24;
  EXPECT_TRUE(refused(shortMap));
  Tga shortRaw;
  shortRaw.width = 10;
  shortRaw.pixels = {1, 2, 3};
  EXPECT_TRUE(refused(shortRaw));
  Tga shortRle;
  shortRle.imageType = 10;
  shortRle.width = 10;
  shortRle.pixels = {0x83, 1, 2, 3, 0x05, 1};
  EXPECT_TRUE(refused(shortRle));
  std::vector<uint8_t> header = Tga().Bytes();
  // Every prefix shorter than the 18-byte header fails.
  for (size_t n = 0; n < 18; ++n) {
    int ok = -1;
    ZevBitmap* bm = Decode(std::vector<uint8_t>(header.begin(), header.begin() + long(n)), &ok);
    EXPECT_EQ(0, ok) << n;
    FreeBitmapZev(bm);
  }
}

// Raw rows held in memory are converted in parallel bands, and so are raw
// rows of a disk file, each band reading its own; the row-by-row decoder of
// run-length files is the reference. Every orientation and both plain
// depths, for several processor counts, give the same bytes; data cut short
// mid-image fill the same rows and fail the same way.
TEST(TargaDecodeTest, RawRowBandsMatchTheRowByRowDecoderForAnyProcessorCount) {
  struct Case {
    uint8_t depth, descriptor;
    bool cut;
  } cases[] = {{24, 0x20, false}, {24, 0x00, false}, {32, 0x30, false}, {32, 0x18, false}, {24, 0x00, true}};
  const int width = 37, height = 301;
  for (const Case& c : cases) {
    const int p = c.depth / 8;
    Tga raw;
    raw.width = width;
    raw.height = height;
    raw.depth = c.depth;
    raw.descriptor = c.descriptor;
    uint32_t seed = 7;
    for (int i = 0; i < width * height * p; ++i)
      raw.pixels.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 16));
    // The reference copy holds the same pixels coded row by row with Targa_EncodeRow as image type
    // 10, so no packet crosses a row end.
    Tga rle = raw;
    rle.imageType = 10;
    rle.pixels.clear();
    std::vector<uint8_t> packets(size_t(2 * width * p + 1));
    for (int y = 0; y < height; ++y) {
      int n = Targa_EncodeRow(&raw.pixels[size_t(y) * width * p], width, p, packets.data());
      rle.pixels.insert(rle.pixels.end(), packets.begin(), packets.begin() + n);
    }
    const int rows = c.cut ? 150 : height;  // complete rows left in the data
    // Cut data keep 150 whole rows and 5 bytes of the next, so the decode must fail after filling
    // those rows.
    if (c.cut) raw.pixels.resize(size_t(rows) * width * p + 5);
    TempDir dir;
    // Each decode fills the bitmap with 0x5A first so unwritten rows show. It sets the processor
    // count and restores 0 afterwards, and onDisk swaps the memory file for the same bytes in a
    // temporary file. Rows are copied 4*width bytes each from ZevPixel, leaving out anything
    // between rows.
    auto decode = [&](const Tga& t, int processors, int* ok, bool onDisk = false) {
      SetProcessorsZev(processors);
      std::vector<uint8_t> bytes = t.Bytes();
      ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
      if (onDisk) {
        CloseFileZev(f);
        WriteWholeFile(dir.File("raw.tga"), bytes);
        f = OpenFileZev(dir.File("raw.tga").c_str(), ZEV_READ);
      }
      TargaHeader h;
      TargaColorMap map;
      ZevBitmap* bm = AllocBitmapZev(width, height, 32);
      for (int y = 0; y < height; ++y) std::memset(ZevPixel(bm, 0, y), 0x5A, size_t(4) * width);
      *ok = Targa_ReadHeader(f, &h, &map) && Targa_DecodePixels(f, h, map, bm);
      // A disk file's rest is taken whole, as one read of it would leave it.
      if (*ok && onDisk) {
        EXPECT_EQ(int64_t(bytes.size()), SeekFileZev(f, 0, 1));
      }
      Targa_FreeColorMap(&map);
      CloseFileZev(f);
      SetProcessorsZev(0);
      std::vector<uint8_t> out;
      for (int y = 0; y < height; ++y) out.insert(out.end(), ZevPixel(bm, 0, y), ZevPixel(bm, 0, y) + 4 * width);
      FreeBitmapZev(bm);
      return out;
    };
    int okRle = 0;
    // The run-length copy is never cut, so its decode must succeed. For a cut case, the bitmap
    // rows of file rows 150 on are reset to the fill before comparing.
    std::vector<uint8_t> expected = decode(rle, 1, &okRle);
    ASSERT_EQ(1, okRle);
    if (c.cut) {
      // The rows the cut data no longer hold keep the fill.
      for (int fileRow = rows; fileRow < height; ++fileRow) {
        // Top-first files (0x20) keep the row number and bottom-first ones flip it, so with 301
        // rows file row 300 is bitmap row 0.
        int y = (c.descriptor & 0x20) ? fileRow : height - 1 - fileRow;
        std::memset(&expected[size_t(y) * width * 4], 0x5A, size_t(4) * width);
      }
    }
    for (int processors : {1, 2, 3, 8})
      for (bool onDisk : {false, true}) {
        int ok = -1;
        EXPECT_EQ(expected, decode(raw, processors, &ok, onDisk))
            << int(c.descriptor) << " on " << processors << (onDisk ? " from disk" : "");
        EXPECT_EQ(c.cut ? 0 : 1, ok);
      }
  }
}

// The vector row conversions against the per-pixel reference, on every
// instruction set the processor has: every unmapped depth, both row
// directions and widths around the vector steps; 8-bit and 16-bit rows take
// every value. A disk file decoded in bands of any size gives the same, also
// with rows longer than what a band reads at a time, and 32-bit rows read in
// place; data cut short fill the same rows, and rows beyond a shorter
// destination are dropped.
TEST(TargaDecodeTest, WideRowConversionsMatchTheReference) {
  struct Case {
    uint8_t imageType, depth;
  } cases[] = {{3, 8}, {2, 15}, {2, 16}, {2, 24}, {2, 32}};
  TempDir dir;
  auto decode = [&](const std::vector<uint8_t>& bytes, int width, int height, TargaIsa isa, int processors,
                    bool onDisk, int* ok) {
    // Forces the instruction set form and processor count for this decode only, undoing both
    // before returning. The result copies the whole bitmap buffer, byteSize bytes.
    EXPECT_TRUE(Targa_ForceIsa(isa));
    SetProcessorsZev(processors);
    ZevFileInfo* f;
    if (onDisk) {
      WriteWholeFile(dir.File("wide.tga"), bytes);
      f = OpenFileZev(dir.File("wide.tga").c_str(), ZEV_READ);
    } else {
      f = OpenFileinMemoryZev(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()), ZEV_READ);
    }
    TargaHeader h;
    TargaColorMap map;
    ZevBitmap* bm = AllocBitmapZev(width, height, 32);
    *ok = Targa_ReadHeader(f, &h, &map) && Targa_DecodePixels(f, h, map, bm);
    Targa_FreeColorMap(&map);
    CloseFileZev(f);
    SetProcessorsZev(0);
    Targa_ResetIsa();
    std::vector<uint8_t> out(bm->data, bm->data + bm->byteSize);
    FreeBitmapZev(bm);
    return out;
  };
  uint32_t seed = 11;
  for (const Case& c : cases)
    for (uint8_t descriptor : {0x20, 0x30, 0x00})
      for (int width : {1, 7, 8, 9, 10, 11, 15, 16, 17, 33, 257, 20000}) {
        const int p = Targa_BytesPerPixel(c.depth);
        Tga t;
        t.imageType = c.imageType;
        t.depth = c.depth;
        t.descriptor = descriptor;
        t.width = uint16_t(width);
        // 257 wide gives 256 rows, or 65792 pixels, so 8-bit rows cycle through every value and
        // 16-bit rows reach every value up to 0xFFFF. 20000 wide gives 2 long rows, and other
        // widths give 3 rows.
        t.height = uint16_t(width == 257 ? 256 : width > 257 ? 2 : 3);
        for (int i = 0; i < t.width * t.height; ++i) {
          if (p == 1) {
            t.pixels.push_back(uint8_t(i));
          } else if (p == 2) {
            PutLE16(t.pixels, uint32_t(i) & 0xFFFF);
          } else {
            for (int b = 0; b < p; ++b) t.pixels.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 16));
          }
        }
        for (bool cut : {false, true}) {
          if (cut && width != 257) continue;
          // Only the 257-wide image is cut, after its uncut pass, to 150 whole rows plus 5 bytes.
          if (cut) t.pixels.resize(size_t(150) * width * p + 5);
          const std::vector<uint8_t> bytes = t.Bytes();
          int okReference = -1;
          // The reference form on one processor from memory sets the expected bytes and result.
          const std::vector<uint8_t> expected = decode(bytes, width, t.height, TARGA_ISA_REFERENCE, 1, false, &okReference);
          EXPECT_EQ(cut ? 0 : 1, okReference);
          for (TargaIsa isa : {TARGA_ISA_REFERENCE, TARGA_ISA_BASELINE, TARGA_ISA_AVX2}) {
            // Forms the processor lacks are skipped, and the probe's forcing is undone at once.
            if (!Targa_ForceIsa(isa)) continue;
            Targa_ResetIsa();
            SCOPED_TRACE(testing::Message() << int(c.depth) << "-bit, descriptor " << int(descriptor) << ", " << width
                                            << " wide, form " << int(isa) << (cut ? ", cut short" : ""));
            int ok = -1;
            EXPECT_EQ(expected, decode(bytes, width, t.height, isa, 1, false, &ok));
            EXPECT_EQ(okReference, ok);
            // Disk bands run only for the 257 and 20000 widths.
            if (width < 257) continue;
            for (int processors : {1, 2, 3, 7, 8}) {
              EXPECT_EQ(expected, decode(bytes, width, t.height, isa, processors, true, &ok)) << "from disk on " << processors;
              EXPECT_EQ(okReference, ok);
            }
            // Into a destination of fewer rows: the others are dropped.
            if (width != 257 || cut) continue;
            // A 100-row destination from the 256-row file, decoded with the reference form, is
            // what every form must give from disk.
            const std::vector<uint8_t> shorter = decode(bytes, width, 100, TARGA_ISA_REFERENCE, 1, false, &ok);
            for (int processors : {1, 3, 8})
              EXPECT_EQ(shorter, decode(bytes, width, 100, isa, processors, true, &ok)) << "100 rows on " << processors;
          }
        }
      }
}

TEST(TargaDecodeTest, ZeroHeightDecodesToNothing) {
  Tga t;
  t.height = 0;
  // Decode allocates 1x1 for height 0, and decoding succeeds with no rows to write.
  int ok = -1;
  ZevBitmap* bm = Decode(t.Bytes(), &ok);
  EXPECT_EQ(1, ok);
  FreeBitmapZev(bm);
}

TEST(TargaEncodeTest, PacketCases) {
  struct Case {
    std::vector<uint8_t> row;  // one byte a pixel
    std::vector<uint8_t> packets;
  } cases[] = {
      {{7}, {0x00, 7}},
      {{7, 7}, {0x81, 7}},
      {{1, 2, 3}, {0x02, 1, 2, 3}},
      {{1, 2, 2, 3}, {0x00, 1, 0x81, 2, 0x00, 3}},
      {{1, 1, 1, 2, 3, 3}, {0x82, 1, 0x00, 2, 0x81, 3}},
  };
  // A packet header holds the count less one, with 0x80 marking a run. A repeat of two already
  // becomes a run, as {1,2,2,3} shows.
  for (const Case& c : cases) {
    std::vector<uint8_t> out(2 * c.row.size());
    int n = Targa_EncodeRow(c.row.data(), int(c.row.size()), 1, out.data());
    out.resize(size_t(n));
    EXPECT_EQ(c.packets, out);
  }
  // 129 equal pixels exceed one run's 128, giving a run header 0xFF (0x80 | 127) and then a
  // one-pixel raw packet.
  std::vector<uint8_t> same(129, 5), out(2 * 129);
  int n = Targa_EncodeRow(same.data(), 129, 1, out.data());
  out.resize(size_t(n));
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 5, 0x00, 5}), out);
  // 130 distinct pixels give a raw packet of 128 (header 127) with its 128 bytes. A raw header 1
  // at index 129 then covers the last two, 132 bytes in all.
  std::vector<uint8_t> distinct(130);
  for (int i = 0; i < 130; ++i) distinct[size_t(i)] = uint8_t(i);
  out.assign(2 * 130, 0);
  n = Targa_EncodeRow(distinct.data(), 130, 1, out.data());
  ASSERT_EQ(130 + 2, n);
  EXPECT_EQ(127, out[0]);
  EXPECT_EQ(1, out[129]);
}

TEST(TargaEncodeTest, EncodeThenDecodeRoundTrips) {
  for (int p : {3, 4})
    for (int compress : {0, 1}) {
      const int w = 37, h = 5;
      ZevBitmap* src = AllocBitmapZev(w, h, 32);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* px = ZevPixel(src, x, y);
          // With three bytes a pixel no alpha is written and decoding gives 0xFF, so the source
          // alpha is 255 to match. Columns below 20 share green 9, so compressed rows hold
          // repeats.
          px[0] = p == 4 ? uint8_t(x * 7) : 255;
          px[1] = uint8_t(x < 20 ? 9 : x);
          px[2] = uint8_t(y);
          px[3] = uint8_t(x / 3);
        }
      // Room for far more than the 18-byte header and w*h*p pixel bytes. f->position then marks
      // how much was written.
      std::vector<uint8_t> buffer(size_t(w * h * 8 + 100));
      ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
      ASSERT_EQ(1, Targa_WriteImage(f, src, p, compress));
      buffer.resize(size_t(f->position));
      CloseFileZev(f);
      // Byte 2 is the image type: 10 for run-length, 2 for raw.
      EXPECT_EQ(compress ? 10 : 2, buffer[2]);
      ZevBitmap* back = Decode(buffer);
      ASSERT_NE(nullptr, back);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(Argb(src, x, y), Argb(back, x, y)) << p << compress << x << y;
      FreeBitmapZev(back);
      FreeBitmapZev(src);
    }
}

TEST(TargaEncodeTest, RefusesSizesTheHeaderCannotHold) {
  // 65536 does not fit the header's 16-bit width, so the write answers 0 and the position stays 0.
  ZevBitmap fake{};
  fake.width = 65536;
  fake.height = 1;
  fake.pixelStep = 4;
  std::vector<uint8_t> buffer(64);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  EXPECT_EQ(0, Targa_WriteImage(f, &fake, 3, 0));
  EXPECT_EQ(0, f->position);
  CloseFileZev(f);
}

// A disk file takes the writer's calls through a buffer: the file holds
// the bytes the calls give one by one, for images inside one buffer and
// across several.
TEST(TargaEncodeTest, BufferedFileHoldsTheBytesOfEachWrite) {
  for (int w : {3, 700})
    for (int p : {3, 4})
      for (int compress : {0, 1}) {
        ZevBitmap* src = AllocBitmapZev(w, 120, 32);
        uint32_t s = uint32_t(w * 31 + p);
        for (int y = 0; y < src->height; ++y)
          for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            uint8_t* px = ZevPixel(src, x, y);
            // Columns with x % 50 below 20 repeat the row value and the rest take LCG noise, so
            // rows hold both repeats and varied bytes.
            for (int c = 0; c < 4; ++c) px[c] = x % 50 < 20 ? uint8_t(y) : uint8_t(s >> (8 * c));
          }
        WrittenBothWays out = WriteBothWays([&](ZevFileInfo* f) { return Targa_WriteImage(f, src, p, compress); });
        EXPECT_EQ(1, out.bufferedResult);
        EXPECT_EQ(1, out.directResult);
        EXPECT_GT(out.direct.size(), size_t(18));
        EXPECT_TRUE(out.buffered == out.direct) << w << " " << p << " " << compress;
        FreeBitmapZev(src);
      }
}

TEST(TargaEncodeTest, FailedWriteAnswersZero) {
  ZevBitmap* src = AllocBitmapZev(16, 16, 32);
  // 16x16 24-bit pixels need 768 bytes after the 18-byte header, far past the 100 given.
  std::vector<uint8_t> buffer(100);  // too small for the pixels
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  EXPECT_EQ(0, Targa_WriteImage(f, src, 3, 0));
  CloseFileZev(f);
  FreeBitmapZev(src);
}

}  // namespace
