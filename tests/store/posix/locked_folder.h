// Makes a folder refuse new files for the length of a test. Permission bits do not stop root, so the
// folder is made immutable instead when the tests run as root (ext4 and most Linux file systems).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace haldo::testing {

class lockedFolder {
 public:
  explicit lockedFolder(std::string path) : path_(std::move(path)) {
    if (geteuid() != 0) {
      locked_ = chmod(path_.c_str(), 0555) == 0;
      mode_ = true;
      return;
    }
    locked_ = setImmutable(true);
  }
  ~lockedFolder() { unlock(); }
  lockedFolder(const lockedFolder&) = delete;
  lockedFolder& operator=(const lockedFolder&) = delete;

  // False when the folder could not be locked (the test should be skipped).
  bool locked() const { return locked_; }

  void unlock() {
    if (!locked_) return;
    if (mode_) chmod(path_.c_str(), 0755);
    else setImmutable(false);
    locked_ = false;
  }

 private:
  bool setImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }

  std::string path_;
  bool locked_ = false;
  bool mode_ = false;
};

}  // namespace haldo::testing
