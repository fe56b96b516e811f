// Named file mappings on POSIX shared memory: made exclusively and private,
// sized, read back by name, unlinked by their maker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32.h"

namespace {

// The process id keeps names apart between separate test processes; within one process the same
// argument always gives the same name, so each test passes its own label.
std::string UniqueName(const char* what) { return std::string(what) + "-" + std::to_string(getpid()); }

// Looks for the shared memory object itself rather than going through a handle, using the object
// name that MappingObjectNameW32 derives from the mapping name. It relies on the system showing
// such objects as files under /dev/shm.
bool ObjectExists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm" + MappingObjectNameW32(name.c_str())).c_str(), &st) == 0;
}

TEST(FileMapping, WrittenByItsMakerReadByName) {
  std::string name = UniqueName("map-rw");
  // INVALID_HANDLE_VALUE asks for a mapping with no file behind it. The 1000 bytes are
  // deliberately not a whole page, so the size checks below see the requested length rather than a
  // page-rounded one.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1000, name.c_str());
  ASSERT_NE(nullptr, m);
  struct stat st;
  ASSERT_EQ(0, stat(("/dev/shm" + MappingObjectNameW32(name.c_str())).c_str(), &st));
  // The mask drops the file-type bits. Only the owner may read or write, with no group or other
  // bits.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  auto* w = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, w);
  // A length of zero asks for the whole mapping, so the view reports the 1000 bytes the mapping
  // was made with.
  EXPECT_EQ(1000u, MappedSizeW32(w));
  std::memset(w, 0x5A, 1000);
  // The reader finds the object by name alone, with no handle shared with the maker.
  HANDLE r = OpenFileMappingA(FILE_MAP_READ, 0, name.c_str());
  ASSERT_NE(nullptr, r);
  auto* view = static_cast<const uint8_t*>(MapViewOfFile(r, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(1000u, MappedSizeW32(view));
  EXPECT_EQ(0x5A, view[999]);
  // A handle opened with FILE_MAP_READ must not produce a writable view.
  EXPECT_EQ(nullptr, MapViewOfFile(r, FILE_MAP_WRITE, 0, 0, 0)) << "opened for reading only";
  // 1001 is one byte more than the 1000 the object holds, so the view is refused rather than
  // mapped past the end.
  EXPECT_EQ(nullptr, MapViewOfFile(r, FILE_MAP_READ, 0, 0, 1001)) << "more than the mapping holds";
  UnmapViewOfFile(view);
  CloseHandle(r);
  // The reader's handle is closed first, and the object has to survive it; removal is tied to the
  // handle that created it.
  EXPECT_TRUE(ObjectExists(name)) << "a reader does not unlink";
  UnmapViewOfFile(w);
  CloseHandle(m);
  EXPECT_FALSE(ObjectExists(name)) << "its maker does";
  // Once the maker has unlinked the object, the name resolves to nothing.
  EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, 0, name.c_str()));
}

TEST(FileMapping, ANameAlreadyTakenIsRefused) {
  std::string name = UniqueName("map-taken");
  HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(nullptr, first);
  // Creation is exclusive: a second create under a name already in use fails instead of opening
  // the existing object.
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str()));
  // The error code is read straight after the failing call, before any other call can replace it.
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  CloseHandle(first);
  // Made by someone else in the object's place: refused as well.
  std::string object = MappingObjectNameW32(name.c_str());
  // O_EXCL makes the test stop here if an object under this name was left behind, for example by a
  // failed earlier run.
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str()));
  close(fd);
  // The test made this object with shm_open and not CreateFileMappingA, so it removes the object
  // itself.
  shm_unlink(object.c_str());
}

TEST(FileMapping, AMappingOpenToOthersOrEmptyIsNotRead) {
  std::string name = UniqueName("map-open");
  std::string object = MappingObjectNameW32(name.c_str());
  // The object is made with shm_open so the test controls its mode and size, which
  // CreateFileMappingA would set by itself.
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The umask may have cleared bits of the 0644 given at creation, so fchmod forces the group and
  // other read bits that the reader must refuse.
  fchmod(fd, 0644);
  ASSERT_EQ(0, ftruncate(fd, 64));
  EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, 0, name.c_str()));
  // Back to owner-only, so that the empty size alone causes the refusal that follows.
  fchmod(fd, 0600);
  ASSERT_EQ(0, ftruncate(fd, 0));
  EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, 0, name.c_str())) << "empty";
  close(fd);
  shm_unlink(object.c_str());
  // Names that cannot be objects.
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, ""));
  // A size of zero is refused even with an acceptable name.
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "zero"));
  // A 300-character name is too long to become an object name.
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, std::string(300, 'a').c_str()));
  // The object name is a leading slash, a fixed prefix, the effective user id, a dash, and the
  // mapping name with each slash turned into an underscore, so the result stays one path
  // component.
  EXPECT_EQ("/velmora-" + std::to_string(geteuid()) + "-a_b", MappingObjectNameW32("a/b"));
}

TEST(FileMapping, AShrunkMappingIsMappedAtItsSize) {
  std::string name = UniqueName("map-shrunk");
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
  ASSERT_NE(nullptr, m);
  HANDLE r = OpenFileMappingA(FILE_MAP_READ, 0, name.c_str());
  ASSERT_NE(nullptr, r);
  // The object is cut to 100 bytes behind both handles, through its derived name.
  int fd = shm_open(MappingObjectNameW32(name.c_str()).c_str(), O_RDWR, 0);
  ASSERT_EQ(0, ftruncate(fd, 100));
  close(fd);
  const void* view = MapViewOfFile(r, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(nullptr, view);
  // A whole-mapping view gets its length from the object as it is now, so it is 100 bytes and not
  // the 8192 the mapping was made with.
  EXPECT_EQ(100u, MappedSizeW32(view)) << "the size now, not the size at opening";
  UnmapViewOfFile(view);
  CloseHandle(r);
  CloseHandle(m);
}

TEST(FileMapping, AMappingShrunkAfterOpeningIsRefusedByAReadNotAFault) {
  std::string name = UniqueName("map-cut");
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
  ASSERT_NE(nullptr, m);
  auto* w = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, w);
  // i * 7 wraps modulo 256, so a copy taken from the wrong offset shows up as a mismatch.
  for (int i = 0; i < 8192; ++i) w[i] = uint8_t(i * 7);
  HANDLE r = OpenFileMappingA(FILE_MAP_READ, 0, name.c_str());
  ASSERT_NE(nullptr, r);
  std::vector<uint8_t> copy(8192, 0);
  // ReadFileMappingW32 returns 1 when it copied the requested length and 0 when it refused.
  ASSERT_EQ(1, ReadFileMappingW32(r, copy.data(), copy.size()));
  EXPECT_EQ(0, std::memcmp(w, copy.data(), copy.size()));
  // A view mapped now would fault when read past the new end; the read
  // is refused instead, at every size short of the one asked for.
  const void* view = MapViewOfFile(r, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(nullptr, view);
  int fd = shm_open(MappingObjectNameW32(name.c_str()).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Sizes run from one byte short of the full length down to zero. At each size a full-length read
  // must be refused, and a read of exactly the current size must succeed.
  for (off_t size : {off_t(8191), off_t(4096), off_t(1), off_t(0)}) {
    ASSERT_EQ(0, ftruncate(fd, size));
    EXPECT_EQ(0, ReadFileMappingW32(r, copy.data(), copy.size())) << size;
    if (size > 0) {
      EXPECT_EQ(1, ReadFileMappingW32(r, copy.data(), size_t(size))) << size;
    }
  }
  close(fd);
  // The view mapped before the cuts is never read after them; it is only unmapped.
  UnmapViewOfFile(view);
  UnmapViewOfFile(w);
  CloseHandle(r);
  CloseHandle(m);
}

TEST(FileMapping, UniqueNamesAreFreshEachTime) {
  std::string first, second;
  // Both calls pass the same suffix, so any difference between the names comes from the generated
  // part.
  HANDLE a = CreateUniqueFileMappingW32(PAGE_READWRITE, 64, "-unique-test", &first);
  HANDLE b = CreateUniqueFileMappingW32(PAGE_READWRITE, 64, "-unique-test", &second);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(first, second);
  // Digits no one can foresee, then the suffix.
  ASSERT_GT(first.size(), std::string("-unique-test").size());
  // 12 is the length of "-unique-test".
  EXPECT_EQ("-unique-test", first.substr(first.size() - 12));
  // The first non-digit must come after index 8, so the name opens with at least nine digits.
  EXPECT_GT(first.find_first_not_of("0123456789"), 8u);
  EXPECT_TRUE(ObjectExists(first));
  CloseHandle(a);
  CloseHandle(b);
  // Closing the maker's handle removes the object, the same as for a mapping with a chosen name.
  EXPECT_FALSE(ObjectExists(first));
}

// Mappings labelled with the id of a process that is gone are removed;
// those of a process that runs, of another label, or not labelled with an
// id are kept.
TEST(FileMapping, MappingsOfGoneProcessesAreRemoved) {
  // The child exits at once and is reaped, so its pid belongs to a process that no longer runs.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  // The label carries this process's pid and ends in a dash, so only mappings made by this test
  // can match it.
  const std::string label = UniqueName("gone-test") + "-";
  const std::string dead = std::to_string(child), self = std::to_string(getpid());
  // Each case gives a name suffix and whether removal should take it. Only the label directly
  // followed by the dead pid and then a dash and digits is removed. The live pid, another label,
  // no trailing dash and number, or a character between label and pid all keep the mapping.
  struct Case {
    std::string suffix;
    bool removed;
  } cases[] = {{label + dead + "-1", true},  {label + dead + "-22", true}, {label + self + "-1", false},
               {"other-" + dead + "-1", false}, {label + dead, false},      {label + "x" + dead + "-1", false}};
  std::vector<HANDLE> made;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    std::string name;
    // Each name is fresh digits followed by the case's suffix, so the label and pid come after the
    // generated part.
    HANDLE m = CreateUniqueFileMappingW32(PAGE_READWRITE, 64, c.suffix.c_str(), &name);
    ASSERT_NE(nullptr, m) << c.suffix;
    made.push_back(m);
    names.push_back(name);
  }
  // The return value counts the removed mappings: the two dead-pid cases.
  EXPECT_EQ(2, RemoveMappingsOfGoneProcessesW32(label.c_str()));
  // Each mapping must exist exactly when its case is not marked removed.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(!cases[i].removed, ObjectExists(names[i])) << names[i];
  for (HANDLE m : made) CloseHandle(m);
}

}  // namespace
