/*
 * Reads a whole file into memory once its owner and mode have passed the trust rule. Open, check
 * and read all use one descriptor, so replacing the path in between cannot swap the file. Each way
 * out after a successful open closes that descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_path.h"
#include "platform/posix/trust_rules_posix.h"
#include "platform/trusted_file.h"

namespace haldo::platform {

// One object lives for the whole process, so each refusal wraps the same cause.
const error& errFileRefused() {
  static const error refused{""};
  return refused;
}

result<std::string> readTrustedFile(const std::string& path) {
  const auto sysError = [&](const char* op, int code) { return error(std::string(op) + " " + path + ": " + std::strerror(code), code); };
  const int fd = ::open(posix::nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", errno);
  // Checked on the open file: the file read is the file checked.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The code is saved first because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return sysError("open", code);
  }
  if (S_ISREG(st.st_mode)) {
    // The effective user is compared, since that is the identity the agent opens files with.
    const std::string reason = posix::modeDistrust(st.st_uid, st.st_mode, ::geteuid());
    if (!reason.empty()) {
      ::close(fd);
      return error::wrap("refusing " + posix::nativePath(path) + ": " + reason +
                             "; check the file, then delete it or give it to the agent's user with no write for"
                             " group and others (chown, chmod go-w) and start the agent again",
                         errFileRefused());
    }
  }
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;  // EISDIR for a folder
      ::close(fd);
      return sysError("read", code);
    }
    // Zero bytes mean the end of the file; a short read before it just goes round again.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace haldo::platform
