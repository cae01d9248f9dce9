#include "platform/windows/service_command_line.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace haldo::platform::win {

std::wstring quoteArgument(std::wstring_view arg) {
  if (arg.empty()) return L"\"\"";
  const bool enclose = arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (!enclose && arg.find(L'"') == std::wstring_view::npos) return std::wstring(arg);

  std::wstring out;
  if (enclose) out += L'"';
  std::size_t backslashes = 0;  // run of backslashes just written
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      // n backslashes before a quote must become 2n+1 so that the quote stays a literal character.
      if (c == L'"') out.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    // ...and n backslashes before the closing quote must become 2n so that it still closes.
    out.append(backslashes, L'\\');
    out += L'"';
  }
  return out;
}

result<std::wstring> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      const DWORD code = GetLastError();
      return error(errorText(code), static_cast<int>(code));
    }
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);  // truncated: try again with more room
  }
}

}  // namespace haldo::platform::win
