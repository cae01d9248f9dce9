// Turning the raw host figures into the /host reply, with its units, and the reply's JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_text.h"
#include "base/time_text.h"
#include "host/host_response.h"
#include "host/host_figures.h"

namespace haldo {

// The reply's units: whole megabytes and gigabytes (2^20 and 2^30 bytes, truncating) and
// percentages.

// numerator / denominator * 100 in doubles; 0 when the denominator is 0. Neither rounded nor clamped.
double percent(std::uint64_t numerator, std::uint64_t denominator);

constexpr std::uint64_t wholeMegabytes(std::uint64_t bytes) { return bytes >> 20; }
constexpr std::uint64_t wholeGigabytes(std::uint64_t bytes) { return bytes >> 30; }

// Memory in use from whole megabytes: total - free, or 0 when more is free than installed.
constexpr std::uint64_t usedMegabytes(std::uint64_t totalMB, std::uint64_t freeMB) {
  return freeMB <= totalMB ? totalMB - freeMB : 0;
}

// What the reply needs besides the probes' figures.
struct hostIdentity {
  std::string hostname;         // "" when it could not be read
  std::int64_t pid = 0;
  std::int64_t liveThreads = 1;  // counts below 1 are reported as 1
};

// Memory from whole megabytes, disks from whole gigabytes, the working set in whole megabytes, the
// processor usage as it came (absent stays absent), `now` as "time_utc".
hostResponse buildHostResponse(const hostInfo& info, const hostIdentity& identity, wallTime now);

// The reply as a record in field order; every key is present, "disks" is always an array.
json::value hostResponseJSON(const hostResponse& r);

}  // namespace haldo
