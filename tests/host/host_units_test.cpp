#include <gtest/gtest.h>

#include <cstdint>

#include "host/host_reply.h"

namespace haldo {
namespace {

constexpr std::uint64_t KiB = 1ull << 10, MiB = 1ull << 20, GiB = 1ull << 30;

TEST(HostUnits, PercentIsZeroForAZeroDenominatorAndUnclampedOtherwise) {
  struct row {
    std::uint64_t num, den;
    double want;
  } rows[] = {
      {0, 0, 0},      {5, 0, 0},     {0, 10, 0},    {25, 100, 25},
      {1, 3, 100.0 / 3}, {3, 2, 150}, {100, 100, 100},
  };
  for (const row& r : rows) EXPECT_DOUBLE_EQ(percent(r.num, r.den), r.want) << r.num << "/" << r.den;
}

TEST(HostUnits, ShiftsTruncateToWholeUnits) {
  EXPECT_EQ(wholeMegabytes(16 * GiB + 512 * KiB), 16384u);
  EXPECT_EQ(wholeMegabytes(1'048'575), 0u);
  EXPECT_EQ(wholeMegabytes(MiB), 1u);
  EXPECT_EQ(wholeGigabytes(GiB * 9 / 10), 0u);
  EXPECT_EQ(wholeGigabytes(GiB * 259 / 10), 25u);
  // The largest input shows that nothing is added before the shift, which would overflow.
  EXPECT_EQ(wholeGigabytes(UINT64_MAX), UINT64_MAX >> 30);
}

TEST(HostUnits, UsedMemoryComesFromWholeMegabytesAndNeverWraps) {
  EXPECT_EQ(usedMegabytes(16384, 4096), 12288u);
  EXPECT_EQ(usedMegabytes(16384, 16384), 0u);
  EXPECT_EQ(usedMegabytes(16384, 16385), 0u);  // more available than installed
  EXPECT_EQ(usedMegabytes(0, 0), 0u);
}

}  // namespace
}  // namespace haldo
