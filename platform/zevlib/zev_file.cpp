#include "zev_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "zev_memory.h"

namespace {
// A record opened here on a regular file, with its buffer. Reading, bytes
// [0, end) hold the file from offset start on and the descriptor stands at
// start + end; writing, they wait to go to start, where the descriptor
// stands, and at is end. Either way the position is start + at.
struct BufferedFile {
  ZevFileInfo info;  // first, so that the record is the caller's pointer
  uint8_t* bytes;    // kBufferBytes, made at the first read or write that uses it
  int64_t start;
  int32_t at;
  int32_t end;
  bool writing;
  int64_t length;  // a read-only file's length, taken when it opened; else -1
};

// Reads and writes of a buffer or more go to the descriptor directly.
constexpr int32_t kBufferBytes = 64 * 1024;

ZevFileInfo* NewRecord(size_t bytes = sizeof(ZevFileInfo)) {
  ZevFileInfo* f = static_cast<ZevFileInfo*>(AllocMemoryZev(bytes, MEMF_CLEAR));
  if (f) f->flags = ZEV_FILE_OWNS_RECORD;
  return f;
}

BufferedFile* Buffered(ZevFileInfo* file) {
  return file->flags & ZEV_FILE_BUFFERED ? reinterpret_cast<BufferedFile*>(file) : nullptr;
}

// The buffer, made when first needed; null when memory is short, and the
// file then reads and writes directly.
uint8_t* BufferOf(BufferedFile* b) {
  if (!b->bytes) b->bytes = static_cast<uint8_t*>(AllocMemoryZev(kBufferBytes, 0));
  return b->bytes;
}

// count bytes from the descriptor's offset on; got counts what arrived.
bool ReadAll(int fd, uint8_t* out, int64_t count, int64_t* got) {
  while (count > 0) {
    ssize_t n = read(fd, out, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    count -= n;
    *got += n;
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* in, int64_t count, int64_t* put) {
  while (count > 0) {
    ssize_t n = write(fd, in, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    count -= n;
    *put += n;
  }
  return true;
}

// Pending writes to the descriptor; the buffer is then empty for reading,
// at the position. What a failed write leaves unwritten is lost, and the
// position is where the file ends up.
bool Flush(BufferedFile* b) {
  if (!b->writing) return true;
  int64_t put = 0;
  bool ok = WriteAll(b->info.handle, b->bytes, b->end, &put);
  b->start += put;
  b->at = b->end = 0;
  b->writing = false;
  return ok;
}

int BufferedRead(BufferedFile* b, uint8_t* out, int64_t count) {
  if (count == 0) return 1;
  if (!Flush(b)) return 0;
  int64_t n = b->end - b->at < count ? b->end - b->at : count;
  if (n > 0) {
    std::memcpy(out, b->bytes + b->at, size_t(n));
    b->at += int32_t(n);
    out += n;
    count -= n;
  }
  while (count > 0) {
    b->start += b->end;
    b->at = b->end = 0;
    if (count >= kBufferBytes || !BufferOf(b)) {
      int64_t got = 0;
      bool ok = ReadAll(b->info.handle, out, count, &got);
      b->start += got;
      return ok;
    }
    ssize_t got = read(b->info.handle, b->bytes, kBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    b->end = int32_t(got);
    n = got < count ? got : count;
    std::memcpy(out, b->bytes, size_t(n));
    b->at = int32_t(n);
    out += n;
    count -= n;
  }
  return 1;
}

int BufferedWrite(BufferedFile* b, const uint8_t* in, int64_t count) {
  if (count == 0) return 1;
  if (!b->writing) {
    // Bytes read ahead lie past the position: the descriptor goes back.
    int64_t position = b->start + b->at;
    if (b->at != b->end && lseek(b->info.handle, off_t(position), SEEK_SET) < 0) return 0;
    b->start = position;
    b->at = b->end = 0;
    b->writing = true;
  }
  if (count > kBufferBytes - b->end && !Flush(b)) return 0;
  if (count >= kBufferBytes || !BufferOf(b)) {
    int64_t put = 0;
    bool ok = WriteAll(b->info.handle, in, count, &put);
    b->start += put;
    return ok;
  }
  b->writing = true;
  std::memcpy(b->bytes + b->end, in, size_t(count));
  b->end += int32_t(count);
  b->at = b->end;
  return 1;
}

int64_t BufferedSeek(BufferedFile* b, int64_t offset, int mode) {
  const int64_t position = b->start + b->at;
  if (mode == 1 && offset == 0) return position;
  if (!Flush(b)) return -1;
  off_t pos;
  if (mode == 2) {
    pos = lseek(b->info.handle, off_t(offset), SEEK_END);
  } else {
    int64_t target = offset;
    // A target before the start (or beyond any offset) fails as the
    // descriptor's own seek would, and one inside the buffer moves in it.
    if (mode == 1 && __builtin_add_overflow(position, offset, &target)) target = -1;
    if (target < 0) {
      errno = EINVAL;
      return -1;
    }
    if (target >= b->start && target - b->start <= b->end) {
      b->at = int32_t(target - b->start);
      return target;
    }
    pos = lseek(b->info.handle, off_t(target), SEEK_SET);
  }
  if (pos < 0) return -1;  // the descriptor has not moved: the buffer still holds
  b->start = pos;
  b->at = b->end = 0;
  return pos;
}

int OpenFlags(int32_t permission) {
  switch (permission) {
    case ZEV_READWRITE: return O_RDWR;
    case ZEV_WRITE: return O_WRONLY;
    default: return O_RDONLY;
  }
}

// A regular file gets a buffer; anything else reads and writes directly.
// length is a read-only file's, else -1.
ZevFileInfo* WrapDescriptor(int fd, int32_t permission, bool regular, int64_t length = -1) {
  if (fd < 0) return nullptr;
  ZevFileInfo* f = NewRecord(regular ? sizeof(BufferedFile) : sizeof(ZevFileInfo));
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->handle = fd;
  f->permission = permission;
  f->flags |= ZEV_FILE_OWNS_HANDLE | (regular ? uint32_t(ZEV_FILE_BUFFERED) : 0u);
  if (regular) reinterpret_cast<BufferedFile*>(f)->length = permission == ZEV_READ ? length : -1;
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
  return WrapDescriptor(fd, permission, true, int64_t(st.st_size));
}

ZevFileInfo* CreateFileZev(const char* path, int32_t permission, uint32_t, uint32_t) {
  if (!path) return nullptr;
  int access = permission == ZEV_READWRITE ? O_RDWR : O_WRONLY;
  int fd = open(path, access | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat st;
  return WrapDescriptor(fd, permission, fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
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
  if (BufferedFile* b = Buffered(file)) {
    Flush(b);
    FreeMemoryZev(b->bytes);
    b->bytes = nullptr;
  }
  if ((file->flags & ZEV_FILE_OWNS_HANDLE) && file->handle >= 0) close(file->handle);
  if (file->flags & ZEV_FILE_OWNS_RECORD) FreeMemoryZev(file);
}

int FlushFileZev(ZevFileInfo* file) {
  if (!file) return 0;
  BufferedFile* b = Buffered(file);
  return b ? Flush(b) : 1;
}

int ReadFileZev(ZevFileInfo* file, void* buffer, int64_t count) {
  if (!file || count < 0 || (!buffer && count)) return 0;
  if (BufferedFile* b = Buffered(file)) {
    // Most reads are a field or two inside the buffer.
    if (count > b->end - b->at) return BufferedRead(b, static_cast<uint8_t*>(buffer), count);
    if (count) std::memcpy(buffer, b->bytes + b->at, size_t(count));
    b->at += int32_t(count);
    return 1;
  }
  if (file->data) {
    int64_t avail = file->size - file->position;
    int64_t n = count < avail ? count : avail;
    if (n > 0) std::memcpy(buffer, file->data + file->position, size_t(n));
    if (n > 0) file->position += n;
    return n == count;
  }
  int64_t got = 0;
  return ReadAll(file->handle, static_cast<uint8_t*>(buffer), count, &got);
}

int ReadFileAtZev(ZevFileInfo* file, int64_t offset, void* buffer, int64_t count) {
  if (!file || offset < 0 || count < 0 || (!buffer && count)) return 0;
  if (file->data) {
    if (offset > file->size || count > file->size - offset) return 0;
    if (count) std::memcpy(buffer, file->data + offset, size_t(count));
    return 1;
  }
  // Pending writes first; reading threads find none and write nothing.
  BufferedFile* b = Buffered(file);
  if (b && b->writing && !Flush(b)) return 0;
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
  if (BufferedFile* b = Buffered(file)) return BufferedWrite(b, static_cast<const uint8_t*>(buffer), count);
  int64_t put = 0;
  return WriteAll(file->handle, static_cast<const uint8_t*>(buffer), count, &put);
}

int64_t SeekFileZev(ZevFileInfo* file, int64_t offset, int mode) {
  if (!file || mode < 0 || mode > 2) return -1;
  if (file->data) {
    int64_t base = mode == 0 ? 0 : mode == 1 ? file->position : file->size;
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > file->size - base)) return -1;
    file->position = base + offset;
    return file->position;
  }
  if (BufferedFile* b = Buffered(file)) return BufferedSeek(b, offset, mode);
  int whence = mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(file->handle, off_t(offset), whence);
  return pos < 0 ? -1 : int64_t(pos);
}

int64_t GetFileLengthZev(ZevFileInfo* file) {
  if (!file) return -1;
  if (file->data) return file->size;
  BufferedFile* b = Buffered(file);
  if (b && b->length >= 0) return b->length;  // the readers ask once a record
  if (b && !Flush(b)) return -1;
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
