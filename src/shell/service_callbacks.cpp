// How the program is driven from outside: the service manager's two callbacks, Start and Stop (the
// service bridge calls them on its own thread), and the console run's wait for a stop signal.
#include "platform/installation.h"
#include "platform/system.h"
#include "shell/program.h"

namespace haldo {

error program::Start() {
  if (!logger_) setupLogger(false);
  // One agent per computer: a console copy beside the service would share its folder and log.
  if (error err = platform::claimSingleInstance()) return err;
  // Recovery and the media folder, for an installer that could not give them (the MSI package).
  for (const auto& line : platform::completeInstallation("HALDOAgent")) logger_->print(line);
  return startServer();
}

error program::Stop() {
  stopServer();
  return {};
}

void program::waitForSignal() { platform::waitForStopRequest(); }

}  // namespace haldo
