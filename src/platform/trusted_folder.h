// The folders the agent keeps its own files in (the data folder and its logs\), made and checked
// so that no one else decides where the agent, which runs as LocalSystem, writes.
#pragma once

#include <string>

#include "base/error.h"

namespace haldo::platform {

// Creates the folder `path` for the agent's own files (the data folder and its logs\), then checks
// that it can be trusted with them. On Windows a missing folder is made with a protected access list
// (SYSTEM and Administrators full control, inherited inside, nothing from the folder above); an
// existing one is refused, with an error that says why, when it is a reparse point (link, junction)
// or is owned by neither SYSTEM, the Administrators group nor the account the agent runs as: a user
// who prepared it would decide where LocalSystem writes. On the POSIX stand-in: makeDirs(path, 0755).
error makeTrustedFolder(const std::string& path);

// The cause wrapped by every refusal of makeTrustedFolder (error::is tells a refusal from a failure
// to create the folder). Its own text is empty: the refusal's text says it all.
const error& errFolderRefused();

}  // namespace haldo::platform
