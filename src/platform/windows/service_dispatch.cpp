#include "platform/windows/service_dispatch.h"

#include <windows.h>

#include "platform/windows/service_loop.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {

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
  if (!ok && code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    out.connected = false;
    return out;
  }
  out.err = service.startError();
  if (!out.err && !ok) out.err = error(errorText(code), static_cast<int>(code));
  return out;
}

}  // namespace haldo::platform::win
