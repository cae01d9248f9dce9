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

// What `cfg` requires of its media root: the folder it was at load, or, for a root that was not
// there at load, the folder it was when first found (looked for again at every call until then).
// A root refused at load, or when first found, stays refused until the configuration is loaded
// again (the next start). May look at the disk (the root's record) while the root is not yet found.
mediaRootCheck mediaRootOf(const agentConfig& cfg);

}  // namespace haldo
