#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system.h"
#include "host/host_cache.h"

namespace haldo {
namespace {

using namespace std::chrono_literals;

// A cache whose wall clock and host probe the test controls. Each probe call reports a different
// uptime, so a reply shows which computation it came from.
struct snapshotFixture : ::testing::Test {
  wallTime clock = wallTime{} + std::chrono::seconds(1714552200);
  int probes = 0;
  bool failing = false;
  std::function<result<hostInfo>()> probe;
  hostCache p{[this] { return clock; }, [this] { return probe(); }};

  void SetUp() override {
    probe = [this]() -> result<hostInfo> {
      ++probes;
      if (failing) return error("GlobalMemoryStatusEx: access denied", 5);
      hostInfo info;
      info.uptimeSec = static_cast<std::uint64_t>(probes);
      info.memTotalBytes = 4ull << 30;
      info.memAvailBytes = 1ull << 30;
      return info;
    };
  }

  hostResponse snapshot() {
    auto r = p.snapshot();
    EXPECT_TRUE(r.ok()) << r.err().text();
    return r.ok() ? *r : hostResponse{};
  }
};

TEST_F(snapshotFixture, FirstCallComputesAndFillsEveryFigure) {
  const hostResponse r = snapshot();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(r.UptimeSec, 1u);
  EXPECT_EQ(r.Hostname, platform::hostName());
  EXPECT_EQ(r.Process.PID, platform::processId());
  EXPECT_GE(r.Process.Goroutines, 1);
  EXPECT_EQ(r.Memory.TotalMB, 4096u);
  EXPECT_EQ(r.Memory.UsedMB, 3072u);
  EXPECT_EQ(r.TimeUTC, "2024-05-01T08:30:00Z");
}

TEST_F(snapshotFixture, ReplyIsServedFromCacheForLessThanTwoSeconds) {
  const hostResponse first = snapshot();
  clock += 1900ms;
  const hostResponse cached = snapshot();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(cached.UptimeSec, first.UptimeSec);
  EXPECT_EQ(cached.TimeUTC, "2024-05-01T08:30:00Z");

  clock += 100ms;  // exactly 2.0 s after the stored time
  const hostResponse fresh = snapshot();
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(fresh.UptimeSec, 2u);
  EXPECT_EQ(fresh.TimeUTC, "2024-05-01T08:30:02Z");
}

TEST_F(snapshotFixture, ClockSetBackKeepsTheCacheUntilTwoSecondsPastTheStoredTime) {
  snapshot();
  clock -= 1h;
  EXPECT_EQ(snapshot().UptimeSec, 1u);
  clock += 1h + 1999ms;
  EXPECT_EQ(snapshot().UptimeSec, 1u);
  clock += 1ms;
  EXPECT_EQ(snapshot().UptimeSec, 2u);
  EXPECT_EQ(probes, 2);
}

TEST_F(snapshotFixture, FailedProbeReturnsItsErrorAndLeavesTheCacheAlone) {
  failing = true;
  auto r = p.snapshot();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(), "GlobalMemoryStatusEx: access denied");

  failing = false;  // the next call tries again at once
  EXPECT_EQ(snapshot().UptimeSec, 2u);

  clock += 2s;
  failing = true;
  EXPECT_FALSE(p.snapshot().ok());
  clock -= 1s;  // the stored reply is still the one from before the failure
  failing = false;
  EXPECT_EQ(snapshot().UptimeSec, 2u);
  EXPECT_EQ(probes, 3);
}

// The probes run with no lock held: two requests that miss the cache together both compute (each
// probe sees the other one inside), and afterwards one of the two replies is cached.
// time limit: 60 s
TEST_F(snapshotFixture, ConcurrentMissesEachComputeWithoutHoldingTheCacheLock) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool sawEachOther = true;
  probe = [&]() -> result<hostInfo> {
    std::unique_lock lock(m);
    const int me = ++inside;
    cv.notify_all();
    // Bounded, so that a probe run under the cache lock fails the test instead of hanging it.
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= 2; })) sawEachOther = false;
    hostInfo info;
    info.uptimeSec = static_cast<std::uint64_t>(me);
    return info;
  };
  std::uint64_t a = 0, b = 0;
  std::thread ta([&] { a = snapshot().UptimeSec; });
  std::thread tb([&] { b = snapshot().UptimeSec; });
  ta.join();
  tb.join();
  EXPECT_TRUE(sawEachOther);
  EXPECT_EQ(a + b, 3u);  // one reply each: 1 and 2
  const std::uint64_t cached = snapshot().UptimeSec;
  EXPECT_TRUE(cached == 1 || cached == 2) << cached;
  EXPECT_EQ(inside, 2);
}

}  // namespace
}  // namespace haldo
