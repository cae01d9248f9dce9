// The real probes on this machine: shape and plausible ranges, not exact values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/host_figures.h"
#include "platform/host_probes.h"
#include "platform/posix/disk_space.h"

namespace haldo {
namespace {

TEST(PosixHostProbes, FiguresArePlausible) {
  auto info = getHostInfo();
  ASSERT_TRUE(info.ok()) << info.err().text();
  EXPECT_GT(info->uptimeSec, 0u);
  EXPECT_GT(info->memTotalBytes, 64ull << 20);
  EXPECT_LE(info->memAvailBytes, info->memTotalBytes);
  EXPECT_GT(info->processRSSBytes, 0u);
  EXPECT_LT(info->processRSSBytes, info->memTotalBytes);
  for (const platform::diskInfo& d : info->disks) {
    EXPECT_EQ(d.mount.front(), '/') << d.mount;
    EXPECT_GT(d.totalBytes, 0u) << d.mount;
    EXPECT_LE(d.freeBytes, d.totalBytes) << d.mount;
  }
  for (std::size_t i = 0; i < info->disks.size(); ++i)
    for (std::size_t k = i + 1; k < info->disks.size(); ++k) EXPECT_NE(info->disks[i].mount, info->disks[k].mount);
}

TEST(PosixHostProbes, SecondSampleGivesAProcessorUsage) {
  ASSERT_TRUE(getHostInfo().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several clock ticks of every processor
  auto info = getHostInfo();
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->cpuUsagePct.has_value());
  EXPECT_GE(*info->cpuUsagePct, 0);
  EXPECT_LE(*info->cpuUsagePct, 100);
}

// The free figure is what ordinary programs may still write: the superuser's reserve is not free.
TEST(PosixHostProbes, FreeSpaceLeavesOutTheSuperusersReserve) {
  struct statvfs fs {};
  fs.f_frsize = 4096;
  fs.f_blocks = 1000;
  fs.f_bfree = 300;  // 50 of them reserved
  fs.f_bavail = 250;
  const platform::diskInfo d = platform::diskFromStatvfs("/srv", fs);
  EXPECT_EQ(d.mount, "/srv");
  EXPECT_EQ(d.totalBytes, 1000u * 4096);
  EXPECT_EQ(d.freeBytes, 250u * 4096);
  fs.f_frsize = 0;  // older file systems fill in only the block size
  fs.f_bsize = 1024;
  EXPECT_EQ(platform::diskFromStatvfs("/srv", fs).freeBytes, 250u * 1024);
}

}  // namespace
}  // namespace haldo
