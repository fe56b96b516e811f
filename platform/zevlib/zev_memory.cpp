#include "zev_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZEV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEV_ASAN 1
#endif
#endif
#ifdef ZEV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr size_t kHeader = 16;
constexpr size_t kMaxBlock = size_t(1) << 40;
std::atomic<long> g_failCountdown{-1};
std::atomic<long> g_liveBlocks{0};

// What precedes every block: its size, and for a block made together with
// others the group it lives in (null for a block of its own).
struct BlockHeader {
  size_t size;
  void* group;
};
static_assert(sizeof(BlockHeader) <= kHeader, "the header fits the space before a block");

// The start of a group of blocks: how many of its blocks are still live,
// and the bytes of the whole allocation.
struct GroupHeader {
  std::atomic<size_t> live;
  size_t total;
};
static_assert(sizeof(GroupHeader) <= kHeader, "the group header fits one header's space");

bool InjectedFailure() {
  long v = g_failCountdown.load(std::memory_order_relaxed);
  while (v >= 0) {
    if (g_failCountdown.compare_exchange_weak(v, v - 1)) return v == 0;
  }
  return false;
}

BlockHeader* HeaderOf(void* block) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kHeader); }

}  // namespace

void* AllocMemoryZev(size_t size, uint32_t flags) {
  if (size > kMaxBlock || InjectedFailure()) return nullptr;
  void* raw = (flags & MEMF_CLEAR) ? std::calloc(1, size + kHeader) : std::malloc(size + kHeader);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->group = nullptr;
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return static_cast<char*>(raw) + kHeader;
}

int AllocMemoryBlocksZev(size_t size, uint32_t flags, size_t count, void** blocks) {
  if (!blocks || count == 0) return 0;
  // Every block keeps the 16-byte alignment and has a header of its own.
  const size_t stride = kHeader + ((size + kHeader - 1) & ~(kHeader - 1));
  if (size > kMaxBlock || count > kMaxBlock / stride || InjectedFailure()) return 0;
  const size_t total = kHeader + stride * count;
  void* raw = (flags & MEMF_CLEAR) ? std::calloc(1, total) : std::malloc(total);
  if (!raw) return 0;
  new (raw) GroupHeader{{count}, total};
  char* at = static_cast<char*>(raw) + kHeader;
  for (size_t i = 0; i < count; ++i, at += stride) {
    auto* header = reinterpret_cast<BlockHeader*>(at);
    header->size = size;
    header->group = raw;
    blocks[i] = at + kHeader;
  }
  g_liveBlocks.fetch_add(long(count), std::memory_order_relaxed);
  return 1;
}

void FreeMemoryZev(void* block) {
  if (!block) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  BlockHeader* header = HeaderOf(block);
  void* group = header->group;
  if (!group) {
    std::free(header);
    return;
  }
  // A block of a group: the memory goes with the group's last block; until
  // then the freed block stays poisoned for the address checker.
  auto* g = static_cast<GroupHeader*>(group);
#ifdef ZEV_ASAN
  if (header->size && __asan_address_is_poisoned(block)) {
    std::fprintf(stderr, "FreeMemoryZev: block %p of a group freed twice\n", block);
    std::abort();
  }
  ASAN_POISON_MEMORY_REGION(block, header->size);
#endif
  if (g->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
#ifdef ZEV_ASAN
    ASAN_UNPOISON_MEMORY_REGION(group, g->total);
#endif
    std::free(group);
  }
}

uint64_t AvailableMemoryZev(uint32_t) {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}

void SetAllocFailureZev(long count) { g_failCountdown.store(count < 0 ? -1 : count); }

long LiveBlocksZev() { return g_liveBlocks.load(); }
