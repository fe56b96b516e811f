/*
 * Builds and reads the chunk tree in memory. SceneWriter appends each chunk's six-byte header with
 * a zero size on BeginChunk and fills in the size on EndChunk, so chunks end in the reverse order
 * they began. SceneReader keeps a stack of open chunks whose ends bound every read, and CloseChunk
 * jumps to the chunk's end.
 */
#include "hx_scene.h"

#include <cstring>

namespace {
constexpr size_t kHeader = 6;
constexpr uint32_t kContainerBit = 0x80000000u;
}  // namespace

void SceneWriter::BeginChunk(uint16_t id) {
  // A chunk begun inside another marks the outer one as a chunk of chunks.
  if (!open_.empty()) open_.back().container = true;
  open_.push_back({bytes_.size(), false});
  uint8_t header[kHeader] = {uint8_t(id), uint8_t(id >> 8), 0, 0, 0, 0};
  bytes_.insert(bytes_.end(), header, header + kHeader);
}

void SceneWriter::EndChunk() {
  if (open_.empty()) return;
  Open chunk = open_.back();
  open_.pop_back();
  uint32_t size = uint32_t(bytes_.size() - chunk.start);
  if (chunk.container) size |= kContainerBit;
  // Example: a chunk with 4 data bytes ends 10 bytes after its start, so 10 goes little-endian
  // into header bytes 2 to 5.
  for (int i = 0; i < 4; ++i) bytes_[chunk.start + 2 + i] = uint8_t(size >> (8 * i));
}

IOResult SceneWriter::Write(const void* buf, uint32_t bytes, uint32_t* written) {
  if (written) *written = 0;
  // Writing outside any chunk fails, as does a null buffer with a nonzero count.
  if (open_.empty() || (!buf && bytes)) return IO_ERROR;
  // A chunk's size must fit its 31 bits.
  if (bytes_.size() - open_.front().start + bytes >= kContainerBit) return IO_ERROR;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  bytes_.insert(bytes_.end(), p, p + bytes);
  if (written) *written = bytes;
  return IO_OK;
}

IOResult SceneWriter::WriteCString(const char* text) {
  if (!text) text = "";
  uint32_t written;
  // The count includes the terminating NUL; a null text writes a lone NUL.
  return Write(text, uint32_t(std::strlen(text) + 1), &written);
}

SceneReader::SceneReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

SceneReader::~SceneReader() {
  for (PostLoadCallback* cb : callbacks_) cb->Discard();
}

IOResult SceneReader::OpenChunk() {
  // A top-level chunk is bounded by the buffer and a nested one by its parent's end; reaching that
  // bound ends the level.
  size_t bound = open_.empty() ? size_ : open_.back().end;
  if (pos_ >= bound) return IO_END;
  if (int(open_.size()) >= kMaxDepth || bound - pos_ < kHeader) return IO_ERROR;
  const uint8_t* h = data_ + pos_;
  uint16_t id = uint16_t(h[0] | h[1] << 8);
  uint32_t size = (uint32_t(h[2]) | uint32_t(h[3]) << 8 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 24) & ~kContainerBit;
  // Sizes below the header or past the enclosing chunk are rejected, so offsets stay inside the
  // buffer.
  if (size < kHeader || size > bound - pos_) return IO_ERROR;
  open_.push_back({id, pos_ + kHeader, pos_ + size});
  pos_ += kHeader;
  return IO_OK;
}

uint16_t SceneReader::CurChunkID() { return open_.empty() ? 0 : open_.back().id; }

uint32_t SceneReader::CurChunkLength() {
  return open_.empty() ? 0 : uint32_t(open_.back().end - open_.back().data);
}

IOResult SceneReader::CloseChunk() {
  if (open_.empty()) return IO_ERROR;
  pos_ = open_.back().end;
  open_.pop_back();
  return IO_OK;
}

IOResult SceneReader::Read(void* buf, uint32_t bytes, uint32_t* got) {
  if (got) *got = 0;
  if (open_.empty() || (!buf && bytes)) return IO_ERROR;
  size_t left = open_.back().end - pos_;
  if (bytes > left) return IO_ERROR;
  std::memcpy(buf, data_ + pos_, bytes);
  pos_ += bytes;
  if (got) *got = bytes;
  return IO_OK;
}

IOResult SceneReader::ReadCStringChunk(char** text) {
  if (!text) return IO_ERROR;
  *text = nullptr;
  if (open_.empty()) return IO_ERROR;
  const char* start = reinterpret_cast<const char*>(data_ + pos_);
  size_t left = open_.back().end - pos_;
  // Only the open chunk's remaining bytes are searched; the deque keeps earlier texts at fixed
  // addresses.
  const void* nul = std::memchr(start, 0, left);
  if (!nul) return IO_ERROR;
  size_t length = size_t(static_cast<const char*>(nul) - start);
  texts_.emplace_back(start, length);
  pos_ += length + 1;
  *text = &texts_.back()[0];
  return IO_OK;
}

void SceneReader::RegisterPostLoadCallback(PostLoadCallback* cb) {
  if (cb) callbacks_.push_back(cb);
}

void SceneReader::RunPostLoadCallbacks() {
  std::vector<PostLoadCallback*> run;
  // Swapping empties callbacks_ first, so the destructor cannot discard callbacks that proc has
  // taken over.
  run.swap(callbacks_);
  for (PostLoadCallback* cb : run) cb->proc(this);
}
