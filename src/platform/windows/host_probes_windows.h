// The individual Windows host probes behind getHostInfo. None of them logs anything; their errors
// carry the Windows error of the failed call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/host_probes.h"
#include "platform/windows/host_records.h"

namespace haldo::platform::win {

// Milliseconds since the system started; 0 is a valid answer when no error was set.
result<std::uint64_t> getTickCount64();

// MEMORYSTATUSEX as Windows filled it.
result<memoryStatusEx> getMemoryStatus();

// The fixed drives in drive-letter order; drives that are not fixed or not ready are left out.
result<std::vector<diskInfo>> getDisks();

// Processor usage since the previous sample of this process; absent on the first sample and when no
// processor time passed.
result<std::optional<double>> getCPUUsage();

error getSystemTimes(filetime& idle, filetime& kernel, filetime& user);

// The 100-nanosecond count of a FILETIME.
std::uint64_t filetimeToUint64(const filetime& ft);

// Working set of this process in bytes; 0 with the error when it cannot be read.
result<std::uint64_t> getProcessRSS();

error getProcessMemoryInfo(HANDLE process, processMemoryCounters& counters, std::uint32_t size);

}  // namespace haldo::platform::win
