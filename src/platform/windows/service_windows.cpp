// The service wrapper on the Win32 service API.
#include "platform/service.h"
#include "platform/windows/install_location.h"
#include "platform/windows/service_control.h"
#include "platform/windows/service_run.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

namespace {

class windowsService : public serviceWrapper {
 public:
  windowsService(serviceConfig config, serviceCallbacks callbacks, win::launchOrigin origin)
      : config_(std::move(config)), callbacks_(std::move(callbacks)), origin_(origin) {}

  error run() override {
    if (origin_ != win::launchOrigin::console) {
      // The dispatcher settles the doubtful cases (wine runs its services in session 1; or the
      // parent could not be read): it refuses a process the service manager did not start, at once
      // on Windows. Under wine that refusal takes about ten seconds, which is why a start from a
      // console, whose parent is not services.exe, goes straight to the foreground run.
      win::dispatchOutcome out = win::runServiceDispatcher(win::widen(config_.name), callbacks_);
      if (out.connected) return out.err;
    }
    return win::runForeground(callbacks_);
  }

  error control(const std::string& verb) override {
    error inner;
    if (verb == "install") {
      inner = install();
    } else if (verb == "uninstall") {
      inner = win::uninstallService(config_);
    } else if (verb == "start") {
      inner = win::startService(config_);
    } else if (verb == "stop") {
      inner = win::stopService(config_, win::stopTimeLimit());
    } else {
      inner = error("unknown control verb");
    }
    if (!inner) return {};
    return error::wrap("Failed to " + verb + " " + config_.displayName + ": ", inner);
  }

  result<serviceStatus> status() override { return win::queryServiceStatus(config_); }

 private:
  // Registers this very executable, without arguments, so the service always starts in service mode;
  // only from where no one but the administrators can change what the service will run.
  error install() {
    auto path = win::executablePath();
    if (!path.ok()) return path.err();
    if (const std::string why = win::installLocationDistrust(*path); !why.empty())
      return error(why +
                   "; whoever may change it could replace the service's program or put a library beside it:"
                   " put agent.exe in a folder only administrators may change (the setup uses C:\\Program"
                   " Files\\HALDO) and run install again");
    return win::installService(config_, win::quoteArgument(*path));
  }

  serviceConfig config_;
  serviceCallbacks callbacks_;
  win::launchOrigin origin_;
};

}  // namespace

result<std::unique_ptr<serviceWrapper>> newService(const serviceConfig& config, serviceCallbacks callbacks) {
  if (config.name.empty()) return error("service name is empty");
  // Decided once, before any verb is looked at.
  const win::launchOrigin origin = win::detectLaunch();
  return std::unique_ptr<serviceWrapper>(std::make_unique<windowsService>(config, std::move(callbacks), origin));
}

}  // namespace haldo::platform
