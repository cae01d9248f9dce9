#include "platform/windows/service_loop.h"

#include <thread>

namespace haldo::platform::win {

serviceLoop::serviceLoop(const serviceCallbacks& callbacks, reportFn report, pendingPolicy policy)
    : callbacks_(callbacks), report_(std::move(report)), policy_(policy) {}

void serviceLoop::control(DWORD request) {
  {
    std::lock_guard lock(queueMu_);
    requests_.push_back(request);
  }
  queueCv_.notify_one();
}

error serviceLoop::startError() {
  std::lock_guard lock(errMu_);
  return startErr_;
}

void serviceLoop::report(DWORD state, DWORD accepted) {
  std::lock_guard lock(statusMu_);
  last_ = SERVICE_STATUS{};
  last_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  last_.dwCurrentState = state;
  last_.dwControlsAccepted = accepted;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    last_.dwCheckPoint = 1;
    last_.dwWaitHint = static_cast<DWORD>(policy_.waitHint.count());
  }
  report_(last_);
}

void serviceLoop::reportStopped(DWORD exitCode, DWORD specificCode) {
  // No other thread reports any more (the pending ticker has ended), and this must be the last
  // touch of the object: once stopped is reported the dispatcher may return and destroy it, so no
  // lock is held across the report.
  SERVICE_STATUS stopped{};
  stopped.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  stopped.dwCurrentState = SERVICE_STOPPED;
  stopped.dwWin32ExitCode = exitCode;
  stopped.dwServiceSpecificExitCode = specificCode;
  const reportFn& report = report_;
  report(stopped);
}

void serviceLoop::reportLast() {
  std::lock_guard lock(statusMu_);
  report_(last_);
}

template <typename Work>
auto serviceLoop::whilePending(DWORD state, std::chrono::milliseconds limit, Work work) {
  report(state);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  const auto tick = [&] {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu);
    while (!cv.wait_for(lock, policy_.tick, [&] { return done; })) {
      if (std::chrono::steady_clock::now() >= until) continue;  // hung: let the service manager see it
      std::lock_guard status(statusMu_);
      ++last_.dwCheckPoint;
      report_(last_);
    }
  };
  std::thread ticker;
  try {
    ticker = std::thread(tick);
  } catch (...) {
    // No progress reports then; the wait hint of the first one still stands.
  }
  auto outcome = work();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  if (ticker.joinable()) ticker.join();
  return outcome;
}

void serviceLoop::run() {
  if (error err = whilePending(SERVICE_START_PENDING, policy_.startLimit, [&] { return callbacks_.start(); })) {
    {
      std::lock_guard lock(errMu_);
      startErr_ = std::move(err);
    }
    reportStopped(ERROR_SERVICE_SPECIFIC_ERROR, 1);
    return;
  }
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  for (;;) {
    DWORD request;
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [this] { return !requests_.empty(); });
      request = requests_.front();
      requests_.pop_front();
    }
    switch (request) {
      case SERVICE_CONTROL_INTERROGATE:
        reportLast();
        break;
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        // Stop never fails; the service ends cleanly either way.
        whilePending(SERVICE_STOP_PENDING, policy_.stopLimit, [&] { return callbacks_.stop(); });
        reportStopped(NO_ERROR, 0);
        return;
      default:
        break;
    }
  }
}

}  // namespace haldo::platform::win
