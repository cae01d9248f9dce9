// What the service manager does when the service process ends without having reported stopped (a
// crash): start it again after 5 s, then 10 s, then 60 s for every later failure, counting failures
// afresh once a day has passed without one.
#pragma once

#include <windows.h>

namespace haldo::platform::win {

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

}  // namespace haldo::platform::win
