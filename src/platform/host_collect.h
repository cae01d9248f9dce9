// getHostInfo's fixed order over the individual probes, shared by the Windows probes and the POSIX
// stand-in; each platform supplies the probes themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/host_probes.h"

namespace haldo {

struct memoryFigures {
  std::uint64_t totalBytes = 0;  // installed physical memory
  std::uint64_t availBytes = 0;  // available physical memory
};

struct hostProbeSet {
  std::function<result<std::uint64_t>()> uptimeMillis;  // milliseconds since the system started
  std::function<result<memoryFigures>()> memory;
  std::function<result<std::vector<diskInfo>>()> disks;
  std::function<result<std::optional<double>>()> cpuUsage;
  std::function<result<std::uint64_t>()> processRSS;  // working set / resident set in bytes
};

// Runs the probes in this order: uptime, memory, disks, processor usage, working set. A failure of
// one of the first three ends the call with its error before the processor is sampled; a failed
// processor read leaves the usage absent and a failed working-set read leaves it 0.
result<hostInfo> collectHostInfo(const hostProbeSet& probes);

}  // namespace haldo
