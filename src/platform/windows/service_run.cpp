#include "platform/windows/service_run.h"

#include <windows.h>
// windows.h first: the tool-help header needs its types.
#include <tlhelp32.h>

#include <thread>

#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

namespace {

bool sameNameIgnoringCase(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// The parent of this process from a process snapshot: nullopt when the snapshot fails; an empty
// image when the parent is gone (a started service's parent, services.exe, never is).
std::optional<parentProcess> readParent() {
  const kernelHandle snapshot = ownKernelHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  const HANDLE snap = snapshot.get();
  const DWORD self = GetCurrentProcessId();
  DWORD parentId = 0;
  bool selfFound = false;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == self) {
      parentId = pe.th32ParentProcessID;
      selfFound = true;
      break;
    }
  }
  parentProcess parent;
  if (selfFound && parentId != 0) {
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
      if (pe.th32ProcessID == parentId) {
        parent.image = pe.szExeFile;
        DWORD session = 0;
        if (ProcessIdToSessionId(parentId, &session)) parent.sessionId = session;
        break;
      }
    }
  }
  if (!selfFound) return std::nullopt;
  return parent;
}

}  // namespace

launchOrigin classifyLaunch(const std::optional<parentProcess>& parent) {
  if (!parent) return launchOrigin::maybeServiceManager;
  if (!sameNameIgnoringCase(parent->image, L"services.exe")) return launchOrigin::console;
  if (parent->sessionId && *parent->sessionId == 0) return launchOrigin::serviceManager;
  // On Windows the service manager always runs in session 0, so this is either a process that
  // merely took the name, or wine, whose services.exe and services run in session 1. Both are
  // settled by trying the dispatcher: it refuses a process the service manager did not start.
  return launchOrigin::maybeServiceManager;
}

launchOrigin detectLaunch() { return classifyLaunch(readParent()); }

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
    // The reason first: once stopped is reported the service manager may start the service again
    // (its recovery actions) or the process may be ended, and the reason would be lost or written
    // after the next start's lines.
    if (callbacks_.startFailed) callbacks_.startFailed(err);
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
        (void)whilePending(SERVICE_STOP_PENDING, policy_.stopLimit, [&] { return callbacks_.stop(); });
        reportStopped(NO_ERROR, 0);
        return;
      default:
        break;
    }
  }
}

namespace {

// One service's life under the service manager. The control handler (on the dispatcher's thread)
// only queues requests; the service loop (on the thread the service manager gives the service's
// main function) takes them one at a time, so start and stop never overlap and stop runs once.
class dispatchedService {
 public:
  dispatchedService(std::wstring name, const serviceCallbacks& callbacks)
      : name_(std::move(name)), loop_(callbacks, [this](const SERVICE_STATUS& s) {
          SERVICE_STATUS copy = s;
          SetServiceStatus(handle_, &copy);
        }) {}

  // The service's main function.
  void main() {
    handle_ = RegisterServiceCtrlHandlerExW(name_.c_str(), &dispatchedService::onControl, this);
    if (!handle_) {
      const DWORD code = GetLastError();
      std::lock_guard lock(errMu_);
      registerErr_ = error("RegisterServiceCtrlHandlerEx: " + errorText(code), static_cast<int>(code));
      return;
    }
    loop_.run();
  }

  error startError() {
    {
      std::lock_guard lock(errMu_);
      if (registerErr_) return registerErr_;
    }
    return loop_.startError();
  }

 private:
  static DWORD WINAPI onControl(DWORD control, DWORD, void*, void* context) {
    switch (control) {
      case SERVICE_CONTROL_INTERROGATE:
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        static_cast<dispatchedService*>(context)->loop_.control(control);
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  const std::wstring name_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  serviceLoop loop_;
  std::mutex errMu_;
  error registerErr_;
};

// The dispatcher passes the service's main function no context, so the one service of this process
// is reached through this pointer while the dispatcher runs.
dispatchedService* activeService = nullptr;

void WINAPI serviceMain(DWORD, LPWSTR*) { activeService->main(); }

}  // namespace

dispatchOutcome runServiceDispatcher(const std::wstring& name, const serviceCallbacks& callbacks) {
  dispatchedService service(name, callbacks);
  activeService = &service;
  std::wstring tableName = name;
  SERVICE_TABLE_ENTRYW table[] = {{tableName.data(), &serviceMain}, {nullptr, nullptr}};
  const BOOL ok = StartServiceCtrlDispatcherW(table);
  const DWORD code = ok ? NO_ERROR : GetLastError();
  activeService = nullptr;

  dispatchOutcome out;
  if (!ok && code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return out;
  out.connected = true;
  out.err = service.startError();
  if (!out.err && !ok) out.err = error(errorText(code), static_cast<int>(code));
  return out;
}

namespace {

HANDLE interruptEvent() {
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one pending interrupt
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    // Absorbed, also while stopping, so a second Ctrl+C cannot cut the stop short.
    SetEvent(interruptEvent());
    return TRUE;
  }
  return FALSE;
}

}  // namespace

error runForeground(const serviceCallbacks& callbacks) {
  // Installed before the start, so that an early Ctrl+C stops the agent properly instead of
  // ending the process.
  interruptEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (error err = callbacks.start()) return err;
  WaitForSingleObject(interruptEvent(), INFINITE);
  return callbacks.stop();
}

}  // namespace haldo::platform::win
