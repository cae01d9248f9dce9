#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <vector>

#include "platform/installation.h"
#include "platform/system.h"
#include "platform/windows/service_recovery.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

namespace {

// The media folder's list; the setup (installer/agent.nsi) gives the same one.
constexpr const wchar_t* mediaFolderSddl =
    L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200af;;;BU)(A;OICIIO;0x1301bf;;;BU)";

// Sets the recovery of the service `name` when it has none, if this process is that service's;
// `isService` says whether it is. The log line, or "" when nothing was done.
std::string completeRecovery(const std::string& name, bool& isService) {
  isService = false;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return "";
  SC_HANDLE service = OpenServiceW(manager, win::widen(name).c_str(),
                                   SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  std::string line;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service &&
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed) &&
      status.dwProcessId == GetCurrentProcessId()) {
    isService = true;
    std::vector<BYTE> buf(8192);
    const auto* current = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buf.data());
    const bool hasActions =
        QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), static_cast<DWORD>(buf.size()), &needed) &&
        current->cActions > 0;
    if (!hasActions) {
      win::serviceRecovery recovery;
      line = ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, recovery.actions())
                 ? "set the service's recovery: restart after 5 s, 10 s, then 60 s"
                 : "could not set the service's recovery: " + win::errorText(GetLastError());
    }
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return line;
}

std::string completeMediaFolder() {
  const std::string folder = defaultMediaRoot();
  const std::wstring w = win::widen(folder);
  if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) return "";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(mediaFolderSddl, SDDL_REVISION_1, &sd, nullptr))
    return "could not make " + folder + ": " + win::errorText(GetLastError());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
  const bool made = CreateDirectoryW(w.c_str(), &attributes) != FALSE;
  const DWORD code = GetLastError();
  LocalFree(sd);
  if (!made) return code == ERROR_ALREADY_EXISTS ? "" : "could not make " + folder + ": " + win::errorText(code);
  return "made the media folder " + folder + " with its access list";
}

}  // namespace

std::vector<std::string> completeInstallation(const std::string& serviceName) {
  std::vector<std::string> lines;
  bool isService = false;
  const std::string recovery = completeRecovery(serviceName, isService);
  // Only the service acts: a console run leaves the system as it is.
  if (!isService) return lines;
  if (!recovery.empty()) lines.push_back(recovery);
  const std::string media = completeMediaFolder();
  if (!media.empty()) lines.push_back(media);
  return lines;
}

}  // namespace haldo::platform
