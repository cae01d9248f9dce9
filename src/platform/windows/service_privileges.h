// What the service's process may do beyond the local system account's defaults: nothing. `install`
// declares the privileges the agent needs (the service manager strips every other one from the
// service's token when it starts) and gives the service a SID of its own (NT SERVICE\HALDOAgent),
// which access lists can name.
#pragma once

#include <windows.h>

#include <string_view>

namespace haldo::platform::win {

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

}  // namespace haldo::platform::win
