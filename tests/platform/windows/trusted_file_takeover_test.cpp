// config.json as an earlier agent's elevated console run left it (an entry for the administrator's
// own account beside Administrators) is taken over at the next start rather than refused for good.
// Wine keeps no access list on disk, so the file's descriptor is fed through the security-call seam
// and what the agent asks of the system is recorded: the rights of the second handle
// ("ReOpenFile function"), and what it sets, on which handle ("SetSecurityInfo function": the
// handle needs WRITE_DAC for the list and WRITE_OWNER for the owner; PROTECTED_DACL keeps entries
// of the folder above out).
#include <windows.h>
// windows.h first: sddl.h and aclapi.h need its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/trusted_file.h"
#include "platform/windows/trusted_file_windows.h"
#include "store/test_folder.h"

namespace haldo::platform::win {
namespace {

using haldo::testing::testFolder;

std::wstring sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"-";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// The entries of a list as "A;<mask>;<flags>;<sid>", in order.
std::vector<std::wstring> entriesOf(const ACL* dacl) {
  std::vector<std::wstring> out;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    GetAce(const_cast<ACL*>(dacl), i, &raw);
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    out.push_back((ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? L"A;" : L"?;") + std::to_wstring(ace->Mask) +
                  L";" + std::to_wstring(ace->Header.AceFlags) + L";" +
                  sidText(const_cast<DWORD*>(&ace->SidStart)));
  }
  return out;
}

// The file system as the seam shows it: the descriptor the file has (SDDL), and every call.
struct fakeSecurity {
  std::wstring sddl;
  DWORD setFails = ERROR_SUCCESS;  // what SetSecurityInfo answers
  std::vector<std::string> calls;
  DWORD reopenAccess = 0;
  HANDLE reopened = nullptr;
  HANDLE setOn = nullptr;
  SECURITY_INFORMATION setWhat = 0;
  std::wstring setOwner;
  std::vector<std::wstring> setEntries;
};
fakeSecurity* fake = nullptr;

DWORD WINAPI fakeGet(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL* dacl, PACL*,
                     PSECURITY_DESCRIPTOR* sd) {
  fake->calls.push_back("get");
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(fake->sddl.c_str(), SDDL_REVISION_1, sd, nullptr))
    return GetLastError();
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(*sd, owner, &defaulted);
  GetSecurityDescriptorDacl(*sd, &present, dacl, &defaulted);
  return ERROR_SUCCESS;
}

HANDLE WINAPI fakeReopen(HANDLE h, DWORD access, DWORD, DWORD) {
  fake->calls.push_back("reopen");
  fake->reopenAccess = access;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  fake->reopened = dup;
  return dup;
}

DWORD WINAPI fakeSet(HANDLE h, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID owner, PSID, PACL dacl, PACL) {
  fake->calls.push_back("set");
  fake->setOn = h;
  fake->setWhat = what;
  fake->setOwner = sidText(owner);
  fake->setEntries = entriesOf(dacl);
  if (fake->setFails != ERROR_SUCCESS) return fake->setFails;
  // What the file has from now on: the given owner (or the old one) and the given list.
  std::wstring ownerText = owner ? sidText(owner) : fake->sddl.substr(2, fake->sddl.find(L"D:") - 2);
  std::wstring text = L"O:" + ownerText + L"D:P";
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    GetAce(dacl, i, &raw);
    text += L"(A;;FA;;;" + sidText(&static_cast<ACCESS_ALLOWED_ACE*>(raw)->SidStart) + L")";
  }
  fake->sddl = text;
  return ERROR_SUCCESS;
}

bool fakeUsers(PSID sid) {
  PSID alice = nullptr;
  ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &alice);
  const bool is = EqualSid(sid, alice) != FALSE;
  LocalFree(alice);
  return is;
}

class TakeOver : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &f;
    path = dir.file("config.json");
    std::ofstream(path, std::ios::binary) << "{\"media_root\":\"C:\\\\HALDOMedia\"}\n";
  }
  void TearDown() override { fake = nullptr; }

  result<std::string> read() {
    fileSecurityCalls calls;
    calls.getSecurityInfo = fakeGet;
    calls.reOpenFile = fakeReopen;
    calls.setSecurityInfo = fakeSet;
    calls.isUserAccount = fakeUsers;
    return readTrustedFile(path, calls);
  }

  testFolder dir;
  std::string path;
  fakeSecurity f;
};

const std::wstring fullAccess = std::to_wstring(FILE_ALL_ACCESS);
const std::vector<std::wstring> ownerOnlyList = {L"A;" + fullAccess + L";0;S-1-5-18", L"A;" + fullAccess + L";0;S-1-5-32-544"};

TEST_F(TakeOver, AnEarlierConsoleRunsListIsReplacedThroughASecondHandleAndTheFileIsRead) {
  const struct {
    const char* name;
    const wchar_t* sddl;
    bool setsOwner;
  } cases[] = {
      // Owner Administrators: what an elevated run makes by default; only the list is set.
      {"owned by Administrators", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", false},
      // Owner the account (the "object creator" owner policy): the owner becomes Administrators.
      {"owned by the account", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", true},
      // The agent's own list, owned by the account: only the owner changes in effect.
      {"own list, owned by the account", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
  };
  for (const auto& c : cases) {
    f = fakeSecurity{};
    f.sddl = c.sddl;
    auto got = read();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.err().text();
    EXPECT_EQ(*got, "{\"media_root\":\"C:\\\\HALDOMedia\"}\n") << c.name;
    // Judged, taken over, judged again on the same handle.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"get", "reopen", "set", "get"})) << c.name;
    EXPECT_EQ(f.reopenAccess, static_cast<DWORD>(READ_CONTROL | WRITE_DAC | (c.setsOwner ? WRITE_OWNER : 0))) << c.name;
    EXPECT_EQ(f.setOn, f.reopened) << c.name << ": set through the second handle";
    const SECURITY_INFORMATION want =
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | (c.setsOwner ? OWNER_SECURITY_INFORMATION : 0);
    EXPECT_EQ(f.setWhat, want) << c.name;
    EXPECT_EQ(f.setOwner, c.setsOwner ? L"S-1-5-32-544" : L"-") << c.name;
    EXPECT_EQ(f.setEntries, ownerOnlyList) << c.name;
  }
}

TEST_F(TakeOver, AnyOtherListOrAFailedTakeOverIsRefusedAsBefore) {
  const struct {
    const char* name;
    const wchar_t* sddl;
    DWORD setFails;
    bool reopens;
    std::string reason;
  } cases[] = {
      {"everyone may write", L"O:BAD:P(A;;FA;;;WD)(A;;FA;;;BA)", ERROR_SUCCESS, false,
       "its access list lets Everyone (S-1-1-0) change it"},
      {"a third entry", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)(A;;FA;;;SY)", ERROR_SUCCESS, false,
       "its access list lets S-1-5-21-1-2-3-1001 change it"},
      {"not protected", L"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", ERROR_SUCCESS, false,
       "its access list lets S-1-5-21-1-2-3-1001 change it"},
      // A run without the rights (not elevated) cannot take it over: the refusal says what to do.
      {"set refused", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;BA)", ERROR_ACCESS_DENIED, true,
       "its access list lets S-1-5-21-1-2-3-1001 change it"},
  };
  for (const auto& c : cases) {
    f = fakeSecurity{};
    f.sddl = c.sddl;
    f.setFails = c.setFails;
    auto got = read();
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.err().is(errFileRefused())) << c.name;
    EXPECT_EQ(got.err().text(), "refusing " + path + ": " + c.reason +
                                    "; check the file, then delete it or let an administrator take it over"
                                    " (takeown /a /f <file>, then icacls <file> /reset) and start the agent again")
        << c.name;
    const std::vector<std::string> want =
        c.reopens ? std::vector<std::string>{"get", "reopen", "set"} : std::vector<std::string>{"get"};
    EXPECT_EQ(f.calls, want) << c.name;
  }
}

}  // namespace
}  // namespace haldo::platform::win
