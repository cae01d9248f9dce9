/*
 * Exercises the pool's thread bound, its release of memory after idling and its handling of tasks
 * that throw. The gate makes timing controllable: its tasks block their workers on a condition
 * variable until openAndWaitFor lets them go, so a test can count threads and queued work while
 * none of those tasks can finish.
 */
#include "api/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tasks that hold their worker until the test opens the gate.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int mostAtOnce = 0;
  int finished = 0;

  // The closure keeps a pointer to this gate, so the gate has to outlive the tasks it hands out.
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mu);
      mostAtOnce = std::max(mostAtOnce, ++running);
      cv.wait(lock, [&] { return open; });
      --running;
      ++finished;
      // Blocked tasks and openAndWaitFor share cv, so notify_one could wake a task instead of the
      // waiter that checks finished.
      cv.notify_all();
    };
  }
  // Pass the total number of tasks posted: the wait tests for equality, so with a smaller n the
  // count could run past it and the call would never return.
  void openAndWaitFor(int n) {
    std::unique_lock lock(mu);
    open = true;
    cv.notify_all();
    cv.wait(lock, [&] { return finished == n; });
  }
};

// Polls until `pool` has no thread left (its workers end after the idle limit).
void waitForNoThreads(const haldo::workerPool& pool) {
  // Gives up after 3000 steps of 10 ms, about 30 seconds, so a stuck worker fails the test instead
  // of hanging it.
  for (int i = 0; i < 3000 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pool.threads(), 0);
}

TEST(WorkerPool, WorkBeyondTheBoundWaitsInTheQueueAndAllOfItRuns) {
  haldo::workerPoolSettings settings;
  settings.maxThreads = 4;
  settings.releaseMemory = [] {};
  haldo::workerPool pool(settings);
  gate g;
  int queued = 0;
  // A true result from post counts as queued: with the gate shut, the first 4 tasks hold the 4
  // workers and the other 96 have to wait.
  for (int i = 0; i < 100; ++i) queued += pool.post(g.task()) ? 1 : 0;
  EXPECT_EQ(pool.threads(), 4);
  EXPECT_EQ(queued, 96);
  g.openAndWaitFor(100);
  EXPECT_LE(g.mostAtOnce, 4);
  EXPECT_EQ(haldo::defaultMaxWorkers, haldo::workerPoolSettings{}.maxThreads);
}

TEST(WorkerPool, MemoryIsHandedBackOncePerBurstNotOncePerEndingThread) {
  std::atomic<int> releases{0};
  haldo::workerPoolSettings settings;
  settings.idleLimit = 50ms;
  settings.releaseMemory = [&] { ++releases; };
  haldo::workerPool pool(settings);
  for (int burst = 1; burst <= 2; ++burst) {
    gate g;
    for (int i = 0; i < 12; ++i) pool.post(g.task());
    g.openAndWaitFor(12);
    waitForNoThreads(pool);  // twelve idle workers end together
    // The release runs just after its worker has left the count: it may still be on its way.
    for (int i = 0; i < 500 && releases.load() < burst; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(releases.load(), burst);
  }
}

TEST(WorkerPool, ATaskThatThrowsIsReportedAndTheWorkerGoesOn) {
  std::mutex mu;
  std::vector<std::string> faults;
  haldo::workerPoolSettings settings;
  // A single worker fixes the order: both throwing tasks are over before the gate task starts, so
  // waiting for that one task is enough before faults is compared.
  settings.maxThreads = 1;
  settings.releaseMemory = [] {};
  settings.faultLog = [&](std::string_view line) {
    std::lock_guard lock(mu);
    faults.emplace_back(line);
  };
  haldo::workerPool pool(settings);
  gate g;
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([] { throw 7; });
  pool.post(g.task());
  g.openAndWaitFor(1);
  std::lock_guard lock(mu);
  EXPECT_EQ(faults, (std::vector<std::string>{"worker task failed: boom", "worker task failed: unknown exception"}));
}

}  // namespace
