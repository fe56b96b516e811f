#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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
