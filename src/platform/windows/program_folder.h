// The program folder the service protects for itself at its start (an installation without the
// setup, the MSI, cannot give it its list). Only the installation code and its tests use it.
#pragma once

#include <string>

namespace haldo::platform::win {

// Gives `folder` (the running program's folder) the program folder's protected list (SYSTEM and
// Administrators full control, Users read and execute, owner Administrators) when someone other
// than SYSTEM, the Administrators or the service's account owns it or may change it, judging and
// changing it through a handle on the folder itself; a link or junction in its place is left alone.
// The log line, or "" when there was nothing to do.
std::string completeProgramFolder(const std::wstring& folder);

}  // namespace haldo::platform::win
