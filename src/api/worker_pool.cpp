#include "api/worker_pool.h"

#include <exception>
#include <string>

#include "platform/threads.h"

namespace haldo {

void releaseFreeMemoryOnce() {
  static std::mutex releasing;
  std::unique_lock lock(releasing, std::try_to_lock);
  if (lock.owns_lock()) platform::releaseFreeMemory();
}

workerPool::workerPool(workerPoolSettings settings) : state_(std::make_shared<state>()) {
  if (settings.maxThreads < 1) settings.maxThreads = 1;
  state_->settings = std::move(settings);
}

workerPool::~workerPool() {
  // Idle workers leave at once; a busy one finishes its task first, and the queue with it. Each
  // holds its own reference to the shared state, so none of them outlives what it uses.
  std::lock_guard lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
}

int workerPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

std::size_t workerPool::queued() const {
  std::lock_guard lock(state_->mu);
  return state_->tasks.size();
}

bool workerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    state_->tasks.push_back(std::move(task));
    // An idle worker not yet spoken for takes it; otherwise a new worker, while under the bound;
    // otherwise it waits its turn.
    if (static_cast<std::size_t>(state_->idle) >= state_->tasks.size()) {
      state_->cv.notify_one();
      return false;
    }
    if (state_->threads >= state_->settings.maxThreads) return true;
    ++state_->threads;
  }
  if (platform::startDetachedThread([s = state_] { work(s); })) {
    // No thread could be made. With no worker at all, run the task here rather than leave it waiting.
    std::function<void()> mine;
    {
      std::lock_guard lock(state_->mu);
      --state_->threads;
      if (state_->threads > 0 || state_->tasks.empty()) return true;
      mine = std::move(state_->tasks.back());
      state_->tasks.pop_back();
    }
    runTask(*state_, mine);
  }
  return false;
}

void workerPool::runTask(const state& s, std::function<void()>& task) {
  std::string fault;
  try {
    task();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  task = nullptr;
  if (!fault.empty() && s.settings.faultLog) s.settings.faultLog("worker task failed: " + fault);
}

void workerPool::work(std::shared_ptr<state> s) {
  std::unique_lock lock(s->mu);
  while (true) {
    if (!s->tasks.empty()) {
      auto task = std::move(s->tasks.front());
      s->tasks.pop_front();
      s->ranSinceRelease = true;
      lock.unlock();
      runTask(*s, task);
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    const bool woken = s->cv.wait_for(lock, s->settings.idleLimit, [&] { return !s->tasks.empty() || s->stopping; });
    --s->idle;
    if (!woken) break;  // idle for the whole limit
  }
  --s->threads;
  // Once every remaining worker is idle, what the busy ones allocated is free: the first worker to
  // leave after a burst gives it back, for all of them.
  const bool release = !s->stopping && s->threads == s->idle && s->ranSinceRelease;
  if (release) s->ranSinceRelease = false;
  lock.unlock();
  if (release && s->settings.releaseMemory) s->settings.releaseMemory();
}

}  // namespace haldo
