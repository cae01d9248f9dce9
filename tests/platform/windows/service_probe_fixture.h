// A copy of the stand-in service (service_probe.exe, built beside this test program) in a fresh
// folder whose path holds a space, under a service name of its own, and a way to run its verbs.
// Whatever a test leaves registered is stopped and removed at the end. Also a scoped setting of the
// system's stop time-out.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows/service_control.h"
#include "platform/windows/service_setup.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win::testing {

// Filled by runProcess: exitCode stays 0xFFFFFFFF when the process could not be started, and is
// STILL_ACTIVE (259) when it outlasted the wait.
struct processResult {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so events() is empty until the probe has
// recorded something.
inline std::string readWhole(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeWhole(const std::wstring& path, const std::string& text) {
  std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::trunc) << text;
}

// Runs `commandLine` to its end with standard output and error captured in files.
inline processResult runProcess(const std::wstring& commandLine, const std::wstring& scratch) {
  // The TRUE here marks both file handles inheritable; the child can write to them only because
  // CreateProcessW is also told to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring outPath = scratch + L"stdout.txt", errPath = scratch + L"stderr.txt";
  HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets a private, writable copy.
  std::wstring cmd = commandLine;
  processResult r;
  r.exitCode = 0xFFFFFFFF;
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 120000);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  r.out = readWhole(outPath);
  r.err = readWhole(errPath);
  return r;
}

// Tests the condition before the clock, so one already met returns at once and a zero limit still
// gets one try. The 50 ms sleeps can carry a timeout slightly past the limit.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Sets (or, with nullptr, removes) the system's stop time-out for one test and puts the old one back.
class stopTimeoutSetting {
 public:
  static constexpr const wchar_t* kKey = L"SYSTEM\\CurrentControlSet\\Control";
  static constexpr const wchar_t* kValue = L"WaitToKillServiceTimeout";

  // The old value must be read before set() overwrites it. `size` is in bytes, 128 for the 64
  // characters of old_, and a failed read leaves hadOld_ false.
  explicit stopTimeoutSetting(const wchar_t* value) {
    DWORD size = sizeof old_;
    hadOld_ = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_SZ, nullptr, old_, &size) == ERROR_SUCCESS;
    set(value);
  }
  ~stopTimeoutSetting() { set(hadOld_ ? old_ : nullptr); }

  static void set(const wchar_t* value) {
    // The registry wants the length in bytes with the terminator counted: L"5000" takes 5
    // characters, so 10 bytes.
    if (value)
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, kValue, REG_SZ, value,
                      static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    else
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, kValue);
  }

 private:
  wchar_t old_[64]{};
  bool hadOld_ = false;
};

class serviceProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto self = executablePath();
    ASSERT_TRUE(self.ok());
    const std::wstring source = self->substr(0, self->find_last_of(L'\\') + 1) + L"service_probe.exe";
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "service_probe.exe not built";

    // Process id and counter keep names apart between parallel test programs and between tests of
    // one: process 1234 gives HALDOProbe1234x0, then HALDOProbe1234x1.
    static std::atomic<int> counter{0};
    name = "HALDOProbe" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(counter++);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + L"haldo probe " + widen(name) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    exe = folder + L"service_probe.exe";
    ASSERT_TRUE(CopyFileW(source.c_str(), exe.c_str(), FALSE));
    writeWhole(folder + L"service-name.txt", name);
  }

  // googletest calls this even when SetUp skipped or failed; an empty name means SetUp ended
  // before creating anything.
  void TearDown() override {
    if (name.empty()) return;
    const std::wstring wname = widen(name);
    if (SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
      if (SC_HANDLE s = OpenServiceW(m, wname.c_str(), SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS st{};
        // The result is ignored: a service that was not running already shows SERVICE_STOPPED, and
        // the wait ends on its first try. Stopping comes before DeleteService because the manager
        // keeps a deleted service until it has stopped and its handles are closed.
        ControlService(s, SERVICE_CONTROL_STOP, &st);
        waitFor([&] { return QueryServiceStatus(s, &st) && st.dwCurrentState == SERVICE_STOPPED; },
                std::chrono::seconds(20));
        DeleteService(s);
        CloseServiceHandle(s);
      }
      CloseServiceHandle(m);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventLogSourceKey(wname).c_str());
    removeFolder();
  }

  // Best effort: the probe's process may still be ending and holding its program file.
  void removeFolder() {
    // A program file already gone counts as done, which spares the full five seconds.
    waitFor([&] { return DeleteFileW(exe.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; },
            std::chrono::seconds(5));
    // RemoveDirectoryW takes only an empty folder, so a new file written by the probe or a test
    // has to be added to this list.
    for (const wchar_t* f : {L"service-name.txt", L"events.txt", L"fail-start", L"stop-delay-ms.txt",
                             L"stdout.txt", L"stderr.txt"})
      DeleteFileW((folder + f).c_str());
    RemoveDirectoryW(folder.c_str());
  }

  // Runs the probe with one verb ("" for none).
  processResult verb(const std::string& v) {
    std::wstring cmd = quoteArgument(exe);
    if (!v.empty()) cmd += L" " + widen(v);
    return runProcess(cmd, folder);
  }

  std::string status() { return verb("status").out; }

  std::string events() { return readWhole(folder + L"events.txt"); }

  // On any failure the state stays 0, which is no SERVICE_ state, so waitForState simply polls on
  // while the service cannot be opened.
  SERVICE_STATUS serviceState() {
    SERVICE_STATUS st{};
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = m ? OpenServiceW(m, widen(name).c_str(), SERVICE_QUERY_STATUS) : nullptr;
    if (s) QueryServiceStatus(s, &st);
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
    return st;
  }

  bool waitForState(DWORD state, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return waitFor([&] { return serviceState().dwCurrentState == state; }, limit);
  }

  std::string name;
  // Ends with a backslash, so file names are appended directly.
  std::wstring folder;
  std::wstring exe;
};

}  // namespace haldo::platform::win::testing
