#include "zev_memory.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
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

// The count of live blocks, kept per thread so that a block's making and
// freeing take no locked instruction: each thread adds to its own counter
// (read by other threads only through LiveBlocksZev), and a thread that ends
// leaves its count to the counter of ended threads. A block freed on another
// thread than the one that made it moves the count between their counters;
// the sum stays right.
struct ThreadCount {
  std::atomic<long> live{0};
  ThreadCount* next = nullptr;
};
std::mutex g_countsLock;
ThreadCount* g_counts = nullptr;      // every live thread's counter
std::atomic<long> g_endedThreads{0};  // what ended threads left
__attribute__((tls_model("initial-exec"))) thread_local ThreadCount* t_count = nullptr;
// Set once the thread's counter is gone: what the thread's last destructors
// make and free is counted with the ended threads.
__attribute__((tls_model("initial-exec"))) thread_local bool t_countEnded = false;

// Takes the ending thread's counter out of the list.
struct ThreadCountOwner {
  ThreadCount* count = nullptr;
  ~ThreadCountOwner() {
    if (!count) return;
    std::lock_guard<std::mutex> lock(g_countsLock);
    g_endedThreads.fetch_add(count->live.load(std::memory_order_relaxed), std::memory_order_relaxed);
    for (ThreadCount** p = &g_counts; *p; p = &(*p)->next)
      if (*p == count) {
        *p = count->next;
        break;
      }
    delete count;
    t_count = nullptr;
    t_countEnded = true;
  }
};

ThreadCount* NewThreadCount() {
  static thread_local ThreadCountOwner owner;
  auto* count = new (std::nothrow) ThreadCount;
  if (!count) return nullptr;
  std::lock_guard<std::mutex> lock(g_countsLock);
  count->next = g_counts;
  g_counts = count;
  owner.count = count;
  return count;
}

void AddToCount(ThreadCount* count, long delta) {
  count->live.store(count->live.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// A thread's first count, or one made while the thread ends.
__attribute__((noinline)) void CountBlocksFirst(long delta) {
  ThreadCount* count = t_countEnded ? nullptr : (t_count = NewThreadCount());
  if (count)
    AddToCount(count, delta);
  else
    g_endedThreads.fetch_add(delta, std::memory_order_relaxed);
}

// Adds delta to the calling thread's count.
inline void CountBlocks(long delta) {
  if (ThreadCount* count = t_count)
    AddToCount(count, delta);
  else
    CountBlocksFirst(delta);
}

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
  CountBlocks(1);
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
  CountBlocks(long(count));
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
  CountBlocks(-1);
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
  if (freed) CountBlocks(-freed);
}

uint64_t AvailableMemoryZev(uint32_t) {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}

void SetAllocFailureZev(long count) { g_failCountdown.store(count < 0 ? -1 : count); }

long LiveBlocksZev() {
  std::lock_guard<std::mutex> lock(g_countsLock);
  long live = g_endedThreads.load(std::memory_order_relaxed);
  for (const ThreadCount* c = g_counts; c; c = c->next) live += c->live.load(std::memory_order_relaxed);
  return live;
}
