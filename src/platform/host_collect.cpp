/*
 * Gathers the required figures first and fills the record only once they have all succeeded, so a
 * failed call never returns a partial one.
 */
#include "platform/host_collect.h"

namespace haldo {

result<hostInfo> collectHostInfo(const hostProbeSet& probes) {
  result<std::uint64_t> millis = probes.uptimeMillis();
  if (!millis.ok()) return millis.err();
  result<memoryFigures> memory = probes.memory();
  if (!memory.ok()) return memory.err();
  result<std::vector<diskInfo>> disks = probes.disks();
  if (!disks.ok()) return disks.err();

  hostInfo info;
  // Integer division drops the part second: 59999 ms gives 59.
  info.uptimeSec = *millis / 1000;
  info.memTotalBytes = memory->totalBytes;
  info.memAvailBytes = memory->availBytes;
  info.disks = std::move(*disks);
  // A successful read may still carry no value.
  if (result<std::optional<double>> cpu = probes.cpuUsage(); cpu.ok()) info.cpuUsagePct = *cpu;
  if (result<std::uint64_t> rss = probes.processRSS(); rss.ok()) info.processRSSBytes = *rss;
  return info;
}

}  // namespace haldo
