/*
 * Checks how raw host figures in bytes become the reply record, and how that record becomes JSON
 * text. The figures are chosen just off whole units, so that rounding up, or taking percentages
 * from bytes, would show in the result. One sample feeds both the conversion test and the disk
 * layout test. The other tests build small inputs for the edges: too much available memory, a
 * thread count below one, and a missing CPU figure or disk list.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "host/host_reply.h"

namespace haldo {
namespace {

constexpr std::uint64_t KiB = 1ull << 10, MiB = 1ull << 20, GiB = 1ull << 30;

// The extra 900 ms must be cut off, not rounded up: the reply still says 08:30:00Z.
const wallTime at = wallTime{} + std::chrono::seconds(1714552200) + std::chrono::milliseconds(900);

hostInfo sampleInfo() {
  hostInfo info;
  info.uptimeSec = 3600;
  // The odd 512 KiB is half a megabyte, which must vanish: the total is 16384 MB.
  info.memTotalBytes = 16 * GiB + 512 * KiB;
  info.memAvailBytes = 4 * GiB;
  // Multiplying before dividing keeps the tenths in integer arithmetic: C: has 25.9 GiB free, D:
  // holds 0.9 GiB in total.
  info.disks = {{"C:", 100 * GiB, GiB * 259 / 10}, {"D:", GiB * 9 / 10, GiB / 2}};
  info.cpuUsagePct = 12.5;
  // One byte short of a megabyte, so the resident size comes out as 0 MB.
  info.processRSSBytes = 1'048'575;
  return info;
}

TEST(HostReply, ConvertsTheFiguresToWholeUnits) {
  const hostResponse r = buildHostResponse(sampleInfo(), {"box", 4242, 7}, at);
  EXPECT_EQ(r.Hostname, "box");
  EXPECT_EQ(r.UptimeSec, 3600u);
  ASSERT_TRUE(r.CPU.UsagePct.has_value());
  EXPECT_EQ(*r.CPU.UsagePct, 12.5);
  EXPECT_EQ(r.Memory.TotalMB, 16384u);
  EXPECT_EQ(r.Memory.UsedMB, 12288u);
  // 16384 - 4096 = 12288 MB used, and 12288 / 16384 is 75 percent.
  EXPECT_DOUBLE_EQ(r.Memory.UsagePct, 75);
  ASSERT_EQ(r.Disks.size(), 2u);
  EXPECT_EQ(r.Disks[0].Mount, "C:");
  EXPECT_EQ(r.Disks[0].TotalGB, 100u);
  EXPECT_EQ(r.Disks[0].FreeGB, 25u);
  // Taken from the whole gigabytes, 25 of 100; the bytes would give 25.9.
  EXPECT_DOUBLE_EQ(r.Disks[0].FreePct, 25);
  EXPECT_EQ(r.Disks[1].Mount, "D:");
  EXPECT_EQ(r.Disks[1].TotalGB, 0u);
  EXPECT_EQ(r.Disks[1].FreeGB, 0u);
  // The total was cut to 0 GB, so the share is 0 by the zero-denominator rule, although more than
  // half of the drive is free.
  EXPECT_EQ(r.Disks[1].FreePct, 0);
  EXPECT_EQ(r.Process.PID, 4242);
  EXPECT_EQ(r.Process.RSSMB, 0u);
  EXPECT_EQ(r.Process.Goroutines, 7);
  EXPECT_EQ(r.TimeUTC, "2024-05-01T08:30:00Z");
}

TEST(HostReply, MoreAvailableThanInstalledGivesNoUsedMemory) {
  hostInfo info;
  info.memTotalBytes = 8 * GiB;
  // One megabyte too many: 8192 - 8193 would wrap around in unsigned arithmetic, so the used
  // figure has to stop at 0.
  info.memAvailBytes = 8 * GiB + MiB;
  const hostResponse r = buildHostResponse(info, {}, at);
  EXPECT_EQ(r.Memory.TotalMB, 8192u);
  EXPECT_EQ(r.Memory.UsedMB, 0u);
  EXPECT_EQ(r.Memory.UsagePct, 0);
}

TEST(HostReply, ThreadCountIsAtLeastOne) {
  // Zero and a negative count are both raised to 1.
  for (std::int64_t n : {0, -3}) EXPECT_EQ(buildHostResponse({}, {"", 1, n}, at).Process.Goroutines, 1) << n;
}

TEST(HostReply, JsonHasEveryKeyInOrderWithNullUsageAndEmptyDisks) {
  hostInfo info;
  info.uptimeSec = 5;
  info.memTotalBytes = 2 * GiB;
  info.memAvailBytes = GiB + GiB / 2;
  const hostResponse r = buildHostResponse(info, {"", 12, 1}, at);
  // Compared as one text, so key order, indentation and the lack of a final newline are all fixed
  // here. Used memory is 2048 - 1536 = 512 MB, a quarter of the total.
  EXPECT_EQ(json::encodeIndented(hostResponseJSON(r)).value(),
            "{\n"
            "  \"hostname\": \"\",\n"
            "  \"uptime_sec\": 5,\n"
            "  \"cpu\": {\n"
            "    \"usage_pct\": null\n"
            "  },\n"
            "  \"memory\": {\n"
            "    \"total_mb\": 2048,\n"
            "    \"used_mb\": 512,\n"
            "    \"usage_pct\": 25\n"
            "  },\n"
            "  \"disks\": [],\n"
            "  \"process\": {\n"
            "    \"pid\": 12,\n"
            "    \"rss_mb\": 0,\n"
            "    \"goroutines\": 1\n"
            "  },\n"
            "  \"time_utc\": \"2024-05-01T08:30:00Z\"\n"
            "}");
}

TEST(HostReply, JsonWritesDisksAsRecordsInOrder) {
  const hostResponse r = buildHostResponse(sampleInfo(), {"box", 4242, 7}, at);
  const std::string text = json::encodeIndented(hostResponseJSON(r)).value();
  EXPECT_NE(text.find("\"cpu\": {\n    \"usage_pct\": 12.5\n  }"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"disks\": [\n"
                      "    {\n"
                      "      \"mount\": \"C:\",\n"
                      "      \"total_gb\": 100,\n"
                      "      \"free_gb\": 25,\n"
                      "      \"free_pct\": 25\n"
                      "    },\n"
                      "    {\n"
                      "      \"mount\": \"D:\",\n"
                      "      \"total_gb\": 0,\n"
                      "      \"free_gb\": 0,\n"
                      "      \"free_pct\": 0\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace haldo
