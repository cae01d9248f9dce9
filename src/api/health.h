// The body of GET /health.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_text.h"
#include "base/time_text.h"

namespace haldo {

struct healthFacts {
  std::string hostname;
  std::int64_t pid = 0;
  wallTime startedAt{};
  wallTime now{};
  bool serviceMode = false;
};

// name, version, hostname, pid, started_at, uptime_sec (whole seconds, truncated toward zero;
// negative when the clock was set back), service_mode, time_utc.
json::value healthReply(const healthFacts& f);

}  // namespace haldo
