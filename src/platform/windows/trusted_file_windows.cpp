/*
 * Reads a whole file into memory once its owner and access list have passed fileDistrust; no
 * content is read before that verdict. A refusal wraps errFileRefused, while a failing open, query
 * or read gives a plain system error, so callers can tell the two apart.
 */
#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <vector>

#include "platform/files.h"
#include "platform/trusted_file.h"
#include "platform/windows/owner_access.h"
#include "platform/windows/trust_rules.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

// Hands out one static object, because a refusal is recognised by identity and not by its text.
const error& errFileRefused() {
  static const error refused{""};
  return refused;
}

result<std::string> readTrustedFile(const std::string& path) {
  // The check and the read go through one handle, so the file read is the file checked.
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::sysError("open", path, GetLastError());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD code = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) {
    CloseHandle(h);
    return win::sysError("open", path, code);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  std::vector<BYTE> self;
  (void)win::processUserSid(self);
  // When `self` stays empty, null is passed and just SYSTEM and Administrators are accepted.
  const std::string reason = win::fileDistrust(owner, dacl, (control & SE_DACL_PRESENT) != 0,
                                               self.empty() ? nullptr : self.data());
  // `owner` and `dacl` point into `sd`, so it is freed after the verdict; `reason` is a string of
  // its own.
  LocalFree(sd);
  if (!reason.empty()) {
    CloseHandle(h);
    return error::wrap("refusing " + path + ": " + reason +
                           "; check the file, then delete it or let an administrator take it over"
                           " (takeown /a /f <file>, then icacls <file> /reset) and start the agent again",
                       errFileRefused());
  }
  std::string out;
  char buf[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      // Taken before CloseHandle, which may overwrite the thread's last error.
      const DWORD err = GetLastError();
      CloseHandle(h);
      return win::sysError("read", path, err);
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

}  // namespace haldo::platform
