#include "zev_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "zev_memory.h"

namespace {
ZevFileInfo* NewRecord() {
  ZevFileInfo* f = static_cast<ZevFileInfo*>(AllocMemoryZev(sizeof(ZevFileInfo), MEMF_CLEAR));
  if (f) f->flags = ZEV_FILE_OWNS_RECORD;
  return f;
}

int OpenFlags(int32_t permission) {
  switch (permission) {
    case ZEV_READWRITE: return O_RDWR;
    case ZEV_WRITE: return O_WRONLY;
    default: return O_RDONLY;
  }
}

ZevFileInfo* WrapDescriptor(int fd, int32_t permission) {
  if (fd < 0) return nullptr;
  ZevFileInfo* f = NewRecord();
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->handle = fd;
  f->permission = permission;
  f->flags |= ZEV_FILE_OWNS_HANDLE;
  return f;
}
}  // namespace

ZevFileInfo* OpenFileZev(const char* path, int32_t permission) {
  if (!path) return nullptr;
  // Opened without blocking, so that a FIFO or a device is refused at once
  // rather than waited on; a regular file then reads and writes blocking.
  int fd = open(path, OpenFlags(permission) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  return WrapDescriptor(fd, permission);
}

ZevFileInfo* CreateFileZev(const char* path, int32_t permission, uint32_t, uint32_t) {
  if (!path) return nullptr;
  int access = permission == ZEV_READWRITE ? O_RDWR : O_WRONLY;
  return WrapDescriptor(open(path, access | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), permission);
}

ZevFileInfo* OpenFileinMemoryZev(void* data, int64_t size, int32_t permission) {
  if ((!data && size != 0) || size < 0) return nullptr;
  ZevFileInfo* f = NewRecord();
  if (!f) return nullptr;
  static uint8_t empty;
  f->handle = -1;
  f->data = data ? static_cast<uint8_t*>(data) : &empty;
  f->size = size;
  f->permission = permission;
  return f;
}

void CloseFileZev(ZevFileInfo* file) {
  if (!file) return;
  if ((file->flags & ZEV_FILE_OWNS_HANDLE) && file->handle >= 0) close(file->handle);
  if (file->flags & ZEV_FILE_OWNS_RECORD) FreeMemoryZev(file);
}

int ReadFileZev(ZevFileInfo* file, void* buffer, int64_t count) {
  if (!file || count < 0 || (!buffer && count)) return 0;
  if (file->data) {
    int64_t avail = file->size - file->position;
    int64_t n = count < avail ? count : avail;
    if (n > 0) std::memcpy(buffer, file->data + file->position, size_t(n));
    if (n > 0) file->position += n;
    return n == count;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t got = read(file->handle, out, size_t(count));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    out += got;
    count -= got;
  }
  return 1;
}

int ReadFileAtZev(ZevFileInfo* file, int64_t offset, void* buffer, int64_t count) {
  if (!file || offset < 0 || count < 0 || (!buffer && count)) return 0;
  if (file->data) {
    if (offset > file->size || count > file->size - offset) return 0;
    if (count) std::memcpy(buffer, file->data + offset, size_t(count));
    return 1;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t got = pread(file->handle, out, size_t(count), off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    out += got;
    offset += got;
    count -= got;
  }
  return 1;
}

int WriteFileZev(ZevFileInfo* file, const void* buffer, int64_t count) {
  if (!file || count < 0 || (!buffer && count) || file->permission == ZEV_READ) return 0;
  if (file->data) {
    if (count > file->size - file->position) return 0;
    std::memcpy(file->data + file->position, buffer, size_t(count));
    file->position += count;
    return 1;
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ssize_t put = write(file->handle, in, size_t(count));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    in += put;
    count -= put;
  }
  return 1;
}

int64_t SeekFileZev(ZevFileInfo* file, int64_t offset, int mode) {
  if (!file || mode < 0 || mode > 2) return -1;
  if (file->data) {
    int64_t base = mode == 0 ? 0 : mode == 1 ? file->position : file->size;
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > file->size - base)) return -1;
    file->position = base + offset;
    return file->position;
  }
  int whence = mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(file->handle, off_t(offset), whence);
  return pos < 0 ? -1 : int64_t(pos);
}

int64_t GetFileLengthZev(ZevFileInfo* file) {
  if (!file) return -1;
  if (file->data) return file->size;
  struct stat st;
  if (fstat(file->handle, &st) != 0) return -1;
  return int64_t(st.st_size);
}

int GetLongZev(ZevFileInfo* file, int32_t* value) {
  uint8_t b[4];
  if (!ReadFileZev(file, b, 4)) return 0;
  *value = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  return 1;
}

int PutLongZev(ZevFileInfo* file, int32_t value) {
  uint32_t v = uint32_t(value);
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return WriteFileZev(file, b, 4);
}

int GetShortZev(ZevFileInfo* file, int16_t* value) {
  uint8_t b[2];
  if (!ReadFileZev(file, b, 2)) return 0;
  *value = int16_t(uint16_t(b[0] << 8 | b[1]));
  return 1;
}

int PutShortZev(ZevFileInfo* file, int16_t value) {
  uint16_t v = uint16_t(value);
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return WriteFileZev(file, b, 2);
}
