#include "platform/windows/service_launch.h"

// windows.h (through the header) first: the tool-help header needs its types.
#include <tlhelp32.h>

namespace haldo::platform::win {

namespace {

bool sameNameIgnoringCase(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// The parent of this process from a process snapshot: nullopt when the snapshot fails; an empty
// image when the parent is gone (a started service's parent, services.exe, never is).
std::optional<parentProcess> readParent() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  const DWORD self = GetCurrentProcessId();
  DWORD parentId = 0;
  bool selfFound = false;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == self) {
      parentId = pe.th32ParentProcessID;
      selfFound = true;
      break;
    }
  }
  parentProcess parent;
  if (selfFound && parentId != 0) {
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
      if (pe.th32ProcessID == parentId) {
        parent.image = pe.szExeFile;
        DWORD session = 0;
        if (ProcessIdToSessionId(parentId, &session)) parent.sessionId = session;
        break;
      }
    }
  }
  CloseHandle(snap);
  if (!selfFound) return std::nullopt;
  return parent;
}

}  // namespace

launchOrigin classifyLaunch(const std::optional<parentProcess>& parent) {
  if (!parent) return launchOrigin::maybeServiceManager;
  if (!sameNameIgnoringCase(parent->image, L"services.exe")) return launchOrigin::console;
  if (parent->sessionId && *parent->sessionId == 0) return launchOrigin::serviceManager;
  // On Windows the service manager always runs in session 0, so this is either a process that
  // merely took the name, or wine, whose services.exe and services run in session 1. Both are
  // settled by trying the dispatcher: it refuses a process the service manager did not start.
  return launchOrigin::maybeServiceManager;
}

launchOrigin detectLaunch() { return classifyLaunch(readParent()); }

}  // namespace haldo::platform::win
