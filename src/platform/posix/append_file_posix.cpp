#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"
#include "platform/posix/posix_path.h"

namespace haldo::platform {

namespace {
error sysError(const std::string& op, const std::string& path, int code) {
  return error(op + " " + path + ": " + std::strerror(code), code);
}
}  // namespace

appendFile::~appendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

appendFile::appendFile(appendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

appendFile& appendFile::operator=(appendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

result<appendFile> appendFile::open(const std::string& path, unsigned perm) {
  const int fd = ::open(posix::nativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, perm);
  if (fd < 0) return sysError("open", path, errno);
  appendFile f;
  f.handle_ = fd;
  return f;
}

bool appendFile::isOpen() const { return handle_ >= 0; }

result<std::uint64_t> appendFile::size() const {
  struct stat st {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
    return error(std::string("fstat: ") + std::strerror(handle_ < 0 ? EBADF : errno), handle_ < 0 ? EBADF : errno);
  return static_cast<std::uint64_t>(st.st_size);
}

error appendFile::write(std::string_view bytes, std::size_t& written) {
  written = 0;
  if (handle_ < 0) return error("write: file not open");
  // One write call per line keeps lines whole between processes appending to the same file. On a full
  // volume (or past the file size limit) the system may take only the first part: the rest is asked
  // for again, which then fails with the reason.
  while (written < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(std::string("write: ") + std::strerror(errno), errno);
    if (n == 0) return error(std::string("write: ") + std::strerror(ENOSPC), ENOSPC);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace haldo::platform
