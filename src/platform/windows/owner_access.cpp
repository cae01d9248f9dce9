#include "platform/windows/owner_access.h"

#include <aclapi.h>

#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

// The security identifier of the account the process runs under.
error processUserSid(std::vector<BYTE>& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return sysError("OpenProcessToken", "", GetLastError());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size ? size : 1);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(token);
    return sysError("GetTokenInformation", "", code);
  }
  CloseHandle(token);
  const PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return {};
}

}  // namespace

result<std::unique_ptr<ownerOnlyDescriptor>> ownerOnlyDescriptor::make() {
  std::unique_ptr<ownerOnlyDescriptor> d(new ownerOnlyDescriptor());
  if (auto err = processUserSid(d->user_)) return err;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize))
    return sysError("CreateWellKnownSid", "", GetLastError());

  // A process that runs as an administrator account still gets two entries: the account and the group.
  const bool sameSid = EqualSid(d->user_.data(), admins) != FALSE;
  DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(d->user_.data());
  if (!sameSid) aclSize += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(admins);
  d->acl_.assign(aclSize, 0);
  if (!InitializeAcl(d->acl(), aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(d->acl(), ACL_REVISION, 0, FILE_ALL_ACCESS, d->user_.data()) ||
      (!sameSid && !AddAccessAllowedAceEx(d->acl(), ACL_REVISION, 0, FILE_ALL_ACCESS, admins)))
    return sysError("InitializeAcl", "", GetLastError());

  if (!InitializeSecurityDescriptor(&d->descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&d->descriptor_, TRUE, d->acl(), FALSE) ||
      !SetSecurityDescriptorControl(&d->descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return sysError("InitializeSecurityDescriptor", "", GetLastError());
  d->attributes_.nLength = sizeof d->attributes_;
  d->attributes_.lpSecurityDescriptor = &d->descriptor_;
  d->attributes_.bInheritHandle = FALSE;
  return d;
}

error restrictToOwner(HANDLE h, const std::string& path) {
  auto d = ownerOnlyDescriptor::make();
  if (!d.ok()) return error::wrap("chmod " + path + ": ", d.err());
  // A protected list keeps the folder's inheritable entries out.
  const DWORD code = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, (*d)->acl(), nullptr);
  if (code != ERROR_SUCCESS) return sysError("chmod", path, code);
  return {};
}

}  // namespace haldo::platform::win
