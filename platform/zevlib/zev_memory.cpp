#include "zev_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kHeader = 16;
constexpr size_t kMaxBlock = size_t(1) << 40;
std::atomic<long> g_failCountdown{-1};
std::atomic<long> g_liveBlocks{0};

bool InjectedFailure() {
  long v = g_failCountdown.load(std::memory_order_relaxed);
  while (v >= 0) {
    if (g_failCountdown.compare_exchange_weak(v, v - 1)) return v == 0;
  }
  return false;
}
}  // namespace

void* AllocMemoryZev(size_t size, uint32_t flags) {
  if (size > kMaxBlock || InjectedFailure()) return nullptr;
  void* raw = (flags & MEMF_CLEAR) ? std::calloc(1, size + kHeader) : std::malloc(size + kHeader);
  if (!raw) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return static_cast<char*>(raw) + kHeader;
}

void FreeMemoryZev(void* block) {
  if (!block) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(static_cast<char*>(block) - kHeader);
}

uint64_t AvailableMemoryZev(uint32_t) {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}

void SetAllocFailureZev(long count) { g_failCountdown.store(count < 0 ? -1 : count); }

long LiveBlocksZev() { return g_liveBlocks.load(); }
