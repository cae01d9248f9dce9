// Replacement over targets that Windows guards: read-only, held open by another program, and the
// owner-only access list of config.json.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include "platform/windows/wide.h"
#include "store/atomic_file.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

const std::string newState = "{\n  \"agent_id\": \"new\",\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n";

TEST(ReplaceWindows, ReadOnlyTargetIsReplaced) {
  testFolder dir;
  dir.write("state.json", "old");
  const std::wstring target = platform::win::widen(dir.file("state.json"));
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_FALSE(writeStateFile(dir.file("state.json"), agentState{"new", false, ""}));
  EXPECT_EQ(dir.read("state.json"), newState);
  EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"});
}

// An old state.json, held open by another program that does not share deletion (nor renaming over it).
HANDLE holdOldTarget(const testFolder& dir) {
  dir.write("state.json", "old");
  return CreateFileW(platform::win::widen(dir.file("state.json")).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ReplaceWindows, TargetHeldOpenWithoutDeleteSharingRefusesBothRenames) {
  testFolder dir;
  HANDLE held = holdOldTarget(dir);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const error err = writeStateFile(dir.file("state.json"), agentState{"new", false, ""});
  CloseHandle(held);
  ASSERT_TRUE(err);
  EXPECT_NE(err.systemCode(), 0) << err.text();
  EXPECT_EQ(dir.read("state.json"), "old");
  // The target survived, so the temporary file was not needed and is gone.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"});

  // Once released, the next save goes through.
  ASSERT_FALSE(writeStateFile(dir.file("state.json"), agentState{"new", false, ""}));
  EXPECT_EQ(dir.read("state.json"), newState);
}

// The retries are what the real refusal of a target held open without delete sharing looks like:
// once the holder lets go (here at the second pause), the replace goes through with no removal.
TEST(ReplaceWindows, TargetHeldOpenForAMomentIsReplacedWithoutRemovingIt) {
  testFolder dir;
  HANDLE held = holdOldTarget(dir);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  replaceOps ops = replaceOps::system();
  int pauses = 0;
  ops.pause = [&] {
    if (++pauses == 2) CloseHandle(held);
  };
  const auto realRemove = ops.remove;
  bool targetRemoved = false;
  ops.remove = [&](const std::string& path) {
    if (path == dir.file("state.json")) targetRemoved = true;
    return realRemove(path);
  };
  const error err = replaceJSONFile(dir.file("state.json"), "state-", 0644, json::value::record({{"a", 1}}), ops);
  if (pauses < 2) CloseHandle(held);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(pauses, 2);
  EXPECT_FALSE(targetRemoved);
  EXPECT_EQ(dir.read("state.json"), "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"});
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The access list read back from the two files. Wine keeps no lists for files and shows one made from
// the Unix mode bits, where "others have no access" is what an owner-only list leaves behind.
TEST(ReplaceWindows, ConfigFileIsOwnerOnlyStateFileInheritsFromItsFolder) {
  testFolder dir;
  ASSERT_FALSE(writeConfigFile(dir.file("config.json"), agentConfig{}));
  ASSERT_FALSE(writeStateFile(dir.file("state.json"), agentState{"x", false, ""}));
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  struct readBack {
    bool isProtected = false;
    int entries = 0;
    bool everyoneAllowed = false;
  };
  const auto read = [&](const std::string& name) {
    readBack out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(platform::win::widen(dir.file(name)).c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    out.isProtected = (control & SE_DACL_PROTECTED) != 0;
    out.entries = dacl ? dacl->AceCount : 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      GetAce(dacl, i, &ace);
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, everyone))
        out.everyoneAllowed = true;
    }
    LocalFree(sd);
    return out;
  };
  const readBack config = read("config.json"), state = read("state.json");
  EXPECT_FALSE(config.everyoneAllowed);
  EXPECT_FALSE(state.isProtected);
  if (underWine()) {
    EXPECT_TRUE(state.everyoneAllowed);  // the same read does show others on an ordinary file
  } else {
    EXPECT_TRUE(config.isProtected);
    EXPECT_EQ(config.entries, 2);
  }
}

}  // namespace
}  // namespace haldo
