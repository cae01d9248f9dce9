// The individual Windows host probes behind platform/host_probes.h. None of them logs anything; their errors
// carry the Windows error of the failed call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/host_probes.h"
#include "platform/windows/host_records.h"
#include "platform/windows/host_system_procs.h"

namespace haldo::platform::win {

// Milliseconds since the system started; 0 is a valid answer when no error was set.
result<std::uint64_t> getTickCount64();

// MEMORYSTATUSEX as Windows filled it.
result<memoryStatusEx> getMemoryStatus();

// The fixed drives in drive-letter order; drives that are not fixed or not ready are left out.
result<std::vector<diskInfo>> getDisks();

// The system's idle, kernel and user times over all processors. GetSystemTimes sums only the
// processor group of the calling thread on a computer with more than 64 processors ("GetSystemTimes
// function", Microsoft's documentation), so that every sample comes from the group of whichever
// worker thread takes it: with more than one group each group is sampled in turn, on a thread of
// its own that is moved from group to group (SetThreadGroupAffinity), so no worker's affinity is
// ever changed.
error getSystemTimes(filetime& idle, filetime& kernel, filetime& user);

// The calls behind getSystemTimes, for a test to stand in for a computer with several groups.
struct processorGroupCalls {
  WORD(WINAPI* activeGroupCount)() = nullptr;
  DWORD(WINAPI* activeProcessorCount)(WORD group) = nullptr;
  BOOL(WINAPI* setThreadGroupAffinity)(HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous) =
      nullptr;
  getSystemTimesProc systemTimes = nullptr;
};

// The system's own calls (GetSystemTimes resolved from kernel32.dll of the system folder, or null).
processorGroupCalls systemProcessorGroupCalls();

error sumSystemTimes(const processorGroupCalls& calls, filetime& idle, filetime& kernel, filetime& user);

// The 100-nanosecond count of a FILETIME.
std::uint64_t filetimeToUint64(const filetime& ft);

// Working set of this process in bytes; 0 with the error when it cannot be read.
result<std::uint64_t> getProcessRSS();

error getProcessMemoryInfo(HANDLE process, processMemoryCounters& counters, std::uint32_t size);

}  // namespace haldo::platform::win
