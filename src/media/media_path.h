// Confinement of a requested folder to the media root: on the path text, and the root itself as the
// configuration loaded it (the folder it led to then, which listings and scans require it to be
// still).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/folder_identity.h"
#include "store/agent_config.h"

namespace haldo {

struct mediaPath {
  std::string full;  // the folder on disk, Windows form
  std::string rel;   // relative to the root with "/" separators; "" for the root itself
};

// Resolves `subPath` (relative to `root`, "/" or "\" as separator) to a folder inside `root`.
// Fails with "absolute paths not allowed" or "invalid path". Purely lexical: links on the disk
// are not looked at here.
result<mediaPath> resolveMediaPath(std::string_view root, std::string_view subPath);

struct mediaRootCheck {
  const platform::folderIdentity* identity = nullptr;  // null: a record made by hand, no check
  error err;  // the root could not be read when the configuration was loaded
};

// What `cfg` requires of its media root. A root that could not be read at load is refused until
// the configuration is loaded again (the next start): whatever is there later was not checked.
mediaRootCheck mediaRootOf(const agentConfig& cfg);

}  // namespace haldo
