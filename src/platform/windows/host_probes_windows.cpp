#include "platform/windows/host_probes_windows.h"

#include <thread>

#include "platform/windows/fixed_drives.h"
#include "platform/windows/host_system_procs.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

// Drive roots: 26 letters of four units each plus the final terminator fit with room to spare.
constexpr DWORD driveStringsUnits = 254;

}  // namespace

result<std::uint64_t> getTickCount64() {
  const auto& proc = hostProcs().procGetTickCount64;
  if (!proc.call) return proc.err;
  // The call sets no error of its own; a stale one must not turn a 0 into a failure.
  SetLastError(0);
  const ULONGLONG ms = proc.call();
  if (ms == 0) {
    if (const DWORD code = GetLastError(); code != 0) return sysError("GetTickCount64", "", code);
  }
  return static_cast<std::uint64_t>(ms);
}

result<memoryStatusEx> getMemoryStatus() {
  const auto& proc = hostProcs().procGlobalMemoryStatusEx;
  if (!proc.call) return proc.err;
  memoryStatusEx status{};
  // Windows rejects the call unless the record's size is filled in first.
  status.Length = memoryStatusExSize;
  if (!proc.call(&status)) return sysError("GlobalMemoryStatusEx", "", GetLastError());
  return status;
}

result<std::vector<diskInfo>> getDisks() {
  wchar_t buffer[driveStringsUnits] = {};
  SetLastError(0);
  const DWORD n = GetLogicalDriveStringsW(driveStringsUnits, buffer);
  // A 0 without an error means no drives, and an empty list goes on to listFixedDrives.
  if (n == 0) {
    if (const DWORD code = GetLastError(); code != 0) return sysError("GetLogicalDriveStringsW", "", code);
  }
  // A larger count is the size the list would need: it did not fit, and the buffer holds nothing usable.
  if (n > driveStringsUnits) return error("drive list too long");

  driveQueries queries;
  queries.driveType = [](const std::string& root) { return static_cast<unsigned>(GetDriveTypeW(widen(root).c_str())); };
  queries.space = [](const std::string& root) -> std::optional<driveSpace> {
    ULARGE_INTEGER callerFree{}, total{}, totalFree{};
    if (!GetDiskFreeSpaceExW(widen(root).c_str(), &callerFree, &total, &totalFree)) return std::nullopt;
    return driveSpace{callerFree.QuadPart, total.QuadPart, totalFree.QuadPart};
  };
  // The count leaves out the final terminator but includes the one after each root: for drives C
  // and D it is 8, four units each. The explicit length keeps the embedded nulls; without it the
  // text would end after the first root.
  return listFixedDrives(narrow(std::wstring_view(buffer, n)), queries);
}

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1 and
// low 5 give 4294967301.
std::uint64_t filetimeToUint64(const filetime& ft) {
  return (static_cast<std::uint64_t>(ft.HighDateTime) << 32) | ft.LowDateTime;
}

processorGroupCalls systemProcessorGroupCalls() {
  processorGroupCalls calls;
  calls.activeGroupCount = GetActiveProcessorGroupCount;
  calls.activeProcessorCount = GetActiveProcessorCount;
  calls.setThreadGroupAffinity = SetThreadGroupAffinity;
  calls.systemTimes = hostProcs().procGetSystemTimes.call;
  return calls;
}

namespace {

void addFiletime(filetime& sum, const filetime& part) {
  const std::uint64_t total = filetimeToUint64(sum) + filetimeToUint64(part);
  sum.LowDateTime = static_cast<std::uint32_t>(total);
  sum.HighDateTime = static_cast<std::uint32_t>(total >> 32);
}

// Each group's times in turn, on the calling thread: it is moved into each group with all of that
// group's processors ("SetThreadGroupAffinity function"; a thread's processor group is the one its
// affinity names).
error sumOverGroups(const processorGroupCalls& calls, WORD groups, filetime& idle, filetime& kernel, filetime& user) {
  idle = kernel = user = filetime{};
  for (WORD g = 0; g < groups; ++g) {
    const DWORD processors = calls.activeProcessorCount(g);
    if (processors == 0) continue;  // a group without active processors adds nothing
    GROUP_AFFINITY affinity{};
    affinity.Group = g;
    affinity.Mask = processors >= 8 * sizeof(KAFFINITY) ? ~KAFFINITY{0} : (KAFFINITY{1} << processors) - 1;
    if (!calls.setThreadGroupAffinity(GetCurrentThread(), &affinity, nullptr))
      return sysError("SetThreadGroupAffinity", "", GetLastError());
    filetime i{}, k{}, u{};
    if (!calls.systemTimes(&i, &k, &u)) return sysError("GetSystemTimes", "", GetLastError());
    addFiletime(idle, i);
    addFiletime(kernel, k);
    addFiletime(user, u);
  }
  return {};
}

}  // namespace

error sumSystemTimes(const processorGroupCalls& calls, filetime& idle, filetime& kernel, filetime& user) {
  const WORD groups = calls.activeGroupCount();
  if (groups <= 1) {
    // One group holds every processor: the call's sum is the whole system's.
    if (!calls.systemTimes(&idle, &kernel, &user)) return sysError("GetSystemTimes", "", GetLastError());
    return {};
  }
  error err;
  try {
    std::thread walker([&] { err = sumOverGroups(calls, groups, idle, kernel, user); });
    walker.join();
  } catch (...) {
    return error("GetSystemTimes: no thread to sample the processor groups on");
  }
  return err;
}

error getSystemTimes(filetime& idle, filetime& kernel, filetime& user) {
  const auto& proc = hostProcs().procGetSystemTimes;
  if (!proc.call) return proc.err;
  return sumSystemTimes(systemProcessorGroupCalls(), idle, kernel, user);
}

error getProcessMemoryInfo(HANDLE process, processMemoryCounters& counters, std::uint32_t size) {
  const auto& proc = hostProcs().procGetProcessMemoryInfo;
  if (!proc.call) return proc.err;
  if (!proc.call(process, &counters, size)) return sysError("GetProcessMemoryInfo", "", GetLastError());
  return {};
}

result<std::uint64_t> getProcessRSS() {
  const HANDLE self = GetCurrentProcess();  // a pseudo-handle; nothing to close
  processMemoryCounters counters{};
  counters.Cb = processMemoryCountersSize;
  if (error err = getProcessMemoryInfo(self, counters, processMemoryCountersSize)) return err;
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

}  // namespace haldo::platform::win

namespace haldo::platform {

result<std::uint64_t> uptimeMillis() { return win::getTickCount64(); }

result<memoryFigures> physicalMemory() {
  result<win::memoryStatusEx> status = win::getMemoryStatus();
  if (!status.ok()) return status.err();
  return memoryFigures{status->TotalPhys, status->AvailPhys};
}

result<std::vector<diskInfo>> fixedDisks() { return win::getDisks(); }

result<cpuTimes> processorTimes() {
  win::filetime idle{}, kernel{}, user{};
  if (error err = win::getSystemTimes(idle, kernel, user)) return err;
  return cpuTimes{win::filetimeToUint64(idle), win::filetimeToUint64(kernel), win::filetimeToUint64(user)};
}

result<std::uint64_t> workingSetBytes() { return win::getProcessRSS(); }

}  // namespace haldo::platform
