#include "host/host_reply.h"

namespace haldo {

double percent(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return 0;
  return static_cast<double>(numerator) / static_cast<double>(denominator) * 100;
}

hostResponse buildHostResponse(const hostInfo& info, const hostIdentity& identity, wallTime now) {
  hostResponse r;
  r.Hostname = identity.hostname;
  r.UptimeSec = info.uptimeSec;
  r.CPU.UsagePct = info.cpuUsagePct;

  const std::uint64_t totalMB = wholeMegabytes(info.memTotalBytes);
  const std::uint64_t freeMB = wholeMegabytes(info.memAvailBytes);
  r.Memory.TotalMB = totalMB;
  r.Memory.UsedMB = usedMegabytes(totalMB, freeMB);
  r.Memory.UsagePct = percent(r.Memory.UsedMB, totalMB);

  r.Disks.reserve(info.disks.size());
  for (const platform::diskInfo& d : info.disks) {
    hostDisk disk;
    disk.Mount = d.mount;
    disk.TotalGB = wholeGigabytes(d.totalBytes);
    disk.FreeGB = wholeGigabytes(d.freeBytes);
    disk.FreePct = percent(disk.FreeGB, disk.TotalGB);
    r.Disks.push_back(std::move(disk));
  }

  r.Process.PID = identity.pid;
  r.Process.RSSMB = wholeMegabytes(info.processRSSBytes);
  r.Process.Goroutines = identity.liveThreads > 0 ? identity.liveThreads : 1;
  r.TimeUTC = formatTimestamp(now);
  return r;
}

json::value hostResponseJSON(const hostResponse& r) {
  std::vector<json::value> disks;
  // Room for all disks is reserved first, so adding them does not reallocate the vector.
  disks.reserve(r.Disks.size());
  for (const hostDisk& d : r.Disks)
    disks.push_back(json::value::record({
        {"mount", d.Mount},
        {"total_gb", d.TotalGB},
        {"free_gb", d.FreeGB},
        {"free_pct", d.FreePct},
    }));
  return json::value::record({
      {"hostname", r.Hostname},
      {"uptime_sec", r.UptimeSec},
      {"cpu", json::value::record({{"usage_pct", json::value::optional(r.CPU.UsagePct)}})},
      {"memory", json::value::record({
                     {"total_mb", r.Memory.TotalMB},
                     {"used_mb", r.Memory.UsedMB},
                     {"usage_pct", r.Memory.UsagePct},
                 })},
      {"disks", json::value::array(std::move(disks))},
      {"process", json::value::record({
                      {"pid", r.Process.PID},
                      {"rss_mb", r.Process.RSSMB},
                      {"goroutines", r.Process.Goroutines},
                  })},
      {"time_utc", r.TimeUTC},
  });
}

}  // namespace haldo
