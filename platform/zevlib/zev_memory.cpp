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
constexpr size_t kSmallBlock = 1024;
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
  void* raw;
  if (!(flags & MEMF_CLEAR)) {
    raw = std::malloc(size + kHeader);
  } else if (size + kHeader <= kSmallBlock) {
    // Small blocks come from the allocator's per-thread cache, which calloc
    // passes by.
    raw = std::malloc(size + kHeader);
    if (raw) std::memset(static_cast<char*>(raw) + kHeader, 0, size);
  } else {
    raw = std::calloc(1, size + kHeader);
  }
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->group = nullptr;
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return static_cast<char*>(raw) + kHeader;
}

namespace {

// The blocks of one allocation: block i holds sizeOf(i) bytes, 16-byte
// aligned, with a header of its own.
template <typename SizeOf>
int MakeGroup(uint32_t flags, size_t count, void** blocks, SizeOf sizeOf) {
  if (!blocks || count == 0) return 0;
  size_t total = kHeader;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = sizeOf(i);
    if (size > kMaxBlock || total > kMaxBlock) return 0;
    total += kHeader + ((size + kHeader - 1) & ~(kHeader - 1));
  }
  if (total > kMaxBlock || InjectedFailure()) return 0;
  void* raw = (flags & MEMF_CLEAR) ? std::calloc(1, total) : std::malloc(total);
  if (!raw) return 0;
  new (raw) GroupHeader{{count}, total};
  char* at = static_cast<char*>(raw) + kHeader;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = sizeOf(i);
    auto* header = reinterpret_cast<BlockHeader*>(at);
    header->size = size;
    header->group = raw;
    blocks[i] = at + kHeader;
    at += kHeader + ((size + kHeader - 1) & ~(kHeader - 1));
  }
  g_liveBlocks.fetch_add(long(count), std::memory_order_relaxed);
  return 1;
}

}  // namespace

int AllocMemoryBlocksZev(size_t size, uint32_t flags, size_t count, void** blocks) {
  if (size > kMaxBlock || count > kMaxBlock / (kHeader + size)) return 0;
  return MakeGroup(flags, count, blocks, [size](size_t) { return size; });
}

int AllocMemoryGroupZev(const size_t* sizes, uint32_t flags, size_t count, void** blocks) {
  if (!sizes) return 0;
  return MakeGroup(flags, count, blocks, [sizes](size_t i) { return sizes[i]; });
}

namespace {

// A freed block of a group stays poisoned for the address checker until
// the group goes; freeing it twice stops the process.
void PoisonGroupBlock(void* block, const BlockHeader* header) {
#ifdef ZEV_ASAN
  if (header->size && __asan_address_is_poisoned(block)) {
    std::fprintf(stderr, "FreeMemoryZev: block %p of a group freed twice\n", block);
    std::abort();
  }
  ASAN_POISON_MEMORY_REGION(block, header->size);
#else
  (void)block;
  (void)header;
#endif
}

// count blocks leave their group; the memory goes with the last of them.
void LeaveGroup(void* group, size_t count) {
  auto* g = static_cast<GroupHeader*>(group);
  if (g->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
#ifdef ZEV_ASAN
  ASAN_UNPOISON_MEMORY_REGION(group, g->total);
#endif
  std::free(group);
}

}  // namespace

void FreeMemoryZev(void* block) {
  if (!block) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  BlockHeader* header = HeaderOf(block);
  void* group = header->group;
  if (!group) {
    std::free(header);
    return;
  }
  PoisonGroupBlock(block, header);
  LeaveGroup(group, 1);
}

void FreeMemoryBlocksZev(void* const* blocks, size_t count) {
  if (!blocks) return;
  long freed = 0;
  // A run of blocks of one group leaves it in one step.
  void* runGroup = nullptr;
  size_t run = 0;
  for (size_t i = 0; i < count; ++i) {
    void* block = blocks[i];
    if (!block) continue;
    ++freed;
    BlockHeader* header = HeaderOf(block);
    void* group = header->group;
    if (!group) {
      std::free(header);
      continue;
    }
    PoisonGroupBlock(block, header);
    if (group != runGroup) {
      if (run) LeaveGroup(runGroup, run);
      runGroup = group;
      run = 0;
    }
    ++run;
  }
  if (run) LeaveGroup(runGroup, run);
  if (freed) g_liveBlocks.fetch_sub(freed, std::memory_order_relaxed);
}

uint64_t AvailableMemoryZev(uint32_t) {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}

void SetAllocFailureZev(long count) { g_failCountdown.store(count < 0 ? -1 : count); }

long LiveBlocksZev() { return g_liveBlocks.load(); }
