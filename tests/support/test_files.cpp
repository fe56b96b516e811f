/*
 * Implements the file helpers the tests share: a temporary folder that removes itself, folder
 * listing, whole-file reads and writes, a tmpfs that can be filled to its last byte, little- and
 * big-endian byte appenders, a generated Targa image, and a harness that runs one writer both
 * through a CreateFileZev record and straight onto a descriptor. The helpers keep no state between
 * calls; each TempDir owns its folder, and WriteBothWays makes and removes its own.
 */
#include "test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "zev_file.h"

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the trailing X's in place, hence
  // the writable, NUL-terminated copy.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vqtest.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  // On failure path_ stays empty, so the destructor removes nothing and File() gives "/name".
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_DEPTH visits a folder's contents before the folder, so remove() finds it empty; FTW_PHYS
  // removes symlinks themselves, not what they point to.
  nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out.flush());
}

SmallDisk::SmallDisk(const std::string& path, const char* size) : path_(path) {
  mkdir(path.c_str(), 0755);
  const std::string options = std::string("size=") + size;
  // Mounts only as root; a failed mount also leaves mounted_ false, and the destructor then
  // unmounts nothing.
  mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) umount(path_.c_str());
}

bool FillDisk(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'f');
  // After the first ENOSPC the block halves each time (4096, 2048, ... 1), so the last few bytes
  // are filled too; the loop ends at 0, or on any other error or a zero-byte write.
  for (size_t size = block.size(); size > 0;) {
    ssize_t n = write(fd, block.data(), size);
    if (n < 0 && errno == ENOSPC) {
      size /= 2;
      continue;
    }
    if (n <= 0) break;
  }
  // The answer reflects only whether close worked.
  return close(fd) == 0;
}

void PutLE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  PutLE16(out, v);
  PutLE16(out, v >> 16);
}
void PutBE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  PutBE16(out, v >> 16);
  PutBE16(out, v);
}

std::vector<uint8_t> NoisyTarga(int width, int height, uint32_t seed) {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, uint32_t(width));
  PutLE16(t, uint32_t(height));
  t.push_back(24);
  t.push_back(0);
  uint32_t s = seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Each pixel steps the linear congruential state once; the first byte is its top 8 bits, and
      // the other two wrap at 256 (x * 4 from x = 64).
      s = s * 1664525u + 1013904223u;
      t.insert(t.end(), {uint8_t(s >> 24), uint8_t(x * 4), uint8_t((x + y) * 3)});
    }
  return t;
}

WrittenBothWays WriteBothWays(const std::function<int(ZevFileInfo*)>& writer) {
  TempDir dir;
  WrittenBothWays out;
  const std::string buffered = dir.File("buffered"), direct = dir.File("direct");
  if (ZevFileInfo* f = CreateFileZev(buffered.c_str(), ZEV_WRITE, 0, 0)) {
    // Success needs the writer and the flush both to answer non-zero.
    out.bufferedResult = writer(f) && FlushFileZev(f);
    CloseFileZev(f);
  }
  int fd = open(direct.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // A zeroed record carrying only the descriptor and the write permission, so each write goes
    // straight to the descriptor.
    ZevFileInfo f{};
    f.handle = fd;
    f.permission = ZEV_WRITE;
    out.directResult = writer(&f);
    close(fd);
  }
  // Read while dir still exists; its destructor deletes both files on return.
  out.buffered = ReadWholeFile(buffered);
  out.direct = ReadWholeFile(direct);
  return out;
}
