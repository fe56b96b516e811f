/*
 * Keeps every live block in two maps under one mutex, one from handle to record and one from data
 * address to record, so each call looks its handle or pointer up before touching memory. A handle
 * is the block's own record pointer. Allocating, resizing and freeing update both maps together.
 * The lock count only counts: freeing and resizing go ahead whatever it is.
 */
#include "global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// size is the size asked for, which may be 0; data always holds at least one byte.
struct GlobalBlock {
  uint8_t* data;
  size_t size;
  int locks;
};

// 2 GiB: GlobalAlloc and GlobalReAlloc both refuse larger requests before allocating.
constexpr size_t kMaxBlock = size_t(1) << 31;

std::mutex g_Lock;
// Built on the heap and never destroyed, so calls made during static destruction still find both
// maps; touched only with g_Lock held.
std::unordered_map<const void*, GlobalBlock*>& Blocks() {
  static auto* blocks = new std::unordered_map<const void*, GlobalBlock*>;
  return *blocks;
}
std::unordered_map<const void*, GlobalBlock*>& ByData() {
  static auto* byData = new std::unordered_map<const void*, GlobalBlock*>;
  return *byData;
}

// Callers hold g_Lock.
GlobalBlock* Find(HGLOBAL h) {
  auto it = Blocks().find(h);
  return it == Blocks().end() ? nullptr : it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(uint32_t, size_t bytes) {
  if (bytes > kMaxBlock) return nullptr;
  // Zero-filled always; a zero-byte block still has an address of its own.
  auto* data = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  auto* b = new (std::nothrow) GlobalBlock{data, bytes, 0};
  if (!data || !b) {
    std::free(data);
    delete b;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_Lock);
  Blocks()[b] = b;
  ByData()[data] = b;
  return b;
}

void* GlobalLock(HGLOBAL h) {
  std::lock_guard<std::mutex> guard(g_Lock);
  GlobalBlock* b = Find(h);
  if (!b) return nullptr;
  ++b->locks;
  return b->data;
}

int GlobalUnlock(HGLOBAL h) {
  std::lock_guard<std::mutex> guard(g_Lock);
  GlobalBlock* b = Find(h);
  if (!b) return 0;
  // Floors at 0, so extra unlocks never make the count negative.
  if (b->locks > 0) --b->locks;
  return b->locks;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  std::lock_guard<std::mutex> guard(g_Lock);
  GlobalBlock* b = Find(h);
  // An unknown or already freed handle is handed back as the failure and never freed twice.
  if (!b) return h;
  Blocks().erase(h);
  ByData().erase(b->data);
  std::free(b->data);
  delete b;
  return nullptr;
}

size_t GlobalSize(HGLOBAL h) {
  std::lock_guard<std::mutex> guard(g_Lock);
  GlobalBlock* b = Find(h);
  return b ? b->size : 0;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, uint32_t) {
  if (bytes > kMaxBlock) return nullptr;
  std::lock_guard<std::mutex> guard(g_Lock);
  GlobalBlock* b = Find(h);
  if (!b) return nullptr;
  // Always a new buffer, so the data address changes even at the same size; on failure the old
  // block is untouched. Copies the smaller size: 10 to 4 bytes keeps 4, and 4 to 10 keeps 4 with
  // the other 6 zero.
  auto* data = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!data) return nullptr;
  std::memcpy(data, b->data, b->size < bytes ? b->size : bytes);
  ByData().erase(b->data);
  std::free(b->data);
  b->data = data;
  b->size = bytes;
  ByData()[data] = b;
  return h;
}

HGLOBAL GlobalHandle(const void* data) {
  std::lock_guard<std::mutex> guard(g_Lock);
  // Only a live block's exact start address matches; a pointer inside a block answers null.
  auto it = ByData().find(data);
  return it == ByData().end() ? nullptr : it->second;
}

size_t GlobalCountW32() {
  std::lock_guard<std::mutex> guard(g_Lock);
  return Blocks().size();
}
