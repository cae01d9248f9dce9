// The figures of one mounted file system as the POSIX stand-in reports them.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "platform/host_probes.h"

namespace haldo::platform {

// Total size and the free space that ordinary programs can write (f_bavail): the blocks a file system
// keeps in reserve for the superuser are left out. A Windows volume keeps no such reserve, so there the
// volume's free figure is already what programs can write.
inline diskInfo diskFromStatvfs(std::string mountPoint, const struct statvfs& fs) {
  const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  return diskInfo{std::move(mountPoint), std::uint64_t(fs.f_blocks) * unit, std::uint64_t(fs.f_bavail) * unit};
}

}  // namespace haldo::platform
