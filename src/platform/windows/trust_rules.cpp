#include "platform/windows/trust_rules.h"

#include <sddl.h>

#include <vector>

#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

std::string sidString(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unreadable account";
  std::string out = narrow(text);
  // The system allocated the text, so it is freed once `out` holds a copy.
  LocalFree(text);
  return out;
}

// NT SERVICE\TrustedInstaller, the Windows Modules Installer's service SID: the owner of C:\,
// C:\Program Files and what Windows Installer packages put there. Windows has no well-known-SID
// constant for it; the SID is the same on every computer (derived from the service name).
bool isTrustedInstaller(PSID sid) {
  static const std::vector<BYTE> trustedInstaller = [] {
    PSID parsed = nullptr;
    std::vector<BYTE> out;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &parsed)) {
      out.assign(static_cast<BYTE*>(parsed), static_cast<BYTE*>(parsed) + GetLengthSid(parsed));
      LocalFree(parsed);
    }
    return out;
  }();
  return !trustedInstaller.empty() && EqualSid(sid, const_cast<BYTE*>(trustedInstaller.data()));
}

}  // namespace

bool isTrustedSid(PSID sid, PSID self) {
  if (!sid || !IsValidSid(sid)) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  if (isTrustedInstaller(sid)) return true;
  return self && IsValidSid(self) && EqualSid(sid, self);
}

std::string accountText(PSID sid) {
  if (!sid || !IsValidSid(sid)) return "an unreadable account";
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  const std::string bare = sidString(sid);
  // A name that does not fit the 256-character buffers fails the lookup too and leaves the bare
  // SID.
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) || nameSize == 0 || !name[0])
    return bare;
  std::string out = domain[0] ? narrow(domain) + "\\" + narrow(name) : narrow(name);
  return out + " (" + bare + ")";
}

std::string writersDistrust(const ACL* dacl, bool present, PSID self, ACCESS_MASK rights) {
  if (!present || !dacl) return "it has no access list, so everyone may change it";
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(const_cast<ACL*>(dacl), &info, sizeof info, AclSizeInformation))
    return "its access list cannot be read";
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &raw)) return "its access list cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE ||
        header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE)
      continue;
    // Allowing entries: the plain and callback forms share one layout; object forms do not.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      return "its access list holds an entry of a kind the agent does not read (type " +
             std::to_string(header->AceType) + ")";
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (!(ace->Mask & rights)) continue;
    const PSID who = const_cast<DWORD*>(&ace->SidStart);
    if (isTrustedSid(who, self)) continue;
    return "its access list lets " + accountText(who) + " change it";
  }
  return "";
}

std::string fileDistrust(PSID owner, const ACL* dacl, bool daclPresent, PSID self) {
  if (!owner || !IsValidSid(owner)) return "its owner cannot be read";
  // An owner can rewrite the access list at will, so a strict list under a foreign owner proves
  // nothing.
  if (!isTrustedSid(owner, self))
    return "it is owned by " + accountText(owner) + ", not by SYSTEM, Administrators or the agent's account";
  return writersDistrust(dacl, daclPresent, self);
}

bool isUserAccount(PSID sid) {
  if (!sid || !IsValidSid(sid)) return false;
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  return LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) && use == SidTypeUser;
}

PSID formerConsoleAccount(PSID owner, const ACL* dacl, bool daclPresent, bool daclProtected,
                          bool (*isUser)(PSID sid)) {
  if (!owner || !IsValidSid(owner) || !daclPresent || !dacl || !daclProtected) return nullptr;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(const_cast<ACL*>(dacl), &info, sizeof info, AclSizeInformation) || info.AceCount != 2)
    return nullptr;
  PSID account = nullptr;
  bool administrators = false, system = false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &raw)) return nullptr;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || ace->Header.AceFlags != 0 || ace->Mask != FILE_ALL_ACCESS)
      return nullptr;
    const PSID who = const_cast<DWORD*>(&ace->SidStart);
    if (!IsValidSid(who)) return nullptr;
    if (IsWellKnownSid(who, WinBuiltinAdministratorsSid) && !administrators) {
      administrators = true;
    } else if (IsWellKnownSid(who, WinLocalSystemSid) && !system && !account) {
      system = true;
    } else if (!account && !system && isUser && isUser(who)) {
      account = who;
    } else {
      return nullptr;
    }
  }
  if (!administrators) return nullptr;
  // The agent's own list, but owned by the account that ran it (the "object creator" owner policy
  // for administrators instead of the default Administrators group).
  if (system) return isUser && isUser(owner) ? owner : nullptr;
  if (!account) return nullptr;
  const bool ownedByThem = EqualSid(owner, account) || IsWellKnownSid(owner, WinLocalSystemSid) ||
                           IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  return ownedByThem ? account : nullptr;
}

}  // namespace haldo::platform::win
