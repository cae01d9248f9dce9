// Texts for the Windows error numbers an admin meets in the agent's log (socket errors above all)
// that a system's message table may lack: wine has none for most Windows Sockets numbers, so a
// failed bind would otherwise read "winapi error #10048" alone.
#pragma once

#include <windows.h>

namespace haldo::platform::win {

// Windows' own wording for `code`, or nullptr when it is not one of these.
const char* builtInErrorText(DWORD code);

}  // namespace haldo::platform::win
