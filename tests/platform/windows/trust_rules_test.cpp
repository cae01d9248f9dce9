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

}  // namespace
}  // namespace haldo::platform
