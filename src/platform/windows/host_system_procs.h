// kernel32.dll and psapi.dll, loaded from the Windows system folder only, and the four procedures
// the host probes call through them. Resolved once, on first use, and kept for the process.
#pragma once

#include <windows.h>

#include "base/error.h"
#include "platform/windows/host_records.h"

namespace haldo::platform::win {

using getTickCount64Proc = ULONGLONG(WINAPI*)();
using globalMemoryStatusExProc = BOOL(WINAPI*)(memoryStatusEx*);
using getSystemTimesProc = BOOL(WINAPI*)(filetime* idle, filetime* kernel, filetime* user);
using getProcessMemoryInfoProc = BOOL(WINAPI*)(HANDLE process, processMemoryCounters* counters, DWORD size);

// A resolved procedure, or the error that kept it from being resolved.
template <class Proc>
struct systemProc {
  Proc call = nullptr;
  error err;
};

struct hostSystemProcs {
  HMODULE modKernel32 = nullptr;
  HMODULE modPsapi = nullptr;
  systemProc<getTickCount64Proc> procGetTickCount64;
  systemProc<globalMemoryStatusExProc> procGlobalMemoryStatusEx;
  systemProc<getSystemTimesProc> procGetSystemTimes;
  systemProc<getProcessMemoryInfoProc> procGetProcessMemoryInfo;
};

// The libraries and procedures; the first call loads them (thread-safe), later calls return the
// same record.
const hostSystemProcs& hostProcs();

}  // namespace haldo::platform::win
