#include "api/worker_pool.h"

#include "platform/threads.h"

namespace haldo {

workerPool::workerPool(std::chrono::milliseconds idleLimit) : state_(std::make_shared<state>()) {
  state_->idleLimit = idleLimit;
}

workerPool::~workerPool() {
  // Idle workers leave at once; a busy one finishes its task first. Each holds its own reference to
  // the shared state, so none of them outlives what it uses.
  std::lock_guard lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
}

void workerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    // Every idle worker takes one queued task; when they are all spoken for, a new thread starts
    // with this task as its first.
    if (static_cast<std::size_t>(state_->idle) > state_->tasks.size()) {
      state_->tasks.push_back(std::move(task));
      state_->cv.notify_one();
      return;
    }
    ++state_->threads;
  }
  auto first = std::make_shared<std::function<void()>>(std::move(task));
  if (platform::startDetachedThread([s = state_, first] {
        (*first)();
        *first = nullptr;
        work(s);
      })) {
    // No thread could be made: run the task here rather than leave it waiting.
    {
      std::lock_guard lock(state_->mu);
      --state_->threads;
    }
    (*first)();
  }
}

void workerPool::work(std::shared_ptr<state> s) {
  std::unique_lock lock(s->mu);
  while (true) {
    if (!s->tasks.empty()) {
      auto task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    const bool woken = s->cv.wait_for(lock, s->idleLimit, [&] { return !s->tasks.empty() || s->stopping; });
    --s->idle;
    if (!woken) break;  // idle for the whole limit
  }
  --s->threads;
  const bool burstOver = !s->stopping && s->threads == s->idle;
  lock.unlock();
  // Once every remaining worker is idle, what the busy ones allocated is free; give it back.
  if (burstOver) platform::releaseFreeMemory();
}

}  // namespace haldo
