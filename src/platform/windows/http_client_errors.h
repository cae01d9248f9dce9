// Error values for WinHTTP failures, with readable texts for the WinHTTP codes that the system's
// message table does not hold.
#pragma once

#include <windows.h>

#include "platform/error.h"

namespace haldo::platform {

error winhttpError(DWORD code);

}  // namespace haldo::platform
