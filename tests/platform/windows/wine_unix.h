// What the installation tests need from the Unix side of wine: the Unix path of a Windows path, and
// starting a Unix program (chown, ln), which no Windows call can stand in for (wine keeps no owner of
// its own and cannot make a link). Wine starts a Unix program without a handle to wait on: callers
// watch for its effect.
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace haldo::testing {

// The Unix path of a Windows path; "" when not under wine.
inline std::string unixPath(const std::string& path) {
  using toUnix = char* (*)(const wchar_t*);
  auto convert = reinterpret_cast<toUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return "";
  char* unix = convert(platform::win::widen(path).c_str());
  if (!unix) return "";
  std::string out(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Starts /bin/<program> with the arguments `args` (Unix paths); false when it cannot be started.
inline bool startUnixProgram(const std::string& program, const std::string& args) {
  std::wstring line = platform::win::widen(program + " " + args);
  const std::wstring exe = L"Z:\\bin\\" + platform::win::widen(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The handles wine leaves in `pi` for a Unix program are not its own (whatever was on the stack:
  // closed, they would close one of this process's handles, its standard output among them), so
  // none is closed.
  return CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
}

// Waits up to five seconds for `done` to hold.
template <typename predicate>
bool waitFor(predicate done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace haldo::testing
