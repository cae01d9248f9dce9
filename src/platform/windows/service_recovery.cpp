#include "platform/windows/service_recovery.h"

namespace haldo::platform::win {

serviceRecovery::serviceRecovery()
    : steps_{{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}} {
  config_.dwResetPeriod = 24 * 60 * 60;  // seconds
  config_.lpRebootMsg = nullptr;         // unchanged (no reboot is ever asked for)
  config_.lpCommand = nullptr;           // unchanged (no command is run)
  config_.cActions = 3;                  // the last one repeats for every later failure
  config_.lpsaActions = steps_;
}

}  // namespace haldo::platform::win
