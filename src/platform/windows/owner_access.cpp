#include "platform/windows/owner_access.h"

#include <aclapi.h>

#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

// The security identifier of the account the process runs under.
error processUserSid(std::vector<BYTE>& sid) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
    return sysError("OpenProcessToken", "", GetLastError());
  const kernelHandle token = ownKernelHandle(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size ? size : 1);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return sysError("GetTokenInformation", "", GetLastError());
  const PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return {};
}

namespace {

error localSystemSid(std::vector<BYTE>& sid) {
  sid.assign(SECURITY_MAX_SID_SIZE, 0);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size))
    return sysError("CreateWellKnownSid", "", GetLastError());
  sid.resize(size);
  return {};
}

}  // namespace

result<std::unique_ptr<ownerOnlyDescriptor>> ownerOnlyDescriptor::make() {
  // Never the account the process runs under: an administrator's console run would leave an entry
  // for their own account, which the service (SYSTEM) rightly takes for someone else's.
  std::vector<BYTE> system;
  if (auto err = localSystemSid(system)) return err;
  return build(std::move(system), 0);
}

result<std::unique_ptr<ownerOnlyDescriptor>> ownerOnlyDescriptor::forDataFolder() {
  std::vector<BYTE> system;
  if (auto err = localSystemSid(system)) return err;
  return build(std::move(system), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

result<std::unique_ptr<ownerOnlyDescriptor>> ownerOnlyDescriptor::build(std::vector<BYTE> first, BYTE aceFlags) {
  std::unique_ptr<ownerOnlyDescriptor> d(new ownerOnlyDescriptor());
  d->user_ = std::move(first);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize))
    return sysError("CreateWellKnownSid", "", GetLastError());

  const DWORD aclSize = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(d->user_.data()) +
                        GetLengthSid(admins);
  d->acl_.assign(aclSize, 0);
  if (!InitializeAcl(d->acl(), aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(d->acl(), ACL_REVISION, aceFlags, FILE_ALL_ACCESS, d->user_.data()) ||
      !AddAccessAllowedAceEx(d->acl(), ACL_REVISION, aceFlags, FILE_ALL_ACCESS, admins))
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
