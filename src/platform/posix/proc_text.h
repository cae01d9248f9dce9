// Parsers for the /proc texts the POSIX host probes read. Each takes the whole file text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/host_probes.h"

namespace haldo::platform {

// /proc/uptime ("350735.47 234388.90"): the first figure as whole milliseconds.
result<std::uint64_t> parseUptimeMillis(std::string_view text);

// /proc/meminfo: MemTotal and MemAvailable, in bytes (the file counts kB of 1024 bytes).
result<memoryFigures> parseMemInfo(std::string_view text);

// /proc/stat: the aggregate "cpu" line, folded into the Windows convention of cpuTimes: idle is
// idle + iowait; kernel is system + irq + softirq + steal plus the idle time; user is user + nice
// (guest time is already part of user and nice).
result<cpuTimes> parseCpuTimes(std::string_view text);

// /proc/self/status: VmRSS in bytes.
result<std::uint64_t> parseResidentBytes(std::string_view text);

struct mountEntry {
  std::string device;      // e.g. /dev/sda1
  std::string mountPoint;  // e.g. /home, escapes such as \040 decoded
  std::string fsType;      // e.g. ext4
};

// /proc/self/mounts: the file systems mounted from a block device (source under /dev/), in mount
// order, each device only at its first mount point. Pseudo file systems (proc, tmpfs, cgroup,
// overlay, ...) have no device there and are left out. Malformed lines are skipped.
std::vector<mountEntry> parseBlockMounts(std::string_view text);

}  // namespace haldo::platform
