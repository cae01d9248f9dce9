// The service verbs against the Windows Service Control Manager. Each returns the bare cause of a
// failure; the wrapper puts "Failed to <verb> <name>: " in front.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/service.h"

namespace haldo::platform::win {

// Registers the service: own process, automatic start, error control ignore, local system account,
// `commandLine` as the image path; then its description, its recovery (service_recovery.h), its
// service SID and required privileges (service_privileges.h) and its event-log source. Any failure after
// the service was created deletes it again.
error installService(const serviceConfig& config, const std::wstring& commandLine);

// Deletes the service (the service manager removes it once it is no longer running) and its
// event-log source. The service is not stopped first.
error uninstallService(const serviceConfig& config);

// Asks the service manager to start the service and returns without waiting for it.
error startService(const serviceConfig& config);

// Sends the stop control, then polls every 50 ms until the service reports stopped; fails with
// "the service did not stop within <n> ms (...)" when `limit` passes first.
error stopService(const serviceConfig& config, std::chrono::milliseconds limit);

// The service's state; unknown together with an error when it cannot be told.
result<serviceStatus> queryServiceStatus(const serviceConfig& config);

// running for running and start pending; stopped for stopped, stop pending and the pause states;
// unknown with "unknown status <n>" for anything else.
result<serviceStatus> statusFromState(DWORD state);

// How long `stop` waits: the system's "WaitToKillServiceTimeout" (milliseconds, as a string value
// under HKLM\SYSTEM\CurrentControlSet\Control; 20 s when missing or not a whole number) + 100 ms.
std::chrono::milliseconds stopTimeLimit();

// A whole number of milliseconds: decimal digits only. Empty otherwise or when it does not fit.
std::optional<std::uint64_t> parseWholeMilliseconds(std::wstring_view text);

}  // namespace haldo::platform::win
