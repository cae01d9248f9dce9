// What a tree walk is doing, for a watcher on another thread: a count that moves at every entry the
// walk visits and every folder it comes to, and the folder it is opening or reading now. A walk
// whose count stands still is blocked in the system, in that folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace haldo::platform {

class walkProgress {
 public:
  // The walk comes to `folder`: it opens or reads it next.
  void reading(std::string_view folder) {
    {
      std::lock_guard lock(mu_);
      folder_.assign(folder);
    }
    step();
  }
  void step() { steps_.fetch_add(1, std::memory_order_relaxed); }

  std::uint64_t steps() const { return steps_.load(std::memory_order_relaxed); }
  std::string folder() const {
    std::lock_guard lock(mu_);
    return folder_;
  }

 private:
  mutable std::mutex mu_;
  std::string folder_;
  std::atomic<std::uint64_t> steps_{0};
};

}  // namespace haldo::platform
