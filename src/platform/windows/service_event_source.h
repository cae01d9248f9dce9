// The event-log source registered beside the service, so that the Windows event viewer can show
// entries under the service's name with the system's generic message file.
#pragma once

#include <string>

#include "platform/error.h"

namespace haldo::platform::win {

// HKLM subkey of the source: SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>.
std::wstring eventLogSourceKey(const std::wstring& name);

// Creates the key with "CustomSource" = 1, "EventMessageFile" = %SystemRoot%\System32\EventCreate.exe
// and "TypesSupported" = 7. A key that already exists (left over from an earlier install) is kept
// unchanged and counts as success. Fails with "SetupEventLogSource() failed: <system text>".
error setupEventLogSource(const std::wstring& name);

// Deletes the key. Fails with "RemoveEventLogSource() failed: <system text>".
error removeEventLogSource(const std::wstring& name);

}  // namespace haldo::platform::win
