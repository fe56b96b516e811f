#include "zev_mp.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxProcessors = 256;

std::atomic<int> g_override{0};
thread_local bool t_insideWorker = false;

struct Job {
  MPWorkerZev worker = nullptr;
  void* context = nullptr;
  int n = 0;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};

  void RunTasks() {
    for (int k; (k = next.fetch_add(1)) < n;)
      if (!worker(k + 1, n, context)) failed.store(true);
  }
};

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  int Run(MPWorkerZev worker, void* context, int n) {
    std::lock_guard<std::mutex> serial(callMutex_);
    Job job;
    job.worker = worker;
    job.context = context;
    job.n = n;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Grow(n - 1);
      job_ = &job;
      wanted_ = n - 1;
    }
    wake_.notify_all();
    t_insideWorker = true;
    job.RunTasks();
    t_insideWorker = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wanted_ = 0;  // tasks are all taken: late sleepers need not join
      idle_.wait(lock, [&] { return inJob_ == 0; });
      job_ = nullptr;
    }
    return job.failed.load() ? 0 : 1;
  }

  int Created() const { return created_.load(); }

 private:
  void Grow(int count) {  // with mutex_ held
    while (int(threads_.size()) < count) {
      threads_.emplace_back([this] { Loop(); });
      created_.fetch_add(1);
    }
  }

  void Loop() {
    t_insideWorker = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return shutdown_ || wanted_ > 0; });
      if (shutdown_) return;
      --wanted_;
      ++inJob_;
      Job* job = job_;
      lock.unlock();
      job->RunTasks();
      lock.lock();
      if (--inJob_ == 0) idle_.notify_all();
    }
  }

  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::thread> threads_;
  std::atomic<int> created_{0};
  Job* job_ = nullptr;
  int wanted_ = 0;
  int inJob_ = 0;
  bool shutdown_ = false;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

int GetProcessorsZev() {
  int forced = g_override.load();
  if (forced > 0) return forced;
  if (const char* env = std::getenv("ZEV_PROCESSORS")) {
    long v = std::strtol(env, nullptr, 10);
    if (v > 0) return int(v < kMaxProcessors ? v : kMaxProcessors);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : int(hw < kMaxProcessors ? hw : kMaxProcessors);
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
