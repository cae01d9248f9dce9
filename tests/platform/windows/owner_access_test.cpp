// The owner-only access list of config.json, read back from the file system.
#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/windows/owner_access.h"
#include "platform/windows/wide.h"
#include "store/test_folder.h"

namespace haldo::platform {
namespace {

using haldo::testing::testFolder;

std::vector<BYTE> processUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
}

std::vector<BYTE> administrators() {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size);
  sid.resize(size);
  return sid;
}

std::vector<BYTE> localSystem() {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size);
  sid.resize(size);
  return sid;
}

struct accessList {
  bool ok = false;
  bool isProtected = false;
  std::vector<std::vector<BYTE>> allowed;  // SIDs of the allow entries, in order
  bool anyInherited = false;
  bool anyOther = false;  // entries other than access-allowed ones
  std::vector<DWORD> masks;
};

accessList readAccessList(const std::string& path) {
  accessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = win::widen(path);
  if (GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceFlags & INHERITED_ACE) out.anyInherited = true;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      out.anyOther = true;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    out.allowed.emplace_back(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    out.masks.push_back(allowed->Mask);
  }
  LocalFree(sd);
  out.ok = true;
  return out;
}


// Wine keeps no access lists for files: it derives one from the Unix mode bits (always SYSTEM, the
// owner per the owner bits, Everyone per the other bits) and ignores protection and the group entry.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A descriptor handed to the system: a protected list of full-access entries for exactly `sids`, in
// order, each with `aceFlags`.
void expectProtectedList(win::ownerOnlyDescriptor& d, const std::vector<std::vector<BYTE>>& sids, BYTE aceFlags) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(d.attributes()->lpSecurityDescriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(d.attributes()->lpSecurityDescriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_EQ(dacl->AceCount, sids.size());
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, aceFlags);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    PSID sid = &allowed->SidStart;
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid)), sids[i]);
  }
}

// config.json's list: SYSTEM and the Administrators group, nothing inheritable, and never the
// account the process runs under (an administrator's console run would otherwise leave an entry
// for their own account, which the service refuses as someone else's).
TEST(OwnerAccess, DescriptorAllowsOnlySystemAndAdministratorsWhoeverRunsTheAgent) {
  auto d = win::ownerOnlyDescriptor::make();
  ASSERT_TRUE(d.ok()) << d.err().text();
  expectProtectedList(**d, {localSystem(), administrators()}, 0);
}

// The data folder's and logs\'s list: SYSTEM and the Administrators group, both passed on to every
// file and folder made inside, and no one else.
TEST(OwnerAccess, DataFolderListAllowsOnlySystemAndAdministratorsAndIsInherited) {
  auto d = win::ownerOnlyDescriptor::forDataFolder();
  ASSERT_TRUE(d.ok()) << d.err().text();
  expectProtectedList(**d, {localSystem(), administrators()}, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

TEST(OwnerAccess, OwnerOnlyFileReadsBackWithoutAccessForOthers) {
  testFolder dir;
  auto f = newFile::createExclusive(dir.file("config.json"), true);
  ASSERT_TRUE(f.ok()) << f.err().text();
  ASSERT_FALSE(f->setPermissions(0600));
  ASSERT_FALSE(f->write("secret"));
  ASSERT_FALSE(f->close());
  auto plain = newFile::createExclusive(dir.file("plain.json"));
  ASSERT_TRUE(plain.ok());
  ASSERT_FALSE(plain->close());

  const accessList acl = readAccessList(dir.file("config.json"));
  ASSERT_TRUE(acl.ok);
  EXPECT_FALSE(acl.anyInherited);
  EXPECT_FALSE(acl.anyOther);
  if (underWine()) {
    // What wine can show: the owner (and wine's fixed SYSTEM entry), and no one else.
    for (const auto& sid : acl.allowed) EXPECT_TRUE(sid == processUser() || sid == localSystem());
    EXPECT_NE(std::find(acl.allowed.begin(), acl.allowed.end(), processUser()), acl.allowed.end());
    // The same read of an ordinary file does show access for others, so the check can tell them apart.
    const accessList open = readAccessList(dir.file("plain.json"));
    bool others = false;
    for (const auto& sid : open.allowed) others = others || !(sid == processUser() || sid == localSystem());
    EXPECT_TRUE(others);
  } else {
    EXPECT_TRUE(acl.isProtected);
    ASSERT_EQ(acl.allowed.size(), 2u);
    EXPECT_EQ(acl.allowed[0], localSystem());
    EXPECT_EQ(acl.allowed[1], administrators());
    for (DWORD m : acl.masks) EXPECT_EQ(m & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  }

  // The agent itself can still read it, and the read-only attribute is clear.
  auto back = readFile(dir.file("config.json"));
  ASSERT_TRUE(back.ok()) << back.err().text();
  EXPECT_EQ(*back, "secret");
  EXPECT_EQ(GetFileAttributesW(win::widen(dir.file("config.json")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(OwnerAccess, OrdinaryModeKeepsTheInheritedListAndReadOnlyFollowsTheWriteBit) {
  testFolder dir;
  auto f = newFile::createExclusive(dir.file("state.json"));
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(f->setPermissions(0644));
  ASSERT_FALSE(f->close());
  const accessList acl = readAccessList(dir.file("state.json"));
  ASSERT_TRUE(acl.ok);
  EXPECT_FALSE(acl.isProtected);
  EXPECT_FALSE(acl.allowed.empty());
  EXPECT_EQ(GetFileAttributesW(win::widen(dir.file("state.json")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  auto ro = newFile::createExclusive(dir.file("ro.json"));
  ASSERT_TRUE(ro.ok());
  ASSERT_FALSE(ro->setPermissions(0444));
  ASSERT_FALSE(ro->close());
  EXPECT_NE(GetFileAttributesW(win::widen(dir.file("ro.json")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

}  // namespace
}  // namespace haldo::platform
