/*
 * Ignores its argument and returns an empty list every time.
 */
#include "platform/installation.h"

namespace haldo::platform {

std::vector<std::string> completeInstallation(const std::string&) { return {}; }

}  // namespace haldo::platform
