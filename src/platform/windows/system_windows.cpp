#include <winsock2.h>
#include <windows.h>
// windows.h first: the tool-help header needs its types.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/system.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform {

std::string dataDir() { return "C:\\ProgramData\\HALDO"; }

std::string defaultMediaRoot() { return "C:\\HALDOMedia"; }

std::string hostName() {
  wchar_t buf[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) return "";
  return win::narrow(std::wstring_view(buf, size));
}

std::vector<std::string> ownHostNames() {
  std::vector<std::string> names;
  for (COMPUTER_NAME_FORMAT f : {ComputerNamePhysicalDnsHostname, ComputerNamePhysicalNetBIOS,
                                 ComputerNamePhysicalDnsFullyQualified}) {
    wchar_t buf[256];
    DWORD size = 256;
    if (GetComputerNameExW(f, buf, &size) && size > 0) names.push_back(win::narrow(std::wstring_view(buf, size)));
  }
  return names;
}

std::int64_t processId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

int liveThreadCount() {
  const win::kernelHandle snap = win::ownKernelHandle(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return 1;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  if (Thread32First(snap.get(), &te)) {
    do {
      if (te.th32OwnerProcessID == self) ++n;
      te.dwSize = sizeof te;
    } while (Thread32Next(snap.get(), &te));
  }
  return n > 0 ? n : 1;
}

void raiseOpenFileLimit() {}

std::size_t openFileLimit() { return 0; }

void prepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // For whatever else writes bytes to the console; the agent's own lines go as UTF-16 below.
  SetConsoleOutputCP(CP_UTF8);
}

static void writeHandle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows bytes in its code page (an OEM one by default), which would garble the UTF-8
    // of a non-ASCII media name; text written as UTF-16 shows as it is.
    const std::wstring wide = win::widen(text);
    std::size_t at = 0;
    while (at < wide.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
      if (!WriteConsoleW(h, wide.data() + at, chunk, &written, nullptr) || written == 0) return;
      at += written;
    }
    return;
  }
  std::size_t off = 0;
  while (off < text.size()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data() + off, static_cast<DWORD>(text.size() - off), &written, nullptr) || written == 0)
      return;
    off += written;
  }
}

void writeStdout(std::string_view text) { writeHandle(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeHandle(STD_ERROR_HANDLE, text); }

localDateTime toLocalTime(std::chrono::system_clock::time_point t) {
  const __time64_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  _localtime64_s(&tm, &secs);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {

HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one pending request
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopEvent());
      return TRUE;  // absorbed: the main thread runs the stop
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopEvent());
      // Returning would let the system end the process at once; waiting here gives the stop its
      // chance until the system's own grace period runs out.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void installStopHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    stopEvent();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  });
}

void waitForStopRequest() {
  installStopHandlers();
  WaitForSingleObject(stopEvent(), INFINITE);
}

}  // namespace haldo::platform

namespace haldo::platform {

std::string systemErrorText(int code) {
  std::string text = win::errorText(static_cast<DWORD>(code));
  const std::string number = "winapi error #" + std::to_string(code);
  if (text.find(number) == std::string::npos) text += " (" + number + ")";
  return text;
}

namespace {

// The system, the administrators, or this process's own user or default owner (what the system
// makes the owner of what this process creates): someone who could run the agent.
bool trustedOwner(PSID owner) {
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  const win::kernelHandle token = win::ownKernelHandle(opened);
  alignas(TOKEN_USER) BYTE buf[256];
  DWORD size = 0;
  bool same = GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &size) &&
              EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
  if (!same && GetTokenInformation(token.get(), TokenOwner, buf, sizeof buf, &size))
    same = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buf)->Owner);
  return same;
}

}  // namespace

error claimSingleInstance() {
  static std::mutex mu;
  static HANDLE held = nullptr;  // owned until the process ends
  std::lock_guard lock(mu);
  if (held) return {};
  // The claim is the mutex's ownership, not its existence: a copy that has just ended (an update's
  // old service process still on its way out) leaves it abandoned, and the next copy takes it over.
  // Only the system and the administrators may open it; a copy of the agent runs as one of them.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &sd, nullptr);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  win::kernelHandle h = win::ownKernelHandle(CreateMutexExW(sd ? &sa : nullptr, L"Global\\HALDOAgent",
                                                             CREATE_MUTEX_INITIAL_OWNER, SYNCHRONIZE | READ_CONTROL));
  const DWORD code = GetLastError();
  if (sd) LocalFree(sd);
  // Not made at all (shut out by whoever made it: not a copy of the agent), or made here and owned.
  if (!h) return {};
  if (code != ERROR_ALREADY_EXISTS) {
    held = h.release();
    return {};
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR ownerSd = nullptr;
  bool trusted = false;
  if (GetSecurityInfo(h.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &ownerSd) == ERROR_SUCCESS) {
    // Windows gives every named object an owner; wine leaves it empty: a copy of the agent then.
    trusted = !owner || trustedOwner(owner);
    LocalFree(ownerSd);
  }
  if (!trusted) return {};  // a squatter's object must not keep the service from starting
  const DWORD waited = WaitForSingleObject(h.get(), 3000);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    held = h.release();
    return {};
  }
  return error(
      "another copy of the HALDO agent is already running on this computer (the HALDOAgent service or "
      "agent.exe in a console); stop it first");
}

void reportErrorEvent(const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"HALDOAgent");
  if (!source) return;
  const std::wstring wide = win::widen(text);
  const wchar_t* strings[] = {wide.c_str()};
  // Event 1: the registered message file (EventCreate.exe) shows it as the text itself.
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void configureListener(std::uintptr_t nativeSocket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

}  // namespace haldo::platform
