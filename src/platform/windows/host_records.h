// The records the host probes pass to Windows. Each mirrors a Windows structure byte for byte
// (64-bit Windows); the layouts are checked at compile time against the toolchain's own structures.
#pragma once

#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>

#include <cstddef>
#include <cstdint>

namespace haldo::platform::win {

// FILETIME: a count of 100-nanosecond intervals split in two halves.
struct filetime {
  std::uint32_t LowDateTime;
  std::uint32_t HighDateTime;
};

// MEMORYSTATUSEX; `Length` must be 64 before the call.
struct memoryStatusEx {
  std::uint32_t Length;
  std::uint32_t MemoryLoad;
  std::uint64_t TotalPhys;  // installed physical memory in bytes
  std::uint64_t AvailPhys;  // available physical memory in bytes
  std::uint64_t TotalPageFile;
  std::uint64_t AvailPageFile;
  std::uint64_t TotalVirtual;
  std::uint64_t AvailVirtual;
  std::uint64_t AvailExtendedVirtual;
};

// PROCESS_MEMORY_COUNTERS; `Cb` must be 72 before the call, and 72 is also the size argument.
struct processMemoryCounters {
  std::uint32_t Cb;
  std::uint32_t PageFaultCount;
  std::uintptr_t PeakWorkingSetSize;
  std::uintptr_t WorkingSetSize;  // current working set in bytes
  std::uintptr_t QuotaPeakPagedPoolUsage;
  std::uintptr_t QuotaPagedPoolUsage;
  std::uintptr_t QuotaPeakNonPagedPoolUsage;
  std::uintptr_t QuotaNonPagedPoolUsage;
  std::uintptr_t PagefileUsage;
  std::uintptr_t PeakPagefileUsage;
};

inline constexpr std::uint32_t memoryStatusExSize = 64;
inline constexpr std::uint32_t processMemoryCountersSize = 72;

static_assert(sizeof(filetime) == 8 && sizeof(filetime) == sizeof(FILETIME));
static_assert(offsetof(filetime, HighDateTime) == offsetof(FILETIME, dwHighDateTime));

static_assert(sizeof(memoryStatusEx) == memoryStatusExSize && sizeof(MEMORYSTATUSEX) == memoryStatusExSize);
static_assert(offsetof(memoryStatusEx, TotalPhys) == offsetof(MEMORYSTATUSEX, ullTotalPhys));
static_assert(offsetof(memoryStatusEx, AvailPhys) == offsetof(MEMORYSTATUSEX, ullAvailPhys));
static_assert(offsetof(memoryStatusEx, AvailExtendedVirtual) == offsetof(MEMORYSTATUSEX, ullAvailExtendedVirtual));

static_assert(sizeof(processMemoryCounters) == processMemoryCountersSize &&
              sizeof(PROCESS_MEMORY_COUNTERS) == processMemoryCountersSize);
static_assert(offsetof(processMemoryCounters, WorkingSetSize) == offsetof(PROCESS_MEMORY_COUNTERS, WorkingSetSize));
static_assert(offsetof(processMemoryCounters, PeakPagefileUsage) ==
              offsetof(PROCESS_MEMORY_COUNTERS, PeakPagefileUsage));

}  // namespace haldo::platform::win
