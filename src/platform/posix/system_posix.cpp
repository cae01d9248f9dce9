#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/system.h"

namespace haldo::platform {

std::string dataDir() {
  const char* env = std::getenv("HALDO_DATA_DIR");
  // A variable that is set but empty counts as unset.
  if (env && *env) return env;
  return "/var/lib/haldo";
}

std::string defaultMediaRoot() {
  const char* env = std::getenv("HALDO_MEDIA_ROOT");
  if (env && *env) return env;
  return "/srv/haldo-media";
}

std::string hostName() {
  char buf[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even if the
  // name is cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::vector<std::string> ownHostNames() {
  std::vector<std::string> names;
  if (std::string name = hostName(); !name.empty()) names.push_back(std::move(name));
  return names;
}

std::int64_t processId() {
  // The agent never forks, so its identifier is read once rather than with a system call per request.
  static const std::int64_t pid = static_cast<std::int64_t>(getpid());
  return pid;
}

int liveThreadCount() {
  int n = 0;
  // The folder has one entry per thread, besides "." and "..". If it cannot be opened, n stays 0
  // and the result falls back to 1.
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n > 0 ? n : 1;
}

void restrictLibrarySearch() {}

void prepareConsole() {}

void raiseOpenFileLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

std::size_t openFileLimit() {
  struct rlimit lim {};
  // RLIM_INFINITY becomes 0, the value for no limit; a failed query gives 0 too.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(lim.rlim_cur);
}

static void writeAll(int fd, std::string_view text) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void writeStdout(std::string_view text) { writeAll(1, text); }
void writeStderr(std::string_view text) { writeAll(2, text); }

localDateTime toLocalTime(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The stop signals are blocked in every thread and taken synchronously with sigwait, so a second
// signal during the stop stays pending instead of ending the process.
static sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void installStopHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with EPIPE instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
  });
}

void waitForStopRequest() {
  // sigwait needs its signals blocked beforehand; after an earlier call this one does nothing. A
  // signal that arrived since the blocking is still pending and is taken at once.
  installStopHandlers();
  sigset_t set = stopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace haldo::platform

#include <sys/socket.h>

#include <cstring>

namespace haldo::platform {

std::string systemErrorText(int code) { return std::strerror(code); }

error claimSingleInstance() { return {}; }

void reportErrorEvent(const std::string&) {}

void configureListener(std::uintptr_t nativeSocket) {
  // The option affects bind, so it has to be set before the socket is bound.
  int one = 1;
  setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

}  // namespace haldo::platform
