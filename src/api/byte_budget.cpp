#include "api/byte_budget.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace haldo {

namespace asio = boost::asio;

bool byteBudget::tryTake(std::size_t n) {
  std::lock_guard lock(mu_);
  if (taken_ != 0 && taken_ + n > limit_) return false;
  taken_ += n;
  return true;
}

void byteBudget::give(std::size_t n) {
  std::lock_guard lock(mu_);
  taken_ -= std::min(n, taken_);
  // Once closed, everyone waiting has been woken already.
  if (!closed_) wakeLocked(taken_ >= limit_ ? 0 : limit_ - taken_);
}

// Wakes the oldest waiters whose bytes together fit in `free`, and always the oldest one when nothing
// is taken (it fits whatever its size). A woken waiter leaves the list; if another taker was quicker,
// it comes back at the end.
void byteBudget::wakeLocked(std::size_t free) {
  bool first = true;
  while (!waiters_.empty()) {
    auto w = waiters_.front().lock();
    if (!w) {
      waiters_.pop_front();
      continue;
    }
    const bool fits = w->bytes <= free || (first && taken_ == 0) || closed_;
    if (!fits) break;
    free -= std::min(free, w->bytes);
    first = false;
    waiters_.pop_front();
    // The timer is cancelled on its own thread; a waiter that has gone by then is left alone.
    asio::post(w->timer.get_executor(), [weak = std::weak_ptr<waiter>(w)] {
      if (auto still = weak.lock()) still->timer.cancel();
    });
  }
}

asio::awaitable<bool> byteBudget::take(std::size_t n, std::chrono::steady_clock::time_point deadline) {
  const auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<waiter> w;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (taken_ == 0 || taken_ + n <= limit_) {
        taken_ += n;
        co_return true;
      }
      if (closed_ || std::chrono::steady_clock::now() >= deadline) {
        // A wake-up this one was given but can no longer use goes to the next in line.
        if (w && !closed_) wakeLocked(taken_ >= limit_ ? 0 : limit_ - taken_);
        co_return false;
      }
      if (!w) w = std::make_shared<waiter>(ex, n);
      while (!waiters_.empty() && waiters_.front().expired()) waiters_.pop_front();
      // Listed under the lock that give() takes: a give() from now on sees it. Its wake-up is posted
      // to this thread, so it cannot run before the wait below has begun.
      waiters_.push_back(w);
    }
    w->timer.expires_at(deadline);
    co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void byteBudget::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  wakeLocked(0);
}

std::size_t byteBudget::taken() const {
  std::lock_guard lock(mu_);
  return taken_;
}

std::size_t byteBudget::waiting() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& w : waiters_)
    if (!w.expired()) ++n;
  return n;
}

}  // namespace haldo
