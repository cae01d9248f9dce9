// The one background scan of the media library: starting it, stopping it, and its last outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/time_text.h"
#include "media/media_scan.h"
#include "media/scan_sync.h"
#include "base/error.h"
#include "store/agent_config.h"

namespace haldo {

// What the last scans left: the time and totals of the last success, the error of the last scan
// ("" after a success).
struct scanOutcome {
  wallTime lastScan{};  // zero until a scan succeeds
  std::int64_t lastScanFiles = 0;
  std::int64_t lastScanBytes = 0;
  std::string lastScanErr;
};

class mediaScanner {
 public:
  // Where a started scan takes its configuration from; called once per accepted start, with no lock
  // of the scanner held.
  using configSource = std::function<result<agentConfig>()>;

  // A walk that makes no progress (visits no entry, comes to no folder) for this long is blocked in
  // a folder whose file system does not answer.
  static constexpr std::chrono::milliseconds defaultStallLimit{30000};

  // `now` dates a finished scan; `stallLimit` is set shorter by tests only.
  explicit mediaScanner(wallClock now, std::chrono::milliseconds stallLimit = defaultStallLimit);

  // Starts a scan unless one is running. False when one is running, when the configuration cannot
  // be had, or when no thread could be started; the scanner is idle again then. The walk runs on a
  // thread of its own, watched by the scan's task: a walk that makes no progress for the stall
  // limit ends the scan with an error naming the folder it is blocked in, and is abandoned (its
  // token cancelled, its outcome dropped whenever its blocked call returns), so that a new scan can
  // start. At most one walk is abandoned at a time: while an abandoned walk is still blocked, a
  // second one that stalls keeps its scan running until one of them returns.
  bool start(const configSource& config);

  // Cancels the running scan, if any, and waits (at most 5 s) until its outcome is stored.
  void stop();

  // False again once the scan's outcome is stored.
  bool running();
  scanOutcome outcome();

 private:
  // Runs the walk on a thread of its own and waits for it, or until it has made no progress for the
  // stall limit.
  scanTotals watchWalk(const cancelToken& token, const agentConfig& cfg);

  wallClock now_;
  std::chrono::milliseconds stallLimit_;
  // Walks abandoned and still blocked (0 or 1); shared with them, since they may outlive the scanner.
  std::shared_ptr<std::atomic<int>> abandoned_ = std::make_shared<std::atomic<int>>(0);

  // the outcome (mediaMu)
  std::mutex mediaMu;
  scanOutcome outcome_;

  // control (scanMu) and the running-task count
  std::mutex scanMu;
  bool scanRunning = false;
  std::optional<cancelToken> scanCancel;
  waitGroup scanWG;
};

}  // namespace haldo
