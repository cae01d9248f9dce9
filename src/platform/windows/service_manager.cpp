#include "platform/windows/service_manager.h"

#include <thread>

#include "platform/windows/service_event_source.h"
#include "platform/windows/service_recovery.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

class scHandle {
 public:
  explicit scHandle(SC_HANDLE h) : h_(h) {}
  ~scHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  scHandle(const scHandle&) = delete;
  scHandle& operator=(const scHandle&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

error systemError(DWORD code) { return error(errorText(code), static_cast<int>(code)); }
error lastError() { return systemError(GetLastError()); }

// The rights of start, stop and status: enough to query, start and stop this one service, so these
// verbs work for anyone the service's access list allows, without administrative rights.
constexpr DWORD kManagerUseRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
constexpr DWORD kServiceUseRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP;

}  // namespace

error installService(const serviceConfig& config, const std::wstring& commandLine) {
  const std::wstring name = widen(config.name);
  scHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return lastError();
  const error exists("service " + config.name + " already exists");
  if (scHandle existing(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)); existing) return exists;

  scHandle service(CreateServiceW(manager.get(), name.c_str(), widen(config.displayName).c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                  commandLine.c_str(), nullptr, nullptr, nullptr,
                                  nullptr /* local system account */, nullptr));
  if (!service) {
    const DWORD code = GetLastError();
    // Created by someone else since the check above.
    if (code == ERROR_SERVICE_EXISTS) return exists;
    return systemError(code);
  }

  std::wstring description = widen(config.description);
  SERVICE_DESCRIPTIONW desc{description.data()};
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &desc)) {
    error err = lastError();
    DeleteService(service.get());
    return err;
  }
  // A crash of the service is healed by the service manager: restarts after 5 s, 10 s, then 60 s.
  serviceRecovery recovery;
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, recovery.actions())) {
    error err = lastError();
    DeleteService(service.get());
    return err;
  }
  if (error err = setupEventLogSource(name)) {
    DeleteService(service.get());
    return err;
  }
  return {};
}

error uninstallService(const serviceConfig& config) {
  const std::wstring name = widen(config.name);
  scHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return lastError();
  scHandle service(OpenServiceW(manager.get(), name.c_str(), DELETE));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return error("service " + config.name + " is not installed");
    return systemError(code);  // e.g. access denied: the service is there, saying otherwise would mislead
  }
  if (!DeleteService(service.get())) return lastError();
  return removeEventLogSource(name);
}

error startService(const serviceConfig& config) {
  scHandle manager(OpenSCManagerW(nullptr, nullptr, kManagerUseRights));
  if (!manager) return lastError();
  scHandle service(OpenServiceW(manager.get(), widen(config.name).c_str(), kServiceUseRights));
  if (!service) return lastError();
  if (!StartServiceW(service.get(), 0, nullptr)) return lastError();
  return {};
}

error stopService(const serviceConfig& config, std::chrono::milliseconds limit) {
  scHandle manager(OpenSCManagerW(nullptr, nullptr, kManagerUseRights));
  if (!manager) return lastError();
  scHandle service(OpenServiceW(manager.get(), widen(config.name).c_str(), kServiceUseRights));
  if (!service) return lastError();
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!QueryServiceStatus(service.get(), &status)) return lastError();
    if (status.dwCurrentState == SERVICE_STOPPED) return {};
    if (std::chrono::steady_clock::now() >= deadline) return {};  // the system would give up waiting too
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

result<serviceStatus> queryServiceStatus(const serviceConfig& config) {
  scHandle manager(OpenSCManagerW(nullptr, nullptr, kManagerUseRights));
  if (!manager) return result<serviceStatus>(serviceStatus::unknown, lastError());
  scHandle service(OpenServiceW(manager.get(), widen(config.name).c_str(), kServiceUseRights));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST)
      return result<serviceStatus>(serviceStatus::unknown, error("the service is not installed", static_cast<int>(code)));
    return result<serviceStatus>(serviceStatus::unknown, systemError(code));
  }
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return result<serviceStatus>(serviceStatus::unknown, lastError());
  return statusFromState(status.dwCurrentState);
}

result<serviceStatus> statusFromState(DWORD state) {
  switch (state) {
    case SERVICE_RUNNING:
    case SERVICE_START_PENDING:
      return serviceStatus::running;
    case SERVICE_STOPPED:
    case SERVICE_STOP_PENDING:
    case SERVICE_PAUSED:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING:
      return serviceStatus::stopped;
    default:
      return result<serviceStatus>(serviceStatus::unknown, error("unknown status " + std::to_string(state)));
  }
}

}  // namespace haldo::platform::win
