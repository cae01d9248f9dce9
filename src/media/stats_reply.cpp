/*
 * Builds the stats body from values passed in; it takes no lock, so the caller must keep the
 * outcome unchanged during the call.
 */
#include "media/stats_reply.h"

namespace haldo {

json::value statsReply(const std::string& mediaRoot, const scanOutcome& o, bool running) {
  // A default wallTime stands for no time and becomes "".
  return json::value::record({{"media_root", mediaRoot},
                              {"last_scan_at", o.lastScan == wallTime{} ? std::string() : formatTimestamp(o.lastScan)},
                              {"scan_in_progress", running},
                              {"files_total", o.lastScanFiles},
                              {"bytes_total", o.lastScanBytes},
                              {"last_error", o.lastScanErr}});
}

}  // namespace haldo
