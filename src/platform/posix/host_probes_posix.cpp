// The POSIX stand-in of the host probes, read from /proc and statvfs: the mounted block-device file
// systems play the part of the fixed drives and the resident set that of the working set.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host_probes.h"
#include "platform/posix/disk_space.h"
#include "platform/posix/proc_text.h"

namespace haldo::platform {

namespace {

result<std::string> readProcFile(const char* path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno;
    return error(std::string("open ") + path + ": " + std::strerror(code), code);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return error(std::string("read ") + path + ": read failed");
  return text.str();
}

template <class T, class Parse>
result<T> readAndParse(const char* path, Parse parse) {
  result<std::string> text = readProcFile(path);
  if (!text.ok()) return text.err();
  return parse(*text);
}

result<std::vector<diskInfo>> mountedDisks() {
  result<std::string> text = readProcFile("/proc/self/mounts");
  if (!text.ok()) return text.err();
  std::vector<diskInfo> disks;
  for (const mountEntry& m : parseBlockMounts(*text)) {
    struct statvfs fs {};
    if (statvfs(m.mountPoint.c_str(), &fs) != 0) continue;  // unreachable mount: left out
    disks.push_back(diskFromStatvfs(m.mountPoint, fs));
  }
  return disks;
}

}  // namespace

result<std::uint64_t> uptimeMillis() { return readAndParse<std::uint64_t>("/proc/uptime", parseUptimeMillis); }

result<memoryFigures> physicalMemory() { return readAndParse<memoryFigures>("/proc/meminfo", parseMemInfo); }

result<std::vector<diskInfo>> fixedDisks() { return mountedDisks(); }

result<cpuTimes> processorTimes() { return readAndParse<cpuTimes>("/proc/stat", parseCpuTimes); }

result<std::uint64_t> workingSetBytes() {
  return readAndParse<std::uint64_t>("/proc/self/status", parseResidentBytes);
}

}  // namespace haldo::platform
