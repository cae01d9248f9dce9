// Starting, running and stopping the one background scan, and storing its outcome.
#include "media/media_scanner.h"

#include "media/media_scan.h"
#include "platform/threads.h"

namespace haldo {

mediaScanner::mediaScanner(wallClock now) : now_(std::move(now)) {}

bool mediaScanner::start(const configSource& config) {
  cancelToken token;
  {
    std::lock_guard lock(scanMu);
    if (scanRunning) return false;
    scanRunning = true;
    scanCancel = token;
  }
  auto cfg = config();  // scanMu is released: the source may take locks of its own
  if (!cfg.ok()) {
    std::lock_guard lock(scanMu);
    scanRunning = false;
    scanCancel.reset();
    return false;
  }
  scanWG.add(1);
  const error started = platform::startDetachedThread([this, token, cfg = std::move(*cfg)] {
    const scanTotals totals = scanMedia(token, cfg);
    const wallTime finished = now_();
    {
      std::lock_guard lock(mediaMu);
      if (totals.err) {
        outcome_.lastScanErr = totals.err.text();
      } else {
        outcome_.lastScanErr.clear();
        outcome_.lastScan = finished;
        outcome_.lastScanFiles = totals.files;
        outcome_.lastScanBytes = totals.bytes;
      }
    }
    {
      std::lock_guard lock(scanMu);
      scanRunning = false;
      scanCancel.reset();
    }
    scanWG.done();  // last: a finished wait means the outcome is stored
  });
  if (started) {
    std::lock_guard lock(scanMu);
    scanRunning = false;
    scanCancel.reset();
    scanWG.done();
    return false;
  }
  return true;
}

void mediaScanner::stop() {
  std::optional<cancelToken> cancel;
  {
    std::lock_guard lock(scanMu);
    cancel = scanCancel;
  }
  if (cancel) cancel->cancel();
  // A walk blocked in a slow file-system call holds the stop up no longer than this; it notices the
  // token at its next entry.
  scanWG.waitFor(std::chrono::seconds(5));
}

bool mediaScanner::running() {
  std::lock_guard lock(scanMu);
  return scanRunning;
}

scanOutcome mediaScanner::outcome() {
  std::lock_guard lock(mediaMu);
  return outcome_;
}

}  // namespace haldo
