// Temporary folders and whole-file helpers for tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ZevFileInfo;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
// The names in a folder, "." and ".." left out; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A folder where writes stop after a few kilobytes: a tmpfs of the given
// size ("64k") mounted at path (made when missing) when the test may mount
// one (it runs as root), else none; unmounted when the object goes.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};
// Fills the disk that holds path with the file at path, to its last byte.
bool FillDisk(const std::string& path);

// Appends little- and big-endian values to a byte vector.
void PutLE16(std::vector<uint8_t>& out, uint32_t v);
void PutLE32(std::vector<uint8_t>& out, uint32_t v);
void PutBE16(std::vector<uint8_t>& out, uint32_t v);
void PutBE32(std::vector<uint8_t>& out, uint32_t v);

// An uncompressed 24-bit Targa, rows bottom first, of noise in blue over
// ramps in green and red; the same bytes for one seed.
std::vector<uint8_t> NoisyTarga(int width, int height, uint32_t seed = 17);

// What a writer puts in a file created with CreateFileZev, which writes
// through its buffer, and in one written through a caller's record on a
// plain descriptor, which writes each call as it comes; with the writer's
// answers.
struct WrittenBothWays {
  std::vector<uint8_t> buffered, direct;
  int bufferedResult = 0, directResult = 0;
};
WrittenBothWays WriteBothWays(const std::function<int(ZevFileInfo*)>& writer);
