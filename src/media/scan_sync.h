// The small synchronisation pieces of the background scan: a cancellation token, its error, and a
// wait group.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/error.h"

namespace haldo {

// A fresh token per scan; triggered only by stopScan, polled (never waited on) by the walk.
class cancelToken {
 public:
  cancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The error of a walk ended by its token ("context canceled"), recognised by identity.
inline const error& errCanceled() {
  static const error e("context canceled");
  return e;
}

// Counts running tasks; waitFor returns true when the count reached zero before the timeout.
class waitGroup {
 public:
  void add(int n) {
    std::lock_guard lock(mu_);
    count_ += n;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ <= 0) cv_.notify_all();
  }
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace haldo
