// Semaphores, timers, the string catalog and the debug log.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zev_semaphore.h"
#include "zev_strings.h"
#include "zev_timer.h"

namespace {

// Four threads pass 2000 times each through the section; total is a plain long guarded only by the
// semaphore, so 8000 and a highest count inside of 1 show one thread at a time.
TEST(SemaphoreTest, CountOfOneGuardsACriticalSection) {
  ZevSemaphore* sem = CreateSemaphoreZev(1, 1);
  ASSERT_NE(nullptr, sem);
  std::atomic<int> inside{0}, maxInside{0};
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        WaitSemaphoreZev(sem);
        int now = ++inside;
        if (now > maxInside) maxInside = now;
        ++total;
        --inside;
        SignalSemaphoreZev(sem);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, maxInside.load());
  EXPECT_EQ(8000, total);
  SignalSemaphoreZev(sem);  // never above the maximum
  WaitSemaphoreZev(sem);
  FreeSemaphoreZev(sem);
  // Arguments (2, 1) and (0, 0) are refused with null.
  EXPECT_EQ(nullptr, CreateSemaphoreZev(2, 1));
  EXPECT_EQ(nullptr, CreateSemaphoreZev(0, 0));
}

TEST(TimerTest, ElapsedMillisecondsAndWaitingInput) {
  ZevTimeStamp start = StartTimerZev();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // 19 rather than 20 leaves room for rounding in the elapsed count.
  EXPECT_GE(ElapsedTimeZev(start), 19);
  EXPECT_EQ(0, AnyMsgsWaitingZev());
  SetMsgsWaitingZev(1);
  EXPECT_NE(0, AnyMsgsWaitingZev());
  // Cleared again so later tests see no waiting input.
  SetMsgsWaitingZev(0);
}

TEST(StringsTest, CatalogLooksUpTheFirstEntryOfAnId) {
  static const int32_t ids[] = {17, 9501, 17};
  static const int32_t offsets[] = {0, 10, 24};
  // Each offset starts just past the previous terminator: 0 + 9 + 1 = 10, then 10 + 13 + 1 = 24.
  static const char pool[] = "Untitled-\0Open Document\0Other";
  ZevStringCatalog catalog{3, ids, offsets, pool};
  SetStringCatalogZev(&catalog);
  // Id 17 appears twice; the first entry, at offset 0, wins.
  EXPECT_STREQ("Untitled-", GetStringZev(17));
  EXPECT_STREQ("Open Document", GetStringZev(9501));
  // An unknown id, or no catalog at all, gives an empty string.
  EXPECT_STREQ("", GetStringZev(1));
  SetStringCatalogZev(nullptr);
  EXPECT_STREQ("", GetStringZev(17));
}

TEST(StringsTest, LogKeepsTheLastLine) {
  HdcMessageRun("value %d of %s", 3, "x");
  char line[64];
  LastLogLineZev(line, sizeof line);
  EXPECT_STREQ("value 3 of x", line);
}

}  // namespace
