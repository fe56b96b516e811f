// Hexaform SDK: scene files. A scene is a tree of chunks, each a 16-bit id,
// a 32-bit size (header included; the high bit marks a chunk of chunks) and
// its bytes, little-endian. Objects save through ISave and load through
// ILoad; a loader runs the post-load callbacks once the whole scene is read.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hx_types.h"

class ISave {
 public:
  virtual ~ISave() = default;
  virtual void BeginChunk(uint16_t id) = 0;
  virtual void EndChunk() = 0;
  virtual IOResult Write(const void* buf, uint32_t bytes, uint32_t* written) = 0;
  // The text and its NUL.
  virtual IOResult WriteCString(const char* text) = 0;
};

class ILoad;

// Runs once after a scene load; proc owns the callback and usually ends by
// deleting it. A callback of a load that never finished is discarded.
class PostLoadCallback {
 public:
  virtual ~PostLoadCallback() = default;
  virtual void proc(ILoad* iload) = 0;
  virtual void Discard() { delete this; }
};

class ILoad {
 public:
  virtual ~ILoad() = default;
  // Opens the next chunk of the current level: IO_OK, IO_END when the level
  // has no more, IO_ERROR when the chunk is malformed.
  virtual IOResult OpenChunk() = 0;
  virtual uint16_t CurChunkID() = 0;
  virtual uint32_t CurChunkLength() = 0;  // data bytes of the open chunk
  virtual IOResult CloseChunk() = 0;
  // Reads exactly bytes from the open chunk (IO_ERROR when fewer remain).
  virtual IOResult Read(void* buf, uint32_t bytes, uint32_t* got) = 0;
  // The rest of the open chunk as a NUL-terminated text; the loader owns it
  // until the load ends. IO_ERROR when the chunk holds no NUL.
  virtual IOResult ReadCStringChunk(char** text) = 0;
  virtual void RegisterPostLoadCallback(PostLoadCallback* cb) = 0;
};

// An ISave that builds the scene in memory.
class SceneWriter : public ISave {
 public:
  void BeginChunk(uint16_t id) override;
  void EndChunk() override;
  IOResult Write(const void* buf, uint32_t bytes, uint32_t* written) override;
  IOResult WriteCString(const char* text) override;
  // The bytes written; every chunk must have been ended.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  bool Balanced() const { return open_.empty(); }

 private:
  struct Open {
    size_t start;
    bool container;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Open> open_;
};

// An ILoad over a scene held in memory (not copied; it must outlive the
// reader). Every size is checked against what encloses it.
class SceneReader : public ILoad {
 public:
  SceneReader(const uint8_t* data, size_t size);
  ~SceneReader() override;
  IOResult OpenChunk() override;
  uint16_t CurChunkID() override;
  uint32_t CurChunkLength() override;
  IOResult CloseChunk() override;
  IOResult Read(void* buf, uint32_t bytes, uint32_t* got) override;
  IOResult ReadCStringChunk(char** text) override;
  void RegisterPostLoadCallback(PostLoadCallback* cb) override;
  // Runs (and hands over) every registered callback, in order.
  void RunPostLoadCallbacks();
  static constexpr int kMaxDepth = 64;

 private:
  struct Open {
    uint16_t id;
    size_t data;  // first data byte
    size_t end;   // one past the chunk
  };
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<Open> open_;
  std::vector<PostLoadCallback*> callbacks_;
  std::deque<std::string> texts_;  // stable addresses for the texts handed out
};

// 32-bit integers in scene chunks are little-endian.
inline IOResult WriteInt32LE(ISave* isave, int32_t value) {
  uint32_t v = uint32_t(value);
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  uint32_t written;
  return isave->Write(b, 4, &written);
}
inline IOResult ReadInt32LE(ILoad* iload, int32_t* value) {
  uint8_t b[4];
  uint32_t got;
  IOResult r = iload->Read(b, 4, &got);
  if (r != IO_OK) return r;
  *value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return IO_OK;
}
