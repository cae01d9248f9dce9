// What an installer gives the service, made good by the service itself at its start, for the
// installers that cannot give it all (the MSI package has no means to set recovery actions or
// access lists): the service's recovery actions, the default media folder with its protected
// access list, and its program folder's list when it was installed into a folder others may write.
// The NSIS setup gives all of these already; then nothing is done.
#pragma once

#include <string>
#include <vector>

namespace haldo::platform {

// Sets the recovery of the service `serviceName` when it has none, gives the program's folder the
// setup's protected list when others may write it or someone else owns it (SYSTEM and
// Administrators full control, Users read and execute), and makes the default media
// folder (C:\HALDOMedia) when it is missing: SYSTEM and Administrators full control; Users may
// list it and add, change and delete media inside, but not delete, rename or re-list the folder
// itself. Acts only when this process is that service's process. Returns one log line for each
// thing done or failed; none when all was in place. The POSIX stand-in has no service: none.
std::vector<std::string> completeInstallation(const std::string& serviceName);

// Why `path` may not serve as the media root: "" for any folder but the platform's default media
// folder (another root is an administrator's choice, junctions included), and for the default folder
// when it is a folder of SYSTEM's, the Administrators' or the agent's account, or not there at all.
// Any user may make C:\HALDOMedia while it is missing, and the agent sets such a folder aside when it
// can; one it could not set aside (another user won that race every time) is never listed. Otherwise
// the reason: a link or junction, not a folder, someone else's. POSIX: always "".
std::string defaultMediaRootDistrust(const std::string& path);

}  // namespace haldo::platform
