// The settings the service gives its own registration at its start (an MSI install), through the
// table of system calls with recording stand-ins: wine neither checks the rights a setting needs nor
// keeps recovery actions, a service SID or required privileges. The stand-in refuses what
// "ChangeServiceConfig2W function" says Windows refuses: failure actions that restart the service
// on a handle without SERVICE_START, any setting on a handle without SERVICE_CHANGE_CONFIG. The
// privileges a run removes from its token are read as "AdjustTokenPrivileges function" describes
// them (SE_PRIVILEGE_REMOVED).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/service_self_config.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {
namespace {

// What the stand-in service manager holds, and every call made to it.
struct fakeManager {
  DWORD processId = 0;          // the service's process
  DWORD actions = 0;            // failure actions it has
  bool knowsSidLevels = true;   // false: as wine, which refuses both levels
  DWORD sidType = SERVICE_SID_TYPE_NONE;
  bool hasPrivileges = false;
  DWORD serviceAccess = 0;      // what OpenServiceW was asked for
  std::vector<const wchar_t*> tokenPrivileges{L"SeChangeNotifyPrivilege", L"SeBackupPrivilege", L"SeDebugPrivilege"};
  std::vector<std::string> calls;
};
fakeManager* fake = nullptr;

const auto kManager = reinterpret_cast<SC_HANDLE>(0x100);
const auto kService = reinterpret_cast<SC_HANDLE>(0x200);
const auto kToken = reinterpret_cast<HANDLE>(0x300);

std::string hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(v));
  return buf;
}

SC_HANDLE WINAPI openManager(LPCWSTR, LPCWSTR, DWORD access) {
  fake->calls.push_back("OpenSCManagerW " + hex(access));
  return kManager;
}
SC_HANDLE WINAPI openService(SC_HANDLE, LPCWSTR name, DWORD access) {
  fake->calls.push_back("OpenServiceW " + narrow(name) + " " + hex(access));
  fake->serviceAccess = access;
  return kService;
}
BOOL WINAPI queryStatus(SC_HANDLE, SC_STATUS_TYPE, LPBYTE buf, DWORD size, LPDWORD) {
  fake->calls.push_back("QueryServiceStatusEx");
  if (!(fake->serviceAccess & SERVICE_QUERY_STATUS) || size < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SERVICE_STATUS_PROCESS status{};
  status.dwCurrentState = SERVICE_START_PENDING;
  status.dwProcessId = fake->processId;
  std::memcpy(buf, &status, sizeof status);
  return TRUE;
}
BOOL WINAPI queryConfig(SC_HANDLE, DWORD level, LPBYTE buf, DWORD size, LPDWORD) {
  fake->calls.push_back("QueryServiceConfig2W " + std::to_string(level));
  if (!(fake->serviceAccess & SERVICE_QUERY_CONFIG)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::memset(buf, 0, size);
  if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
    reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf)->cActions = fake->actions;
    return TRUE;
  }
  if (!fake->knowsSidLevels) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (level == SERVICE_CONFIG_SERVICE_SID_INFO) reinterpret_cast<SERVICE_SID_INFO*>(buf)->dwServiceSidType = fake->sidType;
  if (level == SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO && fake->hasPrivileges) {
    auto* info = reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(buf);
    static wchar_t list[] = L"SeChangeNotifyPrivilege\0";
    info->pmszRequiredPrivileges = list;
  }
  return TRUE;
}
BOOL WINAPI changeConfig(SC_HANDLE, DWORD level, LPVOID info) {
  fake->calls.push_back("ChangeServiceConfig2W " + std::to_string(level));
  bool restarts = false;
  if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
    const auto* actions = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
    for (DWORD i = 0; i < actions->cActions; ++i) restarts |= actions->lpsaActions[i].Type == SC_ACTION_RESTART;
  }
  if (!(fake->serviceAccess & SERVICE_CHANGE_CONFIG) || (restarts && !(fake->serviceAccess & SERVICE_START))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (level != SERVICE_CONFIG_FAILURE_ACTIONS && !fake->knowsSidLevels) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  return TRUE;
}
BOOL WINAPI closeHandle(SC_HANDLE h) {
  fake->calls.push_back(h == kManager ? "CloseServiceHandle manager" : "CloseServiceHandle service");
  return TRUE;
}

BOOL WINAPI openProcessToken(HANDLE, DWORD access, PHANDLE token) {
  fake->calls.push_back("OpenProcessToken " + hex(access));
  *token = kToken;
  return TRUE;
}
BOOL WINAPI getTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS cls, LPVOID buf, DWORD size, PDWORD needed) {
  fake->calls.push_back("GetTokenInformation " + std::to_string(cls));
  const DWORD n = static_cast<DWORD>(fake->tokenPrivileges.size());
  *needed = sizeof(TOKEN_PRIVILEGES) + n * sizeof(LUID_AND_ATTRIBUTES);
  if (!buf || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* list = static_cast<TOKEN_PRIVILEGES*>(buf);
  list->PrivilegeCount = n;
  for (DWORD i = 0; i < n; ++i) {
    LookupPrivilegeValueW(nullptr, fake->tokenPrivileges[i], &list->Privileges[i].Luid);
    list->Privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
  }
  return TRUE;
}
BOOL WINAPI adjustTokenPrivileges(HANDLE, BOOL disableAll, PTOKEN_PRIVILEGES list, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
  std::string call = "AdjustTokenPrivileges" + std::string(disableAll ? " all" : "");
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    wchar_t name[64];
    DWORD n = 64;
    LookupPrivilegeNameW(nullptr, &list->Privileges[i].Luid, name, &n);
    call += " " + narrow(name) + (list->Privileges[i].Attributes == SE_PRIVILEGE_REMOVED ? " removed" : " kept");
  }
  fake->calls.push_back(call);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
BOOL WINAPI closeToken(HANDLE) {
  fake->calls.push_back("CloseHandle token");
  return TRUE;
}

class serviceSelfConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &manager;
    manager.processId = GetCurrentProcessId();
    setSelfConfigSeam(&table);
  }
  void TearDown() override {
    setSelfConfigSeam(nullptr);
    fake = nullptr;
  }
  std::vector<std::string> run(bool expectService = true) {
    bool isService = false;
    auto lines = completeServiceConfig("HALDOAgent", isService);
    EXPECT_EQ(isService, expectService);
    return lines;
  }

  fakeManager manager;
  selfConfigCalls table{openManager,      openService,         queryStatus,           queryConfig, changeConfig,
                        closeHandle,      openProcessToken,    getTokenInformation,   adjustTokenPrivileges,
                        closeToken};
};

const std::string recoverySet = "set the service's recovery: restart after 5 s, 10 s, then 60 s";
const std::string leastSet = "gave the service its own SID and only the privileges it needs (from its next start)";
const std::string dropped = "took the 2 privileges it does not need out of this run";
const std::string failureActions = std::to_string(SERVICE_CONFIG_FAILURE_ACTIONS);
const std::string sidInfo = std::to_string(SERVICE_CONFIG_SERVICE_SID_INFO);
const std::string privilegesInfo = std::to_string(SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO);

TEST_F(serviceSelfConfigTest, AnMsiInstalledServiceGetsItsRecoveryAndLeastPrivilegeOnAHandleThatMayStartIt) {
  EXPECT_EQ(run(), (std::vector<std::string>{recoverySet, leastSet, dropped}));
  // Restart actions need SERVICE_START on the handle that sets them; nothing beyond what is used.
  const DWORD rights = SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START;
  EXPECT_EQ(manager.calls, (std::vector<std::string>{
                               "OpenSCManagerW " + hex(SC_MANAGER_CONNECT),
                               "OpenServiceW HALDOAgent " + hex(rights),
                               "QueryServiceStatusEx",
                               "QueryServiceConfig2W " + failureActions,
                               "ChangeServiceConfig2W " + failureActions,
                               "QueryServiceConfig2W " + sidInfo,
                               "ChangeServiceConfig2W " + sidInfo,
                               "ChangeServiceConfig2W " + privilegesInfo,
                               // The list counts from the next start: this run drops the others itself.
                               "OpenProcessToken " + hex(TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES),
                               "GetTokenInformation " + std::to_string(TokenPrivileges),
                               "GetTokenInformation " + std::to_string(TokenPrivileges),
                               "AdjustTokenPrivileges SeBackupPrivilege removed SeDebugPrivilege removed",
                               "CloseHandle token",
                               "CloseServiceHandle service",
                               "CloseServiceHandle manager",
                           }));
}

TEST_F(serviceSelfConfigTest, WhatIsInPlaceOrUnknownIsLeftAlone) {
  struct selfCase {
    const char* name;
    DWORD actions;
    bool knowsSidLevels;
    DWORD sidType;
    bool hasPrivileges;
    std::vector<std::string> lines;
  };
  const selfCase cases[] = {
      {"installed by install", 3, true, SERVICE_SID_TYPE_UNRESTRICTED, true, {}},
      {"recovery set, no SID", 3, true, SERVICE_SID_TYPE_NONE, false, {leastSet, dropped}},
      {"SID set, no privilege list", 3, true, SERVICE_SID_TYPE_UNRESTRICTED, false, {leastSet, dropped}},
      {"wine: no SID levels, no recovery kept", 0, false, SERVICE_SID_TYPE_NONE, false, {recoverySet}},
  };
  for (const auto& c : cases) {
    manager = fakeManager{};
    manager.processId = GetCurrentProcessId();
    manager.actions = c.actions;
    manager.knowsSidLevels = c.knowsSidLevels;
    manager.sidType = c.sidType;
    manager.hasPrivileges = c.hasPrivileges;
    EXPECT_EQ(run(), c.lines) << c.name;
  }
}

TEST_F(serviceSelfConfigTest, AnotherProcessOfTheServiceOrAConsoleRunChangesNothing) {
  manager.processId = GetCurrentProcessId() + 4;
  EXPECT_EQ(run(false), std::vector<std::string>{});
  for (const auto& call : manager.calls) EXPECT_EQ(call.rfind("ChangeServiceConfig2W", 0), std::string::npos) << call;
  EXPECT_EQ(manager.calls.back(), "CloseServiceHandle manager");
}

}  // namespace
}  // namespace haldo::platform::win
