// Error values for WinHTTP failures: words and the number ("... (winapi error #12029)"), with
// readable words for the WinHTTP codes that the system's message table does not hold.
#pragma once

#include <windows.h>

#include "base/error.h"

namespace haldo::platform {

error winhttpError(DWORD code);

}  // namespace haldo::platform
