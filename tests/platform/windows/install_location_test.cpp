// Where `install` lets the service's program be: the path's elements, the drive kinds, and the
// decision on each element's owner and access list, fed with descriptors written as SDDL (wine keeps
// no access list on disk and cannot make a file TrustedInstaller or another account owns). The lists
// are those Windows 10 and 11 give C:\, C:\Program Files and a folder an administrator makes in C:\
// (icacls output, read as the "Security Descriptor String Format" page describes).
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/install_location.h"

namespace haldo::platform::win {
namespace {

// A descriptor parsed from SDDL, with its owner and access list.
struct descriptor {
  explicit descriptor(const wchar_t* sddl) {
    ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr) != FALSE;
    if (!ok) return;
    BOOL defaulted = FALSE, present = FALSE;
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    daclPresent = present != FALSE;
  }
  ~descriptor() {
    if (sd) LocalFree(sd);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  bool ok = false;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  bool daclPresent = false;
};

#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

TEST(InstallLocation, StepsFromTheDrivesRootDownToTheProgram) {
  struct stepsCase {
    const wchar_t* program;
    std::vector<std::wstring> steps;  // root first, the program last
    std::string reason;               // when there are no steps
  };
  const stepsCase cases[] = {
      {L"C:\\Tools\\HALDO\\agent.exe", {L"C:\\", L"C:\\Tools", L"C:\\Tools\\HALDO", L"C:\\Tools\\HALDO\\agent.exe"}, ""},
      {L"C:\\agent.exe", {L"C:\\", L"C:\\agent.exe"}, ""},
      {L"\\\\?\\D:\\HALDO\\agent.exe", {L"D:\\", L"D:\\HALDO", L"D:\\HALDO\\agent.exe"}, ""},
      {L"c:/HALDO/agent.exe", {L"c:\\", L"c:\\HALDO", L"c:\\HALDO\\agent.exe"}, ""},
      {L"\\\\server\\share\\HALDO\\agent.exe", {}, "it is on a network share"},
      {L"\\\\?\\UNC\\server\\share\\agent.exe", {}, "it is on a network share"},
      {L"\\\\?\\Volume{0b1f6a2e-0000-0000-0000-100000000000}\\agent.exe", {}, "it is not on a drive letter"},
      {L"agent.exe", {}, "it is not on a drive letter"},
  };
  for (const auto& c : cases) {
    std::string reason;
    const auto steps = locationSteps(c.program, reason);
    std::vector<std::wstring> paths;
    for (const auto& s : steps) paths.push_back(s.path);
    EXPECT_EQ(paths, c.steps) << std::string(c.program, c.program + std::wcslen(c.program));
    EXPECT_EQ(reason, c.reason) << std::string(c.program, c.program + std::wcslen(c.program));
    if (steps.empty()) continue;
    EXPECT_EQ(steps.front().part, locationPart::root);
    EXPECT_EQ(steps.back().part, locationPart::program);
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].part, locationPart::folder);
  }
}

TEST(InstallLocation, OnlyFixedDrivesHoldTheProgram) {
  // GetDriveTypeW's answers ("GetDriveTypeW function (fileapi.h)").
  const std::pair<UINT, std::string> cases[] = {
      {DRIVE_FIXED, ""},
      {DRIVE_RAMDISK, ""},
      {DRIVE_REMOTE, "it is on a network drive"},
      {DRIVE_REMOVABLE, "it is on a removable drive"},
      {DRIVE_CDROM, "it is on a removable drive"},
      {DRIVE_UNKNOWN, "the kind of its drive cannot be told"},
      {DRIVE_NO_ROOT_DIR, "the kind of its drive cannot be told"},
  };
  for (const auto& [type, reason] : cases) EXPECT_EQ(driveDistrust(type), reason) << type;
}

TEST(InstallLocation, ElementsOthersMayChangeAreRefused) {
  // The administrator running install.
  PSID self = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-500", &self));
  const std::string au = "its access list lets NT AUTHORITY\\Authenticated Users (S-1-5-11) change it";
  const DWORD dir = FILE_ATTRIBUTE_DIRECTORY, file = FILE_ATTRIBUTE_ARCHIVE;
  struct stepCase {
    const char* name;
    locationPart part;
    DWORD attributes;
    const wchar_t* sddl;
    std::string reason;  // "" when sound
  };
  // C:\ on Windows 10 and 11: any authenticated user may add a folder (0x4) and gets Modify on what
  // they make (the inherit-only entry).
  const wchar_t* systemDrive =
      L"O:" TI L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)";
  // A folder an administrator made in C:\ (C:\Tools): that Modify entry applies to it.
  const wchar_t* folderInC =
      L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
      L"(A;OICIIOID;SDGXGWGR;;;AU)";
  const stepCase cases[] = {
      {"C:\\ as a root", locationPart::root, dir, systemDrive, ""},
      {"C:\\ judged like a folder below it would be refused", locationPart::folder, dir, systemDrive, au},
      {"C:\\Program Files (TrustedInstaller's)", locationPart::folder, dir,
       L"O:" TI L"D:PAI(A;;FA;;;" TI L")(A;OICIIO;GA;;;" TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
       L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
       ""},
      {"the setup's program folder", locationPart::folder, dir, L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", ""},
      {"agent.exe in it", locationPart::program, file, L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)", ""},
      {"the installing administrator's own folder", locationPart::folder, dir, L"O:S-1-5-21-1-2-3-500D:(A;;FA;;;S-1-5-21-1-2-3-500)", ""},
      {"a folder an administrator made in C:\\", locationPart::folder, dir, folderInC, au},
      {"agent.exe that users may change", locationPart::program, file,
       L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)",
       "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"a folder users may add files to", locationPart::folder, dir, L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)",
       "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"a root users may delete folders in", locationPart::root, dir, L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)",
       "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"a data drive's root: modify on the root itself does not reach its folders", locationPart::root, dir,
       L"O:SYD:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", ""},
      {"a folder another user owns", locationPart::folder, dir, L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)",
       "it is owned by S-1-5-21-1-2-3-1001, not by SYSTEM, Administrators or TrustedInstaller"},
      {"a root another user owns (a drive formatted elsewhere)", locationPart::root, dir,
       L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)",
       "it is owned by S-1-5-21-1-2-3-1001, not by SYSTEM, Administrators or TrustedInstaller"},
      {"a junction", locationPart::folder, dir | FILE_ATTRIBUTE_REPARSE_POINT, L"O:BAD:(A;;FA;;;BA)",
       "it is a link or junction"},
      {"a link in the program's place", locationPart::program, file | FILE_ATTRIBUTE_REPARSE_POINT,
       L"O:BAD:(A;;FA;;;BA)", "it is a link or junction"},
      {"a folder where the program should be", locationPart::program, dir, L"O:BAD:(A;;FA;;;BA)", "it is not a file"},
      {"a file where a folder should be", locationPart::folder, file, L"O:BAD:(A;;FA;;;BA)", "it is not a folder"},
      // FAT and exFAT keep no access list: everyone may change everything.
      {"a drive without access lists", locationPart::root, dir, L"O:BA", "it has no access list, so everyone may change it"},
  };
  for (const auto& c : cases) {
    descriptor d(c.sddl);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(stepDistrust(c.part, c.attributes, d.owner, d.dacl, d.daclPresent, self), c.reason) << c.name;
  }
  EXPECT_EQ(stepDistrust(locationPart::folder, dir, nullptr, nullptr, false, self), "its owner cannot be read");
  LocalFree(self);
}

}  // namespace
}  // namespace haldo::platform::win
