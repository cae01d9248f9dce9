// The program folder the service protects for itself: one others may change gets the protected
// list, through a handle on the folder itself; a link in its place is left alone, and what it leads
// to never gets the list. Wine shows a folder open to everyone (Unix mode 0777) as a list letting
// Everyone change it, and a Unix symbolic link as a reparse point (made with ln, wine_unix.h).
#include <windows.h>
// windows.h first: aclapi.h and sddl.h need its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/program_folder.h"
#include "platform/windows/wide.h"
#include "platform/windows/wine_unix.h"
#include "store/test_folder.h"

namespace haldo::platform {
namespace {

using haldo::testing::testFolder;

// Gives `folder` a list that lets Everyone change it.
void openToEveryone(const std::string& folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring w = win::widen(folder);
  ASSERT_EQ(SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
}

// True when the list of `folder` (read through whatever a link leads to) lets Everyone write.
bool everyoneMayWrite(const std::string& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(win::widen(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool writes = false;
  ACL_SIZE_INFORMATION info{};
  GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) break;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), WinWorldSid) &&
        (ace->Mask & FILE_WRITE_DATA))
      writes = true;
  }
  LocalFree(sd);
  return writes;
}

TEST(ProgramFolder, OneOthersMayChangeIsProtectedOnce) {
  testFolder tmp;
  const std::string folder = tmp.file("HALDO");
  ASSERT_TRUE(CreateDirectoryW(win::widen(folder).c_str(), nullptr));
  EXPECT_EQ(win::completeProgramFolder(win::widen(folder)), "") << "a folder only its owner may write is left";
  openToEveryone(folder);
  ASSERT_TRUE(everyoneMayWrite(folder));
  EXPECT_EQ(win::completeProgramFolder(win::widen(folder)),
            "gave the program folder " + folder +
                " its protected access list (its access list let Everyone (S-1-1-0) change it)");
  EXPECT_FALSE(everyoneMayWrite(folder));
  EXPECT_EQ(win::completeProgramFolder(win::widen(folder)), "");
  EXPECT_EQ(win::completeProgramFolder(win::widen(tmp.file("missing"))), "");
}

TEST(ProgramFolder, ALinkInItsPlaceIsLeftAloneAndWhatItLeadsToKeepsItsList) {
  testFolder tmp;
  const std::string target = tmp.file("elsewhere");
  const std::string link = tmp.file("HALDO");
  ASSERT_TRUE(CreateDirectoryW(win::widen(target).c_str(), nullptr));
  openToEveryone(target);
  const std::string unixTarget = haldo::testing::unixPath(target), unixLink = haldo::testing::unixPath(link);
  if (unixTarget.empty() || !haldo::testing::startUnixProgram("ln", "-s " + unixTarget + " " + unixLink))
    GTEST_SKIP() << "no way to make a link here";
  ASSERT_TRUE(haldo::testing::waitFor([&] {
    const DWORD a = GetFileAttributesW(win::widen(link).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  }));
  EXPECT_EQ(win::completeProgramFolder(win::widen(link)),
            "did not protect the program folder " + link + ": it is a link or junction");
  EXPECT_TRUE(everyoneMayWrite(target)) << "the folder the link leads to got the program folder's list";
  // The link goes before the test folder is removed (its removal does not handle one).
  ASSERT_TRUE(haldo::testing::startUnixProgram("rm", unixLink));
  EXPECT_TRUE(haldo::testing::waitFor(
      [&] { return GetFileAttributesW(win::widen(link).c_str()) == INVALID_FILE_ATTRIBUTES; }));
}

}  // namespace
}  // namespace haldo::platform
