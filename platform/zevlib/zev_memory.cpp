#include "zev_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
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
// Blocks of this many bytes or more start on a 64-byte line, so that rows of
// pixels in them meet vector stores of whole lines.
constexpr size_t kLineBlock = 4096;
constexpr size_t kLine = 64;
constexpr size_t kMallocAlignment = 16;  // what malloc's blocks start on at least
static_assert(alignof(std::max_align_t) >= kMallocAlignment, "malloc's blocks are aligned for any type");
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
// others the group it lives in (null for a block of its own). A block of its
// own that was moved up to a line keeps its allocation's start there instead,
// marked by bit 0 (allocations are at least kMallocAlignment aligned).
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

// A block of its own: the allocation to free (its header's, or the one it was
// moved up in); null for a block of a group.
void* OwnAllocation(BlockHeader* header) {
  const uintptr_t group = reinterpret_cast<uintptr_t>(header->group);
  if (!group) return header;
  return group & 1 ? reinterpret_cast<void*>(group & ~uintptr_t(1)) : nullptr;
}

}  // namespace

void* AllocMemoryZev(size_t size, uint32_t flags) {
  if (size > kMaxBlock || InjectedFailure()) return nullptr;
  if (size >= kLineBlock) {
    // Room to move the block up to the next line; calloc still takes fresh
    // pages as they come, zero already.
    const size_t bytes = size + kHeader + kLine - kMallocAlignment;
    char* raw = static_cast<char*>((flags & MEMF_CLEAR) ? std::calloc(1, bytes) : std::malloc(bytes));
    if (!raw) return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kHeader + kLine - 1) & ~uintptr_t(kLine - 1);
    auto* header = reinterpret_cast<BlockHeader*>(at - kHeader);
    header->size = size;
    header->group = reinterpret_cast<char*>(header) == raw ? nullptr : reinterpret_cast<void*>(uintptr_t(raw) | 1);
    CountBlocks(1);
    return reinterpret_cast<void*>(at);
  }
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

// Pool chunks whose blocks are all gone, kept for later pools: a list
// through their first word.
std::mutex g_keptLock;
void* g_kept = nullptr;
size_t g_keptCount = 0;

void ReleaseChunk(void* chunk) {
  {
    std::lock_guard<std::mutex> lock(g_keptLock);
    if (g_keptCount < ZEV_POOL_KEPT_CHUNKS) {
      *static_cast<void**>(chunk) = g_kept;
      g_kept = chunk;
      ++g_keptCount;
      return;
    }
  }
  std::free(chunk);
}

void* TakeChunk() {
  {
    std::lock_guard<std::mutex> lock(g_keptLock);
    if (void* chunk = g_kept) {
      g_kept = *static_cast<void**>(chunk);
      --g_keptCount;
      return chunk;
    }
  }
  return std::malloc(ZEV_POOL_CHUNK_BYTES);
}

// count blocks leave their group; the memory goes with the last of them.
void LeaveGroup(void* group, size_t count) {
  auto* g = static_cast<GroupHeader*>(group);
  if (g->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
#ifdef ZEV_ASAN
  ASAN_UNPOISON_MEMORY_REGION(group, g->total);
#endif
  // A group of a chunk's size is as good as a chunk.
  if (g->total == ZEV_POOL_CHUNK_BYTES)
    ReleaseChunk(group);
  else
    std::free(group);
}

}  // namespace

void FreeMemoryZev(void* block) {
  if (!block) return;
  CountBlocks(-1);
  BlockHeader* header = HeaderOf(block);
  if (void* own = OwnAllocation(header)) {
    std::free(own);
    return;
  }
  void* group = header->group;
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
    if (void* own = OwnAllocation(header)) {
      std::free(own);
      continue;
    }
    void* group = header->group;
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

// The pool's chunk is a group whose count holds, besides its live blocks, a
// large hold while the pool hands blocks out of it; every block it hands
// out is taken from the hold, so that making a block needs no locked
// instruction. Moving on gives back what is left of the hold.
struct ZevPool {
  char* chunk = nullptr;
  size_t used = 0;    // bytes of the chunk handed out, its group header included
  size_t handed = 0;  // blocks handed out of the chunk
};

namespace {

constexpr size_t kPoolHold = size_t(1) << (sizeof(size_t) * 8 - 2);

size_t Rounded(size_t size) { return (size + kHeader - 1) & ~(kHeader - 1); }

void LeaveChunk(ZevPool* pool) {
  if (!pool->chunk) return;
  LeaveGroup(pool->chunk, kPoolHold - pool->handed);
  pool->chunk = nullptr;
  pool->used = pool->handed = 0;
}

// Room for bytes (headers included) in the pool's chunk, a fresh chunk when
// the current one is short; false when memory is exhausted.
bool MakeRoom(ZevPool* pool, size_t bytes) {
  if (pool->chunk && pool->used + bytes <= ZEV_POOL_CHUNK_BYTES) return true;
  LeaveChunk(pool);
  void* raw = TakeChunk();
  if (!raw) return false;
  new (raw) GroupHeader{{kPoolHold}, ZEV_POOL_CHUNK_BYTES};
  pool->chunk = static_cast<char*>(raw);
  pool->used = kHeader;
  return true;
}

// The next count blocks of the chunk, with their headers; room was made.
// The pool's fields are kept in locals: the headers' stores could otherwise
// make each block read them again.
void HandOut(ZevPool* pool, const size_t* sizes, size_t count, uint32_t flags, void** blocks) {
  char* const chunk = pool->chunk;
  size_t used = pool->used;
  for (size_t i = 0; i < count; ++i) {
    auto* header = reinterpret_cast<BlockHeader*>(chunk + used);
    header->size = sizes[i];
    header->group = chunk;
    blocks[i] = chunk + used + kHeader;
    if (flags & MEMF_CLEAR) std::memset(blocks[i], 0, sizes[i]);
    used += kHeader + Rounded(sizes[i]);
  }
  pool->used = used;
  pool->handed += count;
}

}  // namespace

ZevPool* OpenPoolZev() { return new (std::nothrow) ZevPool; }

void ClosePoolZev(ZevPool* pool) {
  if (!pool) return;
  LeaveChunk(pool);
  delete pool;
}

void* AllocPoolMemoryZev(ZevPool* pool, size_t size, uint32_t flags) {
  if (!pool || size > ZEV_POOL_CHUNK_BYTES / 4) return AllocMemoryZev(size, flags);
  if (InjectedFailure() || !MakeRoom(pool, kHeader + Rounded(size))) return nullptr;
  void* block;
  HandOut(pool, &size, 1, flags, &block);
  CountBlocks(1);
  return block;
}

int AllocPoolGroupZev(ZevPool* pool, const size_t* sizes, uint32_t flags, size_t count, void** blocks) {
  if (!sizes || !blocks || count == 0) return 0;
  size_t total = 0;
  for (size_t i = 0; i < count && total <= ZEV_POOL_CHUNK_BYTES; ++i)
    total += kHeader + (sizes[i] > ZEV_POOL_CHUNK_BYTES ? ZEV_POOL_CHUNK_BYTES : Rounded(sizes[i]));
  if (!pool || total > ZEV_POOL_CHUNK_BYTES / 4) return AllocMemoryGroupZev(sizes, flags, count, blocks);
  if (InjectedFailure() || !MakeRoom(pool, total)) return 0;
  // The group is cleared whole, its headers with it, in one pass.
  if (flags & MEMF_CLEAR) std::memset(pool->chunk + pool->used, 0, total);
  HandOut(pool, sizes, count, 0, blocks);
  CountBlocks(long(count));
  // A pool's groups tend to come alike and one after another (a project
  // read makes one for every object): the lines of the next one are fetched
  // while the caller fills this one, instead of stalling its clearing.
  const size_t ahead = std::min(total, ZEV_POOL_CHUNK_BYTES - pool->used);
  for (size_t off = 0; off < ahead; off += 64) __builtin_prefetch(pool->chunk + pool->used + off, 1);
  return 1;
}

size_t ReleaseKeptPoolChunksZev() {
  void* chunks;
  size_t count;
  {
    std::lock_guard<std::mutex> lock(g_keptLock);
    chunks = g_kept;
    count = g_keptCount;
    g_kept = nullptr;
    g_keptCount = 0;
  }
  while (chunks) {
    void* next = *static_cast<void**>(chunks);
    std::free(chunks);
    chunks = next;
  }
  return count;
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
