#include "platform/windows/install_location.h"

#include <aclapi.h>

#include <vector>

#include "platform/windows/owner_access.h"
#include "platform/windows/trust_rules.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

std::vector<locationStep> locationSteps(std::wstring_view program, std::string& reason) {
  reason.clear();
  std::wstring path(program);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0 || (path.rfind(L"\\\\", 0) == 0 && path.rfind(L"\\\\?\\", 0) != 0)) {
    reason = "it is on a network share";
    return {};
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  const bool onDrive = path.size() > 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && path[2] == L'\\';
  if (!onDrive) {
    reason = "it is not on a drive letter";
    return {};
  }
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  std::vector<locationStep> steps{{path.substr(0, 3), locationPart::root}};
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    if (path[at - 1] != L'\\') steps.push_back({path.substr(0, at), locationPart::folder});
  steps.push_back({path, locationPart::program});
  return steps;
}

std::string driveDistrust(UINT driveType) {
  switch (driveType) {
    case DRIVE_FIXED:
    case DRIVE_RAMDISK:
      return "";
    case DRIVE_REMOTE:
      return "it is on a network drive";
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
      return "it is on a removable drive";
    default:
      return "the kind of its drive cannot be told";
  }
}

std::string stepDistrust(locationPart part, DWORD attributes, PSID owner, const ACL* dacl, bool daclPresent,
                         PSID self) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link or junction";
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (part == locationPart::program && folder) return "it is not a file";
  if (part != locationPart::program && !folder) return "it is not a folder";
  if (!owner || !IsValidSid(owner)) return "its owner cannot be read";
  if (!isTrustedSid(owner, self))
    return "it is owned by " + accountText(owner) + ", not by SYSTEM, Administrators or TrustedInstaller";
  return writersDistrust(dacl, daclPresent, self, part == locationPart::root ? rootChangeRights : changeRights);
}

namespace {

// The element's reason, read on a handle on the element itself.
std::string judgeStep(const locationStep& step, PSID self) {
  const DWORD byName = GetFileAttributesW(step.path.c_str());
  kernelHandle h = ownKernelHandle(CreateFileW(step.path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                               nullptr));
  if (!h) return "it could not be opened: " + errorText(GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    const DWORD code = GetLastError();
    return "it could not be read: " + errorText(code);
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD code = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &sd);
  h.reset();
  if (code != ERROR_SUCCESS) return "its access list could not be read: " + errorText(code);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  // A system that opens what a link leads to even when asked for the link (wine) shows the link in
  // the attributes read by name.
  DWORD attributes = tag.FileAttributes;
  if (byName != INVALID_FILE_ATTRIBUTES) attributes |= byName & FILE_ATTRIBUTE_REPARSE_POINT;
  std::string reason = stepDistrust(step.part, attributes, owner, dacl, (control & SE_DACL_PRESENT) != 0, self);
  LocalFree(sd);
  return reason;
}

}  // namespace

std::string installLocationDistrust(const std::wstring& program) {
  std::string reason;
  const std::vector<locationStep> steps = locationSteps(program, reason);
  if (steps.empty()) return narrow(program) + ": " + reason;
  if (std::string drive = driveDistrust(GetDriveTypeW(steps.front().path.c_str())); !drive.empty())
    return narrow(program) + ": " + drive;
  std::vector<BYTE> self;
  (void)processUserSid(self);
  for (const auto& step : steps) {
    reason = judgeStep(step, self.empty() ? nullptr : self.data());
    if (!reason.empty()) return narrow(step.path) + ": " + reason;
  }
  return "";
}

}  // namespace haldo::platform::win
