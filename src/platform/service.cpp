#include "platform/service.h"

namespace haldo::platform {

std::string statusString(serviceStatus s) {
  switch (s) {
    case serviceStatus::running: return "running";
    case serviceStatus::stopping: return "stopping";
    case serviceStatus::stopped: return "stopped";
    default: return "unknown";
  }
}

}  // namespace haldo::platform
