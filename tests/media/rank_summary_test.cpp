// The bounded summary of one pass's names: the names it gives for a rank must lie on the right side
// of that rank, within its stated bound, whatever order the names come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "media/rank_summary.h"

namespace haldo {
namespace {

// Names sharing a long common prefix (as the episodes of one show do), with a few short ones.
std::vector<std::string> showNames(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "E%04d.mkv", i);
    out.push_back(i % 10 == 3 ? std::string(1, static_cast<char>('A' + i % 26)) + tail
                              : "Show.S01" + std::string(120, '-') + tail);
  }
  return out;
}

std::int64_t rankOf(const std::vector<std::string>& sortedNames, const std::string& s) {
  return std::lower_bound(sortedNames.begin(), sortedNames.end(), s) - sortedNames.begin();
}

TEST(RankSummary, NamesForARankLieOnItsSideWithinTheBound) {
  const std::vector<std::string> names = showNames(600);
  std::vector<std::string> ascending = names;
  std::sort(ascending.begin(), ascending.end());
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::string> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> zigzag;  // smallest, largest, second smallest, ...
  for (std::size_t i = 0, j = ascending.size(); i < j; ++i) {
    zigzag.push_back(ascending[i]);
    if (i + 1 < j) zigzag.push_back(ascending[--j]);
  }
  const struct {
    const char* order;
    const std::vector<std::string>& names;
  } orders[] = {{"ascending", ascending}, {"descending", descending}, {"shuffled", shuffled}, {"zigzag", zigzag}};
  const auto n = static_cast<std::int64_t>(names.size());

  for (const auto& o : orders) {
    for (const std::size_t levelSize : {2, 3, 16, 100, 4096}) {
      rankSummary s(levelSize);
      for (const auto& name : o.names) s.add(name);
      const std::string what = std::string(o.order) + ", level size " + std::to_string(levelSize);
      ASSERT_EQ(s.count(), n) << what;
      // Memory: at most one level's worth per level, and levels grow with the log of the count.
      EXPECT_LE(s.heldNames(), levelSize * 12) << what;
      if (levelSize >= n) EXPECT_EQ(s.slack(), 0) << what;
      const std::int64_t bound = 2 * s.slack() + s.topWeight();

      for (std::int64_t rank = 0; rank <= n; ++rank) {
        const auto below = s.atOrBelow(rank);
        const std::int64_t belowRank = rankOf(ascending, below.name);
        ASSERT_LE(belowRank, rank) << what << ", rank " << rank;
        ASSERT_LE(below.minRank, belowRank) << what << ", rank " << rank;
        if (rank < n) ASSERT_LT(rank - belowRank, bound) << what << ", rank " << rank;

        const std::string above = s.atOrAbove(rank);
        if (above.empty()) {
          ASSERT_GT(rank, n - bound) << what << ", rank " << rank;
        } else {
          const std::int64_t aboveRank = rankOf(ascending, above);
          ASSERT_GE(aboveRank, rank) << what << ", rank " << rank;
          ASSERT_LT(aboveRank - rank, bound) << what << ", rank " << rank;
        }
      }
    }
  }
}

TEST(RankSummary, SlackStaysAFractionOfTheCount) {
  // 100,000 names through levels of 1024: the names a listing's second pass may have to hold beside
  // the page (2 * slack + top weight; 1,410 here) stay near 1% of the folder, the summary itself
  // near 2%.
  rankSummary s;
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) names.push_back(std::to_string(i * 7919 % 100000));
  for (const auto& name : names) s.add(name);
  EXPECT_LE(2 * s.slack() + s.topWeight(), 1500);
  EXPECT_LE(s.heldNames(), std::size_t{2500});
}

TEST(RankSummary, EmptySummary) {
  rankSummary s;
  EXPECT_EQ(s.atOrBelow(0).name, "");
  EXPECT_EQ(s.atOrBelow(5).minRank, 0);
  EXPECT_EQ(s.atOrAbove(0), "");
}

}  // namespace
}  // namespace haldo
