// Running under the service manager: the control dispatcher, the control handler and the service
// loop that calls the start and stop callbacks.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/service.h"

namespace haldo::platform::win {

struct dispatchOutcome {
  // False when the dispatcher could not reach the service manager because it did not start this
  // process (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT); nothing was called then.
  bool connected = true;
  // The error of a failed start if there was one, else the dispatcher's own error.
  error err;
};

// Hands the calling thread to the service control dispatcher and returns when the service has
// ended. The service reports start pending, calls `start`, reports running (accepting stop and
// shutdown), and on stop or shutdown reports stop pending, calls `stop` and reports stopped. A
// failed start reports stopped with ERROR_SERVICE_SPECIFIC_ERROR and the service-specific code 1.
// One dispatcher per process.
dispatchOutcome runServiceDispatcher(const std::wstring& name, const serviceCallbacks& callbacks);

}  // namespace haldo::platform::win
