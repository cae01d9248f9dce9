// The Windows probes against the real system (under wine in CI): shapes and plausible ranges.
#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <string>
#include <thread>

#include "platform/host_probes.h"
#include "platform/windows/host_probes_windows.h"
#include "platform/windows/host_system_procs.h"

namespace haldo::platform::win {
namespace {

// Gives the folder a module was loaded from, in lower case because Windows paths compare without
// case: C:\Windows\System32\KERNEL32.DLL becomes c:\windows\system32, with no trailing backslash.
// If the name cannot be read, n is 0 and the result is empty, which cannot match the system
// folder.
std::wstring moduleFolder(HMODULE mod) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(mod, path, MAX_PATH);
  std::wstring folder(path, n);
  folder.erase(folder.find_last_of(L'\\') == std::wstring::npos ? 0 : folder.find_last_of(L'\\'));
  for (auto& c : folder) c = static_cast<wchar_t>(std::towlower(c));
  return folder;
}

TEST(WindowsHostProcs, LibrariesComeFromTheSystemFolderAndEveryProcedureResolves) {
  const hostSystemProcs& procs = hostProcs();
  // Fatal checks, because GetModuleFileNameW takes a null module as the running program, and the
  // folder comparison below would then be about the test's own executable.
  ASSERT_NE(procs.modKernel32, nullptr);
  ASSERT_NE(procs.modPsapi, nullptr);
  wchar_t system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring systemFolder(system, n);
  for (auto& c : systemFolder) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(moduleFolder(procs.modKernel32), systemFolder);
  EXPECT_EQ(moduleFolder(procs.modPsapi), systemFolder);
  EXPECT_TRUE(procs.procGetTickCount64.call) << procs.procGetTickCount64.err.text();
  EXPECT_TRUE(procs.procGlobalMemoryStatusEx.call) << procs.procGlobalMemoryStatusEx.err.text();
  EXPECT_TRUE(procs.procGetSystemTimes.call) << procs.procGetSystemTimes.err.text();
  EXPECT_TRUE(procs.procGetProcessMemoryInfo.call) << procs.procGetProcessMemoryInfo.err.text();
  EXPECT_EQ(&hostProcs(), &procs);  // resolved once
}

// The low half comes first in each row. The row with halves 0x89ABCDEF and 0x01234567 has no
// repeated digits, so swapped halves would show as 0x89ABCDEF01234567; a low half of all ones must
// not spill into the high half.
TEST(WindowsHostProbes, FiletimeHalvesCombine) {
  struct row {
    filetime ft;
    std::uint64_t want;
  } rows[] = {
      {{0, 0}, 0},
      {{0xFFFFFFFFu, 0}, 0xFFFFFFFFull},
      {{0, 1}, 1ull << 32},
      {{0x89ABCDEFu, 0x01234567u}, 0x0123456789ABCDEFull},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, UINT64_MAX},
  };
  for (const row& r : rows) EXPECT_EQ(filetimeToUint64(r.ft), r.want) << std::hex << r.want;
}

// Each result is asserted before it is dereferenced, and the total memory read here also serves as
// the upper bound for the process's own usage further down.
TEST(WindowsHostProbes, EachProbeAnswersPlausibly) {
  auto ms = getTickCount64();
  ASSERT_TRUE(ms.ok()) << ms.err().text();
  EXPECT_GT(*ms, 0u);

  auto mem = getMemoryStatus();
  ASSERT_TRUE(mem.ok()) << mem.err().text();
  EXPECT_EQ(mem->Length, 64u);
  EXPECT_GT(mem->TotalPhys, 64ull << 20);
  EXPECT_LE(mem->AvailPhys, mem->TotalPhys);

  auto rss = getProcessRSS();
  ASSERT_TRUE(rss.ok()) << rss.err().text();
  EXPECT_GT(*rss, 0u);
  EXPECT_LT(*rss, mem->TotalPhys);

  auto disks = getDisks();
  ASSERT_TRUE(disks.ok()) << disks.err().text();
  bool sawC = false;
  for (const diskInfo& d : *disks) {
    // Fatal, since the next line indexes both characters of the mount.
    ASSERT_EQ(d.mount.size(), 2u) << d.mount;
    EXPECT_TRUE(d.mount[0] >= 'A' && d.mount[0] <= 'Z' && d.mount[1] == ':') << d.mount;
    EXPECT_GT(d.totalBytes, 0u) << d.mount;
    EXPECT_LE(d.freeBytes, d.totalBytes) << d.mount;
    sawC = sawC || d.mount == "C:";
  }
  EXPECT_TRUE(sawC);
  // Strictly ascending order, so a drive listed twice fails as well as one out of place. A single
  // drive leaves nothing to compare.
  for (std::size_t i = 1; i < disks->size(); ++i) EXPECT_LT((*disks)[i - 1].mount, (*disks)[i].mount);
}

TEST(WindowsHostProbes, FailedMemoryInfoCarriesTheWindowsError) {
  processMemoryCounters counters{};
  counters.Cb = processMemoryCountersSize;
  // The null process handle makes the call fail. The error must then carry a system code and begin
  // with the name of the call; rfind from position 0 finds only a match at the very start.
  const error err = getProcessMemoryInfo(nullptr, counters, processMemoryCountersSize);
  ASSERT_TRUE(err);
  EXPECT_NE(err.systemCode(), 0);
  EXPECT_EQ(err.text().rfind("GetProcessMemoryInfo: ", 0), 0u) << err.text();
}

TEST(WindowsHostProbes, HostInfoGivesAProcessorUsageFromTheSecondSampleOn) {
  // Usage is worked out between two samples, so this first call only lays down the earlier one,
  // and state has to survive from one call to the next. Without the pause there might be no
  // elapsed processor time to divide by.
  ASSERT_TRUE(getHostInfo().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several timer ticks
  auto info = getHostInfo();
  ASSERT_TRUE(info.ok()) << info.err().text();
  EXPECT_GT(info->uptimeSec, 0u);
  EXPECT_GT(info->memTotalBytes, 0u);
  EXPECT_FALSE(info->disks.empty());
  EXPECT_GT(info->processRSSBytes, 0u);
  ASSERT_TRUE(info->cpuUsagePct.has_value());
  EXPECT_GE(*info->cpuUsagePct, 0);
  EXPECT_LE(*info->cpuUsagePct, 100);
}

}  // namespace
}  // namespace haldo::platform::win
