// The command line the service manager starts: the full path of this executable, quoted when it
// holds a space or a tab so that no other program along that path can be run in its place.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace haldo::platform::win {

// Quotes one argument by the Windows command-line rules (the rules CommandLineToArgvW and the C
// runtime read back): enclosed in double quotes when it holds a space or a tab or is empty,
// embedded quotes escaped, backslashes doubled only where they precede a quote. Anything else is
// returned unchanged.
std::wstring quoteArgument(std::wstring_view arg);

// The full path of the running executable.
result<std::wstring> executablePath();

}  // namespace haldo::platform::win
