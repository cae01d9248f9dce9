#include "platform/windows/service_self_config.h"

#include <cwchar>
#include <utility>

#include "platform/windows/service_setup.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

namespace {

const selfConfigCalls systemCalls{};
const selfConfigCalls* calls = &systemCalls;

// Querying the process and the settings, changing them; and starting, which a failure action that
// restarts the service needs on the handle that sets it ("ChangeServiceConfig2W function":
// SERVICE_CONFIG_FAILURE_ACTIONS with SC_ACTION_RESTART requires SERVICE_START). Without it every
// start of an MSI-installed service was refused its recovery.
constexpr DWORD kSelfConfigRights = SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START;

// Gives the service its own SID and the short list of privileges it needs when it has neither, as
// `install` does. The log line, or "".
std::string completeLeastPrivilege(SC_HANDLE service) {
  std::vector<BYTE> buf(8192);
  DWORD needed = 0;
  serviceLeastPrivilege least;
  bool missing = false;
  if (calls->queryConfig(service, SERVICE_CONFIG_SERVICE_SID_INFO, buf.data(), static_cast<DWORD>(buf.size()), &needed))
    missing = reinterpret_cast<const SERVICE_SID_INFO*>(buf.data())->dwServiceSidType != least.sidInfo()->dwServiceSidType;
  else if (GetLastError() == ERROR_INVALID_LEVEL)
    return "";
  if (!missing && calls->queryConfig(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, buf.data(),
                                     static_cast<DWORD>(buf.size()), &needed)) {
    const auto* list = reinterpret_cast<const SERVICE_REQUIRED_PRIVILEGES_INFOW*>(buf.data())->pmszRequiredPrivileges;
    missing = list == nullptr || *list == L'\0';
  }
  if (!missing) return "";
  const std::pair<DWORD, void*> settings[] = {{SERVICE_CONFIG_SERVICE_SID_INFO, least.sidInfo()},
                                             {SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, least.privileges()}};
  for (const auto& [level, info] : settings) {
    if (calls->changeConfig(service, level, info)) continue;
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_LEVEL || code == NO_ERROR) return "";
    return "could not give the service its own SID and least privileges: " + errorText(code);
  }
  return "gave the service its own SID and only the privileges it needs (from its next start)";
}

// Takes every privilege but the required ones out of this process's token for good, as the service
// manager does at the starts after the list was set ("AdjustTokenPrivileges function":
// SE_PRIVILEGE_REMOVED; a removed privilege cannot be enabled again). The log line, or "" when there
// was none to remove.
std::string removeUnneededPrivileges() {
  const std::string failed = "could not take the privileges it does not need out of this run: ";
  serviceLeastPrivilege least;
  std::vector<LUID> keep;
  for (const wchar_t* p = least.privileges()->pmszRequiredPrivileges; p && *p; p += wcslen(p) + 1) {
    LUID luid{};
    if (LookupPrivilegeValueW(nullptr, p, &luid)) keep.push_back(luid);
  }
  HANDLE opened = nullptr;
  if (!calls->openProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &opened))
    return failed + errorText(GetLastError());
  const kernelHandle owned(opened, calls->closeToken);
  const HANDLE token = owned.get();
  DWORD size = 0;
  calls->getTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buf(size < sizeof(TOKEN_PRIVILEGES) ? sizeof(TOKEN_PRIVILEGES) : size);
  if (!calls->getTokenInformation(token, TokenPrivileges, buf.data(), static_cast<DWORD>(buf.size()), &size)) {
    const DWORD code = GetLastError();
    return failed + errorText(code);
  }
  // Rewritten in place: the entries to remove, each marked so.
  auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buf.data());
  DWORD removed = 0;
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    const LUID luid = list->Privileges[i].Luid;
    bool needed = false;
    for (const LUID& k : keep) needed |= k.LowPart == luid.LowPart && k.HighPart == luid.HighPart;
    if (needed) continue;
    list->Privileges[removed].Luid = luid;
    list->Privileges[removed].Attributes = SE_PRIVILEGE_REMOVED;
    ++removed;
  }
  list->PrivilegeCount = removed;
  std::string line;
  if (removed > 0) {
    SetLastError(ERROR_SUCCESS);
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when some were not changed.
    if (!calls->adjustTokenPrivileges(token, FALSE, list, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
      line = failed + errorText(GetLastError());
    else
      line = "took the " + std::to_string(removed) + " privileges it does not need out of this run";
  }
  return line;
}

}  // namespace

void setSelfConfigSeam(const selfConfigCalls* seam) { calls = seam ? seam : &systemCalls; }

std::vector<std::string> completeServiceConfig(const std::string& name, bool& isService) {
  isService = false;
  std::vector<std::string> lines;
  const serviceHandle ownedManager(calls->openManager(nullptr, nullptr, SC_MANAGER_CONNECT), calls->closeHandle);
  if (!ownedManager) return lines;
  const serviceHandle ownedService(calls->openService(ownedManager.get(), widen(name).c_str(), kSelfConfigRights),
                                   calls->closeHandle);
  const SC_HANDLE service = ownedService.get();
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service &&
      calls->queryStatus(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed) &&
      status.dwProcessId == GetCurrentProcessId()) {
    isService = true;
    std::vector<BYTE> buf(8192);
    const auto* current = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buf.data());
    const bool hasActions = calls->queryConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(),
                                               static_cast<DWORD>(buf.size()), &needed) &&
                            current->cActions > 0;
    if (!hasActions) {
      serviceRecovery recovery;
      lines.push_back(calls->changeConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS, recovery.actions())
                          ? "set the service's recovery: restart after 5 s, 10 s, then 60 s"
                          : "could not set the service's recovery: " + errorText(GetLastError()));
    }
    const std::string least = completeLeastPrivilege(service);
    if (!least.empty()) lines.push_back(least);
    // The new list counts from the next start; this run would otherwise keep every privilege of
    // the local system account.
    if (least.rfind("gave ", 0) == 0)
      if (std::string removed = removeUnneededPrivileges(); !removed.empty()) lines.push_back(std::move(removed));
  }
  return lines;
}

}  // namespace haldo::platform::win
