// A file opened for shared appending, for the log: written to by this process and read, renamed
// or deleted by others while it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace haldo::platform {

// A file opened for shared appending (the log). Writes go straight to the system, one call each.
class appendFile {
 public:
  appendFile() = default;
  ~appendFile();
  appendFile(appendFile&& other) noexcept;
  appendFile& operator=(appendFile&& other) noexcept;
  appendFile(const appendFile&) = delete;
  appendFile& operator=(const appendFile&) = delete;

  // Opens write-only for appending, creating it with `perm` if missing; never truncates; shared for
  // reading and writing with other processes, and on Windows also for renaming and deleting
  // (FILE_SHARE_DELETE), so that the file can be rotated while any process holds it open.
  static result<appendFile> open(const std::string& path, unsigned perm = 0644);
  // Appends `bytes`, in one call when the system takes them whole (as it does but on a full volume,
  // where it may take only the first part of them: the rest is then asked for again, and fails).
  // `written` receives how many were appended, also when the write fails part way.
  error write(std::string_view bytes, std::size_t& written);
  error write(std::string_view bytes) {
    std::size_t written;
    return write(bytes, written);
  }
  // The file's current length in bytes.
  result<std::uint64_t> size() const;
  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace haldo::platform
