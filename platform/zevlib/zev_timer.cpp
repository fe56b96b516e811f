/*
 * Keeps process-wide state behind atomics: a steady-clock millisecond stamp, an input-waiting
 * flag, a nested busy depth and a tablet flag. Only the setters change the flags, so tests control
 * what the getters report.
 */
#include "zev_timer.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<int> g_msgsWaiting{0};

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

ZevTimeStamp StartTimerZev() { return NowMs(); }
int64_t ElapsedTimeZev(ZevTimeStamp stamp) { return NowMs() - stamp; }
int AnyMsgsWaitingZev() { return g_msgsWaiting.load(); }
void SetMsgsWaitingZev(int waiting) { g_msgsWaiting.store(waiting); }
void DequeueMouseQueueZev() {}

namespace {
std::atomic<int> g_busyDepth{0};
std::atomic<int> g_tablet{0};
}  // namespace

void BusyZev() { g_busyDepth.fetch_add(1); }
void NotBusyZev() {
  int depth = g_busyDepth.load();
  // Retries until it lowers the depth by one or finds it at zero, so extra NotBusyZev calls never
  // take it below zero.
  while (depth > 0 && !g_busyDepth.compare_exchange_weak(depth, depth - 1)) {
  }
}
int BusyDepthZev() { return g_busyDepth.load(); }
int TabletAvailableZev() { return g_tablet.load(); }
void SetTabletAvailableZev(int available) { g_tablet.store(available); }
