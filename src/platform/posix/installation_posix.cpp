#include "platform/installation.h"

namespace haldo::platform {

std::vector<std::string> completeInstallation(const std::string&) { return {}; }

// The stand-in's default media root is the one its environment names; no other user can make it
// in its place, so there is nothing to distrust.
std::string defaultMediaRootDistrust(const std::string&) { return ""; }

}  // namespace haldo::platform
