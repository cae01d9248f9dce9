// The POSIX stand-in of the host probes, read from /proc and statvfs: the mounted block-device file
// systems play the part of the fixed drives and the resident set that of the working set.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host_collect.h"
#include "platform/host_cpu.h"
#include "platform/host_probes.h"
#include "platform/posix/disk_space.h"
#include "platform/posix/proc_text.h"

namespace haldo {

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
  for (const platform::mountEntry& m : platform::parseBlockMounts(*text)) {
    struct statvfs fs {};
    if (statvfs(m.mountPoint.c_str(), &fs) != 0) continue;  // unreachable mount: left out
    disks.push_back(platform::diskFromStatvfs(m.mountPoint, fs));
  }
  return disks;
}

}  // namespace

result<hostInfo> getHostInfo() {
  static const hostProbeSet probes{
      .uptimeMillis = [] { return readAndParse<std::uint64_t>("/proc/uptime", platform::parseUptimeMillis); },
      .memory = [] { return readAndParse<memoryFigures>("/proc/meminfo", platform::parseMemInfo); },
      .disks = mountedDisks,
      .cpuUsage =
          [] {
            return processCpuSampler().sample(
                [] { return readAndParse<cpuTimes>("/proc/stat", platform::parseCpuTimes); });
          },
      .processRSS =
          [] { return readAndParse<std::uint64_t>("/proc/self/status", platform::parseResidentBytes); },
  };
  return collectHostInfo(probes);
}

}  // namespace haldo
