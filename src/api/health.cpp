#include "api/reply.h"
#include "platform/system.h"
#include "shell/program.h"

namespace haldo {

void program::handleHealth(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  const std::string hostname = platform::hostName();
  const auto pid = platform::processId();
  const wallTime now = options.now();
  // Seconds as a float, then truncated toward zero; negative when the clock was set back.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - startedAt).count();
  const double seconds = static_cast<double>(elapsed / 1000000000) + static_cast<double>(elapsed % 1000000000) / 1e9;
  writeJSON(w, 200,
            json::value::record({
                {"name", "HALDOAgent"},
                {"version", "v6"},
                {"hostname", hostname},
                {"pid", pid},
                {"started_at", formatTimestamp(startedAt)},
                {"uptime_sec", static_cast<std::int64_t>(seconds)},
                {"service_mode", serviceMode},
                {"time_utc", formatTimestamp(now)},
            }));
}

}  // namespace haldo
