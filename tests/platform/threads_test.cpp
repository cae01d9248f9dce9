#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Many short-lived detached threads, one after another: every one of them must start.
// time limit: 90 s
TEST(DetachedThreads, EveryThreadStarts) {
  struct shared {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
  };
  auto s = std::make_shared<shared>();
  constexpr int count = 1500;
  for (int i = 0; i < count; ++i) {
    ASSERT_FALSE(haldo::platform::startDetachedThread([s] {
      std::lock_guard lock(s->mu);
      ++s->started;
      s->cv.notify_all();
    }));
    std::unique_lock lock(s->mu);
    ASSERT_TRUE(s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->started == i + 1; }))
        << "thread " << i << " did not start";
  }
}

TEST(DetachedThreads, BodyRunsWithItsCapturesAndIsReleased) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  std::promise<int> seen;
  auto future = seen.get_future();
  ASSERT_FALSE(haldo::platform::startDetachedThread([token = std::move(token), &seen] { seen.set_value(*token); }));
  EXPECT_EQ(future.get(), 7);
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(watch.expired());  // the body and what it captured are freed when the thread ends
}

}  // namespace
