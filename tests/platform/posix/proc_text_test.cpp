#include <gtest/gtest.h>

#include "platform/posix/proc_text.h"

namespace haldo::platform {
namespace {

TEST(ProcUptime, FirstFigureAsWholeMilliseconds) {
  struct row {
    const char* text;
    std::uint64_t want;
  } rows[] = {
      {"350735.47 234388.90\n", 350735470}, {"1.999 0.5\n", 1999}, {"2.0009 1\n", 2000},
      {"12 3\n", 12000},                    {"  7.5 1", 7500},      {"0.00 0.00\n", 0},
  };
  for (const row& r : rows) {
    auto got = parseUptimeMillis(r.text);
    ASSERT_TRUE(got.ok()) << r.text;
    EXPECT_EQ(*got, r.want) << r.text;
  }
  for (const char* bad : {"", "\n", "abc 1\n", "-3.0 1\n", "1.x 2\n", "1. 2\n"})
    EXPECT_FALSE(parseUptimeMillis(bad).ok()) << bad;
}

TEST(ProcMemInfo, TotalAndAvailableInBytes) {
  const char* text =
      "MemTotal:       16314508 kB\n"
      "MemFree:         1204520 kB\n"
      "MemAvailable:    9815432 kB\n"
      "Buffers:          412356 kB\n";
  auto m = parseMemInfo(text);
  ASSERT_TRUE(m.ok()) << m.err().text();
  EXPECT_EQ(m->totalBytes, 16314508ull * 1024);
  EXPECT_EQ(m->availBytes, 9815432ull * 1024);
}

TEST(ProcMemInfo, MissingOrMalformedFiguresFail) {
  for (const char* bad : {
           "MemTotal:       16314508 kB\nMemFree: 1 kB\n",  // kernel without MemAvailable
           "MemFree: 1 kB\nMemAvailable: 2 kB\n",
           "MemTotal: lots kB\nMemAvailable: 2 kB\n",
           "MemTotal: 5 MB\nMemAvailable: 2 kB\n",
           "MemTotalX: 5 kB\nMemAvailable: 2 kB\n",
           "",
       })
    EXPECT_FALSE(parseMemInfo(bad).ok()) << bad;
}

TEST(ProcStat, AggregateCpuLineInTheWindowsConvention) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const char* text =
      "cpu  8081 7 2683 120164 275 3 67 19 11 2\n"
      "cpu0 3938 0 1039 60659 11 0 8 10 0 0\n"
      "intr 12345 0 0\n";
  auto t = parseCpuTimes(text);
  ASSERT_TRUE(t.ok()) << t.err().text();
  EXPECT_EQ(t->idle, 120164u + 275);
  EXPECT_EQ(t->kernel, 2683u + 3 + 67 + 19 + 120164 + 275);
  EXPECT_EQ(t->user, 8081u + 7);  // guest time is already counted in user and nice
}

TEST(ProcStat, OlderKernelsWithFewerColumns) {
  auto t = parseCpuTimes("cpu 10 20 30 40\n");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->idle, 40u);
  EXPECT_EQ(t->kernel, 70u);
  EXPECT_EQ(t->user, 30u);
}

TEST(ProcStat, MissingOrMalformedCpuLineFails) {
  for (const char* bad : {"", "cpu0 1 2 3 4 5\n", "cpu 1 2 3\n", "cpu 1 2 x 4 5\n", "intr 1\n"})
    EXPECT_FALSE(parseCpuTimes(bad).ok()) << bad;
}

TEST(ProcStatus, ResidentSetInBytes) {
  const char* text =
      "Name:\tagent\n"
      "VmPeak:\t  123456 kB\n"
      "VmRSS:\t    5120 kB\n"
      "RssAnon:\t    3000 kB\n";
  auto rss = parseResidentBytes(text);
  ASSERT_TRUE(rss.ok());
  EXPECT_EQ(*rss, 5120u * 1024);
  EXPECT_FALSE(parseResidentBytes("Name:\tkthreadd\nState:\tS\n").ok());
}

TEST(ProcMounts, BlockDeviceFileSystemsInMountOrderEachDeviceOnce) {
  const char* text =
      "proc /proc proc rw,relatime 0 0\n"
      "sysfs /sys sysfs rw,relatime 0 0\n"
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw,nosuid 0 0\n"
      "devtmpfs /dev devtmpfs rw 0 0\n"
      "/dev/sda1 /boot/efi vfat rw 0 0\n"
      "overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0\n"
      "/dev/sdb1 /mnt/My\\040Media ext4 rw 0 0\n"
      "/dev/sda2 /srv/bind ext4 rw 0 0\n"
      "malformed-line\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n";
  const std::vector<mountEntry> m = parseBlockMounts(text);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].device, "/dev/sda2");
  EXPECT_EQ(m[0].mountPoint, "/");
  EXPECT_EQ(m[0].fsType, "ext4");
  EXPECT_EQ(m[1].mountPoint, "/boot/efi");
  EXPECT_EQ(m[2].mountPoint, "/mnt/My Media");
  EXPECT_TRUE(parseBlockMounts("").empty());
}

TEST(ProcMounts, DecodesEveryOctalEscapeAndLeavesOtherBackslashes) {
  const std::vector<mountEntry> m = parseBlockMounts("/dev/vdb /a\\011b\\134c\\012d\\9x ext4 rw 0 0\n");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].mountPoint, "/a\tb\\c\nd\\9x");
}

}  // namespace
}  // namespace haldo::platform
