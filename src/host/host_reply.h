// Turning the raw host figures into the /host reply, and the reply's JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_text.h"
#include "base/time_text.h"
#include "host/host_response.h"
#include "platform/host_probes.h"

namespace haldo {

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
