// An elastic pool of worker threads for handlers that may block: a task never waits for another
// task to finish, because a new thread starts whenever no worker is idle. Idle workers end after a
// while, so a burst leaves no lasting cost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace haldo {

class workerPool {
 public:
  explicit workerPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  void post(std::function<void()> task);

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int idle = 0;
    int threads = 0;
    bool stopping = false;
    std::chrono::milliseconds idleLimit;
  };
  static void work(std::shared_ptr<state> s);
  std::shared_ptr<state> state_;
};

}  // namespace haldo
