// Where `install` lets the service's program be: a LocalSystem service runs whatever is at its path,
// and Windows loads the DLLs an executable names from its own folder first. Whoever may change that
// folder, or a folder above it, or agent.exe itself, may put their own program or library there and
// have it run as SYSTEM at the service's next start; a program on a network share or a removable
// drive is in the hands of whoever holds the share or the drive.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace haldo::platform::win {

// What an element of the program's path is: the drive's root, a folder below it (the program's own
// folder included), or the program file.
enum class locationPart { root, folder, program };

struct locationStep {
  std::wstring path;
  locationPart part;
};

// The elements of `program` (a full path, "\\?\" allowed) from the drive's root down to the file:
// C:\Tools\HALDO\agent.exe gives C:\, C:\Tools, C:\Tools\HALDO, C:\Tools\HALDO\agent.exe. Empty
// when the path is not on a drive letter (a share: \\server\share\..., \\?\UNC\...); `reason` says so.
std::vector<locationStep> locationSteps(std::wstring_view program, std::string& reason);

// Why a drive of this kind (GetDriveTypeW) may not hold the service's program; "" for a fixed drive
// (and a RAM disk, which only administrators make).
std::string driveDistrust(UINT driveType);

// Why this element, with these attributes (FILE_ATTRIBUTE_*), owner and access list, lets someone
// other than SYSTEM, the Administrators, TrustedInstaller or `self` (the account running install)
// change what the service runs; "" when it does not. A link or junction anywhere sends the path
// elsewhere. A root counts only the rights that reach the folders in it (any user may add a folder
// to C:\); a folder every right that adds, removes or renames what it holds or changes its list or
// owner; the program every right that changes it.
std::string stepDistrust(locationPart part, DWORD attributes, PSID owner, const ACL* dacl, bool daclPresent, PSID self);

// Why the service may not be registered at `program`: the element and its reason
// ("C:\Tools: its access list lets NT AUTHORITY\Authenticated Users (S-1-5-11) change it"), or the
// drive's kind; "" when every element is sound. Each element is judged on a handle opened on the
// element itself (a link is judged, never followed).
std::string installLocationDistrust(const std::wstring& program);

}  // namespace haldo::platform::win
