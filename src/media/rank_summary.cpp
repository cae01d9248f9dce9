#include "media/rank_summary.h"

#include <algorithm>

namespace haldo {

namespace {
// What one name of `level` stands for.
std::int64_t weightOf(std::size_t level) { return std::int64_t{1} << std::min<std::size_t>(level, 62); }
}  // namespace

rankSummary::rankSummary(std::size_t levelSize) : levelSize_(std::max<std::size_t>(2, levelSize)) {}

void rankSummary::add(std::string_view name) {
  if (levels_.empty()) levels_.emplace_back().reserve(levelSize_);
  levels_[0].emplace_back(name);
  ++count_;
  if (levels_[0].size() >= levelSize_) compact(0);
}

void rankSummary::compact(std::size_t level) {
  for (; level < levels_.size() && levels_[level].size() >= levelSize_; ++level) {
    if (level + 1 == levels_.size()) levels_.emplace_back().reserve(levelSize_);
    auto& from = levels_[level];
    auto& to = levels_[level + 1];
    std::sort(from.begin(), from.end());
    const std::uint64_t bit = std::uint64_t{1} << std::min<std::size_t>(level, 63);
    const std::size_t first = (keepOdd_ & bit) ? 1 : 0;
    keepOdd_ ^= bit;
    for (std::size_t i = first; i < from.size(); i += 2) to.push_back(std::move(from[i]));
    from.clear();
    // The names below any string among the kept half, counted twice, differ from those among the
    // whole level by at most one: the estimate moves by at most this level's weight.
    slack_ += weightOf(level);
  }
}

std::vector<rankSummary::weighted> rankSummary::sorted() const {
  std::vector<weighted> all;
  all.reserve(heldNames());
  for (std::size_t h = 0; h < levels_.size(); ++h)
    for (const auto& n : levels_[h]) all.push_back({n, weightOf(h)});
  std::sort(all.begin(), all.end(), [](const weighted& a, const weighted& b) { return a.name < b.name; });
  return all;
}

std::int64_t rankSummary::topWeight() const {
  return weightOf(levels_.empty() ? 0 : levels_.size() - 1);
}

std::size_t rankSummary::heldNames() const {
  std::size_t n = 0;
  for (const auto& l : levels_) n += l.size();
  return n;
}

rankSummary::bound rankSummary::atOrBelow(std::int64_t rank) const {
  std::string_view name;
  std::int64_t minRank = 0;
  std::int64_t below = 0;  // the estimate of the names below the current one
  for (const auto& w : sorted()) {
    if (below + slack_ > rank) break;
    name = w.name;
    minRank = std::max<std::int64_t>(0, below - slack_);
    below += w.weight;
  }
  return {std::string(name), minRank};
}

std::string rankSummary::atOrAbove(std::int64_t rank) const {
  std::int64_t below = 0;
  for (const auto& w : sorted()) {
    if (below - slack_ >= rank) return std::string(w.name);
    below += w.weight;
  }
  return {};
}

}  // namespace haldo
