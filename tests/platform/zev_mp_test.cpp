#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "zev_mp.h"

namespace {

struct Record {
  std::mutex mutex;
  std::vector<std::pair<int, int>> calls;  // (k, n)
  std::set<std::thread::id> threads;
};

int RecordWorker(int k, int n, void* context) {
  auto* r = static_cast<Record*>(context);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->calls.emplace_back(k, n);
  r->threads.insert(std::this_thread::get_id());
  return 1;
}

class MPForkTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProcessorsZev(0); }
};

TEST_F(MPForkTest, EachWorkerRunsExactlyOnceWithinTheLimit) {
  struct Case {
    int processors, maxTasks, expectedN;
  } cases[] = {{4, 100, 4}, {4, 3, 3}, {8, 8, 8}, {3, 1, 1}, {2, 0, 1}, {2, -5, 1}, {16, 16, 16}};
  for (const Case& c : cases) {
    SetProcessorsZev(c.processors);
    Record r;
    EXPECT_EQ(1, MPForkZev(RecordWorker, &r, c.maxTasks));
    ASSERT_EQ(size_t(c.expectedN), r.calls.size()) << c.processors << " " << c.maxTasks;
    std::set<int> ks;
    for (auto [k, n] : r.calls) {
      EXPECT_EQ(c.expectedN, n);
      ks.insert(k);
    }
    EXPECT_EQ(size_t(c.expectedN), ks.size());
    EXPECT_EQ(1, *ks.begin());
    EXPECT_EQ(c.expectedN, *ks.rbegin());
  }
}

// Calls in quick succession and after pauses, with task counts below,
// at and above the pool's size: threads that sleep, threads looking for
// the next job, threads still busy with the last call and offers taken
// back must never lose or repeat a task.
TEST_F(MPForkTest, EveryTaskRunsOnceAcrossRapidAndPausedCalls) {
  struct Count {
    std::atomic<int> runs[8];
    std::atomic<int> bad{0};
  };
  auto worker = [](int k, int n, void* context) {
    auto* c = static_cast<Count*>(context);
    if (k < 1 || k > n || n > 8) c->bad.fetch_add(1);
    else c->runs[k - 1].fetch_add(1);
    return 1;
  };
  for (int call = 0; call < 600; ++call) {
    const int processors = 2 + call % 7;
    SetProcessorsZev(processors);
    Count c;
    for (auto& r : c.runs) r.store(0);
    const int maxTasks = 1 + call % 9;
    ASSERT_EQ(1, MPForkZev(worker, &c, maxTasks));
    const int n = maxTasks < processors ? maxTasks : processors;
    ASSERT_EQ(0, c.bad.load());
    for (int k = 0; k < 8; ++k) ASSERT_EQ(k < n ? 1 : 0, c.runs[k].load()) << "call " << call << " task " << k + 1;
    // Pauses past the time a thread looks for its next job, and about as
    // long: offers made while it sleeps, while it looks and as it stops.
    if (call % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (call % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(30 + call % 41));
  }
}

TEST_F(MPForkTest, PoolThreadsAreReusedAcrossCalls) {
  SetProcessorsZev(4);
  Record warm;
  MPForkZev(RecordWorker, &warm, 4);
  int created = MPThreadsCreatedZev();
  for (int i = 0; i < 50; ++i) {
    Record r;
    MPForkZev(RecordWorker, &r, 4);
    ASSERT_EQ(4u, r.calls.size());
  }
  EXPECT_EQ(created, MPThreadsCreatedZev());
}

TEST_F(MPForkTest, WorkersRunInParallel) {
  SetProcessorsZev(4);
  // Every worker waits until all four have arrived: this only finishes when
  // they run at the same time.
  struct Barrier {
    std::atomic<int> arrived{0};
  } barrier;
  auto worker = [](int, int n, void* context) {
    auto* b = static_cast<Barrier*>(context);
    b->arrived.fetch_add(1);
    while (b->arrived.load() < n) std::this_thread::yield();
    return 1;
  };
  EXPECT_EQ(1, MPForkZev(worker, &barrier, 4));
  EXPECT_EQ(4, barrier.arrived.load());
}

// While every thread starts in time (here every task waits for all of
// them), task k runs on the same thread in every call, the first on the
// caller's.
TEST_F(MPForkTest, EachTaskStaysOnItsThreadAcrossCalls) {
  SetProcessorsZev(4);
  struct Seen {
    std::atomic<int> arrived{0};
    std::thread::id thread[4];
  };
  auto worker = [](int k, int n, void* context) {
    auto* s = static_cast<Seen*>(context);
    s->thread[k - 1] = std::this_thread::get_id();
    s->arrived.fetch_add(1);
    while (s->arrived.load() < n) std::this_thread::yield();
    return 1;
  };
  Seen first;
  ASSERT_EQ(1, MPForkZev(worker, &first, 4));
  EXPECT_EQ(first.thread[0], std::this_thread::get_id());
  for (int call = 0; call < 20; ++call) {
    Seen again;
    ASSERT_EQ(1, MPForkZev(worker, &again, 4));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(again.thread[k], first.thread[k]) << "call " << call << " task " << k + 1;
  }
}

TEST_F(MPForkTest, NestedCallRunsSeriallyOnTheWorkerThread) {
  SetProcessorsZev(4);
  struct Nest {
    std::mutex mutex;
    std::vector<int> innerN;
    std::vector<bool> sameThread;
  } nest;
  auto outer = [](int, int, void* context) {
    auto* ns = static_cast<Nest*>(context);
    struct Inner {
      std::thread::id id;
      int n = 0;
    } inner;
    MPForkZev(
        [](int, int n, void* c) {
          auto* in = static_cast<Inner*>(c);
          in->id = std::this_thread::get_id();
          in->n = n;
          return 1;
        },
        &inner, 8);
    std::lock_guard<std::mutex> lock(ns->mutex);
    ns->innerN.push_back(inner.n);
    ns->sameThread.push_back(inner.id == std::this_thread::get_id());
    return 1;
  };
  MPForkZev(outer, &nest, 4);
  ASSERT_EQ(4u, nest.innerN.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(1, nest.innerN[i]);
    EXPECT_TRUE(nest.sameThread[i]);
  }
}

TEST_F(MPForkTest, FailingWorkerMakesTheResultZero) {
  SetProcessorsZev(3);
  auto worker = [](int k, int, void*) { return k == 2 ? 0 : 1; };
  EXPECT_EQ(0, MPForkZev(worker, nullptr, 3));
  EXPECT_EQ(0, MPForkZev(nullptr, nullptr, 3));
}

TEST_F(MPForkTest, CallsFromSeveralThreadsAreServedOneAfterAnother) {
  SetProcessorsZev(4);
  std::atomic<int> total{0};
  auto worker = [](int, int, void* c) {
    static_cast<std::atomic<int>*>(c)->fetch_add(1);
    return 1;
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) MPForkZev(worker, &total, 4);
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(4 * 25 * 4, total.load());
}

}  // namespace
