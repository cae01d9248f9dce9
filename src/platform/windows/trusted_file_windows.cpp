#include "platform/windows/trusted_file_windows.h"

#include <vector>

#include "platform/files.h"
#include "platform/trusted_file.h"
#include "platform/windows/owner_access.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform {

// Hands out one static object, because a refusal is recognised by identity and not by its text.
const error& errFileRefused() {
  static const error refused{""};
  return refused;
}

namespace win {

namespace {

// Why the open file `h` cannot be trusted ("" when it can), and the account of an earlier console
// run's list when it has one (`former`, a copy, empty otherwise).
result<std::string> judge(HANDLE h, const std::string& path, const fileSecurityCalls& calls,
                          std::vector<BYTE>& former, bool& ownedByFormer) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD code = calls.getSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) return sysError("open", path, code);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  std::vector<BYTE> self;
  (void)processUserSid(self);
  const bool present = (control & SE_DACL_PRESENT) != 0;
  std::string reason = fileDistrust(owner, dacl, present, self.empty() ? nullptr : self.data());
  former.clear();
  ownedByFormer = false;
  if (!reason.empty()) {
    if (const PSID account = formerConsoleAccount(owner, dacl, present, (control & SE_DACL_PROTECTED) != 0,
                                                  calls.isUserAccount)) {
      former.assign(static_cast<BYTE*>(account), static_cast<BYTE*>(account) + GetLengthSid(account));
      ownedByFormer = EqualSid(owner, account) != FALSE;
    }
  }
  LocalFree(sd);
  return reason;
}

// Gives the open file `h` the owner-only list (and owner Administrators when `setOwner`), through a
// second handle to the same file object ("ReOpenFile function": the new handle has the rights asked
// for, the file checked is the file changed). True when it was done.
bool takeOver(HANDLE h, bool setOwner, const fileSecurityCalls& calls) {
  auto d = ownerOnlyDescriptor::make();
  if (!d.ok()) return false;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize)) return false;
  const kernelHandle w = ownKernelHandle(calls.reOpenFile(h, READ_CONTROL | WRITE_DAC | (setOwner ? WRITE_OWNER : 0),
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
  if (!w) return false;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (setOwner) what |= OWNER_SECURITY_INFORMATION;
  const DWORD code = calls.setSecurityInfo(w.get(), SE_FILE_OBJECT, what, setOwner ? admins : nullptr, nullptr,
                                           (*d)->acl(), nullptr);
  return code == ERROR_SUCCESS;
}

}  // namespace

result<std::string> readTrustedFile(const std::string& path, const fileSecurityCalls& calls) {
  // The check and the read go through one handle, so the file read is the file checked.
  const kernelHandle file = ownKernelHandle(CreateFileW(widen(path).c_str(), GENERIC_READ | READ_CONTROL,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return sysError("open", path, GetLastError());
  const HANDLE h = file.get();
  std::vector<BYTE> former;
  bool ownedByFormer = false;
  auto reason = judge(h, path, calls, former, ownedByFormer);
  // An administrator's elevated console run of an earlier agent left an entry for their own
  // account, which the service would refuse for good: the file is made the agent's own again, and
  // judged afresh on the same handle.
  if (reason.ok() && !reason->empty() && !former.empty() && takeOver(h, ownedByFormer, calls)) {
    std::vector<BYTE> again;
    bool ignored = false;
    reason = judge(h, path, calls, again, ignored);
  }
  if (!reason.ok()) return reason.err();
  if (!reason->empty()) {
    return error::wrap("refusing " + path + ": " + *reason +
                           "; check the file, then delete it or let an administrator take it over"
                           " (takeown /a /f <file>, then icacls <file> /reset) and start the agent again",
                       errFileRefused());
  }
  std::string out;
  char buf[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return sysError("read", path, GetLastError());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

}  // namespace win

result<std::string> readTrustedFile(const std::string& path) { return win::readTrustedFile(path, win::fileSecurityCalls{}); }

}  // namespace haldo::platform
