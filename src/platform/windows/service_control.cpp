#include "platform/windows/service_control.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <thread>
#include <utility>

#include "platform/windows/service_setup.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

namespace {

error systemError(DWORD code) { return error(errorText(code), static_cast<int>(code)); }
error lastError() { return systemError(GetLastError()); }

// Each verb asks for the least it needs, so that `status` works from a prompt that is not elevated
// and `start` and `stop` for anyone the service's own access list allows.
constexpr DWORD kInstallManagerRights = SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE;
// Restart as a recovery action needs the start right on the handle that sets it.
constexpr DWORD kInstallServiceRights = SERVICE_CHANGE_CONFIG | SERVICE_START | DELETE;
constexpr DWORD kUninstallServiceRights = DELETE;
constexpr DWORD kStartServiceRights = SERVICE_START;
constexpr DWORD kStopServiceRights = SERVICE_STOP | SERVICE_QUERY_STATUS;
constexpr DWORD kStatusServiceRights = SERVICE_QUERY_STATUS;

std::string pendingStateName(DWORD state) {
  switch (state) {
    case SERVICE_STOP_PENDING: return "still stopping";
    case SERVICE_RUNNING: return "still running";
    default: return "state " + std::to_string(state);
  }
}

// A setting this system's service manager does not know (wine lacks some levels) is left out.
bool unsupportedLevel(DWORD code) { return code == ERROR_INVALID_LEVEL || code == NO_ERROR; }

}  // namespace

error installService(const serviceConfig& config, const std::wstring& commandLine) {
  const std::wstring name = widen(config.name);
  const serviceHandle manager = ownServiceHandle(OpenSCManagerW(nullptr, nullptr, kInstallManagerRights));
  if (!manager) return lastError();
  const error exists("service " + config.name + " already exists");
  if (ownServiceHandle(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS))) return exists;

  const serviceHandle service = ownServiceHandle(CreateServiceW(
      manager.get(), name.c_str(), widen(config.displayName).c_str(), kInstallServiceRights, SERVICE_WIN32_OWN_PROCESS,
      SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, commandLine.c_str(), nullptr, nullptr, nullptr,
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
  // Least privilege: a service SID of its own, and every privilege but the needed ones stripped.
  serviceLeastPrivilege least;
  const std::pair<DWORD, void*> hardening[] = {{SERVICE_CONFIG_SERVICE_SID_INFO, least.sidInfo()},
                                              {SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, least.privileges()}};
  for (const auto& [level, info] : hardening) {
    if (ChangeServiceConfig2W(service.get(), level, info)) continue;
    const DWORD code = GetLastError();
    if (unsupportedLevel(code)) continue;
    DeleteService(service.get());
    return systemError(code);
  }
  if (error err = setupEventLogSource(name)) {
    DeleteService(service.get());
    return err;
  }
  return {};
}

error uninstallService(const serviceConfig& config) {
  const std::wstring name = widen(config.name);
  const serviceHandle manager = ownServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return lastError();
  const serviceHandle service = ownServiceHandle(OpenServiceW(manager.get(), name.c_str(), kUninstallServiceRights));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return error("service " + config.name + " is not installed");
    return systemError(code);  // e.g. access denied: the service is there, saying otherwise would mislead
  }
  if (!DeleteService(service.get())) return lastError();
  return removeEventLogSource(name);
}

error startService(const serviceConfig& config) {
  const serviceHandle manager = ownServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return lastError();
  const serviceHandle service =
      ownServiceHandle(OpenServiceW(manager.get(), widen(config.name).c_str(), kStartServiceRights));
  if (!service) return lastError();
  if (!StartServiceW(service.get(), 0, nullptr)) return lastError();
  return {};
}

error stopService(const serviceConfig& config, std::chrono::milliseconds limit) {
  const serviceHandle manager = ownServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return lastError();
  const serviceHandle service =
      ownServiceHandle(OpenServiceW(manager.get(), widen(config.name).c_str(), kStopServiceRights));
  if (!service) return lastError();
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!QueryServiceStatus(service.get(), &status)) return lastError();
    if (status.dwCurrentState == SERVICE_STOPPED) return {};
    // The old process still runs: whoever stopped it (an update, the setup) must not carry on.
    if (std::chrono::steady_clock::now() >= deadline)
      return error("the service did not stop within " + std::to_string(limit.count()) + " ms (" +
                   pendingStateName(status.dwCurrentState) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

result<serviceStatus> queryServiceStatus(const serviceConfig& config) {
  const serviceHandle manager = ownServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return lastError();
  const serviceHandle service =
      ownServiceHandle(OpenServiceW(manager.get(), widen(config.name).c_str(), kStatusServiceRights));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST)
      return error("the service is not installed", static_cast<int>(code));
    return systemError(code);
  }
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return lastError();
  return statusFromState(status.dwCurrentState);
}

result<serviceStatus> statusFromState(DWORD state) {
  switch (state) {
    case SERVICE_RUNNING:
    case SERVICE_START_PENDING:
      return serviceStatus::running;
    // Its process still runs and holds its files: whoever waits for it to stop (the setup, before it
    // replaces them) must not take it for stopped.
    case SERVICE_STOP_PENDING:
      return serviceStatus::stopping;
    case SERVICE_STOPPED:
    case SERVICE_PAUSED:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING:
      return serviceStatus::stopped;
    default:
      return error("unknown status " + std::to_string(state));
  }
}

std::optional<std::uint64_t> parseWholeMilliseconds(std::wstring_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits always fit
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// How long the stop verb waits for the service: at least as long as the service's own stop may take
// and report progress (its stop-pending check points advance for up to 30 s; scanning and the HTTP
// server alone may take about 10 s), or as long as the system itself waits for services at
// shutdown, plus a little, when that is longer. Windows 10 and 11 set that value to 5 s, too short
// for a busy agent.
std::chrono::milliseconds stopTimeLimit() {
  constexpr std::uint64_t ownLimitMs = 30000;
  std::uint64_t ms = 20000;
  wchar_t buf[64];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", L"WaitToKillServiceTimeout",
                   RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
    if (auto v = parseWholeMilliseconds(std::wstring_view(buf, wcsnlen(buf, 64)))) ms = *v;
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::max(ms + 100, ownLimitMs)));
}

std::wstring quoteArgument(std::wstring_view arg) {
  if (arg.empty()) return L"\"\"";
  const bool enclose = arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (!enclose && arg.find(L'"') == std::wstring_view::npos) return std::wstring(arg);

  std::wstring out;
  if (enclose) out += L'"';
  std::size_t backslashes = 0;  // run of backslashes just written
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      // n backslashes before a quote must become 2n+1 so that the quote stays a literal character.
      if (c == L'"') out.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    // ...and n backslashes before the closing quote must become 2n so that it still closes.
    out.append(backslashes, L'\\');
    out += L'"';
  }
  return out;
}

result<std::wstring> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      const DWORD code = GetLastError();
      return error(errorText(code), static_cast<int>(code));
    }
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);  // truncated: try again with more room
  }
}

}  // namespace haldo::platform::win
