// Running the service's callbacks in the foreground, for a start without a verb that did not come
// from the service manager.
#pragma once

#include "platform/error.h"
#include "platform/service.h"

namespace haldo::platform::win {

// Calls `start` (returning its error), waits for Ctrl+C or Ctrl+Break, then calls `stop` and
// returns its result. Closing the console, log-off and shutdown are left to the system's default,
// which ends the process at once.
error runForeground(const serviceCallbacks& callbacks);

}  // namespace haldo::platform::win
