// The service wrapper: runs the agent under the Windows service manager or in the foreground, and
// performs the install/uninstall/start/stop/status verbs. Windows talks to the Service Control
// Manager; the POSIX stand-in has none, so there the verbs fail and every run is a foreground run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace haldo::platform {

struct serviceConfig {
  std::string name;
  std::string displayName;
  std::string description;
};

// The two callbacks through which the wrapper starts and stops the agent. Never called at the same
// time; stop at most once, and only after a successful start.
struct serviceCallbacks {
  std::function<error()> start;
  std::function<error()> stop;
  // Under the service manager: called with a failed start's error before the service manager is
  // told that the service stopped, so that the reason is in the log and the event log before the
  // manager may restart the service or end the process. May be empty; never called in the
  // foreground run (there run() returns the error and nobody else waits on the process).
  std::function<void(const error&)> startFailed;
};

// stopping: asked to stop and not stopped yet (its files are still in use).
enum class serviceStatus { unknown, running, stopping, stopped };

// "running", "stopping", "stopped" or "unknown".
std::string statusString(serviceStatus s);

class serviceWrapper {
 public:
  virtual ~serviceWrapper() = default;
  // Blocks until the service (or the foreground run) ends. Under the service manager: the start's
  // error if it failed, else the dispatcher's. In the foreground (not started by the service
  // manager): start, wait for an interrupt (Ctrl+C or Ctrl+Break; SIGINT or SIGTERM on POSIX), stop.
  virtual error run() = 0;
  // "install", "uninstall", "start" or "stop"; errors read "Failed to <verb> <display name>: <cause>".
  virtual error control(const std::string& verb) = 0;
  // The service's state, or the error when it cannot be told (the status verb then says unknown).
  virtual result<serviceStatus> status() = 0;
};

// Fails only when the name is empty or no service system is available.
result<std::unique_ptr<serviceWrapper>> newService(const serviceConfig& config, serviceCallbacks callbacks);

}  // namespace haldo::platform
