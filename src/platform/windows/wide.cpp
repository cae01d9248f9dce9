/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into messages and error
 * values. Each conversion asks the system for the length, sizes a string and has a second call
 * fill it. sysError builds on errorText, which returns its message as UTF-8.
 */
#include "platform/windows/wide.h"

#include "platform/windows/error_texts.h"

namespace haldo::platform::win {

std::wstring widen(std::string_view utf8) {
  // The system call fails for a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  // The explicit length keeps a terminator out of the count: the two bytes of "é" give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code) {
  // The system allocates the message and stores its address here, hence the casts below; LocalFree
  // releases it.
  wchar_t* buf = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // Without a US English message, language 0 lets the system pick one it has.
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || !buf) {
    if (const char* known = builtInErrorText(code)) return std::string(known) + " (winapi error #" + std::to_string(code) + ")";
    return "winapi error #" + std::to_string(code);
  }
  std::wstring text(buf, n);
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return narrow(text);
}

error sysError(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += errorText(code);
  return error(std::move(text), static_cast<int>(code));
}

}  // namespace haldo::platform::win
