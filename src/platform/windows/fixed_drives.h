// The fixed-drive list of the Windows probes: which drive roots count as disks and what is reported
// for each, from the system's answers (given as functions, so that tests can stand in for them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/host_probes.h"

namespace haldo::platform::win {

// Drive types as GetDriveTypeW reports them; only fixed drives are listed.
inline constexpr unsigned driveTypeFixed = 3;

// The three outputs of GetDiskFreeSpaceExW, in its order.
struct driveSpace {
  std::uint64_t callerFreeBytes = 0;  // free bytes available to the caller (under a quota); not reported
  std::uint64_t totalBytes = 0;       // total size as reported to the calling account
  std::uint64_t totalFreeBytes = 0;   // free bytes of the whole volume
};

// The per-root questions the drive list asks the system (real calls on Windows, fakes in tests).
struct driveQueries {
  std::function<unsigned(const std::string& root)> driveType;
  // Absent when the size query fails (for example a drive that is not ready).
  std::function<std::optional<driveSpace>(const std::string& root)> space;
};

// `driveStrings` is the drive-root list as the system wrote it, in UTF-8: roots such as "C:\" each
// followed by a NUL. Empty means the system listed nothing, which is the error "no drives found".
// Every root is examined in list order; roots that are not fixed drives, and fixed drives whose
// size query fails, are left out without an error. An empty result is not an error.
result<std::vector<diskInfo>> listFixedDrives(std::string_view driveStrings, const driveQueries& queries);

// "C:\" gives "C:": every trailing backslash removed.
std::string driveMountName(std::string_view root);

}  // namespace haldo::platform::win
