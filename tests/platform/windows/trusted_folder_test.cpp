// The data folder: the decision that refuses a folder someone else prepared, and the folder made on
// the real file system. The access list it is made with is checked in owner_access_test.cpp.
#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/windows/trusted_folder_windows.h"
#include "platform/windows/wide.h"
#include "store/test_folder.h"

namespace haldo::platform {
namespace {

using haldo::testing::testFolder;

std::vector<BYTE> wellKnown(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  CreateWellKnownSid(type, nullptr, sid.data(), &size);
  sid.resize(size);
  return sid;
}

std::vector<BYTE> fromText(const wchar_t* text) {
  PSID sid = nullptr;
  ConvertStringSidToSidW(text, &sid);
  std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

// The decision on the folder's record, owner and access list. Wine cannot make a junction or give a
// folder to SYSTEM, so the cases are given here as attributes, owner identifiers and lists.
TEST(TrustedFolder, RefusesReparsePointsAndFoldersOfOtherOwners) {
  const std::vector<BYTE> self = fromText(L"S-1-5-21-1-2-3-1000");
  struct verdictCase {
    const char* name;
    DWORD attributes;
    std::vector<BYTE> owner;
    std::string reason;  // "" when trusted
  };
  const DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
  const verdictCase cases[] = {
      {"SYSTEM's folder", folder, wellKnown(WinLocalSystemSid), ""},
      {"the Administrators' folder", folder, wellKnown(WinBuiltinAdministratorsSid), ""},
      {"the agent's own account", folder, self, ""},
      // An account the system cannot name is shown as its bare identifier.
      {"another user's folder", folder, fromText(L"S-1-5-21-1-2-3-1001"),
       "it is owned by S-1-5-21-1-2-3-1001, not by SYSTEM or Administrators"},
      {"the Users group", folder, wellKnown(WinBuiltinUsersSid),
       "it is owned by BUILTIN\\Users (S-1-5-32-545), not by SYSTEM or Administrators"},
      {"a junction, even SYSTEM's", folder | FILE_ATTRIBUTE_REPARSE_POINT, wellKnown(WinLocalSystemSid),
       "it is a link or junction (reparse point), not a folder of its own"},
      {"a file in the folder's place", FILE_ATTRIBUTE_NORMAL, wellKnown(WinLocalSystemSid), "it is not a folder"},
  };
  // The protected list the agent and the setup give the data folder.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  for (const auto& c : cases) {
    std::vector<BYTE> owner = c.owner, me = self;
    EXPECT_EQ(win::folderDistrust(c.attributes, owner.data(), dacl, true, me.data()), c.reason) << c.name;
  }
  EXPECT_EQ(win::folderDistrust(folder, nullptr, dacl, true, nullptr), "its owner cannot be read");
  LocalFree(sd);

  // A folder an administrator made by hand under ProgramData, where users may add files.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;CIID;0x100116;;;BU)(A;OICIIOID;GA;;;CO)", SDDL_REVISION_1, &sd, nullptr));
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::vector<BYTE> admins = wellKnown(WinBuiltinAdministratorsSid);
  EXPECT_EQ(win::folderDistrust(folder, admins.data(), dacl, true, nullptr),
            "its access list lets BUILTIN\\Users (S-1-5-32-545) change it");
  LocalFree(sd);
}

// On the real file system (wine included): a new folder is made and trusted; a second call takes it
// as it is; a link in the folder's place is refused, recognisably, and nothing is made through it
// (where a link can be made).
TEST(TrustedFolder, MakesANewFolderAndRefusesALinkInItsPlace) {
  testFolder dir;
  const std::string data = dir.file("ProgramData") + "\\HALDO";
  ASSERT_FALSE(makeTrustedFolder(data));
  EXPECT_TRUE(std::filesystem::is_directory(dir.fsPath("ProgramData") / "HALDO"));
  ASSERT_FALSE(makeTrustedFolder(data + "\\logs"));
  EXPECT_FALSE(makeTrustedFolder(data));

  std::filesystem::create_directories(dir.fsPath("elsewhere"));
  const std::wstring link = win::widen(dir.file("linked"));
  // Wine 8 answers success here and makes nothing (measured); the end-to-end test puts a Unix link
  // in the data folder's place instead, which wine shows as a reparse point.
  if (!CreateSymbolicLinkW(link.c_str(), win::widen(dir.file("elsewhere")).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no folder link can be made here";
  const error err = makeTrustedFolder(dir.file("linked"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(errFolderRefused()));
  EXPECT_EQ(err.text(), "refusing " + dir.file("linked") + ": it is a link or junction (reparse point), not a folder of its own");
  EXPECT_TRUE(std::filesystem::is_empty(dir.fsPath("elsewhere")));
}

}  // namespace
}  // namespace haldo::platform
