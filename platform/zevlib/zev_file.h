// Files on disk and in memory, with big-endian helpers.
//
// A ZevFileInfo is either a memory file (data is set) or a descriptor file.
// A record that a caller fills itself (zero-filled, handle set to an open
// descriptor) reads and writes through that descriptor and is never closed
// here. Files have no type or creator codes on this platform: CreateFileZev
// takes them and ignores them.
//
// A regular file opened or created here reads and writes through a buffer
// of its own, which the record's allocation carries after it: positions,
// short reads and seeks answer as the descriptor's would, but the
// descriptor's own offset is where the buffer left it. Pending writes go
// out when the buffer fills, before a read, a seek elsewhere or a length,
// on FlushFileZev and on close; a write that fails then is answered by the
// call that flushed. Such a file is taken not to change under it from
// outside while open: what it read ahead stays, and opened for reading
// only, its length is the one it had when it opened.
#pragma once
#include "zev_layout.h"

enum ZevPermission : int32_t {
  ZEV_READ = 0,       // read only
  ZEV_READWRITE = 1,  // read and write
  ZEV_WRITE = 2,      // write only
};

enum : uint32_t {
  ZEV_FILE_OWNS_HANDLE = 1,  // CloseFileZev closes the descriptor
  ZEV_FILE_OWNS_RECORD = 2,  // CloseFileZev frees the record
  ZEV_FILE_BUFFERED = 4,     // the record is followed by its buffer's state
};

struct ZevFileInfo {
  int32_t handle;      // descriptor of a disk file
  int32_t permission;  // ZevPermission
  uint8_t* data;       // memory file: its bytes
  int64_t size;        // memory file: its length
  int64_t position;    // memory file: the current offset
  uint32_t flags;
};
ZEV_SIZE(ZevFileInfo, 32, 40);

// Regular files only: a FIFO, device or folder is refused at once, without
// waiting for a writer, and errno says why.
ZevFileInfo* OpenFileZev(const char* path, int32_t permission);
// Creates (or truncates) the file; type and creator are accepted for the
// caller's sake and not stored.
ZevFileInfo* CreateFileZev(const char* path, int32_t permission, uint32_t type, uint32_t creator);
// The bytes stay the caller's; writes never grow the file past size.
ZevFileInfo* OpenFileinMemoryZev(void* data, int64_t size, int32_t permission);
void CloseFileZev(ZevFileInfo* file);
// Writes out what the buffer holds. Nonzero when it all reached the file,
// 0 (errno set by the write) when some of it was lost; a writer that must
// know its file is whole asks before it closes.
int FlushFileZev(ZevFileInfo* file);

// Nonzero when all count bytes were read (written). A short read answers 0;
// the position is then at the end of what was read.
int ReadFileZev(ZevFileInfo* file, void* buffer, int64_t count);
int WriteFileZev(ZevFileInfo* file, const void* buffer, int64_t count);
// Reads count bytes from offset on without moving the position; nonzero
// when all were read. Several threads may read one file this way at once.
int ReadFileAtZev(ZevFileInfo* file, int64_t offset, void* buffer, int64_t count);
// Mode 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, or -1 (position unchanged) when the target lies
// before the start, or past the end of a memory file.
int64_t SeekFileZev(ZevFileInfo* file, int64_t offset, int mode);
int64_t GetFileLengthZev(ZevFileInfo* file);  // -1 on failure

// Big-endian values; nonzero on success.
int GetLongZev(ZevFileInfo* file, int32_t* value);
int PutLongZev(ZevFileInfo* file, int32_t value);
int GetShortZev(ZevFileInfo* file, int16_t* value);
int PutShortZev(ZevFileInfo* file, int16_t value);
