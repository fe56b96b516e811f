// Named file mappings on POSIX shared memory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

namespace {

// A handle record for one shared memory object: its open descriptor, its object name, whether this
// handle made it (and so removes the name on close), its size when made or opened, and whether
// views of it may be writable.
struct Mapping {
  int fd;
  std::string object;
  bool creator;
  size_t size;
  bool writable;
};

std::mutex g_Lock;
// Start address to length for each view made by MapViewOfFile, which munmap needs back at unmap
// time; g_Lock guards this table only.
std::map<const void*, size_t>& Views() {
  static std::map<const void*, size_t> views;
  return views;
}
// Set per thread by CreateFileMappingA and OpenFileMappingA and read back through GetLastError.
thread_local DWORD t_LastError = 0;

// A name must be non-null, non-empty and at most 200 characters; a name of 201 characters is
// refused.
bool ValidName(const char* name) {
  if (!name || !*name) return false;
  size_t n = 0;
  while (name[n]) ++n;
  return n <= 200;
}

}  // namespace

const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

DWORD GetLastError() { return t_LastError; }

// Builds the object name: a leading slash, the fixed prefix, the effective uid and a dash, then
// the name with each '/' turned into '_', since only the leading slash may be a slash; for uid
// 1000, "a/b" ends in "-1000-a_b".
std::string MappingObjectNameW32(const char* name) {
  std::string object = "/velmora-" + std::to_string(geteuid()) + "-";
  for (const char* p = name; p && *p; ++p) object += *p == '/' ? '_' : *p;
  return object;
}

HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          const char* name) {
  // The two halves are joined: high 0 and low 4096 give 4096.
  uint64_t size = uint64_t(sizeHigh) << 32 | sizeLow;
  // Only mappings not backed by a file, with a valid name, a size from 1 byte to 2 GiB and one of
  // the two protections are made.
  if (file != INVALID_HANDLE_VALUE || !ValidName(name) || size == 0 || size > (uint64_t(1) << 31) ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    t_LastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string object = MappingObjectNameW32(name);
  // O_EXCL never joins an object that already exists: EEXIST becomes ERROR_ALREADY_EXISTS and any
  // other failure ERROR_ACCESS_DENIED.
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    t_LastError = errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // The mode is set again in case the process's umask was unusual.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, off_t(size)) != 0) {
    // The object just made is removed again, so a failed call leaves no name behind.
    close(fd);
    shm_unlink(object.c_str());
    t_LastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  t_LastError = 0;
  return new Mapping{fd, object, true, size_t(size), protect == PAGE_READWRITE};
}

// 64 random bits written in decimal, then the suffix; if getrandom returns fewer bytes, the steady
// clock scaled by a constant is used.
std::string UnpredictableMappingNameW32(const char* suffix) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r)
    r = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  return std::to_string(r) + (suffix ? suffix : "");
}

// Up to eight fresh names are tried, retrying only when a name is taken; any other failure stops
// at once, and the name is written only on success.
HANDLE CreateUniqueFileMappingW32(DWORD protect, DWORD size, const char* suffix, std::string* name) {
  HANDLE mapping = nullptr;
  std::string tried;
  for (int attempt = 0; attempt < 8 && !mapping; ++attempt) {
    tried = UnpredictableMappingNameW32(suffix);
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, tried.c_str());
    if (!mapping && t_LastError != ERROR_ALREADY_EXISTS) break;
  }
  if (mapping && name) *name = tried;
  return mapping;
}

// Fills the buffer from offset 0 of the object with pread, looping over short reads and EINTR;
// zero bytes succeed, and an error or end of data returns 0.
BOOL ReadFileMappingW32(HANDLE mapping, void* buffer, size_t bytes) {
  auto* m = static_cast<Mapping*>(mapping);
  if (!m || mapping == INVALID_HANDLE_VALUE || (!buffer && bytes)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t got = pread(m->fd, out + done, bytes - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    // A short object ends the read early: refused, not read past.
    if (got <= 0) return 0;
    done += size_t(got);
  }
  return 1;
}

// The object is opened read-write only when FILE_MAP_WRITE is asked for; inherit has no effect.
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, const char* name) {
  if (!ValidName(name)) {
    t_LastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  bool write = (access & FILE_MAP_WRITE) != 0;
  std::string object = MappingObjectNameW32(name);
  int fd = shm_open(object.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
  if (fd < 0) {
    t_LastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  struct stat st;
  // Objects owned by another uid, open to group or others, or still empty are refused.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 || st.st_size <= 0) {
    close(fd);
    t_LastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  t_LastError = 0;
  return new Mapping{fd, object, false, size_t(st.st_size), write};
}

// Views always start at offset 0, and zero bytes means the whole object.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
  auto* m = static_cast<Mapping*>(mapping);
  if (!m || mapping == INVALID_HANDLE_VALUE || offsetHigh || offsetLow) return nullptr;
  bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !m->writable) return nullptr;
  // The object may have been resized by its maker since it was opened.
  struct stat st;
  if (fstat(m->fd, &st) != 0 || st.st_size <= 0) return nullptr;
  size_t size = size_t(st.st_size);
  if (bytes == 0) bytes = size;
  // A view longer than the object's present size is refused.
  if (bytes > size) return nullptr;
  // Pages are brought in at once: a view is mapped to be read whole.
  void* view = mmap(nullptr, bytes, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED | MAP_POPULATE, m->fd, 0);
  if (view == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> hold(g_Lock);
  Views()[view] = bytes;
  return view;
}

// Only the exact start address of a recorded view is unmapped; any other pointer returns 0.
BOOL UnmapViewOfFile(const void* view) {
  std::lock_guard<std::mutex> hold(g_Lock);
  auto it = Views().find(view);
  if (it == Views().end()) return 0;
  munmap(const_cast<void*>(view), it->second);
  Views().erase(it);
  return 1;
}

size_t MappedSizeW32(const void* view) {
  std::lock_guard<std::mutex> hold(g_Lock);
  auto it = Views().find(view);
  return it == Views().end() ? 0 : it->second;
}

// Removing the name on the maker's close leaves views and descriptors already open on the object
// usable.
BOOL CloseHandle(HANDLE handle) {
  auto* m = static_cast<Mapping*>(handle);
  if (!m || handle == INVALID_HANDLE_VALUE) return 0;
  close(m->fd);
  if (m->creator) shm_unlink(m->object.c_str());
  delete m;
  return 1;
}

// Removes this uid's objects whose names hold the label followed by a decimal pid and a dash,
// where that process no longer exists, and returns how many were removed.
int RemoveMappingsOfGoneProcessesW32(const char* label) {
  if (!label || !*label) return 0;
  // The objects of shm_open live in this folder on Linux.
  const std::string folder = "/dev/shm/";
  // Directory entries have no leading slash, so the prefix drops it.
  const std::string prefix = MappingObjectNameW32("").substr(1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> gone;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    size_t at = name.find(label, prefix.size());
    if (at == std::string::npos) continue;
    at += std::strlen(label);
    long pid = 0;
    size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 100000000) pid = pid * 10 + (name[at++] - '0');
    if (at == digits || at >= name.size() || name[at] != '-' || pid <= 0) continue;
    // Only ESRCH counts as gone; success or EPERM means the process may still run.
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    gone.push_back(name);
  }
  closedir(dir);
  int removed = 0;
  // Names are gathered first and unlinked after the directory is closed, with the slash put back
  // for shm_unlink.
  for (const std::string& name : gone) removed += shm_unlink(("/" + name).c_str()) == 0;
  return removed;
}
