// The service's life under the service manager, apart from the dispatcher: the states it reports,
// the control requests it takes one at a time, and the calls of the start and stop callbacks.
// While starting and stopping it tells the service manager how long to wait (the wait hint) and
// shows progress by advancing the check point, so that `net stop` and the service console do not
// give up on a stop that takes a few seconds (a scan's stop, the HTTP server's shutdown). Progress
// is shown for a bounded time only, so that a stop that hangs is still seen as hung.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/error.h"
#include "platform/service.h"

namespace haldo::platform::win {

struct pendingPolicy {
  std::chrono::milliseconds tick{1000};      // a new check point this often while pending
  std::chrono::milliseconds waitHint{3000};  // reported with each check point: a few ticks
  std::chrono::milliseconds startLimit{30000};  // check points stop advancing after this long...
  std::chrono::milliseconds stopLimit{30000};   // ...(the agent's stop takes at most about 10 s)
};

class serviceLoop {
 public:
  // `report` hands one status to the service manager (SetServiceStatus).
  using reportFn = std::function<void(const SERVICE_STATUS&)>;

  serviceLoop(const serviceCallbacks& callbacks, reportFn report, pendingPolicy policy = {});
  serviceLoop(const serviceLoop&) = delete;
  serviceLoop& operator=(const serviceLoop&) = delete;

  // Start pending, `start`, running (accepting stop and shutdown), then control requests until stop
  // or shutdown: stop pending, `stop`, stopped with exit code 0. A failed start reports stopped
  // with ERROR_SERVICE_SPECIFIC_ERROR and the service-specific code 1. Returns when stopped has
  // been reported.
  void run();

  // From the control handler: queues a request for run() (interrogate, stop, shutdown).
  void control(DWORD request);

  // The error of a failed start, once run() has returned.
  error startError();

 private:
  void report(DWORD state, DWORD accepted = 0);
  void reportStopped(DWORD exitCode, DWORD specificCode);
  void reportLast();
  // Runs `work` while reporting `state` with advancing check points.
  template <typename Work>
  auto whilePending(DWORD state, std::chrono::milliseconds limit, Work work);

  const serviceCallbacks& callbacks_;
  reportFn report_;
  pendingPolicy policy_;

  std::mutex statusMu_;  // the last status: the loop and its pending ticker both report
  SERVICE_STATUS last_{};

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<DWORD> requests_;

  std::mutex errMu_;
  error startErr_;
};

}  // namespace haldo::platform::win
