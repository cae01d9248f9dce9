// The decision on a state or configuration file's owner and access list, fed through its seam with
// descriptors written as SDDL (wine keeps no access list on disk and cannot make a file another
// account owns), and the named accounts in its texts.
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/trust_rules.h"

namespace haldo::platform {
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

std::vector<BYTE> sidOf(const wchar_t* text) {
  PSID sid = nullptr;
  ConvertStringSidToSidW(text, &sid);
  std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

std::string narrowForTest(const wchar_t* s) { return std::string(s, s + wcslen(s)); }

TEST(TrustRules, FileOwnersAndWritersOtherThanTheAgentAndAdministratorsAreRefused) {
  // The agent's own account in these cases (SYSTEM for the service; an administrator's console run).
  std::vector<BYTE> self = sidOf(L"S-1-5-21-1-2-3-1000");
  const std::string notOwner = ", not by SYSTEM, Administrators or the agent's account";
  struct trustCase {
    const char* name;
    const wchar_t* sddl;
    std::string reason;  // "" when trusted
  };
  const trustCase cases[] = {
      // What the agent and the setup write.
      {"SYSTEM's file, inherited list of the data folder", L"O:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)", ""},
      {"owner-only list of config.json", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FA;;;BA)", ""},
      {"the agent's own account owns it", L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)", ""},
      {"users may read, not write", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", ""},
      // What Windows Installer leaves in Program Files: TrustedInstaller owns it and may change it.
      {"TrustedInstaller's file", L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
                                  L"D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                                  L"(A;;FA;;;SY)(A;;0x1200a9;;;BU)", ""},
      // What wine reports for a file of mode 0644 owned by the agent's user.
      {"wine's view of a 0644 file", L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;0x1200a9;;;WD)", ""},
      // Entries only passed on to new children do not give anyone this file.
      {"inherit-only entry for users", L"O:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", ""},
      // Owners.
      {"another user's file", L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)",
       "it is owned by S-1-5-21-1-2-3-1001" + notOwner},
      // Another service's SID (NT SERVICE\..., S-1-5-80-...) is not TrustedInstaller's.
      {"another service's file", L"O:S-1-5-80-1-2-3-4-5D:(A;;FA;;;SY)", "it is owned by S-1-5-80-1-2-3-4-5" + notOwner},
      {"the Users group's file", L"O:BUD:(A;;FA;;;SY)", "it is owned by BUILTIN\\Users (S-1-5-32-545)" + notOwner},
      {"wine's view of a file of another Unix user", L"O:AND:(A;;FA;;;SY)(A;;FA;;;AN)(A;;0x1200a9;;;WD)",
       "it is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7)" + notOwner},
      // Writers: each right that lets another account change the file, alone.
      {"users may modify", L"O:BAD:(A;;FA;;;SY)(A;;0x1301bf;;;BU)",
       "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"everyone may write (wine's view of mode 0666)", L"O:SYD:(A;;FA;;;SY)(A;;0x1301ff;;;WD)",
       "its access list lets Everyone (S-1-1-0) change it"},
      {"authenticated users may append", L"O:BAD:(A;;0x4;;;AU)",
       "its access list lets NT AUTHORITY\\Authenticated Users (S-1-5-11) change it"},
      {"users may delete it", L"O:BAD:(A;;SD;;;BU)", "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"users may change its list", L"O:BAD:(A;;WD;;;BU)", "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"users may take it over", L"O:BAD:(A;;WO;;;BU)", "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"users hold generic write", L"O:BAD:(A;;GW;;;BU)", "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"users hold generic all", L"O:BAD:(A;;GA;;;BU)", "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      {"an unknown account may write", L"O:BAD:(A;;FA;;;SY)(A;;FW;;;S-1-5-21-1-2-3-1001)",
       "its access list lets S-1-5-21-1-2-3-1001 change it"},
      // A denying entry before the allowing one is not relied on.
      {"users denied, then allowed", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BU)",
       "its access list lets BUILTIN\\Users (S-1-5-32-545) change it"},
      // No list: everyone may do anything.
      {"no list at all", L"O:BA", "it has no access list, so everyone may change it"},
  };
  for (const auto& c : cases) {
    descriptor d(c.sddl);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(win::fileDistrust(d.owner, d.dacl, d.daclPresent, self.data()), c.reason) << c.name;
  }
  EXPECT_EQ(win::fileDistrust(nullptr, nullptr, false, self.data()), "its owner cannot be read");
  // A null list (present, but no list: wine's SDDL reader makes an empty one of "NO_ACCESS_CONTROL").
  descriptor admins(L"O:BA");
  EXPECT_EQ(win::fileDistrust(admins.owner, nullptr, true, self.data()), "it has no access list, so everyone may change it");
  // Without a known account of its own the agent trusts only SYSTEM and Administrators.
  descriptor own(L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)");
  EXPECT_EQ(win::fileDistrust(own.owner, own.dacl, own.daclPresent, nullptr),
            "it is owned by S-1-5-21-1-2-3-1000" + notOwner);
}

// Only the accounts below are users; anything else (groups, unknown SIDs) is not.
bool testUsers(PSID sid) {
  for (const wchar_t* user : {L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-500"})
    if (EqualSid(sid, sidOf(user).data())) return true;
  return false;
}

TEST(TrustRules, OnlyTheListOfAnEarlierConsoleRunNamesItsAccount) {
  // The list an earlier agent gave config.json when an administrator ran it elevated in a console:
  // protected, full access for that account and for Administrators. Any other list is refused as
  // it always was.
  const struct {
    const char* name;
    const wchar_t* sddl;
    const wchar_t* account;  // null: not such a list
  } cases[] = {
      {"owned by Administrators", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", L"S-1-5-21-1-2-3-1001"},
      {"owned by the account", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)",
       L"S-1-5-21-1-2-3-1001"},
      {"owned by SYSTEM, group first", L"O:SYD:P(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-500)", L"S-1-5-21-1-2-3-500"},
      {"owned by another user", L"O:S-1-5-21-1-2-3-500D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", nullptr},
      // The agent's own list, owned by the account that ran it (the "object creator" owner policy).
      {"own list, owned by the account", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)", L"S-1-5-21-1-2-3-1001"},
      {"own list, owned by a group", L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)", nullptr},
      {"own list and the account", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)",
       nullptr},
      {"Administrators twice", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;BA)", nullptr},
      {"not protected", L"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", nullptr},
      {"a group, not a user", L"O:BAD:P(A;;FA;;;BU)(A;;FA;;;BA)", nullptr},
      {"everyone", L"O:BAD:P(A;;FA;;;WD)(A;;FA;;;BA)", nullptr},
      {"an account the system cannot name", L"O:BAD:P(A;;FA;;;S-1-5-21-9-9-9-1001)(A;;FA;;;BA)", nullptr},
      {"two users", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;S-1-5-21-1-2-3-500)", nullptr},
      {"a third entry", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)(A;;FR;;;BU)", nullptr},
      {"the account alone", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)", nullptr},
      {"less than full access", L"O:BAD:P(A;;FW;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", nullptr},
      {"an entry passed on", L"O:BAD:P(A;OI;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", nullptr},
      {"a denying entry", L"O:BAD:P(D;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", nullptr},
  };
  for (const auto& c : cases) {
    descriptor d(c.sddl);
    ASSERT_TRUE(d.ok) << c.name;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(d.sd, &control, &revision)) << c.name;
    const PSID got = win::formerConsoleAccount(d.owner, d.dacl, d.daclPresent, (control & SE_DACL_PROTECTED) != 0,
                                               testUsers);
    if (!c.account) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_TRUE(EqualSid(got, sidOf(c.account).data())) << c.name;
    }
  }
  descriptor none(L"O:BA");
  EXPECT_EQ(win::formerConsoleAccount(none.owner, nullptr, false, true, testUsers), nullptr);
}

TEST(TrustRules, UserAccountsAreToldFromGroupsAndWellKnownAccounts) {
  // The account this process runs under is a user; groups and well-known accounts are not.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
  CloseHandle(token);
  EXPECT_TRUE(win::isUserAccount(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid));
  for (const wchar_t* other : {L"S-1-5-32-544", L"S-1-5-32-545", L"S-1-1-0", L"S-1-5-11", L"S-1-5-18"})
    EXPECT_FALSE(win::isUserAccount(sidOf(other).data())) << narrowForTest(other);
  EXPECT_FALSE(win::isUserAccount(nullptr));
}

}  // namespace
}  // namespace haldo::platform
