// A bounded summary of the names met in one pass over a folder, that finds names whose rank in byte
// order is known within a bound: where a page of a wide folder begins and ends, without holding the
// folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace haldo {

// Names are gathered in levels: level h holds names that stand for 2^h names each. When a level
// fills up it is sorted and every other name moves up a level (which half alternates from one time
// to the next); the rest are let go. Every such step can move the count of names below any given
// string by at most the level's weight, and the summary keeps the sum of those weights: the `slack`,
// a hard bound on how far its estimate of any rank can be off. With `levelSize` names per level that
// is at most about log2(n / levelSize) * n / levelSize for n names, while it holds at most
// levelSize names per level.
class rankSummary {
 public:
  explicit rankSummary(std::size_t levelSize = defaultLevelSize);

  // Names must be distinct (the names of one folder are).
  void add(std::string_view name);

  // The largest held name with at most `rank` added names certainly below it, and how many names
  // are certainly below it; "" (below every name) and 0 when there is none. Its true rank is less
  // than 2 * slack() + topWeight() below `rank`, when `rank` is below count().
  struct bound {
    std::string name;
    std::int64_t minRank = 0;
  };
  bound atOrBelow(std::int64_t rank) const;
  // The smallest held name with at least `rank` added names certainly below it; "" when there is
  // none (nothing can be ruled out then).
  std::string atOrAbove(std::int64_t rank) const;

  std::int64_t slack() const { return slack_; }
  // What one name of the highest level stands for.
  std::int64_t topWeight() const;
  std::int64_t count() const { return count_; }
  std::size_t heldNames() const;

  static constexpr std::size_t defaultLevelSize = 1024;

 private:
  struct weighted {
    std::string_view name;
    std::int64_t weight;
  };
  // Every held name with its weight, in byte order.
  std::vector<weighted> sorted() const;
  void compact(std::size_t level);

  std::vector<std::vector<std::string>> levels_;
  std::size_t levelSize_;
  std::int64_t slack_ = 0;
  std::int64_t count_ = 0;
  std::uint64_t keepOdd_ = 0;  // one bit per level: which half its next compaction keeps
};

}  // namespace haldo
