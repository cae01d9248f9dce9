// What an installer gives the service, made good by the service itself at its start, for the
// installers that cannot give it all (the MSI package has no means to set recovery actions or
// access lists): the service's recovery actions and the default media folder with its protected
// access list. The NSIS setup gives both already; then nothing is done.
#pragma once

#include <string>
#include <vector>

namespace haldo::platform {

// Sets the recovery of the service `serviceName` when it has none, and makes the default media
// folder (C:\HALDOMedia) when it is missing: SYSTEM and Administrators full control; Users may
// list it and add, change and delete media inside, but not delete, rename or re-list the folder
// itself. Acts only when this process is that service's process. Returns one log line for each
// thing done or failed; none when all was in place. The POSIX stand-in has no service: none.
std::vector<std::string> completeInstallation(const std::string& serviceName);

}  // namespace haldo::platform
