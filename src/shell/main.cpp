// Process entry: one verb on the command line decides between the console run, the service verbs and
// the service (or foreground) run.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/service.h"
#include "platform/system.h"
#include "shell/program.h"

using namespace haldo;

namespace {

// Ends the process at once. Worker threads may still be parked at this point, so the process does
// not run static destructors under them; every log line has already been written unbuffered.
[[noreturn]] void finish(int status) { std::_Exit(status); }

[[noreturn]] void runConsole(program& p) {
  p.setServiceMode(false);
  // Before the log: a second copy must not write into the first one's log.
  if (auto err = platform::claimSingleInstance()) {
    platform::writeStderr(err.text() + "\n");
    finish(1);
  }
  p.setupLogger(true);
  // Before any thread exists, so that every thread inherits the handling of the stop signals.
  platform::installStopHandlers();
  if (auto err = p.startServer()) {
    p.logger()->print("server start error: " + err.text());
    platform::reportErrorEvent("server start error: " + err.text());
    finish(1);
  }
  p.waitForSignal();
  p.stopServer();
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::restrictLibrarySearch();
  platform::prepareConsole();
  platform::raiseOpenFileLimit();
  const platform::serviceConfig config{"HALDOAgent", "HALDOAgent", "HALDO agent"};
  auto p = std::make_unique<program>();
  program& prog = *p;
  // Under the service manager a failed start is written down before the manager hears of it;
  // whatever run() returns besides that (the dispatcher's own error, a foreground start) after.
  // Set on the service's thread, read on this one once the dispatcher has returned.
  std::atomic<bool> startFailureReported{false};
  const auto reportRunError = [&prog](const error& err) {
    prog.logger()->print("service run error: " + err.text());
    // Where an admin looks for a service that did not start, also when the log could not be used.
    platform::reportErrorEvent("service run error: " + err.text());
  };
  auto wrapper = platform::newService(config, {[&prog] { return prog.Start(); }, [&prog] { return prog.Stop(); },
                                               [&](const error& err) {
                                                 reportRunError(err);
                                                 startFailureReported = true;
                                               }});
  if (!wrapper.ok()) {
    platform::writeStderr(wrapper.err().text() + "\n");
    return 1;
  }
  auto& service = *wrapper.value();

  if (argc < 2) {
    prog.setServiceMode(true);
    prog.setupLogger(false);
    if (auto err = service.run()) {
      if (!startFailureReported) reportRunError(err);
      finish(1);
    }
    finish(0);
  }

  const std::string verb = argv[1];
  if (verb == "run") runConsole(prog);
  if (verb == "install" || verb == "uninstall" || verb == "start" || verb == "stop") {
    if (auto err = service.control(verb)) {
      platform::writeStderr(err.text() + "\n");
      return 1;
    }
    return 0;
  }
  if (verb == "status") {
    auto status = service.status();
    platform::writeStdout((status.ok() ? platform::statusString(status.value()) : std::string("unknown")) + "\n");
    return 0;
  }
  platform::writeStdout("usage: agent.exe [run|install|uninstall|start|stop|status]\n");
  return 0;
}
