// The POSIX stand-in has no service manager: the verbs fail, the status is unknown, and a start
// without a verb runs in the foreground (service mode) until interrupted.
#include "platform/service.h"
#include "platform/system.h"

namespace haldo::platform {

namespace {

class foregroundService : public serviceWrapper {
 public:
  foregroundService(serviceConfig config, serviceCallbacks callbacks)
      : config_(std::move(config)), callbacks_(std::move(callbacks)) {}

  error run() override {
    installStopHandlers();
    if (auto err = callbacks_.start()) return err;
    waitForStopRequest();
    return callbacks_.stop();
  }

  error control(const std::string& verb) override {
    return error("Failed to " + verb + " " + config_.displayName +
                 ": the service manager is a Windows facility; on this platform run the agent with the verb run");
  }

  result<serviceStatus> status() override {
    return error("the service manager is a Windows facility");
  }

 private:
  serviceConfig config_;
  serviceCallbacks callbacks_;
};

}  // namespace

result<std::unique_ptr<serviceWrapper>> newService(const serviceConfig& config, serviceCallbacks callbacks) {
  if (config.name.empty()) return error("service name is empty");
  return std::unique_ptr<serviceWrapper>(std::make_unique<foregroundService>(config, std::move(callbacks)));
}

}  // namespace haldo::platform
