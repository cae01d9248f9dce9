// The raw host figures of /host: the platform's probes taken in a fixed order and put together, with
// the processor usage measured between this sample and the one before it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/host_probes.h"

namespace haldo {

struct hostInfo {
  std::uint64_t uptimeSec = 0;  // whole seconds since the system started
  std::uint64_t memTotalBytes = 0;
  std::uint64_t memAvailBytes = 0;
  std::vector<platform::diskInfo> disks;
  std::optional<double> cpuUsagePct;  // since the previous sample; absent on the first and when unreadable
  std::uint64_t processRSSBytes = 0;  // working set (resident set on POSIX); 0 when unreadable
};

struct hostProbeSet {
  std::function<result<std::uint64_t>()> uptimeMillis;  // milliseconds since the system started
  std::function<result<platform::memoryFigures>()> memory;
  std::function<result<std::vector<platform::diskInfo>>()> disks;
  std::function<result<std::optional<double>>()> cpuUsage;
  std::function<result<std::uint64_t>()> processRSS;  // working set / resident set in bytes
};

// Runs the probes in this order: uptime, memory, disks, processor usage, working set. A failure of
// one of the first three ends the call with its error before the processor is sampled; a failed
// processor read leaves the usage absent and a failed working-set read leaves it 0.
result<hostInfo> collectHostInfo(const hostProbeSet& probes);

// collectHostInfo over the system's probes, the processor usage from the one sample of this process
// (processCpuSampler). Safe to call from several threads at once.
result<hostInfo> getHostInfo();

}  // namespace haldo
