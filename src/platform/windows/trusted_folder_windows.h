// The checks that keep the agent, which runs as LocalSystem, from writing into a folder that an
// ordinary user prepared: made before the agent's first start, or a junction in its place.
#pragma once

#include <windows.h>

#include <string>

namespace haldo::platform::win {

// Why a folder with these attributes (FILE_ATTRIBUTE_*), owner and access list cannot be trusted
// with the agent's files; "" when it can. A reparse point (link, junction, mount point) sends the
// writes elsewhere; an owner other than SYSTEM, the Administrators group or `self` (the account the
// agent runs as, which is SYSTEM for the service) may have given anyone access to it, and a list
// that lets anyone else add or remove files lets them put their own state or configuration there.
std::string folderDistrust(DWORD attributes, PSID owner, const ACL* dacl, bool daclPresent, PSID self);

}  // namespace haldo::platform::win
