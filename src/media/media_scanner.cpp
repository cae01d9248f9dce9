// Starting, running and stopping the one background scan, and storing its outcome.
#include "media/media_scanner.h"

#include <algorithm>
#include <condition_variable>

#include "media/media_scan.h"
#include "platform/threads.h"
#include "platform/walk_progress.h"

namespace haldo {

namespace {

// One walk, shared by the scan's task that watches it and the thread that walks, which may outlive
// the task (and the scanner) when it is abandoned.
struct walkRun {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  scanTotals totals;
  platform::walkProgress progress;
};

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

mediaScanner::mediaScanner(wallClock now, std::chrono::milliseconds stallLimit)
    : now_(std::move(now)), stallLimit_(stallLimit) {}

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
    scanTotals totals = watchWalk(token, cfg);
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

scanTotals mediaScanner::watchWalk(const cancelToken& token, const agentConfig& cfg) {
  auto run = std::make_shared<walkRun>();
  auto abandoned = abandoned_;
  const error started = platform::startDetachedThread([run, token, cfg, abandoned] {
    scanTotals totals = scanMedia(token, cfg, &run->progress);
    std::lock_guard lock(run->mu);
    run->totals = std::move(totals);
    run->done = true;
    if (run->abandoned) abandoned->fetch_sub(1);  // its scan has long been reported
    run->cv.notify_all();
  });
  if (started) return {0, 0, error::wrap("media scan could not start: ", started)};

  // The walk is looked at a few times per stall limit; its count standing still that long means it
  // is blocked in one call of the system.
  const auto look = std::clamp(stallLimit_ / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
  std::uint64_t seen = run->progress.steps();
  auto lastMove = std::chrono::steady_clock::now();
  std::unique_lock lock(run->mu);
  while (!run->done) {
    run->cv.wait_for(lock, look);
    if (run->done) break;
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t steps = run->progress.steps(); steps != seen) {
      seen = steps;
      lastMove = now;
      continue;
    }
    if (now - lastMove < stallLimit_) continue;
    // One blocked walk at most is left behind; a second waits for either to return.
    int none = 0;
    if (!abandoned->compare_exchange_strong(none, 1)) continue;
    run->abandoned = true;
    token.cancel();  // should its call ever return, it stops at its next entry
    return {0, 0,
            error("no progress for " + durationText(stallLimit_) + ": the folder " + run->progress.folder() +
                  " does not answer")};
  }
  return std::move(run->totals);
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
