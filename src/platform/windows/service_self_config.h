// What the service sets on its own registration at its start when an installer could not (the MSI:
// wixl has no element for recovery actions, a service SID or required privileges): the settings
// `install` gives, and for the run that gave them, the privileges it does not need taken out of its
// token. The system functions it calls go through a table that a test replaces with recording
// stand-ins: wine neither checks the rights a setting needs nor keeps these settings, so only the
// calls, their order and their arguments (the access a handle was opened with, the levels set, the
// privileges removed) can show what Windows does with them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace haldo::platform::win {

struct selfConfigCalls {
  decltype(&OpenSCManagerW) openManager = OpenSCManagerW;
  decltype(&OpenServiceW) openService = OpenServiceW;
  decltype(&QueryServiceStatusEx) queryStatus = QueryServiceStatusEx;
  decltype(&QueryServiceConfig2W) queryConfig = QueryServiceConfig2W;
  decltype(&ChangeServiceConfig2W) changeConfig = ChangeServiceConfig2W;
  decltype(&CloseServiceHandle) closeHandle = CloseServiceHandle;
  decltype(&OpenProcessToken) openProcessToken = OpenProcessToken;
  decltype(&GetTokenInformation) getTokenInformation = GetTokenInformation;
  decltype(&AdjustTokenPrivileges) adjustTokenPrivileges = AdjustTokenPrivileges;
  decltype(&CloseHandle) closeToken = CloseHandle;
};

// Sets the table (kept by pointer; nullptr restores the system's functions). For tests only.
void setSelfConfigSeam(const selfConfigCalls* calls);

// When this process is the service `name`'s (`isService` says whether it is): gives the service its
// recovery (serviceRecovery) when it has no failure actions, and its own SID and least privileges
// (serviceLeastPrivilege) when it has neither. The service manager applies those from the service's
// next start, so this run then removes every other privilege from its own token. Levels this
// system's service manager does not know (wine) are left alone. The log lines of what was done or
// failed.
std::vector<std::string> completeServiceConfig(const std::string& name, bool& isService);

}  // namespace haldo::platform::win
