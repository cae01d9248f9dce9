// System metric probes: time since boot, physical memory, fixed drives, the system's processor
// times and the agent's own working set. Windows reads them from kernel32/psapi; the POSIX stand-in
// from /proc and statvfs. Each call asks the system once and keeps nothing: what the figures mean
// together (the order they are taken in, processor usage between two samples) is host/'s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace haldo::platform {

// One fixed drive (Windows) or one mounted block-device file system (POSIX stand-in).
struct diskInfo {
  std::string mount;             // drive root without trailing backslashes, e.g. "C:"; the mount point on POSIX
  std::uint64_t totalBytes = 0;  // total size as reported to the calling account
  std::uint64_t freeBytes = 0;   // free bytes of the whole volume
};

struct memoryFigures {
  std::uint64_t totalBytes = 0;  // installed physical memory
  std::uint64_t availBytes = 0;  // available physical memory
};

// One reading of the system-wide processor times, in the system's own ticks (100 ns on Windows,
// clock ticks on Linux). As on Windows, `kernel` counts the idle time too.
struct cpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// Milliseconds since the system started.
result<std::uint64_t> uptimeMillis();

// Installed and available physical memory.
result<memoryFigures> physicalMemory();

// The fixed drives in drive-letter order (Windows; drives that are not fixed or not ready are left
// out), or the mounted block-device file systems in mount order (POSIX stand-in).
result<std::vector<diskInfo>> fixedDisks();

// The processor times of the whole system, all processors (and on Windows all processor groups).
result<cpuTimes> processorTimes();

// The working set (resident set on POSIX) of this process in bytes.
result<std::uint64_t> workingSetBytes();

}  // namespace haldo::platform
