// The body of GET /host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace haldo {

struct hostCPU {
  std::optional<double> UsagePct;  // "usage_pct": null when there is no value
};

struct hostMemory {
  std::uint64_t TotalMB = 0;  // "total_mb"
  std::uint64_t UsedMB = 0;   // "used_mb"
  double UsagePct = 0;        // "usage_pct"
};

struct hostDisk {
  std::string Mount;          // "mount", e.g. "C:"
  std::uint64_t TotalGB = 0;  // "total_gb"
  std::uint64_t FreeGB = 0;   // "free_gb"
  double FreePct = 0;         // "free_pct"
};

struct hostProcess {
  std::int64_t PID = 0;         // "pid"
  std::uint64_t RSSMB = 0;      // "rss_mb"
  std::int64_t Goroutines = 1;  // "goroutines": live threads of the agent, at least 1
};

struct hostResponse {
  std::string Hostname;         // "hostname"
  std::uint64_t UptimeSec = 0;  // "uptime_sec": since Windows started
  hostCPU CPU;                  // "cpu"
  hostMemory Memory;            // "memory"
  std::vector<hostDisk> Disks;  // "disks": always an array
  hostProcess Process;          // "process"
  std::string TimeUTC;          // "time_utc"
};

}  // namespace haldo
