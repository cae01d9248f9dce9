// The verbs and the run under the service manager, end to end through the stand-in service.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/windows/service_setup.h"
#include "platform/windows/service_probe_fixture.h"

namespace haldo::platform::win::testing {
namespace {

using namespace std::chrono_literals;

struct registration {
  QUERY_SERVICE_CONFIGW config{};
  std::wstring binaryPath, dependencies, group, account, description;
  std::optional<bool> delayed;  // empty where the system cannot tell (wine)
  std::optional<DWORD> resetPeriod;  // empty where the system cannot tell (wine 8 keeps no failure actions)
  std::vector<SC_ACTION> failureActions;
};

registration readRegistration(const std::string& name) {
  registration r;
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = OpenServiceW(m, widen(name).c_str(), SERVICE_QUERY_CONFIG);
  EXPECT_TRUE(s);
  if (!s) return r;
  std::vector<BYTE> buf(8192);
  DWORD need = 0;
  if (QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), 8192, &need)) {
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    r.config = *c;
    r.binaryPath = c->lpBinaryPathName ? c->lpBinaryPathName : L"";
    r.dependencies = c->lpDependencies ? c->lpDependencies : L"";
    r.group = c->lpLoadOrderGroup ? c->lpLoadOrderGroup : L"";
    r.account = c->lpServiceStartName ? c->lpServiceStartName : L"";
  }
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, buf.data(), 8192, &need)) {
    auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf.data());
    r.description = d->lpDescription ? d->lpDescription : L"";
  }
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buf.data(), 8192, &need))
    r.delayed = reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(buf.data())->fDelayedAutostart != FALSE;
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), 8192, &need)) {
    auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.data());
    if (f->cActions > 0 && f->lpsaActions) {
      r.resetPeriod = f->dwResetPeriod;
      r.failureActions.assign(f->lpsaActions, f->lpsaActions + f->cActions);
    }
  }
  CloseServiceHandle(s);
  CloseServiceHandle(m);
  return r;
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool eventSourceExists(const std::string& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventLogSourceKey(widen(name)).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

// time limit: 60 s
TEST_F(serviceProbeTest, InstallRegistersUninstallRemoves) {
  auto r = verb("install");
  EXPECT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  const registration reg = readRegistration(name);
  EXPECT_EQ(reg.config.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(reg.config.dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(reg.config.dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
  // The folder holds spaces: the path must be quoted, with no arguments after it.
  EXPECT_EQ(reg.binaryPath, L"\"" + exe + L"\"");
  EXPECT_EQ(reg.dependencies, L"");
  EXPECT_EQ(reg.group, L"");
  EXPECT_EQ(reg.account, L"LocalSystem");
  EXPECT_EQ(reg.description, L"HALDO probe");
  EXPECT_NE(reg.delayed, std::optional<bool>(true));
  // A crash is healed by the service manager: restarts after 5 s, 10 s, then 60 s; reset after a day.
  // Wine accepts the setting but reads back none (measured with wine 8); Windows must show it.
  if (reg.resetPeriod || !underWine()) {
    EXPECT_EQ(reg.resetPeriod, std::optional<DWORD>(86400u));
    ASSERT_EQ(reg.failureActions.size(), 3u);
    const DWORD delays[] = {5000, 10000, 60000};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reg.failureActions[i].Type, SC_ACTION_RESTART) << i;
      EXPECT_EQ(reg.failureActions[i].Delay, delays[i]) << i;
    }
  }
  EXPECT_TRUE(eventSourceExists(name));
  EXPECT_EQ(status(), "stopped\n");

  r = verb("install");
  EXPECT_EQ(r.exitCode, 1u);
  EXPECT_EQ(r.err, "Failed to install " + name + ": service " + name + " already exists\n");
  EXPECT_EQ(r.out, "");

  r = verb("uninstall");
  EXPECT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(status(), "unknown\n");
  EXPECT_FALSE(eventSourceExists(name));

  r = verb("uninstall");
  EXPECT_EQ(r.exitCode, 1u);
  EXPECT_EQ(r.err, "Failed to uninstall " + name + ": service " + name + " is not installed\n");
}

// time limit: 60 s
TEST_F(serviceProbeTest, InstallKeepsAnEventSourceLeftOverFromEarlier) {
  const std::wstring key = eventLogSourceKey(widen(name));
  const DWORD marker = 42;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", REG_DWORD, &marker, sizeof marker),
            ERROR_SUCCESS);
  auto r = verb("install");
  EXPECT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_EQ(status(), "stopped\n");
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, marker);
}

// time limit: 60 s
TEST_F(serviceProbeTest, StartRunsUnderTheManagerUntilStop) {
  ASSERT_EQ(verb("install").exitCode, 0u);
  auto r = verb("start");
  EXPECT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(status(), "running\n");  // running or still start pending
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  EXPECT_EQ(events(), "start\n");

  r = verb("start");
  EXPECT_EQ(r.exitCode, 1u);
  EXPECT_EQ(r.err, "Failed to start " + name + ": " + errorText(ERROR_SERVICE_ALREADY_RUNNING) + "\n");

  r = verb("stop");
  EXPECT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const SERVICE_STATUS st = serviceState();  // stop returns only once the service is stopped
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(status(), "stopped\n");
  EXPECT_TRUE(waitFor([&] { return events() == "start\nstop\nrun ok\n"; }, 10s)) << events();

  r = verb("stop");
  EXPECT_EQ(r.exitCode, 1u);
  EXPECT_EQ(r.err, "Failed to stop " + name + ": " + errorText(ERROR_SERVICE_NOT_ACTIVE) + "\n");

  // A stopped service can be started again.
  ASSERT_EQ(verb("start").exitCode, 0u);
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  EXPECT_EQ(verb("stop").exitCode, 0u);
  EXPECT_EQ(serviceState().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// time limit: 60 s
TEST_F(serviceProbeTest, FailedStartEndsStoppedWithServiceSpecificError) {
  writeWhole(folder + L"fail-start", "");
  ASSERT_EQ(verb("install").exitCode, 0u);
  auto r = verb("start");
  EXPECT_EQ(r.exitCode, 0u) << r.err;  // start does not wait for the outcome
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  const SERVICE_STATUS st = serviceState();
  EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(st.dwServiceSpecificExitCode, 1u);
  EXPECT_EQ(status(), "stopped\n");
  // The run returns the start's error, and the stop callback is never called.
  EXPECT_TRUE(waitFor([&] { return events() == "start\nrun error: state file unusable\n"; }, 10s)) << events();
}

// time limit: 60 s
TEST_F(serviceProbeTest, StopWaitsForABusyServiceBeyondTheSystemsShortLimit) {
  // The service takes 4 s to stop (a busy agent may take about 10 s); the system's own limit is far
  // shorter (5 s on Windows 10 and 11, 400 ms here): `stop` waits by its own limit and succeeds.
  stopTimeoutSetting limit(L"400");

  writeWhole(folder + L"stop-delay-ms.txt", "4000");
  ASSERT_EQ(verb("install").exitCode, 0u);
  ASSERT_EQ(verb("start").exitCode, 0u);
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));

  const auto begin = std::chrono::steady_clock::now();
  auto r = verb("stop");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.exitCode, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GE(took, 3500ms);
  EXPECT_EQ(serviceState().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status(), "stopped\n");
}

// time limit: 60 s
TEST_F(serviceProbeTest, StopFailsAtItsLimitWhileTheServiceStillStops) {
  writeWhole(folder + L"stop-delay-ms.txt", "4000");
  ASSERT_EQ(verb("install").exitCode, 0u);
  ASSERT_EQ(verb("start").exitCode, 0u);
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));

  const auto begin = std::chrono::steady_clock::now();
  const error err = stopService(serviceConfig{name, name, ""}, 500ms);
  const auto took = std::chrono::steady_clock::now() - begin;
  // The old process still runs: the verb must not report a stop that has not happened.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "the service did not stop within 500 ms (still stopping)");
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3500ms);
  const SERVICE_STATUS st = serviceState();
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  // While stopping, the service shows progress and says how long to wait for the next sign of it.
  EXPECT_GE(st.dwCheckPoint, 1u);
  EXPECT_GT(st.dwWaitHint, 0u);
  // Its process still holds its files: never "stopped" (a setup would go on to replace them).
  EXPECT_EQ(status(), "stopping\n");
  EXPECT_TRUE(waitForState(SERVICE_STOPPED, 15s));
  EXPECT_EQ(status(), "stopped\n");
}

// time limit: 60 s
TEST_F(serviceProbeTest, VerbsOfAServiceThatIsNotInstalled) {
  EXPECT_EQ(status(), "unknown\n");
  for (const std::string v : {"start", "stop"}) {
    auto r = verb(v);
    EXPECT_EQ(r.exitCode, 1u) << v;
    EXPECT_EQ(r.err, "Failed to " + v + " " + name + ": " + errorText(ERROR_SERVICE_DOES_NOT_EXIST) + "\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace haldo::platform::win::testing

namespace haldo::platform::win::testing {
namespace {

// The interrupt that ends this run is sent by the end-to-end tests (SIGINT to the wine process):
// under wine a console control event cannot be generated from here.
// time limit: 60 s
TEST_F(serviceProbeTest, WithoutVerbFromAnotherProgramRunsInTheForeground) {
  std::wstring cmd = quoteArgument(exe);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Straight to the start: no detour through the dispatcher, which under wine refuses only after
  // about ten seconds.
  EXPECT_TRUE(waitFor([&] { return events() == "start\n"; }, 5s)) << events();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "must wait for an interrupt";
  EXPECT_EQ(status(), "unknown\n");  // nothing was registered on the way
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace haldo::platform::win::testing
