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
