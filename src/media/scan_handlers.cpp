// POST /media/rescan starts the background scan; GET /stats reports the last outcome.
#include "api/reply.h"
#include "api/time_text.h"
#include "shell/program.h"

namespace haldo {

// Replies 200 whether or not a scan began: `started` is false when one is already running, the
// scan's own configuration read fails or its thread cannot start. The scan itself is not waited
// for.
void program::handleMediaRescan(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, isPaired())) return;
  if (ensureConfig()) return writeError(w, "media config unavailable", 500);
  const bool started = startScan();
  writeJSON(w, 200, json::value::map({{"started", started}}));
}

void program::handleStats(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, isPaired())) return;
  auto cfg = getConfig();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);

  wallTime at;
  std::int64_t files, bytes;
  std::string lastErr;
  {
    // One hold of mediaMu copies all four fields, since the scan thread stores its outcome under
    // the same lock; time and totals therefore come from the same scan.
    std::lock_guard lock(mediaMu);
    at = lastScan;
    files = lastScanFiles;
    bytes = lastScanBytes;
    lastErr = lastScanErr;
  }
  bool running;
  {
    std::lock_guard lock(scanMu);
    running = scanRunning;
  }
  // After a failed scan last_error is set while the time and totals still describe the last
  // success.
  writeJSON(w, 200,
            json::value::record({{"media_root", cfg->MediaRoot},
                                 {"last_scan_at", at == wallTime{} ? std::string() : formatTimestamp(at)},
                                 {"scan_in_progress", running},
                                 {"files_total", files},
                                 {"bytes_total", bytes},
                                 {"last_error", lastErr}}));
}

}  // namespace haldo
