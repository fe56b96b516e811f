#include "zev_mp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zev_settings.h"

namespace {

constexpr int kMaxProcessors = 256;

std::atomic<int> g_override{0};
thread_local bool t_insideWorker = false;

// How long a caller keeps looking for the last task of its job to end
// before it sleeps, and a pool thread for its next job once its job ends:
// the tasks of a frame's passes end within a fraction of a millisecond of
// each other and the passes follow one another, while a sleeping thread is
// woken through the kernel, which on a virtual machine takes longer than
// that (measured: 7 us of the caller's time per thread woken and 12 to 20
// us before the thread runs, so that the eighth thread of a job started
// 57 us late). On a machine busy with other work a look only costs the
// thread its share of the processor, so a look that finds its thread was
// taken off the processor for a while ends at once, and looks stay off
// for a moment. Taken off means longer than a virtual machine's own pauses
// (tens of microseconds, several times a second even when idle: a bound
// below them switched the looks off most of the time) and shorter than the
// least time the scheduler gives another thread (0.75 ms).
using Clock = std::chrono::steady_clock;
constexpr auto kSpinForJoin = std::chrono::microseconds(100);
constexpr auto kSpinForJob = std::chrono::microseconds(100);
constexpr auto kTakenOff = std::chrono::microseconds(250);
constexpr auto kBusyPause = std::chrono::milliseconds(20);
std::atomic<Clock::rep> g_lookAgainAt{0};  // no looking before this time

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Looks at done() until it answers true or the time is up (checked every
// few dozen looks); false when the time is up or looking is off.
template <typename Done>
bool SpinUntil(Done&& done, Clock::duration limit) {
  if (done()) return true;
  Clock::time_point last = Clock::now();
  if (last.time_since_epoch().count() < g_lookAgainAt.load(std::memory_order_relaxed)) return false;
  const Clock::time_point end = last + limit;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    CpuRelax();
    if ((i & 31) != 0) continue;
    const Clock::time_point now = Clock::now();
    if (now - last > kTakenOff) {
      g_lookAgainAt.store((now + kBusyPause).time_since_epoch().count(), std::memory_order_relaxed);
      return done();
    }
    if (now > end) return done();
    last = now;
  }
}

// Each thread of a job first takes its own task (the caller the first, the
// i-th pool thread the (i + 1)-th), then any not yet taken, in order. A task
// so goes to the same thread in every job of the same size while all start
// in time, and the rows a pass leaves in a processor's cache are the rows
// the next banded pass over the same bitmap gives it.
struct Job {
  MPWorkerZev worker = nullptr;
  void* context = nullptr;
  int n = 0;
  std::atomic<int> next{0};
  std::atomic<uint32_t> taken[kMaxProcessors / 32] = {};
  std::atomic<bool> failed{false};
  std::atomic<int> pending{0};  // pool threads that took the job and are not done

  bool Take(int k) {
    const uint32_t bit = uint32_t(1) << (k & 31);
    return (taken[k >> 5].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  }
  void Run(int k) {
    if (!worker(k + 1, n, context)) failed.store(true, std::memory_order_relaxed);
  }
  // own: the thread's own task (0-based).
  void RunTasks(int own) {
    if (own < n && Take(own)) Run(own);
    for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;)
      if (Take(k)) Run(k);
  }
};

// One pool thread and the job offered to it. The thread takes the offer
// (exchanging it for null) when it sees it; a caller that has run out of
// tasks takes back the offers not yet taken, so that it never waits for a
// thread that has not started (on a busy machine that can take a while).
struct alignas(64) Slot {
  std::atomic<Job*> offered{nullptr};
  int ownTask = 0;  // 0-based
  // A sleeping thread waits on its own condition: the threads a call wakes
  // do not queue for one mutex on their way out of the wait.
  std::atomic<bool> sleeping{false};
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
};

class Pool {
 public:
  ~Pool() {
    shutdown_.store(true);
    for (auto& slot : slots_) {
      { std::lock_guard<std::mutex> lock(slot->mutex); }
      slot->wake.notify_one();
    }
    for (auto& slot : slots_) slot->thread.join();
  }

  int Run(MPWorkerZev worker, void* context, int n) {
    std::lock_guard<std::mutex> serial(callMutex_);
    Grow(n - 1);
    Job job;
    job.worker = worker;
    job.context = context;
    job.n = n;
    job.pending.store(n - 1, std::memory_order_relaxed);
    // The offer and the look at the thread's sleeping flag are sequentially
    // consistent, as are the thread's store of the flag and its look at the
    // offer: one side always sees the other, so no wake-up is lost.
    for (int i = 0; i < n - 1; ++i) {
      Slot& slot = *slots_[size_t(i)];
      slot.offered.store(&job, std::memory_order_seq_cst);
      if (slot.sleeping.load(std::memory_order_seq_cst)) {
        { std::lock_guard<std::mutex> lock(slot.mutex); }
        slot.wake.notify_one();
      }
    }
    t_insideWorker = true;
    job.RunTasks(0);
    t_insideWorker = false;
    for (int i = 0; i < n - 1; ++i)
      if (slots_[size_t(i)]->offered.exchange(nullptr, std::memory_order_acq_rel))
        job.pending.fetch_sub(1, std::memory_order_relaxed);
    auto joined = [&job] { return job.pending.load(std::memory_order_seq_cst) == 0; };
    if (!SpinUntil(joined, kSpinForJoin)) {
      std::unique_lock<std::mutex> lock(joinMutex_);
      callerSleeping_.store(true, std::memory_order_seq_cst);
      joinWake_.wait(lock, joined);
      callerSleeping_.store(false, std::memory_order_relaxed);
    }
    return job.failed.load() ? 0 : 1;
  }

  int Created() const { return created_.load(); }

 private:
  void Grow(int count) {  // under callMutex_
    while (int(slots_.size()) < count) {
      slots_.push_back(std::make_unique<Slot>());
      Slot* slot = slots_.back().get();
      slot->ownTask = int(slots_.size());
      slot->thread = std::thread([this, slot] { Loop(*slot); });
      created_.fetch_add(1);
    }
  }

  void Loop(Slot& slot) {
    t_insideWorker = true;
    for (;;) {
      auto offered = [&] {
        return slot.offered.load(std::memory_order_seq_cst) != nullptr || shutdown_.load(std::memory_order_relaxed);
      };
      if (!SpinUntil(offered, kSpinForJob)) {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.sleeping.store(true, std::memory_order_seq_cst);
        slot.wake.wait(lock, offered);
        slot.sleeping.store(false, std::memory_order_relaxed);
      }
      if (shutdown_.load()) return;
      Job* job = slot.offered.exchange(nullptr, std::memory_order_acq_rel);
      if (!job) continue;  // taken back
      job->RunTasks(slot.ownTask);
      // The job is the caller's: untouched once the last task is counted.
      // Both this count and the look at callerSleeping_ are sequentially
      // consistent, as are the caller's store of it and its look at the
      // count: one side always sees the other, so no wake-up is lost.
      if (job->pending.fetch_sub(1, std::memory_order_seq_cst) == 1 && callerSleeping_.load(std::memory_order_seq_cst)) {
        { std::lock_guard<std::mutex> lock(joinMutex_); }
        joinWake_.notify_one();
      }
    }
  }

  std::mutex callMutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<int> created_{0};
  std::atomic<bool> shutdown_{false};
  std::mutex joinMutex_;
  std::condition_variable joinWake_;
  std::atomic<bool> callerSleeping_{false};
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

int GetProcessorsZev() {
  int forced = g_override.load();
  if (forced > 0) return forced;
  const char* env = std::getenv("ZEV_PROCESSORS");
  int64_t v = 0;
  if (env && *env && ReadWholeNumberZev(env, 1, kMaxProcessors, &v)) return int(v);
  unsigned hw = std::thread::hardware_concurrency();
  const int counted = hw == 0 ? 1 : int(hw < kMaxProcessors ? hw : kMaxProcessors);
  if (env && *env) {
    const std::string wrong = "is not a whole number from 1 to " + std::to_string(kMaxProcessors);
    const std::string instead = "using " + std::to_string(counted) + (counted == 1 ? " processor" : " processors");
    WarnBadSettingZev("ZEV_PROCESSORS", env, wrong.c_str(), instead.c_str());
  }
  return counted;
}

void SetProcessorsZev(int processors) {
  g_override.store(processors > 0 ? (processors < kMaxProcessors ? processors : kMaxProcessors) : 0);
}

int MPThreadsCreatedZev() { return ThePool().Created(); }

int MPForkZev(MPWorkerZev worker, void* context, int maxTasks) {
  if (!worker) return 0;
  int n = GetProcessorsZev();
  if (maxTasks < n) n = maxTasks;
  if (n < 1) n = 1;
  if (n == 1 || t_insideWorker) {
    bool outer = t_insideWorker;
    t_insideWorker = true;
    int ok = worker(1, 1, context) ? 1 : 0;
    t_insideWorker = outer;
    return ok;
  }
  return ThePool().Run(worker, context, n);
}
