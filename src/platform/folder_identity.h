// What a folder is to the file system, whatever path leads to it: on Windows the volume serial
// number and the file id, on POSIX st_dev and st_ino. Two paths with equal identities name the same
// folder; a path whose identity changed names another object (a folder replaced, or a link put in
// its place).
#pragma once

#include <cstdint>

namespace haldo::platform {

struct folderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t idHigh = 0;  // 0 where the system's ids have 64 bits
  std::uint64_t idLow = 0;
  bool operator==(const folderIdentity&) const = default;
};

}  // namespace haldo::platform
