// A bounded pool of worker threads for handlers that may block. Work beyond the bound waits in a
// queue and runs in the order it came; idle workers end after a while, so a burst leaves no lasting
// cost, and the memory a burst used is handed back once, when it is over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace haldo {

// Hands free memory back to the system (platform::releaseFreeMemory), unless another thread is
// doing so at this moment: the release walks the allocator's heaps under its lock, and several at
// once stall every other allocation in the process for as long as they take.
void releaseFreeMemoryOnce();

// At most this many tasks run at once. A blocking handler reads one folder or waits on the
// qBittorrent peer (five seconds at most per call); a companion has a handful of such requests out
// at a time, so 16 covers it several times over, while a burst of a thousand slow requests costs 16
// threads with their stacks and heaps instead of a thousand.
inline constexpr int defaultMaxWorkers = 16;

struct workerPoolSettings {
  int maxThreads = defaultMaxWorkers;
  std::chrono::milliseconds idleLimit{30000};
  std::function<void()> releaseMemory = releaseFreeMemoryOnce;
  // Where a task that ends with an exception is reported (one line); the worker goes on.
  std::function<void(std::string_view)> faultLog;
};

class workerPool {
 public:
  explicit workerPool(workerPoolSettings settings = {});
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Runs `task` on a worker; true when it has to wait in the queue for a worker to free up.
  bool post(std::function<void()> task);

  // Worker threads alive now, and tasks waiting for one.
  int threads() const;
  std::size_t queued() const;

 private:
  struct state {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int idle = 0;
    int threads = 0;
    bool stopping = false;
    bool ranSinceRelease = false;  // a task ran since memory was last handed back
    workerPoolSettings settings;
  };
  static void work(std::shared_ptr<state> s);
  static void runTask(const state& s, std::function<void()>& task);
  std::shared_ptr<state> state_;
};

}  // namespace haldo
