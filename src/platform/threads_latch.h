// A single-use meeting point for a fixed number of threads.
//
// Not std::latch: libstdc++ builds std::latch, std::barrier, the semaphores and std::atomic<>::wait on
// its atomic wait pool, and on a target without futexes (mingw-w64) that pool checks the value before
// it takes its mutex and notifies without the mutex, so a count-down that lands between the check and
// the sleep is lost and the waiter sleeps forever (a test hung this way under wine). Here the count and
// the wake-up are under one mutex.
#pragma once

#include <condition_variable>
#include <mutex>

namespace haldo::platform {

class latch {
 public:
  explicit latch(int count) : count_(count) {}
  latch(const latch&) = delete;
  latch& operator=(const latch&) = delete;

  void countDown() {
    std::lock_guard lock(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }
  void arriveAndWait() {
    std::unique_lock lock(mu_);
    if (count_ > 0 && --count_ == 0) {
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_;
};

}  // namespace haldo::platform
