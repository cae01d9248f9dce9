#include <winsock2.h>
#include <windows.h>
// windows.h first: the tool-help header needs its types.
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <mutex>

#include "platform/system.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

std::string dataDir() { return "C:\\ProgramData\\HALDO"; }

std::string defaultMediaRoot() { return "C:\\HALDOMedia"; }

std::string hostName() {
  wchar_t buf[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) return "";
  return win::narrow(std::wstring_view(buf, size));
}

std::int64_t processId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

int liveThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 1;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  if (Thread32First(snap, &te)) {
    do {
      if (te.th32OwnerProcessID == self) ++n;
      te.dwSize = sizeof te;
    } while (Thread32Next(snap, &te));
  }
  CloseHandle(snap);
  return n > 0 ? n : 1;
}

void raiseOpenFileLimit() {}

std::size_t openFileLimit() { return 0; }

void prepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

static void writeHandle(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  std::size_t off = 0;
  while (off < text.size()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data() + off, static_cast<DWORD>(text.size() - off), &written, nullptr) || written == 0)
      return;
    off += written;
  }
}

void writeStdout(const std::string& text) { writeHandle(STD_OUTPUT_HANDLE, text); }
void writeStderr(const std::string& text) { writeHandle(STD_ERROR_HANDLE, text); }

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

std::string systemErrorText(int code) { return win::errorText(static_cast<DWORD>(code)); }

void configureListener(std::uintptr_t nativeSocket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

}  // namespace haldo::platform
