#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

// Texts for the Windows error numbers an admin meets in the agent's log (socket errors above all)
// that a system's message table may lack: wine has none for most Windows Sockets numbers, so a
// failed bind would otherwise read "winapi error #10048" alone. Windows' own wording for `code`, or
// nullptr when it is not one of these.
const char* builtInErrorText(DWORD code) {
  switch (code) {
    case 10004: return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
    case 10013: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case 10024: return "Too many open sockets.";
    case 10048: return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case 10049: return "The requested address is not valid in its context.";
    case 10050: return "A socket operation encountered a dead network.";
    case 10051: return "A socket operation was attempted to an unreachable network.";
    case 10053: return "An established connection was aborted by the software in your host machine.";
    case 10054: return "An existing connection was forcibly closed by the remote host.";
    case 10055:
      return "An operation on a socket could not be performed because the system lacked sufficient buffer space "
             "or because a queue was full.";
    case 10060:
      return "A connection attempt failed because the connected party did not properly respond after a period of "
             "time, or established connection failed because connected host has failed to respond.";
    case 10061: return "No connection could be made because the target machine actively refused it.";
    case 10065: return "A socket operation was attempted to an unreachable host.";
    case 11001: return "No such host is known.";
    case 11002: return "This is usually a temporary error during hostname resolution.";
    default: return nullptr;
  }
}

}  // namespace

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
