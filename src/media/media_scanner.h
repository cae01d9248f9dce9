// The one background scan of the media library: starting it, stopping it, and its last outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/time_text.h"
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

  // `now` dates a finished scan.
  explicit mediaScanner(wallClock now);

  // Starts a scan on a thread of its own unless one is running. False when one is running, when the
  // configuration cannot be had, or when no thread could be started; the scanner is idle again then.
  bool start(const configSource& config);

  // Cancels the running scan, if any, and waits (at most 5 s) until its outcome is stored.
  void stop();

  // False again once the scan's outcome is stored.
  bool running();
  scanOutcome outcome();

 private:
  wallClock now_;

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
