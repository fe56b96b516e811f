/*
 * Counting semaphore built from a mutex and condition variable, keeping count between 0 and
 * maximum.
 */
#include "zev_semaphore.h"

#include <condition_variable>
#include <mutex>
#include <new>

struct ZevSemaphore {
  std::mutex mutex;
  std::condition_variable cv;
  int count;
  int maximum;
};

ZevSemaphore* CreateSemaphoreZev(int initial, int maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) return nullptr;
  ZevSemaphore* sem = new (std::nothrow) ZevSemaphore;
  if (!sem) return nullptr;
  sem->count = initial;
  sem->maximum = maximum;
  return sem;
}

void WaitSemaphoreZev(ZevSemaphore* sem) {
  if (!sem) return;
  std::unique_lock<std::mutex> lock(sem->mutex);
  // The predicate form rechecks count after spurious wakeups.
  sem->cv.wait(lock, [&] { return sem->count > 0; });
  --sem->count;
}

void SignalSemaphoreZev(ZevSemaphore* sem) {
  if (!sem) return;
  {
    std::lock_guard<std::mutex> lock(sem->mutex);
    // A signal at the maximum is dropped, not queued, yet a waiter is still notified.
    if (sem->count < sem->maximum) ++sem->count;
  }
  sem->cv.notify_one();
}

void FreeSemaphoreZev(ZevSemaphore* sem) { delete sem; }
