#include "platform/windows/service_dispatch.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

// One service's life under the service manager. The control handler (on the dispatcher's thread)
// only queues requests; the service loop (on the thread the service manager gives the service's
// main function) takes them one at a time, so start and stop never overlap and stop runs once.
class serviceLoop {
 public:
  serviceLoop(std::wstring name, const serviceCallbacks& callbacks) : name_(std::move(name)), callbacks_(callbacks) {}

  // The service's main function.
  void main() {
    handle_ = RegisterServiceCtrlHandlerExW(name_.c_str(), &serviceLoop::onControl, this);
    if (!handle_) {
      const DWORD code = GetLastError();
      keep(error("RegisterServiceCtrlHandlerEx: " + errorText(code), static_cast<int>(code)));
      return;
    }
    run();
  }

  error startError() {
    std::lock_guard lock(errMu_);
    return startErr_;
  }

 private:
  static DWORD WINAPI onControl(DWORD control, DWORD, void*, void* context) {
    switch (control) {
      case SERVICE_CONTROL_INTERROGATE:
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        static_cast<serviceLoop*>(context)->push(control);
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  void push(DWORD control) {
    {
      std::lock_guard lock(queueMu_);
      requests_.push_back(control);
    }
    queueCv_.notify_one();
  }

  DWORD pop() {
    std::unique_lock lock(queueMu_);
    queueCv_.wait(lock, [this] { return !requests_.empty(); });
    const DWORD control = requests_.front();
    requests_.pop_front();
    return control;
  }

  void keep(error err) {
    std::lock_guard lock(errMu_);
    startErr_ = std::move(err);
  }

  void report(DWORD state, DWORD accepted = 0, DWORD exitCode = NO_ERROR, DWORD specificCode = 0) {
    last_ = SERVICE_STATUS{};
    last_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    last_.dwCurrentState = state;
    last_.dwControlsAccepted = accepted;
    last_.dwWin32ExitCode = exitCode;
    last_.dwServiceSpecificExitCode = specificCode;
    SetServiceStatus(handle_, &last_);
  }

  void run() {
    report(SERVICE_START_PENDING);
    if (error err = callbacks_.start()) {
      keep(std::move(err));
      // Last touch of this object: once stopped is reported the dispatcher may return.
      report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1);
      return;
    }
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    for (;;) {
      switch (pop()) {
        case SERVICE_CONTROL_INTERROGATE:
          SetServiceStatus(handle_, &last_);
          break;
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
          report(SERVICE_STOP_PENDING);
          callbacks_.stop();  // never fails; the service ends cleanly either way
          report(SERVICE_STOPPED);
          return;
        default:
          break;
      }
    }
  }

  const std::wstring name_;
  const serviceCallbacks& callbacks_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SERVICE_STATUS last_{};  // the loop's thread only

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<DWORD> requests_;

  std::mutex errMu_;
  error startErr_;
};

// The dispatcher passes the service's main function no context, so the one loop of this process
// is reached through this pointer while the dispatcher runs.
serviceLoop* activeLoop = nullptr;

void WINAPI serviceMain(DWORD, LPWSTR*) { activeLoop->main(); }

}  // namespace

dispatchOutcome runServiceDispatcher(const std::wstring& name, const serviceCallbacks& callbacks) {
  serviceLoop loop(name, callbacks);
  activeLoop = &loop;
  std::wstring tableName = name;
  SERVICE_TABLE_ENTRYW table[] = {{tableName.data(), &serviceMain}, {nullptr, nullptr}};
  const BOOL ok = StartServiceCtrlDispatcherW(table);
  const DWORD code = ok ? NO_ERROR : GetLastError();
  activeLoop = nullptr;

  dispatchOutcome out;
  if (!ok && code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    out.connected = false;
    return out;
  }
  out.err = loop.startError();
  if (!out.err && !ok) out.err = error(errorText(code), static_cast<int>(code));
  return out;
}

}  // namespace haldo::platform::win
