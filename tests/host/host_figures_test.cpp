#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_figures.h"

namespace haldo {
namespace {

// Probes that record the order they ran in; each can be made to fail.
struct fakeProbes {
  std::vector<std::string> calls;
  std::uint64_t millis = 1999;
  std::string failing;  // name of the probe that fails

  template <class T>
  result<T> answer(const std::string& name, T value) {
    calls.push_back(name);
    if (failing == name) return error(name + " failed", 87);
    return value;
  }

  hostProbeSet set() {
    return {
        .uptimeMillis = [this] { return answer<std::uint64_t>("uptime", millis); },
        .memory = [this] { return answer("memory", platform::memoryFigures{8u << 20, 3u << 20}); },
        .disks = [this] { return answer("disks", std::vector<platform::diskInfo>{{"C:", 10, 5}}); },
        .cpuUsage = [this] { return answer("cpu", std::optional<double>(42.5)); },
        .processRSS = [this] { return answer<std::uint64_t>("rss", 123456); },
    };
  }
};

TEST(CollectHostInfo, RunsEveryProbeInOrder) {
  fakeProbes p;
  auto info = collectHostInfo(p.set());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(p.calls, (std::vector<std::string>{"uptime", "memory", "disks", "cpu", "rss"}));
  EXPECT_EQ(info->uptimeSec, 1u);
  EXPECT_EQ(info->memTotalBytes, 8u << 20);
  EXPECT_EQ(info->memAvailBytes, 3u << 20);
  ASSERT_EQ(info->disks.size(), 1u);
  EXPECT_EQ(info->disks[0].mount, "C:");
  EXPECT_EQ(info->cpuUsagePct, 42.5);
  EXPECT_EQ(info->processRSSBytes, 123456u);
}

TEST(CollectHostInfo, UptimeIsWholeSecondsTruncated) {
  for (auto [millis, want] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 0}, {999, 0}, {1999, 1}, {2000, 2}, {UINT64_MAX, UINT64_MAX / 1000}}) {
    fakeProbes p;
    p.millis = millis;
    EXPECT_EQ(collectHostInfo(p.set())->uptimeSec, want) << millis;
  }
}

TEST(CollectHostInfo, EarlyFailuresEndTheCallBeforeTheProcessorIsSampled) {
  struct row {
    std::string failing;
    std::vector<std::string> calls;
  } rows[] = {
      {"uptime", {"uptime"}},
      {"memory", {"uptime", "memory"}},
      {"disks", {"uptime", "memory", "disks"}},
  };
  for (const row& r : rows) {
    fakeProbes p;
    p.failing = r.failing;
    auto info = collectHostInfo(p.set());
    ASSERT_FALSE(info.ok()) << r.failing;
    EXPECT_EQ(info.err().text(), r.failing + " failed");
    EXPECT_EQ(info.err().systemCode(), 87);
    EXPECT_EQ(p.calls, r.calls);
  }
}

TEST(CollectHostInfo, LateFailuresOnlyBlankTheirFigure) {
  fakeProbes cpu;
  cpu.failing = "cpu";
  auto a = collectHostInfo(cpu.set());
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->cpuUsagePct.has_value());
  EXPECT_EQ(a->processRSSBytes, 123456u);

  fakeProbes rss;
  rss.failing = "rss";
  auto b = collectHostInfo(rss.set());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->processRSSBytes, 0u);
  EXPECT_EQ(b->cpuUsagePct, 42.5);
}

}  // namespace
}  // namespace haldo
