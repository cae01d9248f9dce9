// UTF-8 <-> UTF-16 conversion and Windows error texts, shared by the Windows implementations.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace haldo::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for `code` in US English where it has one, trailing line break removed;
// else Windows' own wording of the socket errors it knows (wine's table lacks them) followed by " (winapi error #<code>)"; else
// "winapi error #<code>".
std::string errorText(DWORD code);

// An error value "<op> <path>: <system text>" carrying `code`.
error sysError(std::string_view op, std::string_view path, DWORD code);

}  // namespace haldo::platform::win
