// Whom the agent, which runs as LocalSystem, trusts with what it reads and writes: SYSTEM, the
// Administrators group, TrustedInstaller (which owns C:\ and Program Files, and what Windows
// Installer puts there) and the account the agent runs as (SYSTEM for the service). A file or folder
// that anyone else owns, or that anyone else may write, could have been prepared by another user of
// the computer to steer the service.
#pragma once

#include <windows.h>

#include <string>

namespace haldo::platform::win {

// True for SYSTEM, the Administrators group, NT SERVICE\TrustedInstaller and `self` (may be null).
bool isTrustedSid(PSID sid, PSID self);

// The account as "DOMAIN\name (S-1-...)" when the system can name it (LookupAccountSidW), else the
// bare "S-1-..." text.
std::string accountText(PSID sid);

// Rights that change what a file or folder holds or who may change it: write and append (add file
// and add folder on a folder), delete, delete a child, change the list or the owner, and the generic
// rights that include them.
constexpr ACCESS_MASK changeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// The rights on a drive's root that reach the folders in it: delete or rename a child, change the
// root's list or owner. Adding a folder to C:\ is what any user may do, and changes no folder there.
constexpr ACCESS_MASK rootChangeRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

// Why the access list `dacl` lets someone other than a trusted account change the object: "" when
// it does not. `present` false (no list at all) or a null list gives everyone full access. Only
// entries that apply to the object itself count (not those that are only passed on to new
// children); denying entries are not counted, so the verdict never relies on their order.
// `rights` are the ones that count as changing it (changeRights unless said otherwise).
std::string writersDistrust(const ACL* dacl, bool present, PSID self, ACCESS_MASK rights = changeRights);

// Why a file with this owner and access list cannot be trusted with what the agent reads from it;
// "" when it can.
std::string fileDistrust(PSID owner, const ACL* dacl, bool daclPresent, PSID self);

// True when the system names `sid` as a user account (LookupAccountSidW gives SidTypeUser); false
// for groups, well-known accounts and accounts it cannot name.
bool isUserAccount(PSID sid);

// The account an administrator's elevated console run left on a file it wrote owner-only, when the
// file is exactly as such a run made it: a protected list of two full-access entries, neither
// inherited nor passed on, one for the Administrators group and one either for a user account (as
// `isUser` tells; what earlier versions wrote), the file then owned by that account, SYSTEM or
// Administrators, or for SYSTEM (the agent's own list), the file then owned by a user account (the
// "object creator" owner policy). Such a file could only have been made in the data folder by an
// administrator. Returns the account's SID (inside `dacl` or `owner`), or null for anything else.
PSID formerConsoleAccount(PSID owner, const ACL* dacl, bool daclPresent, bool daclProtected,
                          bool (*isUser)(PSID sid));

}  // namespace haldo::platform::win
