#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/posix_path.h"

namespace haldo::platform {

namespace {

error sysError(const std::string& op, const std::string& path, int code) {
  return error(op + " " + path + ": " + std::strerror(code), code);
}

// The folder part of a native path ("." when it has none).
std::string folderOf(const std::string& native) {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

}  // namespace

error makeDirs(const std::string& path, unsigned perm) {
  const std::string native = posix::nativePath(path);
  if (native.empty()) return error("mkdir : no such file or directory", ENOENT);
  struct stat st {};
  if (stat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, ENOTDIR);
  }
  // Create the parents first, then this folder.
  auto slash = native.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = makeDirs(native.substr(0, slash), perm)) return err;
  }
  if (mkdir(native.c_str(), perm) != 0) {
    const int code = errno;
    if (code == EEXIST && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, code);
  }
  return {};
}

bool isNotFound(const error& e) { return e.systemCode() == ENOENT || e.systemCode() == ENOTDIR; }

bool isExists(const error& e) { return e.systemCode() == EEXIST; }

bool isBusy(const error&) { return false; }

std::string displayPath(const std::string& path) { return posix::nativePath(path); }

result<std::string> readFile(const std::string& path) {
  const int fd = ::open(posix::nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;  // EISDIR for a folder
      ::close(fd);
      return sysError("read", path, code);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

error renameReplace(const std::string& from, const std::string& to) {
  const std::string target = posix::nativePath(to);
  if (::rename(posix::nativePath(from).c_str(), target.c_str()) != 0)
    return sysError("rename " + from, to, errno);
  // The new name is durable only once the folder's entry is on the device. A file system that
  // cannot flush a folder still did the rename, so a failure here is not reported.
  const int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

error removePath(const std::string& path) {
  const std::string native = posix::nativePath(path);
  if (::unlink(native.c_str()) == 0) return {};
  const int unlinkCode = errno;
  if (::rmdir(native.c_str()) == 0) return {};
  const int rmdirCode = errno;
  // Report the error that describes what is there: rmdir's when it is a folder, else unlink's.
  return sysError("remove", path, rmdirCode == ENOTDIR ? unlinkCode : rmdirCode);
}

newFile::~newFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

newFile::newFile(newFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), ownerOnly_(other.ownerOnly_) {
  other.handle_ = -1;
}

newFile& newFile::operator=(newFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    ownerOnly_ = other.ownerOnly_;
    other.handle_ = -1;
  }
  return *this;
}

result<newFile> newFile::createExclusive(const std::string& path, bool /*ownerOnly: 0600 either way*/) {
  const int fd = ::open(posix::nativePath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path, errno);
  newFile f;
  f.handle_ = fd;
  f.path_ = path;
  return f;
}

bool newFile::isOpen() const { return handle_ >= 0; }

error newFile::setPermissions(unsigned perm) {
  if (handle_ < 0) return error("chmod " + path_ + ": file not open");
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(perm)) != 0) return sysError("chmod", path_, errno);
  return {};
}

error newFile::write(std::string_view bytes) {
  if (handle_ < 0) return error("write " + path_ + ": file not open");
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write", path_, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

error newFile::flush() {
  if (handle_ < 0) return error("sync " + path_ + ": file not open");
  while (::fsync(static_cast<int>(handle_)) != 0) {
    if (errno != EINTR) return sysError("sync", path_, errno);
  }
  return {};
}

error newFile::close() {
  if (handle_ < 0) return error("close " + path_ + ": file already closed");
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // The descriptor is released even when close reports an error; it must not be closed twice.
  if (::close(fd) != 0 && errno != EINTR) return sysError("close", path_, errno);
  return {};
}

}  // namespace haldo::platform
