// The server's byte budget: one count of the bytes that connections hold past their own few KiB
// (large bodies, grown read buffers, large replies waiting for their client). A taker that finds it
// full waits without spending anything until bytes are given back: a flood of waiting connections
// costs no work on the I/O threads, so the clients still being served are not slowed by them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace haldo {

class byteBudget {
 public:
  explicit byteBudget(std::size_t limit) : limit_(limit) {}
  byteBudget(const byteBudget&) = delete;
  byteBudget& operator=(const byteBudget&) = delete;

  // Takes `n` bytes when they fit; when nothing is taken, any amount fits (one request always does).
  bool tryTake(std::size_t n);

  // Gives `n` bytes back and wakes, oldest first, as many waiters as the free bytes may serve.
  void give(std::size_t n);

  // Takes `n` bytes, waiting until they fit; false when `deadline` passes first or the budget closes.
  // The caller's executor must run on one thread (each I/O thread of the server has its own).
  boost::asio::awaitable<bool> take(std::size_t n, std::chrono::steady_clock::time_point deadline);

  // From now on nobody waits: the waiting takers are woken and fail, and later ones fail at once
  // unless their bytes fit. Called before the executors of the waiters stop.
  void close();

  std::size_t taken() const;
  std::size_t waiting() const;

 private:
  struct waiter {
    explicit waiter(boost::asio::any_io_executor ex, std::size_t n) : timer(std::move(ex)), bytes(n) {}
    boost::asio::steady_timer timer;
    std::size_t bytes;
  };
  void wakeLocked(std::size_t free);

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::list<std::weak_ptr<waiter>> waiters_;
};

// Bytes of a byte budget held for one use, given back at release() or destruction.
struct budgetShare {
  byteBudget* budget = nullptr;
  std::size_t bytes = 0;
  void add(byteBudget& b, std::size_t n) {
    budget = &b;
    bytes += n;
  }
  void release() {
    if (budget && bytes) budget->give(bytes);
    budget = nullptr;
    bytes = 0;
  }
  budgetShare() = default;
  budgetShare(const budgetShare&) = delete;
  budgetShare& operator=(const budgetShare&) = delete;
  ~budgetShare() { release(); }
};

}  // namespace haldo
