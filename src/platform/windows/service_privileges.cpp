#include "platform/windows/service_privileges.h"

namespace haldo::platform::win {

namespace {

// Traversing folders the agent cannot list (the media root's parents) is all it needs. Reading
// files, the registry, the event log, sockets and the process and system figures need no
// privilege; backup, restore, ownership, debugging and impersonation are the ones an attacker of
// a LocalSystem process would want, and are gone from its token.
wchar_t requiredPrivileges[] = L"SeChangeNotifyPrivilege\0";

}  // namespace

serviceLeastPrivilege::serviceLeastPrivilege() {
  sid_.dwServiceSidType = SERVICE_SID_TYPE_UNRESTRICTED;
  privileges_.pmszRequiredPrivileges = requiredPrivileges;
}

}  // namespace haldo::platform::win
