// The service verbs against the Windows Service Control Manager (install, uninstall, start, stop,
// query), with the command line that install registers and the time the stop verb waits. Each verb
// returns the bare cause of a failure; the wrapper puts "Failed to <verb> <name>: " in front.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/service.h"

namespace haldo::platform::win {

// Registers the service: own process, automatic start, error control ignore, local system account,
// `commandLine` as the image path; then its description, its recovery, its service SID and required
// privileges and its event-log source (service_setup.h). Any failure after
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

// running for running and start pending; stopping for stop pending; stopped for stopped and the
// pause states; unknown with "unknown status <n>" for anything else.
result<serviceStatus> statusFromState(DWORD state);

// How long `stop` waits: 30 s, or the system's "WaitToKillServiceTimeout" (milliseconds, as a string
// value under HKLM\SYSTEM\CurrentControlSet\Control; 20 s when missing or not a whole number) +
// 100 ms when that is longer.
std::chrono::milliseconds stopTimeLimit();

// A whole number of milliseconds: decimal digits only. Empty otherwise or when it does not fit.
std::optional<std::uint64_t> parseWholeMilliseconds(std::wstring_view text);

// The command line the service manager starts: the full path of this executable, quoted when it
// holds a space or a tab so that no other program along that path can be run in its place.

// Quotes one argument by the Windows command-line rules (the rules CommandLineToArgvW and the C
// runtime read back): enclosed in double quotes when it holds a space or a tab or is empty,
// embedded quotes escaped, backslashes doubled only where they precede a quote. Anything else is
// returned unchanged.
std::wstring quoteArgument(std::wstring_view arg);

// The full path of the running executable.
result<std::wstring> executablePath();

}  // namespace haldo::platform::win
