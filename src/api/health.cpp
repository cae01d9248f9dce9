/*
 * Builds the reply only from the facts passed in and reads no clock, so uptime_sec and time_utc
 * both follow from f.now.
 */
#include "api/health.h"

namespace haldo {

json::value healthReply(const healthFacts& f) {
  // Seconds as a float, then truncated toward zero.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(f.now - f.startedAt).count();
  // Quotient and remainder share a sign: -1500000000 ns gives -1 + -0.5 = -1.5, which the cast
  // below makes -1.
  const double seconds = static_cast<double>(elapsed / 1000000000) + static_cast<double>(elapsed % 1000000000) / 1e9;
  return json::value::record({
      {"name", "HALDOAgent"},
      {"version", "v6"},
      {"hostname", f.hostname},
      {"pid", f.pid},
      {"started_at", formatTimestamp(f.startedAt)},
      {"uptime_sec", static_cast<std::int64_t>(seconds)},
      {"service_mode", f.serviceMode},
      {"time_utc", formatTimestamp(f.now)},
  });
}

}  // namespace haldo
