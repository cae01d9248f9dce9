// Whom the POSIX stand-in trusts with the agent's folder and files: root and the agent's own user
// (so a developer's data folder under their own account works), when neither the group nor others
// may write.
#pragma once

#include <sys/types.h>

#include <string>

namespace haldo::platform::posix {

// Why an object of this owner and mode cannot be trusted; "" when it can. `self` is the agent's
// effective user.
std::string modeDistrust(uid_t owner, mode_t mode, uid_t self);

}  // namespace haldo::platform::posix
