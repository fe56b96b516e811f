/*
 * Tests for the readers and writers of chunk file elements: big-endian longs and shorts, raw
 * four-byte tags, single bytes, NUL-terminated strings and packed decimals. Chunk_End patches a
 * chunk's four-byte length and pads an odd end with one zero byte. MemFile wraps a byte vector in
 * an in-memory ZevFileInfo, so each test can compare exact bytes, and one test repeats the work on
 * a file on disk. Writers return 0 on failure. Readers return the number of bytes taken, or 0 on
 * failure, except File_GetShort, which returns -1.
 */
#include "project_elements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// A memory file over a fixed buffer; writes past its end fail.
struct MemFile {
  // Filled with 0xEE so that a zero pad byte, or the zero high bytes of a patched length, must
  // have been written.
  std::vector<uint8_t> bytes;
  ZevFileInfo* file;
  explicit MemFile(size_t size, int32_t permission = ZEV_READWRITE) : bytes(size, 0xEE) {
    file = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), permission);
  }
  // Wraps existing bytes for reading only.
  explicit MemFile(std::vector<uint8_t> data) : bytes(std::move(data)) {
    file = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
  }
  // It runs before bytes is destroyed, so the memory file is closed while its buffer still exists.
  ~MemFile() { CloseFileZev(file); }
  // A seek of 0 from the current position (whence 1) returns the offset without moving it.
  int64_t pos() { return SeekFileZev(file, 0, 1); }
  std::vector<uint8_t> written() { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + pos()); }
};

TEST(ElementWriters, WriteBigEndianValuesTagsBytesAndStrings) {
  MemFile m(64);
  EXPECT_NE(File_PutRawLong(m.file, MakeTag("OBJT")), 0);
  EXPECT_NE(File_PutLong(m.file, 0x01020304), 0);
  EXPECT_NE(File_PutLong(m.file, -2), 0);
  EXPECT_NE(File_PutShort(m.file, 0x0506), 0);
  EXPECT_NE(File_PutByte(m.file, 0x7F), 0);
  EXPECT_NE(File_PutString(m.file, "abc"), 0);
  EXPECT_EQ(File_PutString(m.file, nullptr), 1);  // writes nothing
  EXPECT_NE(File_PutString(m.file, ""), 0);
  EXPECT_NE(File_PutPacked(m.file, 1.5), 0);
  EXPECT_NE(File_PutDouble(m.file, -0.5), 0);
  // Traced: the tag gives 4 bytes, 0x01020304 and -2 (FF FF FF FE) are big-endian, then 05 06 and
  // 7F follow. "abc" gets its NUL, nullptr writes nothing, and "" writes one NUL. Packed 1.5 is 1E
  // 5A, and File_PutDouble writes -0.5 in packed form as D0 E5 AA.
  std::vector<uint8_t> expected = {'O', 'B', 'J', 'T', 1,    2,    3,    4,    0xFF, 0xFF, 0xFF, 0xFE, 5,
                                   6,   0x7F, 'a', 'b', 'c', 0,    0,    0x1E, 0x5A, 0xD0, 0xE5, 0xAA};
  EXPECT_EQ(m.written(), expected);
}

TEST(ElementWriters, FailWhenTheFileIsFullOrTheValueTooLong) {
  // Three bytes: a long, a tag and "abc" plus its NUL each need 4 and fail. "ab" plus its NUL
  // fills the file, so the next byte fails.
  MemFile m(3);
  EXPECT_EQ(File_PutLong(m.file, 1), 0);
  EXPECT_EQ(File_PutRawLong(m.file, MakeTag("CHNL")), 0);
  EXPECT_EQ(File_PutString(m.file, "abc"), 0);
  EXPECT_NE(File_PutString(m.file, "ab"), 0);
  EXPECT_EQ(File_PutByte(m.file, 1), 0);
  MemFile big(128);
  // 1e200 has too many digits to pack, and nothing is written.
  EXPECT_EQ(File_PutPacked(big.file, 1e200), 0);
  EXPECT_EQ(big.pos(), 0);
  MemFile readOnly(16, ZEV_READ);
  EXPECT_EQ(File_PutShort(readOnly.file, 1), 0);
}

// The patched length counts only the data after the length field, never the pad. For dataLength 3
// the length is 3 and a zero pad sits at offset 11, so the file ends at 12.
TEST(ChunkEnd, PadsAnOddEndAndPatchesTheLengthWithoutThePad) {
  for (int dataLength : {0, 1, 2, 3, 7, 8}) {
    MemFile m(64);
    ASSERT_NE(File_PutRawLong(m.file, MakeTag("FDAT")), 0);
    int64_t lengthPos = m.pos();
    ASSERT_NE(File_PutLong(m.file, 0), 0);
    for (int i = 0; i < dataLength; ++i) ASSERT_NE(File_PutByte(m.file, uint8_t(i + 1)), 0);
    ASSERT_NE(Chunk_End(m.file, lengthPos), 0);
    int pad = dataLength & 1;
    EXPECT_EQ(m.pos(), 8 + dataLength + pad) << dataLength;
    EXPECT_EQ(m.bytes[7], dataLength);
    // All lengths here are below 256, so only the last byte is nonzero.
    EXPECT_EQ(m.bytes[4] | m.bytes[5] | m.bytes[6], 0);
    if (pad) {
      EXPECT_EQ(m.bytes[8 + dataLength], 0);
    }
    // The next element goes right after.
    ASSERT_NE(File_PutByte(m.file, 0x99), 0);
    EXPECT_EQ(m.bytes[8 + dataLength + pad], 0x99);
  }
}

// The inner chunk is closed first, so its pad counts in the outer length. The outer data is "ab"
// plus NUL (3), the byte 0 (1), and the inner 8-byte header plus 1 data byte plus 1 pad, which
// gives 14.
TEST(ChunkEnd, NestedChunksEachGetTheirOwnLength) {
  MemFile m(64);
  File_PutRawLong(m.file, MakeTag("OBJT"));
  int64_t outer = m.pos();
  File_PutLong(m.file, 0);
  File_PutString(m.file, "ab");  // 3 bytes: odd
  File_PutByte(m.file, 0);
  File_PutRawLong(m.file, MakeTag("SHAP"));
  int64_t inner = m.pos();
  File_PutLong(m.file, 0);
  File_PutByte(m.file, 9);
  ASSERT_NE(Chunk_End(m.file, inner), 0);
  ASSERT_NE(Chunk_End(m.file, outer), 0);
  std::vector<uint8_t> expected = {'O', 'B', 'J', 'T', 0, 0, 0, 14, 'a', 'b', 0, 0,
                                   'S', 'H', 'A', 'P', 0, 0, 0, 1, 9, 0};
  EXPECT_EQ(m.written(), expected);
}

TEST(ChunkEnd, RefusesALengthPositionOutsideTheChunk) {
  // After one long the position is 4. A length at 2 would overlap the end, and -1 and 100 lie
  // outside what has been written.
  MemFile m(16);
  File_PutLong(m.file, 0);
  EXPECT_EQ(Chunk_End(m.file, 2), 0);   // less than 4 bytes to patch
  EXPECT_EQ(Chunk_End(m.file, -1), 0);
  EXPECT_EQ(Chunk_End(m.file, 100), 0);
  // The length sits at 4 and one data byte follows, so the pad would be byte 10 of a 9-byte file.
  MemFile full(9);  // no room for the pad
  File_PutLong(full.file, 0);
  File_PutLong(full.file, 0);
  File_PutByte(full.file, 1);
  EXPECT_EQ(Chunk_End(full.file, 4), 0);
}

// Each reader returns the bytes it took: "Opacity" is 7 plus its NUL, so 8. 0.25 packs to 0E 25 AA
// (3), and -3 packs to D3 AA (2). File_GetDouble reads the packed form.
TEST(ElementReaders, ReadWhatTheWritersWrote) {
  MemFile m(64);
  File_PutRawLong(m.file, MakeTag("CHHD"));
  File_PutLong(m.file, -123456);
  File_PutShort(m.file, -2);
  File_PutString(m.file, "Opacity");
  File_PutPacked(m.file, 0.25);
  File_PutPacked(m.file, -3);
  SeekFileZev(m.file, 0, 0);
  uint32_t tag = 0;
  int32_t l = 0;
  int16_t s = 0;
  char text[16];
  double d = 0;
  EXPECT_EQ(File_GetRawLong(m.file, &tag), 4);
  EXPECT_EQ(tag, MakeTag("CHHD"));
  EXPECT_EQ(File_GetLong(m.file, &l), 4);
  EXPECT_EQ(l, -123456);
  EXPECT_EQ(File_GetShort(m.file, &s), 2);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(File_GetString(m.file, text, sizeof text), 8);
  EXPECT_STREQ(text, "Opacity");
  EXPECT_EQ(File_GetPacked(m.file, &d), 3);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(File_GetDouble(m.file, &d), 2);
  EXPECT_EQ(d, -3.0);
}

TEST(ElementReaders, ShortReadsFailWithTheirFailureValue) {
  MemFile m(std::vector<uint8_t>{1, 2, 3});
  int32_t l;
  int16_t s;
  uint32_t tag;
  EXPECT_EQ(File_GetLong(m.file, &l), 0);
  SeekFileZev(m.file, 0, 0);
  EXPECT_EQ(File_GetRawLong(m.file, &tag), 0);
  SeekFileZev(m.file, 2, 0);
  // Only one byte is left at offset 2, so the short read fails with -1 and not 0.
  EXPECT_EQ(File_GetShort(m.file, &s), -1);
  // An odd length means one pad byte to skip, and the file is already at its end.
  EXPECT_EQ(Chunk_SkipPad(m.file, 3), 0);  // nothing left to skip
  EXPECT_EQ(Chunk_SkipPad(m.file, 4), 1);  // even: nothing to skip
}

TEST(ElementReaders, StringsAreBoundedByTheCallersBuffer) {
  // A text without NUL before the end of the file.
  {
    MemFile m(std::vector<uint8_t>{'a', 'b', 'c'});
    char buffer[16];
    // With no NUL before the end of the file, the read fails and the buffer is left as an empty
    // string.
    EXPECT_EQ(File_GetString(m.file, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
  }
  // A text that does not fit: the buffer is exactly sized on the heap, so
  // ASan reports any byte written past it.
  {
    std::vector<uint8_t> data(40, 'x');
    data.push_back(0);
    MemFile m(data);
    std::unique_ptr<char[]> buffer(new char[8]);
    EXPECT_EQ(File_GetString(m.file, buffer.get(), 8), 0);
    EXPECT_STREQ(buffer.get(), "");
  }
  // A text that just fits.
  {
    MemFile m(std::vector<uint8_t>{'a', 'b', 'c', 0, 'z'});
    std::unique_ptr<char[]> buffer(new char[4]);
    // "abc" plus its NUL fills all 4 bytes and returns 4. The 'z' is left for the next read.
    EXPECT_EQ(File_GetString(m.file, buffer.get(), 4), 4);
    EXPECT_STREQ(buffer.get(), "abc");
  }
  MemFile m(std::vector<uint8_t>{0});
  char one;
  // A zero-sized buffer takes nothing. A one-byte buffer holds just the terminating NUL.
  EXPECT_EQ(File_GetString(m.file, &one, 0), 0);
  EXPECT_EQ(File_GetString(m.file, &one, 1), 1);
}

TEST(ElementReaders, PackedValuesAreBoundedToTheLongestWritten) {
  // 52 bytes with the end code in the last one are read.
  std::vector<uint8_t> longest(51, 0x11);
  longest.push_back(0x1A);
  MemFile ok(longest);
  double d = -1;
  // 102 digits of 1 and a final 1 give about 1.1e102, hence the check against 1e100.
  EXPECT_EQ(File_GetPacked(ok.file, &d), 52);
  EXPECT_GT(d, 1e100);
  // 53 bytes are not.
  std::vector<uint8_t> tooLong(52, 0x11);
  tooLong.push_back(0x1A);
  MemFile bad(tooLong);
  d = -1;
  // The read fails and sets the value to 0.
  EXPECT_EQ(File_GetPacked(bad.file, &d), 0);
  EXPECT_EQ(d, 0.0);
  // A value cut off by the end of the file.
  MemFile cut(std::vector<uint8_t>{0x12, 0x34});
  // The end code is never reached before the end of the file, so the read fails.
  EXPECT_EQ(File_GetPacked(cut.file, &d), 0);
  // The element ends at the byte whose low half is the end code; the next
  // element begins right after it.
  MemFile two(std::vector<uint8_t>{0xD3, 0xAA, 0x3A});
  EXPECT_EQ(File_GetPacked(two.file, &d), 2);
  EXPECT_EQ(d, -3.0);
  EXPECT_EQ(File_GetPacked(two.file, &d), 1);
  EXPECT_EQ(d, 3.0);
}

// On disk the chunk holds "X" plus NUL (2) and 12.5 packed as 12 E5 AA (3), so the length is 5.
// That is odd, so one zero pad closes the file at 14 bytes.
TEST(ElementReaders, WorkOnDescriptorFilesToo) {
  TempDir dir;
  std::string path = dir.File("elements.bin");
  ZevFileInfo* out = CreateFileZev(path.c_str(), ZEV_WRITE, 0, 0);
  ASSERT_NE(out, nullptr);
  File_PutRawLong(out, MakeTag("CHNL"));
  int64_t lengthPos = SeekFileZev(out, 0, 1);
  File_PutLong(out, 0);
  File_PutString(out, "X");
  File_PutPacked(out, 12.5);
  ASSERT_NE(Chunk_End(out, lengthPos), 0);
  CloseFileZev(out);
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  std::vector<uint8_t> expected = {'C', 'H', 'N', 'L', 0, 0, 0, 5, 'X', 0, 0x12, 0xE5, 0xAA, 0};
  EXPECT_EQ(bytes, expected);
}

}  // namespace
