// Reading the files the agent acts on (state.json, config.json) only when nobody but the agent and
// the administrators could have written them: another user who can write config.json could point
// the service, which runs as LocalSystem, at any folder of the disk.
#pragma once

#include <string>

#include "base/error.h"

namespace haldo::platform {

// Reads the whole file at `path` after checking, on the open file, who owns it and who may change
// it. Windows: the owner must be SYSTEM, the Administrators group or the account the agent runs as,
// and no entry of its access list may let anyone else write, delete it or change its list or owner.
// POSIX stand-in: the owner must be root or the agent's own user, and the mode must give the group
// and others no write. A refusal wraps errFileRefused() and names the file, the reason and what an
// administrator can do; a missing file is the same error as readFile's (isNotFound).
result<std::string> readTrustedFile(const std::string& path);

// The cause wrapped by every refusal of readTrustedFile. Its own text is empty.
const error& errFileRefused();

}  // namespace haldo::platform
