// The part of one folder that can still be on a listing page, kept in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"

namespace haldo {

// During one pass over a folder, keeps the smallest names in byte order that it is offered, at most
// `maxCount` of them and about `budgetBytes` in all; the largest gives way when a smaller one comes.
// When the byte budget (not the count) made it let names go, nothing at or above the smallest of
// them is taken any more, so what it holds is always every offered name below a cutoff: a later
// pass can go on above the last name it held.
class pageWindow {
 public:
  struct item {
    std::string name;
    bool isDir = false;
    std::int64_t size = 0;
    wallTime modTime{};
  };

  pageWindow(std::size_t maxCount, std::size_t budgetBytes);

  // Whether an entry with this name would be kept now: a cheap test before its metadata is read.
  bool wants(std::string_view name) const;
  void offer(item entry);

  // True when the byte budget made the window let names go.
  bool cut() const { return cut_; }
  // What it holds, in byte order of the names; the window is empty afterwards.
  std::vector<item> takeSorted();

  // What one held entry counts against the budget.
  static std::size_t cost(std::string_view name);

 private:
  void dropLargest();

  std::vector<item> heap_;  // a max-heap on the name
  std::size_t maxCount_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  bool cut_ = false;
  std::string cutoff_;  // with cut_: names at or above it belong to a later pass
};

}  // namespace haldo
