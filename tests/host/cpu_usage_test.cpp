#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/cpu_usage.h"

namespace haldo {
namespace {

TEST(CpuUsage, BetweenTwoReadings) {
  struct row {
    const char* name;
    platform::cpuTimes prev, cur;
    std::optional<double> want;
  } rows[] = {
      {"quarter busy", {100, 300, 100}, {400, 700, 100}, 25},
      {"all idle", {0, 0, 0}, {500, 500, 0}, 0},
      {"all busy", {0, 0, 0}, {0, 200, 200}, 100},
      {"no time accounted", {7, 9, 11}, {7, 9, 11}, std::nullopt},
      // Counters that wrapped past 2^64 still give the true deltas: idle 200, kernel 400, user 100.
      {"wrapping", {UINT64_MAX - 99, UINT64_MAX - 199, UINT64_MAX - 49}, {100, 200, 50}, 60},
      // Idle growing faster than kernel + user is not clamped: the wrapped "used" is a huge number.
      {"idle beyond total", {0, 0, 0}, {20, 10, 0}, static_cast<double>(UINT64_MAX - 9) / 10 * 100},
  };
  for (const row& r : rows) {
    const std::optional<double> got = cpuUsageBetween(r.prev, r.cur);
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *r.want) << r.name;
    }
  }
}

// A reader that hands out queued readings (or errors) one per call.
struct scriptedReader {
  std::vector<result<platform::cpuTimes>> script;
  std::size_t next = 0;
  result<platform::cpuTimes> operator()() { return script.at(next++); }
};

TEST(CpuSampler, FirstSampleHasNoValueThenEachMeasuresSinceThePrevious) {
  cpuSampler sampler;
  scriptedReader reader{{platform::cpuTimes{100, 300, 100}, platform::cpuTimes{400, 700, 100}, platform::cpuTimes{400, 700, 100},
                         platform::cpuTimes{500, 900, 200}}};
  const auto read = [&] { return reader(); };

  auto first = sampler.sample(read);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());

  auto second = sampler.sample(read);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second->has_value());
  EXPECT_DOUBLE_EQ(**second, 25);

  auto zero = sampler.sample(read);  // no time accounted: no value, but the sample still moves
  ASSERT_TRUE(zero.ok());
  EXPECT_FALSE(zero->has_value());

  auto fourth = sampler.sample(read);  // measured from the third reading
  ASSERT_TRUE(fourth.ok());
  ASSERT_TRUE(fourth->has_value());
  EXPECT_DOUBLE_EQ(**fourth, 100.0 * (300 - 100) / 300);
}

TEST(CpuSampler, FailedReadReturnsItsErrorAndKeepsTheStoredSample) {
  cpuSampler sampler;
  scriptedReader reader{{error("GetSystemTimes: denied", 5), platform::cpuTimes{0, 100, 0}, error("again", 5),
                         platform::cpuTimes{50, 300, 100}}};
  const auto read = [&] { return reader(); };

  auto failed = sampler.sample(read);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.err().text(), "GetSystemTimes: denied");
  EXPECT_EQ(failed.err().systemCode(), 5);

  auto first = sampler.sample(read);  // a failure stores nothing, so this is still the first sample
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());

  EXPECT_FALSE(sampler.sample(read).ok());

  auto later = sampler.sample(read);  // measured against {0, 100, 0}, not disturbed by the failure
  ASSERT_TRUE(later.ok());
  ASSERT_TRUE(later->has_value());
  EXPECT_DOUBLE_EQ(**later, 100.0 * (300 - 50) / 300);
}

// Two callers at once: the first takes its reading and is then held up until the second has finished
// (or a short grace period passes). Were the reading taken outside the sampler's lock, the second
// caller would store the newer reading first and the first caller would then measure backwards, from
// the newer reading to its older one. With the reading under the lock the second caller waits, and
// every interval runs forward.
TEST(CpuSampler, AnEarlierReadingIsNeverMeasuredAgainstALaterOne) {
  cpuSampler sampler;
  std::atomic<std::uint64_t> clock{0};
  std::atomic<bool> slowHasRead{false}, fastDone{false};
  const auto reader = [&](bool slow) {
    return [&, slow]() -> result<platform::cpuTimes> {
      const std::uint64_t t = clock.fetch_add(100) + 100;
      if (slow) {
        slowHasRead = true;
        for (int i = 0; i < 300 && !fastDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return platform::cpuTimes{t / 2, t, t};  // idle is half of kernel: 75 percent over any forward interval
    };
  };
  ASSERT_TRUE(sampler.sample(reader(false)).ok());

  result<std::optional<double>> slowUsage = error("not run"), fastUsage = error("not run");
  std::thread slow([&] { slowUsage = sampler.sample(reader(true)); });
  while (!slowHasRead) std::this_thread::yield();
  std::thread fast([&] {
    fastUsage = sampler.sample(reader(false));
    fastDone = true;
  });
  slow.join();
  fast.join();
  result<std::optional<double>> after = sampler.sample(reader(false));

  for (const auto* r : {&slowUsage, &fastUsage, &after}) {
    ASSERT_TRUE(r->ok());
    ASSERT_TRUE(r->value().has_value());
    EXPECT_DOUBLE_EQ(*r->value(), 75);
  }
}

}  // namespace
}  // namespace haldo
