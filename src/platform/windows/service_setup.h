// How install sets the service up beyond its registration: its recovery after a crash, its
// privileges and service SID, and the event-log source registered beside it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace haldo::platform::win {

// What the service manager does when the service process ends without having reported stopped (a
// crash): start it again after 5 s, then 10 s, then 60 s for every later failure, counting failures
// afresh once a day has passed without one.
class serviceRecovery {
 public:
  serviceRecovery();
  serviceRecovery(const serviceRecovery&) = delete;
  serviceRecovery& operator=(const serviceRecovery&) = delete;

  // For ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS); points into this object.
  SERVICE_FAILURE_ACTIONSW* actions() { return &config_; }

 private:
  SC_ACTION steps_[3];
  SERVICE_FAILURE_ACTIONSW config_{};
};

// What the service's process may do beyond the local system account's defaults: nothing. `install`
// declares the privileges the agent needs (the service manager strips every other one from the
// service's token when it starts) and gives the service a SID of its own (NT SERVICE\HALDOAgent),
// which access lists can name.
class serviceLeastPrivilege {
 public:
  serviceLeastPrivilege();
  serviceLeastPrivilege(const serviceLeastPrivilege&) = delete;
  serviceLeastPrivilege& operator=(const serviceLeastPrivilege&) = delete;

  // For ChangeServiceConfig2W(SERVICE_CONFIG_SERVICE_SID_INFO); points into this object.
  SERVICE_SID_INFO* sidInfo() { return &sid_; }
  // For ChangeServiceConfig2W(SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO): a double-null-terminated
  // list of privilege names; points into this object.
  SERVICE_REQUIRED_PRIVILEGES_INFOW* privileges() { return &privileges_; }

 private:
  SERVICE_SID_INFO sid_{};
  SERVICE_REQUIRED_PRIVILEGES_INFOW privileges_{};
};

// The event-log source registered beside the service, so that the Windows event viewer can show
// entries under the service's name with the system's generic message file.

// HKLM subkey of the source: SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>.
std::wstring eventLogSourceKey(const std::wstring& name);

// Creates the key with "CustomSource" = 1, "EventMessageFile" = %SystemRoot%\System32\EventCreate.exe
// and "TypesSupported" = 7. A key that already exists (left over from an earlier install) is kept
// unchanged and counts as success. Fails with "SetupEventLogSource() failed: <system text>".
error setupEventLogSource(const std::wstring& name);

// Deletes the key; one that is not there counts as removed, so that an uninstall of a service whose
// source someone already removed still succeeds. Fails with "RemoveEventLogSource() failed: <system
// text>".
error removeEventLogSource(const std::wstring& name);

}  // namespace haldo::platform::win
