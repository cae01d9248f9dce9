#include "platform/windows/fixed_drives.h"

namespace haldo::platform::win {

std::string driveMountName(std::string_view root) {
  while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
  return std::string(root);
}

result<std::vector<diskInfo>> listFixedDrives(std::string_view driveStrings, const driveQueries& queries) {
  if (driveStrings.empty()) return error("no drives found");
  std::vector<diskInfo> disks;
  std::size_t start = 0;
  while (start < driveStrings.size()) {
    std::size_t end = driveStrings.find('\0', start);
    if (end == std::string_view::npos) end = driveStrings.size();
    const std::string root(driveStrings.substr(start, end - start));
    start = end + 1;
    if (root.empty()) continue;  // the terminators
    if (queries.driveType(root) != driveTypeFixed) continue;
    const std::optional<driveSpace> space = queries.space(root);
    if (!space) continue;
    disks.push_back(diskInfo{driveMountName(root), space->totalBytes, space->totalFreeBytes});
  }
  return disks;
}

}  // namespace haldo::platform::win
