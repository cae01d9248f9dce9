// Where the agent's process loads libraries from: System32 only. agent.exe names WinHTTP, bcrypt and
// MSWSOCK, none of them KnownDLLs, in its delay-import table (cmake/delay_imports.cmake), so the
// loader does not look for them beside agent.exe before main runs; the delay-load helper loads each
// at its first call, through the hook below, from System32 alone ("LoadLibraryExW function",
// LOAD_LIBRARY_SEARCH_SYSTEM32). restrictLibrarySearch also makes System32 the only folder of every
// later load by name, the system's own libraries' included ("SetDefaultDllDirectories function";
// "Dynamic-link library search order").
#include <windows.h>
// windows.h first: delayimp.h needs its types.
#include <delayimp.h>

#include "platform/system.h"

namespace {

FARPROC WINAPI loadFromSystemFolder(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  // Not found there: the helper's failure is reported as the call's (the process ends) rather than
  // a search anywhere else.
  return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// The delay-load helper of the toolchain's runtime asks this hook before it loads a library itself.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;
}

namespace haldo::platform {

void restrictLibrarySearch() {
  // Windows 8 and later (and 7 with KB2533623); the agent needs Windows 10.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace haldo::platform
