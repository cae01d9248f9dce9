// Running the service: whether the service manager started this process (decided once, before
// the verb is read), the control dispatcher with its control handler, the service loop that reports
// the states and calls the start and stop callbacks, and the foreground run for a start without a
// verb that did not come from the service manager.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/service.h"

namespace haldo::platform::win {

// Whether the service manager started this process, decided once before the verb is read.
enum class launchOrigin {
  serviceManager,         // parent is services.exe in session 0: the Windows rule
  maybeServiceManager,    // parent is services.exe in another session (wine), or the parent could not be read
  console,                // any other parent: a console or another program
};

struct parentProcess {
  std::wstring image;               // file name of the parent's executable, e.g. "services.exe"
  std::optional<DWORD> sessionId;   // empty when the system refused to tell
};

// The decision from what is known about the parent; `parent` is empty when the process list
// could not be read.
launchOrigin classifyLaunch(const std::optional<parentProcess>& parent);

// Reads this process's parent from the system and classifies it.
launchOrigin detectLaunch();

// The service's life under the service manager, apart from the dispatcher: the states it reports,
// the control requests it takes one at a time, and the calls of the start and stop callbacks.
// While starting and stopping it tells the service manager how long to wait (the wait hint) and
// shows progress by advancing the check point, so that `net stop` and the service console do not
// give up on a stop that takes a few seconds (a scan's stop, the HTTP server's shutdown). Progress
// is shown for a bounded time only, so that a stop that hangs is still seen as hung.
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
  // or shutdown: stop pending, `stop`, stopped with exit code 0. A failed start calls `startFailed`
  // with its error, then reports stopped with ERROR_SERVICE_SPECIFIC_ERROR and the service-specific
  // code 1. Returns when stopped has been reported.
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

// Running under the service manager: the control dispatcher, the control handler and the service
// loop that calls the start and stop callbacks.
struct dispatchOutcome {
  // False when the dispatcher could not reach the service manager because it did not start this
  // process (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT); nothing was called then. False until the
  // dispatcher says otherwise, so that an outcome left as made never reads as a service run.
  bool connected = false;
  // The error of a failed start if there was one, else the dispatcher's own error.
  error err;
};

// Hands the calling thread to the service control dispatcher and returns when the service has
// ended. The service reports start pending, calls `start`, reports running (accepting stop and
// shutdown), and on stop or shutdown reports stop pending, calls `stop` and reports stopped. A
// failed start reports stopped with ERROR_SERVICE_SPECIFIC_ERROR and the service-specific code 1.
// One dispatcher per process.
dispatchOutcome runServiceDispatcher(const std::wstring& name, const serviceCallbacks& callbacks);

// Running the service's callbacks in the foreground, for a start without a verb that did not come
// from the service manager.

// Calls `start` (returning its error), waits for Ctrl+C or Ctrl+Break, then calls `stop` and
// returns its result. Closing the console, log-off and shutdown are left to the system's default,
// which ends the process at once.
error runForeground(const serviceCallbacks& callbacks);

}  // namespace haldo::platform::win
