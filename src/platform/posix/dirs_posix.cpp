// Folder reading on the POSIX stand-in: one directory file descriptor per open folder; entries and
// children are reached relative to it (fstatat, openat), so a name is never resolved through a
// path again, and links are never followed (d_type / AT_SYMLINK_NOFOLLOW / O_NOFOLLOW).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/time_text.h"
#include "platform/dir_stream.h"
#include "platform/posix/posix_path.h"

namespace haldo::platform {

namespace {

error sysError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(code);
  return error(std::move(text), code);
}

entryKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return entryKind::folder;
  if (S_ISLNK(mode)) return entryKind::symlink;
  return entryKind::file;
}

entryInfo infoOf(const struct stat& st) {
  entryInfo out;
  out.size = static_cast<std::int64_t>(st.st_size);
  // Held to what a time point holds: a time past 2262, which any owner can give a file, would
  // overflow as a nanosecond count.
  out.modTime = wallTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return out;
}

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

folderIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

// Opens the folder at `native`, following links except in its last `tail` elements; the part
// before them must be `baseIs` when given (otherwise `replaced` names that part).
int openFolder(const std::string& native, int tail, const folderIdentity* baseIs, std::string& replaced) {
  std::vector<std::string> last;
  std::string prefix = native;
  while (tail > 0) {
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    const std::size_t slash = prefix.find_last_of('/');
    std::string elem = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    if (elem.empty() || elem == "/") break;
    last.push_back(std::move(elem));
    prefix = slash == std::string::npos ? "." : (slash == 0 ? "/" : prefix.substr(0, slash));
    --tail;
  }
  int fd = ::open(prefix.c_str(), dirFlags);
  if (fd >= 0 && baseIs) {
    struct stat st {};
    const bool same = fstat(fd, &st) == 0 && identityOf(st) == *baseIs;
    if (!same) {
      ::close(fd);
      replaced = prefix;
      return -1;
    }
  }
  for (auto it = last.rbegin(); fd >= 0 && it != last.rend(); ++it) {
    const int next = ::openat(fd, it->c_str(), dirFlags | O_NOFOLLOW);
    const int code = errno;
    ::close(fd);
    fd = next;
    errno = code;
  }
  return fd;
}

}  // namespace

namespace detail {

struct dirStream::impl {
  DIR* dir = nullptr;
  ~impl() {
    if (dir) closedir(dir);
  }
};

dirStream::dirStream(std::string path, std::unique_ptr<impl> p) : path_(std::move(path)), p_(std::move(p)) {}
dirStream::~dirStream() = default;

static result<std::unique_ptr<dirStream>> adopt(int fd, const std::string& path);

result<std::unique_ptr<dirStream>> dirStream::open(const std::string& path, int linkFreeTail,
                                                  const folderIdentity* baseIs) {
  // A NUL ends the path early for the system ("Movies\0x" read as "Movies"); no name holds one.
  if (path.find('\0') != std::string::npos) return sysError("open", path, EINVAL);
  // Every element is opened relative to the one before it, so nothing can be swapped in between.
  std::string replaced;
  const int fd = openFolder(posix::nativePath(path), linkFreeTail, baseIs, replaced);
  if (fd < 0) {
    if (!replaced.empty()) return errNotSameFolder(replaced);
    // O_NOFOLLOW on a link answers ELOOP: say what it means here.
    return sysError("open", path, errno == ELOOP ? ENOTDIR : errno);
  }
  return adopt(fd, path);
}

result<std::unique_ptr<dirStream>> dirStream::openChild(std::string_view name, const std::string& childPath) const {
  const std::string n(name);
  const int fd = ::openat(dirfd(p_->dir), n.c_str(), dirFlags | O_NOFOLLOW);
  if (fd < 0) return sysError("open", childPath, errno == ELOOP ? ENOTDIR : errno);
  return adopt(fd, childPath);
}

static result<std::unique_ptr<dirStream>> adopt(int fd, const std::string& path) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return sysError("open", path, code);
  }
  auto p = std::make_unique<dirStream::impl>();
  p->dir = dir;
  return std::unique_ptr<dirStream>(new dirStream(path, std::move(p)));
}

result<bool> dirStream::next(rawEntry& out) {
  while (true) {
    errno = 0;
    const dirent* d = readdir(p_->dir);
    if (!d) {
      if (errno != 0) return sysError("readdir", path_, errno);
      return false;
    }
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.name = n;
    out.hasInfo = false;
    switch (d->d_type) {
      case DT_DIR:
        out.kind = entryKind::folder;
        break;
      case DT_LNK:
        out.kind = entryKind::symlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type out; ask the entry's own record.
        struct stat st {};
        if (fstatat(dirfd(p_->dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // Gone since the listing: keep it as a file; reading its metadata will fail later.
          out.kind = entryKind::file;
        } else {
          out.kind = kindOf(st.st_mode);
        }
        break;
      }
      default:
        out.kind = entryKind::file;
    }
    return true;
  }
}

error dirStream::rewind() {
  rewinddir(p_->dir);
  return {};
}

result<entryInfo> dirStream::info(std::string_view name) const {
  // Names are at most NAME_MAX bytes: a stack copy adds the terminator without an allocation.
  char n[NAME_MAX + 1];
  if (name.size() > NAME_MAX) return sysError("lstat", path_, ENAMETOOLONG);
  std::memcpy(n, name.data(), name.size());
  n[name.size()] = 0;
  struct stat st {};
  if (fstatat(dirfd(p_->dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    std::string full = path_;
    full += '\\';
    full += name;
    return sysError("lstat", full, errno);
  }
  return infoOf(st);
}

result<pathRecord> dirStream::record() const {
  struct stat st {};
  if (fstat(dirfd(p_->dir), &st) != 0) return sysError("fstat", path_, errno);
  return pathRecord{kindOf(st.st_mode), infoOf(st)};
}

}  // namespace detail

result<folderIdentity> identifyFolder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return sysError("stat", path, EINVAL);
  struct stat st {};
  if (stat(posix::nativePath(path).c_str(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return sysError("stat", path, ENOTDIR);
  return identityOf(st);
}

result<pathRecord> statNoFollow(const std::string& path) {
  if (path.find('\0') != std::string::npos) return sysError("lstat", path, EINVAL);
  struct stat st {};
  if (lstat(posix::nativePath(path).c_str(), &st) != 0) return sysError("lstat", path, errno);
  return pathRecord{kindOf(st.st_mode), infoOf(st)};
}

bool isLinkInPlace(const std::string& path) {
  auto rec = statNoFollow(path);
  return rec.ok() && rec->kind == entryKind::symlink;
}

}  // namespace haldo::platform
