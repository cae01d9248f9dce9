// The bounded sorted window of names behind the folder walk, the whole-folder read and the listing
// pages: it holds the smallest names it was offered, in byte order, within its count and budget,
// and says when the budget made it let names go.
#include "base/sorted_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace haldo {
namespace {

// The kinds and metadata of the folder reading, in small.
enum class entryKind : std::uint8_t { file, folder, symlink };
struct entryInfo {
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modTime{};
};
using sortedBatch = sortedWindow<entryKind, entryInfo>;

const entryInfo someInfo{42, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                                 std::chrono::microseconds(123456)};

std::vector<std::string> namesOf(const sortedBatch& b) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < b.size(); ++i) out.emplace_back(b.name(i));
  return out;
}

TEST(SortedBatch, HoldsTheSmallestNamesWithinCountAndBudget) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("Show.S01" + std::string(40, '-') + "E" + std::to_string(1000 + i));
  names.push_back("a");
  names.push_back("\xC3\xA9t\xC3\xA9");  // byte order: after every ASCII name
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> shuffled = names;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  std::vector<std::string> descending(sorted.rbegin(), sorted.rend());
  const std::size_t one = sortedBatch::cost(names.front());

  const struct {
    const char* what;
    std::size_t budget, count;
    bool cut;  // the budget, not the count, limits what is held
  } cases[] = {
      {"no limit", sortedBatch::unlimited, sortedBatch::unlimited, false},
      {"count only", sortedBatch::unlimited, 7, false},
      {"count of one", sortedBatch::unlimited, 1, false},
      {"count above the names", sortedBatch::unlimited, 1000, false},
      {"budget only", one * 40, sortedBatch::unlimited, true},
      {"budget below the count", one * 40, 200, true},
      {"count below the budget", one * 400, 20, false},
      {"budget of one byte", 1, sortedBatch::unlimited, true},
  };
  for (const auto* order : {&sorted, &shuffled, &descending}) {
    for (const auto& c : cases) {
      sortedBatch b;
      b.start(c.budget, c.count);
      for (const auto& n : *order) b.offer(n, entryKind::file, &someInfo);
      b.finish();
      const std::vector<std::string> held = namesOf(b);
      ASSERT_FALSE(held.empty()) << c.what;
      EXPECT_EQ(b.cut(), c.cut) << c.what;
      EXPECT_LE(held.size(), std::min(c.count, names.size())) << c.what;
      if (!c.cut) EXPECT_EQ(held.size(), std::min(c.count, names.size())) << c.what;
      // Always the smallest names, in byte order: a later pass goes on above the last one.
      EXPECT_EQ(held, std::vector<std::string>(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(held.size())))
          << c.what;
      EXPECT_EQ(b.info(0).size, 42) << c.what;
      EXPECT_EQ(b.info(0).modTime, someInfo.modTime) << c.what;
      EXPECT_EQ(b.kind(held.size() - 1), entryKind::file) << c.what;
      if (c.budget != sortedBatch::unlimited && c.budget > 1) EXPECT_LE(b.bytesHeld(), c.budget) << c.what;
      // What it let go is not wanted any more; what it holds would be kept.
      if (held.size() < names.size()) EXPECT_FALSE(b.wants(sorted[held.size()])) << c.what;
    }
  }
}

TEST(SortedBatch, StartEmptiesItForTheNextPass) {
  sortedBatch b;
  b.start(sortedBatch::cost("x") * 2, 5);
  for (const char* n : {"d", "c", "b", "a", "e", "f"}) b.offer(n, entryKind::folder, nullptr);
  b.finish();
  ASSERT_TRUE(b.cut());
  b.start(sortedBatch::unlimited);
  EXPECT_TRUE(b.wants("zzz"));
  for (const char* n : {"y", "x"}) b.offer(n, entryKind::symlink, nullptr);
  b.finish();
  EXPECT_FALSE(b.cut());
  EXPECT_EQ(namesOf(b), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.kind(0), entryKind::symlink);
  EXPECT_FALSE(b.hasInfo(0));
}

}  // namespace
}  // namespace haldo
