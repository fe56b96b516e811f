/*
 * Keeps paths in heap-owned spec records, splits them into folder and name, reads and writes the
 * big-endian file-spec records that projects store, and maps frame numbers to and from the last
 * digit run of a file name. ReadFileSpecZev parses a record with the zev_file reads and joins a
 * relative path to the base folder. When asked to search, it tests the file, or a sequence's first
 * frame, before trying the base folder, and reports failure through NoteNotAFileZev. Every spec
 * returned is freed with FreeFileSpecZev.
 */
#include "zev_filespec.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zev_file.h"
#include "zev_memory.h"
#include "zev_strings.h"

namespace {
char* CopyString(const char* s) {
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (copy) std::memcpy(copy, s, len + 1);
  return copy;
}
}  // namespace

ZevFileSpec* MakeFileSpecZev(const char* path) {
  if (!path || !*path) return nullptr;
  ZevFileSpec* spec = static_cast<ZevFileSpec*>(AllocMemoryZev(sizeof(ZevFileSpec), MEMF_CLEAR));
  if (!spec) return nullptr;
  // The spec owns its copy of the path; when the copy fails, the half-made spec is freed.
  spec->path = CopyString(path);
  if (!spec->path) {
    FreeMemoryZev(spec);
    return nullptr;
  }
  return spec;
}

ZevFileSpec* CopyFileSpecZev(const ZevFileSpec* spec) { return spec ? MakeFileSpecZev(spec->path) : nullptr; }

void FreeFileSpecZev(ZevFileSpec* spec) {
  if (!spec) return;
  FreeMemoryZev(spec->path);
  FreeMemoryZev(spec);
}

// "/a/b.mov" gives "b.mov", "b.mov" gives itself and "a/" gives the empty string.
const char* GetFileNameZev(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* GetFileNameZev(const ZevFileSpec* spec) { return spec ? GetFileNameZev(spec->path) : ""; }

// Worked: "/a/b.mov" writes "/a" and needs outSize 3; "/b.mov" writes "/"; "b.mov" writes the
// empty string.
int GetPathZev(const ZevFileSpec* spec, char* out, int outSize) {
  if (!spec || !out || outSize < 1) return 0;
  const char* slash = std::strrchr(spec->path, '/');
  size_t len = slash ? size_t(slash - spec->path) : 0;
  if (slash && len == 0) len = 1;  // the root folder
  if (len + 1 > size_t(outSize)) return 0;
  std::memcpy(out, spec->path, len);
  out[len] = 0;
  return 1;
}

namespace {

constexpr int32_t kMaxPath = 4096;

// stat follows links and only a regular file counts, so a folder or FIFO of that name is not
// found.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Both "/a/" and "/a" with "b" give "/a/b"; an empty folder gives the name alone.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The file that stands for the whole clip when looking for it: the file
// itself, or the first frame of a sequence.
std::string Probe(const std::string& path, bool sequence, const int32_t* table, int32_t count) {
  // Without a sequence, a table or frames, the path itself is probed; otherwise the name of frame
  // table[0] is, or the path when that name does not fit.
  if (!sequence || !table || count < 1) return path;
  char name[kMaxPath + 16];
  return SequenceNumber_to_Name(path.c_str(), table[0], name, sizeof name) ? std::string(name) : path;
}

template <typename T>
void SetOut(const TagItem* tags, Tag tag, T value) {
  if (T* out = reinterpret_cast<T*>(GetTagData(tag, 0, tags))) *out = value;
}

}  // namespace

ZevFileSpec* ReadFileSpecZev(ZevFileInfo* file, const TagItem* tags) {
  int32_t length = 0, flags = 0, pathLength = 0;
  if (!GetLongZev(file, &length) || length < 8 || length > kMaxPath + 8) return nullptr;
  // end is the offset after the length field plus length: a 4-byte path has length 12, so the
  // record is 16 bytes, and any bytes past the path are skipped by the seek to end.
  int64_t end = SeekFileZev(file, 0, 1);
  if (end < 0) return nullptr;
  end += length;
  if (!GetLongZev(file, &flags) || !GetLongZev(file, &pathLength) || pathLength < 1 || pathLength > length - 8)
    return nullptr;
  std::string path(size_t(pathLength), '\0');
  // A NUL inside the path would cut it short as a C string, so such a record is refused.
  if (!ReadFileZev(file, &path[0], pathLength) || path.find('\0') != std::string::npos) return nullptr;
  if (SeekFileZev(file, end, 0) != end) return nullptr;

  const bool sequence = (flags & 1) != 0;
  const auto* table = reinterpret_cast<const int32_t*>(GetTagData(ZEV_SPEC_SEQUENCE_TABLE, 0, tags));
  const auto count = int32_t(GetTagData(ZEV_SPEC_FRAME_COUNT, 0, tags));
  const auto* base = reinterpret_cast<const ZevFileSpec*>(GetTagData(ZEV_SPEC_BASE_FOLDER, 0, tags));
  const bool search = GetTagData(ZEV_SPEC_SEARCH, 0, tags) != 0;
  std::string baseFolder = base ? (base->path ? std::string(base->path) : std::string()) : std::string();
  if (path[0] != '/' && !baseFolder.empty()) path = Join(baseFolder, path);

  bool elsewhere = false;
  // Only the name part is kept for the fallback: "/old/a.mov" with base "/new" becomes
  // "/new/a.mov"; a sequence is tested by its first frame in both places.
  if (search && !Exists(Probe(path, sequence, table, count))) {
    std::string there = Join(baseFolder, GetFileNameZev(path.c_str()));
    if (baseFolder.empty() || !Exists(Probe(there, sequence, table, count))) {
      NoteNotAFileZev(Probe(path, sequence, table, count).c_str());
      return nullptr;
    }
    path = there;
    elsewhere = true;
  }
  // Out-tags are filled only on success; a null return leaves them untouched.
  SetOut<int32_t>(tags, ZEV_SPEC_IS_SEQUENCE, sequence ? 1 : 0);
  SetOut<int32_t>(tags, ZEV_SPEC_TABLE_USED, sequence && table ? 1 : 0);
  SetOut<int32_t>(tags, ZEV_SPEC_FOUND_ELSEWHERE, elsewhere ? 1 : 0);
  return MakeFileSpecZev(path.c_str());
}

void NoteNotAFileZev(const char* path) {
  if (!path) return;
  struct stat st;
  if (stat(path, &st) != 0) {
    // errno is kept before lstat can change it; ENOENT with a link present is a link whose target
    // is missing.
    const int error = errno;
    struct stat link;
    if (error == ENOENT && lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
      NoteRefusalZev("%s is a symbolic link to a file that was not found", path);
    else if (error == ENOENT)
      NoteRefusalZev("%s was not found", path);
    else
      NoteRefusalZev("%s: %s", path, std::strerror(error));
    return;
  }
  const char* what = S_ISDIR(st.st_mode)                          ? "a folder"
                     : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                  : nullptr;
  // A regular file notes nothing.
  if (what)
    NoteRefusalZev("%s is %s, not a regular file", path, what);
  else if (!S_ISREG(st.st_mode))
    NoteRefusalZev("%s is not a regular file", path);
}

int WriteFileSpecZev(ZevFileInfo* file, const ZevFileSpec* spec, int isSequence) {
  if (!spec || !spec->path) return 0;
  size_t len = std::strlen(spec->path);
  if (len < 1 || len > size_t(kMaxPath)) return 0;
  // Fields stop at the first failed write; the length is len + 8, as ReadFileSpecZev expects.
  return PutLongZev(file, int32_t(len + 8)) && PutLongZev(file, isSequence ? 1 : 0) &&
         PutLongZev(file, int32_t(len)) && WriteFileZev(file, spec->path, int64_t(len));
}

namespace {
// The last run of digits in the name part of a path: [begin, end), or
// begin == end when there is none; nameStart is where the name part starts.
void DigitRun(const std::string& path, size_t* nameStart, size_t* begin, size_t* end) {
  // Worked: for "/tmp/9a/shot_0012.tif" nameStart is 8 and the run is "0012"; both scans stop at
  // nameStart, so digits in folder names are never used.
  size_t slash = path.rfind('/');
  *nameStart = slash == std::string::npos ? 0 : slash + 1;
  *end = path.size();
  while (*end > *nameStart && !std::isdigit(static_cast<unsigned char>(path[*end - 1]))) --*end;
  *begin = *end;
  while (*begin > *nameStart && std::isdigit(static_cast<unsigned char>(path[*begin - 1]))) --*begin;
}
}  // namespace

int SequenceNumberOfNameZev(const char* name, int32_t* number, int32_t* digits) {
  if (!name) return 0;
  std::string path = name;
  size_t nameStart, begin, end;
  DigitRun(path, &nameStart, &begin, &end);
  // Nine digits at most, so the value fits int32_t: "shot_0012.tif" gives 12 and 4 digits.
  if (begin == end || end - begin > 9) return 0;
  if (number) *number = int32_t(std::strtol(path.substr(begin, end - begin).c_str(), nullptr, 10));
  if (digits) *digits = int32_t(end - begin);
  return 1;
}

int SequenceNumber_to_Name(const char* name, int32_t number, char* out, int outSize) {
  if (!name || !out || outSize < 1) return 0;
  std::string path = name;
  size_t nameStart, begin, end;
  DigitRun(path, &nameStart, &begin, &end);
  char digits[32];
  std::string result;
  if (begin != end) {
    // The run's width is a minimum: frame 7 of "shot_0012.tif" is "shot_0007.tif" and frame 12345
    // is "shot_12345.tif".
    std::snprintf(digits, sizeof digits, "%0*d", int(end - begin), number);
    result = path.substr(0, begin) + digits + path.substr(end);
  } else {
    std::snprintf(digits, sizeof digits, "%04d", number);
    size_t dot = path.rfind('.');
    // "shot.tif" and 7 give "shot0007.tif"; with no dot in the name part, as in "/a.b/shot", the
    // digits go at the end.
    result = dot == std::string::npos || dot < nameStart ? path + digits : path.substr(0, dot) + digits + path.substr(dot);
  }
  // out is untouched unless the whole name and its NUL fit.
  if (result.size() + 1 > size_t(outSize)) return 0;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 1;
}
