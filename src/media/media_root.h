// The media root as the configuration loaded it: the folder it led to then, which listings and scans
// require it to be still.
#pragma once

#include "platform/error.h"
#include "platform/folder_identity.h"
#include "store/agent_config.h"

namespace haldo {

struct mediaRootCheck {
  const platform::folderIdentity* identity = nullptr;  // null: a record made by hand, no check
  error err;  // the root could not be read when the configuration was loaded
};

// What `cfg` requires of its media root. A root that could not be read at load is refused until
// the configuration is loaded again (the next start): whatever is there later was not checked.
mediaRootCheck mediaRootOf(const agentConfig& cfg);

}  // namespace haldo
