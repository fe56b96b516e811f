#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "test_files.h"
#include "zev_file.h"
#include "zev_filespec.h"
#include "zev_memory.h"

namespace {

TEST(FileTest, DiskFileRoundTripWithBigEndianHelpers) {
  TempDir dir;
  std::string path = dir.File("a.bin");
  ZevFileInfo* f = CreateFileZev(path.c_str(), ZEV_WRITE, 0x54504943, 0x20202020);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, PutLongZev(f, int32_t(0x80000001u)));
  EXPECT_EQ(1, PutShortZev(f, -2));
  EXPECT_EQ(1, WriteFileZev(f, "xyz", 3));
  CloseFileZev(f);
  EXPECT_EQ((std::vector<uint8_t>{0x80, 0, 0, 1, 0xFF, 0xFE, 'x', 'y', 'z'}), ReadWholeFile(path));

  f = OpenFileZev(path.c_str(), ZEV_READ);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(9, GetFileLengthZev(f));
  int32_t l = 0;
  int16_t s = 0;
  EXPECT_EQ(1, GetLongZev(f, &l));
  EXPECT_EQ(int32_t(0x80000001u), l);
  EXPECT_EQ(1, GetShortZev(f, &s));
  EXPECT_EQ(-2, s);
  EXPECT_EQ(0, WriteFileZev(f, "a", 1));  // read-only
  EXPECT_EQ(8, SeekFileZev(f, 2, 1));
  char c[4] = {};
  EXPECT_EQ(0, ReadFileZev(f, c, 4));  // only one byte left
  EXPECT_EQ(0, SeekFileZev(f, 0, 0));
  EXPECT_EQ(-1, SeekFileZev(f, -1, 0));
  CloseFileZev(f);
  EXPECT_EQ(nullptr, OpenFileZev(dir.File("missing").c_str(), ZEV_READ));
  EXPECT_EQ(nullptr, OpenFileZev(dir.path().c_str(), ZEV_READ));  // a folder is not a file
}

TEST(FileTest, MemoryFileStaysInsideItsBytes) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READWRITE);
  ASSERT_NE(nullptr, f);
  int32_t v = 0;
  EXPECT_EQ(1, GetLongZev(f, &v));
  EXPECT_EQ(0x01020304, v);
  EXPECT_EQ(0, GetLongZev(f, &v));  // one byte left: fails, reads what there is
  EXPECT_EQ(5, SeekFileZev(f, 0, 1));
  EXPECT_EQ(-1, SeekFileZev(f, 1, 1));
  EXPECT_EQ(-1, SeekFileZev(f, -6, 2));
  EXPECT_EQ(3, SeekFileZev(f, -2, 2));
  EXPECT_EQ(1, PutShortZev(f, 0x0A0B));
  EXPECT_EQ(0, PutShortZev(f, 1));  // would grow the file
  EXPECT_EQ(0x0A, bytes[3]);
  EXPECT_EQ(0x0B, bytes[4]);
  CloseFileZev(f);
  EXPECT_EQ(nullptr, OpenFileinMemoryZev(nullptr, 4, ZEV_READ));
  ZevFileInfo* empty = OpenFileinMemoryZev(nullptr, 0, ZEV_READ);
  ASSERT_NE(nullptr, empty);
  char b;
  EXPECT_EQ(0, ReadFileZev(empty, &b, 1));
  EXPECT_EQ(1, ReadFileZev(empty, &b, 0));
  CloseFileZev(empty);
}

// Positional reads of a disk file and of a memory file: the bytes at the
// offset, the position untouched, and a read past the end answering 0.
TEST(FileTest, ReadAtLeavesThePositionAlone) {
  TempDir dir;
  std::vector<uint8_t> bytes = {10, 11, 12, 13, 14, 15};
  WriteWholeFile(dir.File("r.bin"), bytes);
  ZevFileInfo* disk = OpenFileZev(dir.File("r.bin").c_str(), ZEV_READ);
  ZevFileInfo* memory = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
  for (ZevFileInfo* f : {disk, memory}) {
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1, SeekFileZev(f, 1, 0));
    uint8_t got[3] = {};
    EXPECT_EQ(1, ReadFileAtZev(f, 3, got, 3));
    EXPECT_EQ((std::vector<uint8_t>{13, 14, 15}), std::vector<uint8_t>(got, got + 3));
    EXPECT_EQ(1, SeekFileZev(f, 0, 1));
    EXPECT_EQ(0, ReadFileAtZev(f, 4, got, 3));
    EXPECT_EQ(0, ReadFileAtZev(f, -1, got, 1));
    EXPECT_EQ(1, ReadFileAtZev(f, 6, got, 0));
    EXPECT_EQ(1, SeekFileZev(f, 0, 1));
    CloseFileZev(f);
  }
}

TEST(FileTest, CallerFilledRecordUsesTheDescriptorAndLeavesItOpen) {
  TempDir dir;
  std::string path = dir.File("h.bin");
  WriteWholeFile(path, {0, 0, 0, 42});
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto* f = static_cast<ZevFileInfo*>(AllocMemoryZev(sizeof(ZevFileInfo), MEMF_CLEAR));
  f->handle = fd;
  int32_t v = 0;
  EXPECT_EQ(1, GetLongZev(f, &v));
  EXPECT_EQ(42, v);
  CloseFileZev(f);  // neither closes the descriptor nor frees the caller's record
  EXPECT_EQ(0, lseek(fd, 0, SEEK_SET));
  FreeMemoryZev(f);
  close(fd);
}

TEST(FileTest, OnlyRegularFilesOpenAndNothingWaitsForAWriter) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo(dir.File("pipe").c_str(), 0600));
  ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0755));
  // A blocking open of a FIFO without a writer would never return.
  for (const char* name : {"pipe", "folder"})
    for (int32_t permission : {ZEV_READ, ZEV_READWRITE}) {
      errno = 0;
      EXPECT_EQ(nullptr, OpenFileZev(dir.File(name).c_str(), permission)) << name;
      EXPECT_NE(0, errno) << name;
    }
  EXPECT_EQ(nullptr, OpenFileZev("/dev/null", ZEV_READ));
  // A regular file reads blocking as before.
  ASSERT_TRUE(WriteWholeFile(dir.File("plain"), {1, 2, 3}));
  ZevFileInfo* f = OpenFileZev(dir.File("plain").c_str(), ZEV_READ);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, fcntl(f->handle, F_GETFL) & O_NONBLOCK);
  uint8_t b[3] = {};
  EXPECT_EQ(1, ReadFileZev(f, b, 3));
  EXPECT_EQ(3, b[2]);
  CloseFileZev(f);
}

TEST(FileSpecTest, NameAndFolder) {
  ZevFileSpec* spec = MakeFileSpecZev("/footage/shot/frame0001.tga");
  ASSERT_NE(nullptr, spec);
  EXPECT_STREQ("frame0001.tga", GetFileNameZev(spec));
  char folder[64];
  ASSERT_EQ(1, GetPathZev(spec, folder, sizeof folder));
  EXPECT_STREQ("/footage/shot", folder);
  EXPECT_EQ(0, GetPathZev(spec, folder, 5));
  ZevFileSpec* copy = CopyFileSpecZev(spec);
  FreeFileSpecZev(spec);
  EXPECT_STREQ("frame0001.tga", GetFileNameZev(copy));
  FreeFileSpecZev(copy);
  ZevFileSpec* root = MakeFileSpecZev("/x");
  ASSERT_EQ(1, GetPathZev(root, folder, sizeof folder));
  EXPECT_STREQ("/", folder);
  FreeFileSpecZev(root);
  ZevFileSpec* bare = MakeFileSpecZev("name.gif");
  ASSERT_EQ(1, GetPathZev(bare, folder, sizeof folder));
  EXPECT_STREQ("", folder);
  EXPECT_STREQ("name.gif", GetFileNameZev(bare));
  FreeFileSpecZev(bare);
  EXPECT_EQ(nullptr, MakeFileSpecZev(""));
  EXPECT_EQ(nullptr, MakeFileSpecZev(nullptr));
}

}  // namespace

namespace {

TEST(FileSpecTest, SequenceNames) {
  struct Case {
    const char* name;
    int32_t number;
    const char* want;
  } cases[] = {{"/f/shot0007.tga", 12, "/f/shot0012.tga"},   {"/f/shot7.tga", 123, "/f/shot123.tga"},
               {"/f/take2_0001.rla", 5, "/f/take2_0005.rla"}, {"/f/plain.tga", 3, "/f/plain0003.tga"},
               {"/d.1/noext", 9, "/d.1/noext0009"},        {"/f/99", 100, "/f/100"}};
  char out[64];
  for (const Case& c : cases) {
    ASSERT_EQ(1, SequenceNumber_to_Name(c.name, c.number, out, sizeof out)) << c.name;
    EXPECT_STREQ(c.want, out);
  }
  EXPECT_EQ(0, SequenceNumber_to_Name("/f/shot0007.tga", 1, out, 8));
  int32_t number = 0, digits = 0;
  ASSERT_EQ(1, SequenceNumberOfNameZev("/x9/a0042.tga", &number, &digits));
  EXPECT_EQ(42, number);
  EXPECT_EQ(4, digits);
  EXPECT_EQ(0, SequenceNumberOfNameZev("/x9/a.tga", &number, &digits));
}

class SpecRecordTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Record(const char* path, int sequence) {
    std::vector<uint8_t> bytes(8192);
    ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READWRITE);
    ZevFileSpec* spec = MakeFileSpecZev(path);
    EXPECT_EQ(1, WriteFileSpecZev(f, spec, sequence));
    bytes.resize(size_t(f->position));
    FreeFileSpecZev(spec);
    CloseFileZev(f);
    return bytes;
  }
  ZevFileSpec* Read(std::vector<uint8_t> bytes, const TagItem* tags, int64_t* endPos = nullptr) {
    ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
    ZevFileSpec* spec = ReadFileSpecZev(f, tags);
    if (endPos) *endPos = f->position;
    CloseFileZev(f);
    return spec;
  }
  TempDir dir_;
};

TEST_F(SpecRecordTest, RoundTripAndOutputs) {
  std::vector<uint8_t> bytes = Record("/footage/shot0001.tga", 1);
  bytes.push_back(0xEE);  // whatever follows stays unread
  int32_t isSequence = -1, tableUsed = -1, elsewhere = -1;
  TagItem tags[] = {{ZEV_SPEC_IS_SEQUENCE, uintptr_t(&isSequence)},
                    {ZEV_SPEC_TABLE_USED, uintptr_t(&tableUsed)},
                    {ZEV_SPEC_FOUND_ELSEWHERE, uintptr_t(&elsewhere)},
                    {TAG_DONE, 0}};
  int64_t end = 0;
  ZevFileSpec* spec = Read(bytes, tags, &end);
  ASSERT_NE(nullptr, spec);
  EXPECT_STREQ("/footage/shot0001.tga", spec->path);
  EXPECT_EQ(1, isSequence);
  EXPECT_EQ(0, tableUsed);
  EXPECT_EQ(0, elsewhere);
  EXPECT_EQ(int64_t(bytes.size() - 1), end);
  FreeFileSpecZev(spec);
}

TEST_F(SpecRecordTest, SearchFindsTheFileInTheBaseFolder) {
  WriteWholeFile(dir_.File("clip.tga"), {1});
  ZevFileSpec* base = MakeFileSpecZev(dir_.path().c_str());
  int32_t elsewhere = -1;
  TagItem tags[] = {{ZEV_SPEC_BASE_FOLDER, uintptr_t(base)},
                    {ZEV_SPEC_SEARCH, 1},
                    {ZEV_SPEC_FOUND_ELSEWHERE, uintptr_t(&elsewhere)},
                    {TAG_DONE, 0}};
  ZevFileSpec* moved = Read(Record("/gone/away/clip.tga", 0), tags);
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(dir_.File("clip.tga"), moved->path);
  EXPECT_EQ(1, elsewhere);
  FreeFileSpecZev(moved);
  ZevFileSpec* relative = Read(Record("clip.tga", 0), tags);
  ASSERT_NE(nullptr, relative);
  EXPECT_EQ(dir_.File("clip.tga"), relative->path);
  EXPECT_EQ(0, elsewhere);
  FreeFileSpecZev(relative);
  EXPECT_EQ(nullptr, Read(Record("/gone/other.tga", 0), tags));
  // Without a search the stored path is taken as it is.
  TagItem plain[] = {{TAG_DONE, 0}};
  ZevFileSpec* stored = Read(Record("/gone/other.tga", 0), plain);
  ASSERT_NE(nullptr, stored);
  FreeFileSpecZev(stored);
  // A sequence is looked for by its first frame in the table.
  WriteWholeFile(dir_.File("seq0010.tga"), {1});
  int32_t table[] = {10, 11};
  TagItem seqTags[] = {{ZEV_SPEC_BASE_FOLDER, uintptr_t(base)}, {ZEV_SPEC_SEARCH, 1},
                       {ZEV_SPEC_SEQUENCE_TABLE, uintptr_t(table)}, {ZEV_SPEC_FRAME_COUNT, 2}, {TAG_DONE, 0}};
  ZevFileSpec* seq = Read(Record("/old/seq0001.tga", 1), seqTags);
  ASSERT_NE(nullptr, seq);
  FreeFileSpecZev(seq);
  FreeFileSpecZev(base);
}

TEST_F(SpecRecordTest, MalformedRecordsFail) {
  std::vector<uint8_t> good = Record("/a/b.tga", 0);
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(nullptr, Read(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), nullptr)) << n;
  struct Case {
    int32_t length, flags, pathLength;
  } cases[] = {{-1, 0, 1}, {7, 0, 1}, {9000, 0, 1}, {12, 0, 0}, {12, 0, 5}, {12, 0, -3}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b;
    PutBE32(b, uint32_t(c.length));
    PutBE32(b, uint32_t(c.flags));
    PutBE32(b, uint32_t(c.pathLength));
    b.insert(b.end(), 16, 'x');
    EXPECT_EQ(nullptr, Read(b, nullptr)) << c.length << " " << c.pathLength;
  }
  std::vector<uint8_t> nul = Record("/a/b.tga", 0);
  nul[14] = 0;  // a NUL inside the path
  EXPECT_EQ(nullptr, Read(nul, nullptr));
}

}  // namespace

namespace {

// A disk file opened here reads and writes through its buffer; a record the
// caller fills reads and writes its descriptor directly. The same calls on
// both, over files of the same bytes, must answer the same.
class BufferedFileTest : public ::testing::Test {
 protected:
  static std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((i * 131 + seed) ^ (i >> 9));
    return bytes;
  }
  ZevFileInfo* Open(const std::string& name, const std::vector<uint8_t>& bytes, int32_t permission) {
    EXPECT_TRUE(WriteWholeFile(dir_.File(name), bytes));
    return OpenFileZev(dir_.File(name).c_str(), permission);
  }
  TempDir dir_;
};

constexpr int64_t kBuffer = 64 * 1024;  // the layer's buffer, which the cases straddle

TEST_F(BufferedFileTest, ReadsAcrossTheBufferAndSeeksInAndOutOfIt) {
  const std::vector<uint8_t> bytes = Pattern(3 * kBuffer + 100, 7);
  ZevFileInfo* f = Open("r.bin", bytes, ZEV_READ);
  ASSERT_NE(nullptr, f);
  auto expectAt = [&](int64_t at, int64_t n) {
    std::vector<uint8_t> got(size_t(n), 0xEE);
    ASSERT_EQ(1, ReadFileZev(f, got.data(), n)) << at;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n), got) << at << " " << n;
    EXPECT_EQ(at + n, SeekFileZev(f, 0, 1));
  };
  expectAt(0, 10);                    // fills the buffer
  expectAt(10, kBuffer - 12);         // ends two bytes short of its end
  expectAt(kBuffer - 2, 5);           // across it
  EXPECT_EQ(20, SeekFileZev(f, 20, 0));  // back into the buffer just filled
  expectAt(20, 1);
  EXPECT_EQ(kBuffer - 1, SeekFileZev(f, kBuffer - 22, 1));
  expectAt(kBuffer - 1, 2 * kBuffer + 10);  // a read larger than the buffer
  EXPECT_EQ(5, SeekFileZev(f, 5, 0));       // out of the buffer, backwards
  expectAt(5, 3);
  EXPECT_EQ(int64_t(bytes.size()) - 4, SeekFileZev(f, -4, 2));
  expectAt(int64_t(bytes.size()) - 4, 4);
  // A short read at the end: 0, and the position at the end of the file.
  EXPECT_EQ(int64_t(bytes.size()) - 10, SeekFileZev(f, -10, 2));
  std::vector<uint8_t> tail(50);
  EXPECT_EQ(0, ReadFileZev(f, tail.data(), 50));
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 10, bytes.end()), std::vector<uint8_t>(tail.begin(), tail.begin() + 10));
  EXPECT_EQ(int64_t(bytes.size()), SeekFileZev(f, 0, 1));
  // Seeks that fail leave the position and the buffer as they were.
  EXPECT_EQ(100, SeekFileZev(f, 100, 0));
  EXPECT_EQ(-1, SeekFileZev(f, -101, 1));
  EXPECT_EQ(-1, SeekFileZev(f, INT64_MAX, 1));
  EXPECT_EQ(-1, SeekFileZev(f, -1, 0));
  EXPECT_EQ(100, SeekFileZev(f, 0, 1));
  expectAt(100, 4);
  // Past the end is a place to stand, where reads find nothing.
  EXPECT_EQ(int64_t(bytes.size()) + 5, SeekFileZev(f, 5, 2));
  EXPECT_EQ(0, ReadFileZev(f, tail.data(), 1));
  // Positional reads do not move the position.
  EXPECT_EQ(30, SeekFileZev(f, 30, 0));
  uint8_t at[4];
  EXPECT_EQ(1, ReadFileAtZev(f, 2 * kBuffer - 2, at, 4));
  EXPECT_EQ(0, std::memcmp(at, &bytes[size_t(2 * kBuffer - 2)], 4));
  expectAt(30, 2);
  CloseFileZev(f);
}

TEST_F(BufferedFileTest, WritesThenSeeksThenReads) {
  const std::vector<uint8_t> bytes = Pattern(kBuffer + 300, 3);
  ZevFileInfo* f = Open("w.bin", bytes, ZEV_READWRITE);
  ASSERT_NE(nullptr, f);
  std::vector<uint8_t> want = bytes;
  uint8_t b[8];
  ASSERT_EQ(1, ReadFileZev(f, b, 8));  // reads ahead; the write goes at 8
  ASSERT_EQ(1, WriteFileZev(f, "ABCD", 4));
  std::memcpy(&want[8], "ABCD", 4);
  EXPECT_EQ(12, SeekFileZev(f, 0, 1));
  EXPECT_EQ(int64_t(bytes.size()), GetFileLengthZev(f));
  ASSERT_EQ(1, ReadFileZev(f, b, 2));  // the read after the write sees the file as written
  EXPECT_EQ(0, std::memcmp(b, &want[12], 2));
  EXPECT_EQ(6, SeekFileZev(f, 6, 0));
  ASSERT_EQ(1, ReadFileZev(f, b, 8));
  EXPECT_EQ(0, std::memcmp(b, &want[6], 8));
  // Writes past the end grow the file; the length counts what is pending.
  EXPECT_EQ(int64_t(bytes.size()) - 2, SeekFileZev(f, -2, 2));
  ASSERT_EQ(1, PutLongZev(f, 0x01020304));
  want.resize(bytes.size() + 2);
  std::memcpy(&want[bytes.size() - 2], "\x01\x02\x03\x04", 4);
  EXPECT_EQ(int64_t(want.size()), GetFileLengthZev(f));
  // A length patched behind the data, as the chunk writers do.
  EXPECT_EQ(0, SeekFileZev(f, 0, 0));
  ASSERT_EQ(1, PutShortZev(f, 0x7F7E));
  want[0] = 0x7F, want[1] = 0x7E;
  EXPECT_EQ(int64_t(want.size()), SeekFileZev(f, 0, 2));
  uint8_t at[3];
  EXPECT_EQ(1, ReadFileAtZev(f, 0, at, 3));  // pending bytes are on the disk first
  EXPECT_EQ(0, std::memcmp(at, want.data(), 3));
  ASSERT_EQ(1, FlushFileZev(f));
  CloseFileZev(f);
  EXPECT_EQ(want, ReadWholeFile(dir_.File("w.bin")));
  // Reads of a write-only file and writes of a read-only one fail as before.
  f = Open("ro.bin", bytes, ZEV_WRITE);
  ASSERT_NE(nullptr, f);
  errno = 0;
  EXPECT_EQ(0, ReadFileZev(f, b, 1));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, SeekFileZev(f, 0, 1));
  CloseFileZev(f);
}

// Random calls, the same on a buffered record and on a caller's record of
// the same permission over a copy of the same bytes: every answer, every
// byte read and the files left behind are the same.
TEST_F(BufferedFileTest, AnswersAsTheDescriptorDoes) {
  std::mt19937 rng(20261216);
  const int64_t sizes[] = {0, 1, 2, 3, 7, 100, 4096, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer + 5, 3 * kBuffer};
  auto pick = [&](int64_t limit) { return int64_t(rng() % uint64_t(limit)); };
  for (int32_t permission : {ZEV_READ, ZEV_READWRITE, ZEV_WRITE})
    for (uint32_t seed = 0; seed < 4; ++seed) {
      const std::vector<uint8_t> start = Pattern(size_t(2 * kBuffer + 77), seed);
      ZevFileInfo* buffered = Open("b.bin", start, permission);
      ASSERT_TRUE(WriteWholeFile(dir_.File("d.bin"), start));
      int fd = open(dir_.File("d.bin").c_str(), permission == ZEV_READ ? O_RDONLY
                                                : permission == ZEV_WRITE ? O_WRONLY
                                                                          : O_RDWR);
      ASSERT_NE(nullptr, buffered);
      ASSERT_GE(fd, 0);
      ZevFileInfo direct{};
      direct.handle = fd;
      direct.permission = permission;
      for (int step = 0; step < 600; ++step) {
        const int kind = int(pick(7));
        const int64_t n = sizes[pick(int64_t(std::size(sizes)))];
        std::string what = std::to_string(permission) + "/" + std::to_string(seed) + " step " +
                           std::to_string(step) + " kind " + std::to_string(kind) + " n " + std::to_string(n);
        if (kind == 0 || kind == 1) {
          std::vector<uint8_t> a(size_t(n), 0xAA), b(size_t(n), 0xAA);
          ASSERT_EQ(ReadFileZev(&direct, b.data(), n), ReadFileZev(buffered, a.data(), n)) << what;
          ASSERT_EQ(b, a) << what;
        } else if (kind == 2) {
          std::vector<uint8_t> data = Pattern(size_t(n), uint32_t(step));
          ASSERT_EQ(WriteFileZev(&direct, data.data(), n), WriteFileZev(buffered, data.data(), n)) << what;
        } else if (kind == 3 || kind == 4) {
          const int mode = int(pick(3));
          const int64_t offset = pick(2) ? n : -n;
          ASSERT_EQ(SeekFileZev(&direct, offset, mode), SeekFileZev(buffered, offset, mode)) << what << " mode " << mode;
        } else if (kind == 5) {
          ASSERT_EQ(GetFileLengthZev(&direct), GetFileLengthZev(buffered)) << what;
        } else {
          const int64_t offset = pick(3 * kBuffer);
          std::vector<uint8_t> a(static_cast<size_t>(n)), b(a.size());
          ASSERT_EQ(ReadFileAtZev(&direct, offset, b.data(), n), ReadFileAtZev(buffered, offset, a.data(), n)) << what;
          ASSERT_EQ(b, a) << what;
        }
        ASSERT_EQ(SeekFileZev(&direct, 0, 1), SeekFileZev(buffered, 0, 1)) << what;
      }
      CloseFileZev(buffered);
      close(fd);
      ASSERT_EQ(ReadWholeFile(dir_.File("d.bin")), ReadWholeFile(dir_.File("b.bin"))) << permission << "/" << seed;
    }
}

// Under a file size limit a write fails with EFBIG, as on a full disk: the
// buffer answers it no later than the flush a writer asks for before it
// closes, and a write larger than the buffer at once. Run in a child, whose
// limit and signal disposition stay its own.
TEST_F(BufferedFileTest, AFailedWriteIsAnsweredByTheCallThatFlushes) {
  const std::string path = dir_.File("limited.bin");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<uint8_t> data(2 * kBuffer, 1);
    int code = 0;
    ZevFileInfo* f = CreateFileZev(path.c_str(), ZEV_WRITE, 0, 0);
    if (!f) _exit(1);
    // Small writes wait in the buffer: the flush finds the limit.
    for (int i = 0; i < 20; ++i)
      if (!WriteFileZev(f, data.data(), 100)) code |= 2;
    errno = 0;
    if (FlushFileZev(f) || errno != EFBIG) code |= 4;
    if (SeekFileZev(f, 0, 1) != 1000) code |= 8;  // what reached the file
    // A seek flushes as well, and fails when the flush does.
    if (SeekFileZev(f, 0, 0) != 0 || !WriteFileZev(f, data.data(), 10)) code |= 16;
    if (SeekFileZev(f, 2000, 0) != 2000 || !WriteFileZev(f, data.data(), 10) || SeekFileZev(f, 0, 0) != -1) code |= 32;
    // A write larger than the buffer goes out at once and fails at once.
    if (SeekFileZev(f, 0, 0) != 0 || WriteFileZev(f, data.data(), int64_t(data.size())) || errno != EFBIG) code |= 64;
    CloseFileZev(f);
    _exit(code);
  }
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(std::vector<uint8_t>(1000, 1), ReadWholeFile(path));
}

}  // namespace
