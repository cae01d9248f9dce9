// Starting, running and stopping the one background scan, and storing its outcome.
#include <chrono>

#include "platform/threads.h"

#include "media/media_scan.h"
#include "shell/program.h"

namespace haldo {

bool program::startScan() {
  cancelToken token;
  {
    std::lock_guard lock(scanMu);
    if (scanRunning) return false;
    scanRunning = true;
    scanCancel = token;
  }
  auto cfg = getConfig();  // scanMu is released: getConfig takes configMu
  if (!cfg.ok()) {
    std::lock_guard lock(scanMu);
    scanRunning = false;
    scanCancel.reset();
    return false;
  }
  scanWG.add(1);
  const error started = platform::startDetachedThread([this, token, cfg = std::move(*cfg)] {
    const scanTotals totals = scanMedia(token, cfg);
    const wallTime finished = options.now();
    {
      std::lock_guard lock(mediaMu);
      if (totals.err) {
        lastScanErr = totals.err.text();
      } else {
        lastScanErr.clear();
        lastScan = finished;
        lastScanFiles = totals.files;
        lastScanBytes = totals.bytes;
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

void program::stopScan() {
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

}  // namespace haldo
