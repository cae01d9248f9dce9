// System metric probes: time since boot, physical memory, fixed drives, processor usage between two
// samples and the agent's own working set. Windows reads them from kernel32/psapi; the POSIX stand-in
// from /proc and statvfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace haldo {

// One fixed drive (Windows) or one mounted block-device file system (POSIX stand-in).
struct diskInfo {
  std::string mount;             // drive root without trailing backslashes, e.g. "C:"; the mount point on POSIX
  std::uint64_t totalBytes = 0;  // total size as reported to the calling account
  std::uint64_t freeBytes = 0;   // free bytes of the whole volume
};

struct hostInfo {
  std::uint64_t uptimeSec = 0;  // whole seconds since the system started
  std::uint64_t memTotalBytes = 0;
  std::uint64_t memAvailBytes = 0;
  std::vector<diskInfo> disks;
  std::optional<double> cpuUsagePct;  // since the previous sample; absent on the first and when unreadable
  std::uint64_t processRSSBytes = 0;  // working set (resident set on POSIX); 0 when unreadable
};

// Runs the probes in order; a failure of uptime, memory or the drive list fails the call (and then
// no processor sample is taken). Safe to call from several threads at once.
result<hostInfo> getHostInfo();

}  // namespace haldo
