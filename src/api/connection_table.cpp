#include "api/connection_table.h"

#include <algorithm>

#include "api/worker_pool.h"

namespace haldo {

connectionTable::connectionTable(std::size_t wanted, std::size_t openFiles) : cap_(capFor(wanted, openFiles)) {}

std::size_t connectionTable::capFor(std::size_t wanted, std::size_t openFiles) {
  if (openFiles > 0) wanted = std::min(wanted, openFiles - std::min<std::size_t>(openFiles / 4, 256));
  return std::max<std::size_t>(wanted, 1);
}

std::size_t connectionTable::size() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

connectionTable::connection& connectionTable::add(std::function<void()> close) {
  std::lock_guard lock(mu_);
  const auto id = nextId_++;
  auto& c = conns_[id];
  c.id = id;
  c.close = std::move(close);
  c.idleSince = std::chrono::steady_clock::now().time_since_epoch().count();
  return c;
}

void connectionTable::remove(const connection& c) {
  bool none;
  {
    std::lock_guard lock(mu_);
    if (c.shed) --shedding_;
    conns_.erase(c.id);
    none = conns_.empty();
    cv_.notify_all();
  }
  if (none) releaseFreeMemoryOnce();
}

bool connectionTable::makeRoom(bool starved) {
  std::lock_guard lock(mu_);
  if (starved ? shedding_ > 0 : conns_.size() - shedding_ < cap_) return true;
  candidates unread;
  candidates idleOnes;
  std::size_t open = 0;
  for (auto& [id, c] : conns_) {
    const int state = c.state.load();
    if (state == closing) continue;
    ++open;
    if (state == reading) unread.emplace_back(c.readSince.load(), &c);
    if (state == idle) idleOnes.emplace_back(c.idleSince.load(), &c);
  }
  if (!starved && open < cap_) return true;
  const std::size_t want = std::max<std::size_t>(open + 1 > cap_ ? open + 1 - cap_ : 1, cap_ / 64);
  std::size_t closed = shedOldest(unread, reading, want);
  if (closed < want) closed += shedOldest(idleOnes, idle, want - closed);
  return closed > 0;
}

std::size_t connectionTable::shedOldest(candidates& from, int was, std::size_t want) {
  want = std::min(want, from.size());
  std::nth_element(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(want), from.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t closed = 0;
  for (std::size_t i = 0; i < want; ++i) {
    connection& c = *from[i].second;
    int expected = was;
    if (c.state.compare_exchange_strong(expected, closing)) {
      c.shed = true;
      ++shedding_;
      c.close();
      ++closed;
    }
  }
  return closed;
}

bool connectionTable::setIdle(connection& c, bool toIdle, std::chrono::steady_clock::time_point at) {
  if (toIdle) c.idleSince.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  int expected = c.state.load();
  if (expected == closing || !c.state.compare_exchange_strong(expected, toIdle ? idle : busy)) return false;
  if (toIdle && shuttingDown_.load()) {
    expected = idle;
    c.state.compare_exchange_strong(expected, closing);
    return false;
  }
  return true;
}

bool connectionTable::setReading(connection& c, std::chrono::steady_clock::time_point at) {
  c.readSince.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  int expected = idle;
  return c.state.compare_exchange_strong(expected, reading);
}

bool connectionTable::setRequestRead(connection& c) {
  int expected = reading;
  return c.state.compare_exchange_strong(expected, busy);
}

void connectionTable::beginShutdown() {
  std::lock_guard lock(mu_);
  shuttingDown_ = true;
  for (auto& [id, c] : conns_) {
    int expected = idle;
    if (c.state.compare_exchange_strong(expected, closing)) c.close();
  }
}

bool connectionTable::waitEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return conns_.empty(); });
}

}  // namespace haldo
