#include "platform/windows/host_system_procs.h"

#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

// Only the system folder is searched: a DLL of the same name beside the program or on the search
// path is never picked up.
HMODULE loadSystemLibrary(const wchar_t* name, error& err) {
  HMODULE mod = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!mod) err = sysError("load", narrow(name), GetLastError());
  return mod;
}

template <class Proc>
systemProc<Proc> resolve(HMODULE mod, const error& loadErr, const char* name) {
  systemProc<Proc> p;
  if (!mod) {
    p.err = error::wrap(std::string(name) + ": ", loadErr);
    return p;
  }
  if (FARPROC f = GetProcAddress(mod, name))
    p.call = reinterpret_cast<Proc>(reinterpret_cast<void*>(f));
  else
    p.err = sysError("find", name, GetLastError());
  return p;
}

hostSystemProcs load() {
  hostSystemProcs procs;
  error kernelErr, psapiErr;
  procs.modKernel32 = loadSystemLibrary(L"kernel32.dll", kernelErr);
  procs.modPsapi = loadSystemLibrary(L"psapi.dll", psapiErr);
  procs.procGetTickCount64 = resolve<getTickCount64Proc>(procs.modKernel32, kernelErr, "GetTickCount64");
  procs.procGlobalMemoryStatusEx =
      resolve<globalMemoryStatusExProc>(procs.modKernel32, kernelErr, "GlobalMemoryStatusEx");
  procs.procGetSystemTimes = resolve<getSystemTimesProc>(procs.modKernel32, kernelErr, "GetSystemTimes");
  procs.procGetProcessMemoryInfo =
      resolve<getProcessMemoryInfoProc>(procs.modPsapi, psapiErr, "GetProcessMemoryInfo");
  return procs;
}

}  // namespace

const hostSystemProcs& hostProcs() {
  static const hostSystemProcs procs = load();  // initialised once, safely across threads
  return procs;
}

}  // namespace haldo::platform::win
