#include "platform/windows/trusted_folder_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/windows/owner_access.h"
#include "platform/windows/trust_rules.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

std::string folderDistrust(DWORD attributes, PSID owner, const ACL* dacl, bool daclPresent, PSID self) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link or junction (reparse point), not a folder of its own";
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is not a folder";
  if (!owner || !IsValidSid(owner)) return "its owner cannot be read";
  if (!isTrustedSid(owner, self)) return "it is owned by " + accountText(owner) + ", not by SYSTEM or Administrators";
  return writersDistrust(dacl, daclPresent, self);
}

}  // namespace haldo::platform::win

namespace haldo::platform {

const error& errFolderRefused() {
  static const error refused{""};
  return refused;
}

error makeTrustedFolder(const std::string& path) {
  std::wstring w = win::widen(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();

  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const auto slash = w.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 0 && !(slash == 2 && w[1] == L':')) {
      if (auto err = makeDirs(win::narrow(w.substr(0, slash)), 0755)) return err;
    }
    auto descriptor = win::ownerOnlyDescriptor::forDataFolder();
    if (!descriptor.ok()) return error::wrap("mkdir " + path + ": ", descriptor.err());
    // A folder someone else makes between the check and here is looked at below like any other.
    if (!CreateDirectoryW(w.c_str(), (*descriptor)->attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
      return win::sysError("mkdir", path, GetLastError());
  }

  // The folder's own record: a junction is looked at, not followed.
  win::kernelHandle h = win::ownKernelHandle(CreateFileW(w.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                         nullptr, OPEN_EXISTING,
                                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                         nullptr));
  if (!h) return win::sysError("open", path, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code = ERROR_SUCCESS;
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) code = GetLastError();
  if (code == ERROR_SUCCESS)
    code = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                           nullptr, &dacl, nullptr, &sd);
  h.reset();
  if (code != ERROR_SUCCESS) {
    if (sd) LocalFree(sd);
    return win::sysError("open", path, code);
  }
  // Wine reports a Unix link as a reparse point in the path's attributes only, not in the handle's.
  DWORD attributes = tag.FileAttributes;
  const DWORD byPath = GetFileAttributesW(w.c_str());
  if (byPath != INVALID_FILE_ATTRIBUTES) attributes |= byPath & FILE_ATTRIBUTE_REPARSE_POINT;
  std::vector<BYTE> self;
  (void)win::processUserSid(self);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  const std::string reason = win::folderDistrust(attributes, owner, dacl, (control & SE_DACL_PRESENT) != 0,
                                                 self.empty() ? nullptr : self.data());
  LocalFree(sd);
  if (!reason.empty())
    return error::wrap("refusing " + path + ": " + reason +
                           "; an administrator should move it aside (its files were not written by this agent alone)"
                           " and run the setup again, or start the service, which makes it afresh",
                       errFolderRefused());
  return {};
}

}  // namespace haldo::platform
