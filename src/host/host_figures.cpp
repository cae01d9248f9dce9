#include "host/host_figures.h"

#include "host/cpu_usage.h"

namespace haldo {

result<hostInfo> collectHostInfo(const hostProbeSet& probes) {
  result<std::uint64_t> millis = probes.uptimeMillis();
  if (!millis.ok()) return millis.err();
  result<platform::memoryFigures> memory = probes.memory();
  if (!memory.ok()) return memory.err();
  result<std::vector<platform::diskInfo>> disks = probes.disks();
  if (!disks.ok()) return disks.err();

  hostInfo info;
  info.uptimeSec = *millis / 1000;
  info.memTotalBytes = memory->totalBytes;
  info.memAvailBytes = memory->availBytes;
  info.disks = std::move(*disks);
  if (result<std::optional<double>> cpu = probes.cpuUsage(); cpu.ok()) info.cpuUsagePct = *cpu;
  if (result<std::uint64_t> rss = probes.processRSS(); rss.ok()) info.processRSSBytes = *rss;
  return info;
}

result<hostInfo> getHostInfo() {
  static const hostProbeSet probes{
      .uptimeMillis = platform::uptimeMillis,
      .memory = platform::physicalMemory,
      .disks = platform::fixedDisks,
      .cpuUsage = [] { return processCpuSampler().sample(platform::processorTimes); },
      .processRSS = platform::workingSetBytes,
  };
  return collectHostInfo(probes);
}

}  // namespace haldo
