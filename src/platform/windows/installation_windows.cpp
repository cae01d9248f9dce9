#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/installation.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/windows/default_media_folder.h"
#include "platform/windows/owner_access.h"
#include "platform/windows/program_folder.h"
#include "platform/windows/service_self_config.h"
#include "platform/windows/trust_rules.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform {

namespace {

// The media folder's list; the setup (installer/agent.nsi) gives the same one.
constexpr const wchar_t* mediaFolderSddl =
    L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200af;;;BU)(A;OICIIO;0x1301bf;;;BU)";

// The program folder's list; the setup gives the same one. Owner Administrators.
constexpr const wchar_t* programFolderSddl = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The folder of the running program, "" when it cannot be told.
std::wstring programFolder() {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::size_t slash = n;
  while (slash > 0 && module[slash - 1] != L'\\') --slash;
  if (slash <= 1) return {};
  return std::wstring(module, slash - 1);
}

}  // namespace

namespace win {

std::string completeProgramFolder(const std::wstring& folder) {
  const std::string name = win::narrow(folder);
  const DWORD byName = GetFileAttributesW(folder.c_str());
  if (byName == INVALID_FILE_ATTRIBUTES) return "";
  // Judged and protected through a handle on the folder itself, never by name: a junction put in the
  // folder's place (whoever may write the folder may be able to rename it) would get the list, and
  // pass it on to everything below what it leads to.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  kernelHandle file = ownKernelHandle(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER |
                                                       FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags,
                                                   nullptr));
  DWORD openError = ERROR_SUCCESS;
  if (!file) {
    // Not allowed to change it: still judged, so that the log says it could not be protected.
    openError = GetLastError();
    file = ownKernelHandle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr,
                                       OPEN_EXISTING, flags, nullptr));
    if (!file) return "";
  }
  const HANDLE h = file.get();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return "";
  // A system that opens what a link leads to even when asked for the link (wine) shows a plain
  // folder on the handle: the attributes read by name tell.
  if ((tag.FileAttributes | byName) & FILE_ATTRIBUTE_REPARSE_POINT)
    return "did not protect the program folder " + name + ": it is a link or junction";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &current) != ERROR_SUCCESS)
    return "";
  std::vector<BYTE> self;
  (void)win::processUserSid(self);
  PSID me = self.empty() ? nullptr : self.data();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(current, &control, &revision);
  std::string reason = win::isTrustedSid(owner, me) ? win::writersDistrust(dacl, (control & SE_DACL_PRESENT) != 0, me)
                                                    : "it was owned by " + win::accountText(owner);
  LocalFree(current);
  if (reason.empty() || openError != ERROR_SUCCESS) {
    return reason.empty() ? "" : "could not protect the program folder " + name + ": " + win::errorText(openError);
  }
  if (reason.rfind("its access list lets ", 0) == 0) reason = "its access list let " + reason.substr(21);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(programFolderSddl, SDDL_REVISION_1, &sd, nullptr)) {
    const DWORD code = GetLastError();
    return "could not protect the program folder " + name + ": " + win::errorText(code);
  }
  PSID newOwner = nullptr;
  PACL newDacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorOwner(sd, &newOwner, &defaulted);
  GetSecurityDescriptorDacl(sd, &present, &newDacl, &defaulted);
  const DWORD code = SetSecurityInfo(h, SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     newOwner, nullptr, newDacl, nullptr);
  LocalFree(sd);
  if (code != ERROR_SUCCESS) return "could not protect the program folder " + name + ": " + win::errorText(code);
  return "gave the program folder " + name + " its protected access list (" + reason + ")";
}

}  // namespace win

namespace {

// A default media folder that is a link or junction, or that someone else owns, was made by someone
// else before the service (C:\ lets any user create folders): the service would list whatever it
// leads to. It is renamed to <folder>.untrusted-<date>-<time> (a link itself, never what it leads to),
// as the setup does, so that a new one is made. Any user may create that name beforehand too (for
// every second of the next minutes): when it is taken, <folder>.untrusted-<date>-<time>-<8 random
// hex digits> is tried, a few times, a name no one can make in advance. Only this default folder is
// checked: a media root an administrator configured elsewhere, junction or not, is theirs. The log
// line, or "".
std::string setAsideForeignMediaFolder(const std::wstring& w, const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  std::string reason;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reason = "it was a link or junction";
  } else {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &current) != ERROR_SUCCESS)
      return "";
    std::vector<BYTE> self;
    (void)win::processUserSid(self);
    if (!win::isTrustedSid(owner, self.empty() ? nullptr : self.data()))
      reason = "it was owned by " + win::accountText(owner) + ", not by SYSTEM or Administrators";
    LocalFree(current);
  }
  if (reason.empty()) return "";
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".untrusted-%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  std::string aside = folder + stamp;
  const std::string refused = "could not move aside " + folder + " (" + reason + ")";
  // The rename goes through a handle on the object itself (a link, never what it leads to), so that
  // what is renamed is what was judged. A system that opens what a link leads to even then (wine)
  // would rename the folder the link points at: nothing is renamed there.
  const win::kernelHandle h = win::ownKernelHandle(
      CreateFileW(w.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return refused + ": " + win::errorText(GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    const DWORD code = GetLastError();
    return refused + ": " + win::errorText(code);
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return refused + ": the system opens what the link leads to, not the link; remove the link and start the agent again";
  }
  bool moved = false;
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
    if (attempt > 0) {
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
      unsigned char bytes[4];
      if (randomBytes(bytes, sizeof bytes)) break;
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "-%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
      aside = folder + stamp + suffix;
    }
    const std::wstring target = L"\\??\\" + win::widen(aside);
    const std::size_t size = target.size() * sizeof(wchar_t);
    std::vector<BYTE> buf(sizeof(FILE_RENAME_INFO) + size);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->FileNameLength = static_cast<DWORD>(size);
    std::memcpy(info->FileName, target.data(), size);
    moved = SetFileInformationByHandle(h.get(), FileRenameInfo, info, static_cast<DWORD>(buf.size())) != FALSE;
    if (!moved) code = GetLastError();
  }
  if (!moved) return refused + ": " + win::errorText(code);
  return "moved " + folder + " aside to " + aside + " (" + reason + "; nothing in it is listed)";
}

}  // namespace

namespace win {

// Why the object at `w`, judged on a handle opened on the object itself (a link, never what it leads
// to), is not a media folder the agent may take: "" when it is a folder that SYSTEM, the
// Administrators or the agent's account own.
std::string mediaFolderDistrust(const std::wstring& w) {
  const win::kernelHandle h = win::ownKernelHandle(
      CreateFileW(w.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return "it could not be opened: " + win::errorText(GetLastError());
  std::string reason;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    reason = "it could not be read: " + win::errorText(GetLastError());
  } else if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reason = "it was a link or junction";
  } else if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = "it was not a folder";
  } else {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD code =
        GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    if (code != ERROR_SUCCESS) {
      reason = "its owner could not be read: " + win::errorText(code);
    } else {
      std::vector<BYTE> self;
      (void)win::processUserSid(self);
      if (!win::isTrustedSid(owner, self.empty() ? nullptr : self.data()))
        reason = "it was owned by " + win::accountText(owner) + ", not by SYSTEM or Administrators";
      LocalFree(sd);
    }
  }
  return reason;
}

std::vector<std::string> completeMediaFolder(const std::string& folder, const std::function<void()>& beforeCreate) {
  const std::wstring w = win::widen(folder);
  std::vector<std::string> lines;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(mediaFolderSddl, SDDL_REVISION_1, &sd, nullptr)) {
    lines.push_back("could not make " + folder + ": " + win::errorText(GetLastError()));
    return lines;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
  // C:\ lets any user create folders: one made in the moment after a foreign folder was moved aside
  // would be found "already there" and owned by that user. What is there is judged again on a handle
  // and moved aside again; three rounds, then the agent says it could not make its folder.
  std::string reason;
  for (int round = 0; round < 3; ++round) {
    const std::string aside = setAsideForeignMediaFolder(w, folder);
    if (!aside.empty()) lines.push_back(aside);
    if (aside.rfind("could not ", 0) == 0) break;
    if (beforeCreate) beforeCreate();
    if (CreateDirectoryW(w.c_str(), &attributes)) {
      lines.push_back("made the media folder " + folder + " with its access list");
      break;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      lines.push_back("could not make " + folder + ": " + win::errorText(code));
      break;
    }
    reason = mediaFolderDistrust(w);
    if (reason.empty()) break;  // a folder of SYSTEM's or the Administrators', there before or made since
    if (round == 2) lines.push_back("could not make " + folder + ": what is there is not the agent's (" + reason + ")");
  }
  LocalFree(sd);
  return lines;
}

}  // namespace win

std::vector<std::string> completeInstallation(const std::string& serviceName) {
  std::vector<std::string> lines;
  bool isService = false;
  std::vector<std::string> service = win::completeServiceConfig(serviceName, isService);
  // Only the service acts: a console run leaves the system as it is.
  if (!isService) return lines;
  for (auto& line : service) lines.push_back(std::move(line));
  const std::wstring folder = programFolder();
  const std::string program = folder.empty() ? "" : win::completeProgramFolder(folder);
  if (!program.empty()) lines.push_back(program);
  for (auto& line : win::completeMediaFolder(defaultMediaRoot())) lines.push_back(std::move(line));
  return lines;
}

namespace {

// `path` as one plain full spelling: "\\?\" dropped, "/" and "." resolved (GetFullPathNameW), a short
// name made long where the folder exists (GetLongPathNameW), no trailing separator.
std::wstring plainSpelling(const std::string& path) {
  std::wstring w = win::widen(path);
  if (w.rfind(L"\\\\?\\", 0) == 0) w.erase(0, 4);
  std::wstring full(32768, L'\0');
  DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  std::wstring longer(32768, L'\0');
  n = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
  if (n > 0 && n < longer.size()) full.assign(longer.data(), n);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

}  // namespace

std::string defaultMediaRootDistrust(const std::string& path) {
  const std::string folder = defaultMediaRoot();
  // The default folder by any spelling ("C:/HALDOMedia", "C:\HALDOMedia\.", "\\?\C:\HALDOMedia", a
  // short name). Not by what it leads to: an administrator's root elsewhere stays theirs.
  if (!equalsIgnoringAsciiCase(win::narrow(plainSpelling(path)), folder)) return "";
  const std::wstring w = win::widen(folder);
  // A folder that is not there, or cannot be opened, is the folder reading's own error to report.
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  // Read by name as well as on the handle: where the handle follows a link (wine), the name still
  // shows it.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it was a link or junction";
  return win::mediaFolderDistrust(w);
}

}  // namespace haldo::platform
