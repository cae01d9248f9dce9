#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace haldo::platform {
namespace {

TEST(RandomBytes, FillsEveryByteAndNeverRepeats) {
  // A large request is filled completely: across 64 KiB every byte value shows up.
  std::vector<unsigned char> big(65536, 0);
  ASSERT_FALSE(randomBytes(big.data(), big.size()));
  std::set<unsigned char> values(big.begin(), big.end());
  EXPECT_EQ(values.size(), 256u);

  std::set<std::array<unsigned char, 16>> seen;
  for (int i = 0; i < 1000; ++i) {
    std::array<unsigned char, 16> b{};
    ASSERT_FALSE(randomBytes(b.data(), b.size()));
    EXPECT_TRUE(seen.insert(b).second);
  }
  EXPECT_FALSE(randomBytes(nullptr, 0));
}

}  // namespace
}  // namespace haldo::platform
