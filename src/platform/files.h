// File services of the platform layer. Paths are in Windows form inside the agent; on the POSIX
// stand-in a backslash counts as a separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace haldo::platform {

// Creates `path` and every missing parent with permission bits `perm`; an existing folder is no error.
error makeDirs(const std::string& path, unsigned perm = 0755);

// True when the error says that a file or a folder on its path does not exist.
bool isNotFound(const error& e);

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
  // reading and writing with other processes.
  static result<appendFile> open(const std::string& path, unsigned perm = 0644);
  error write(std::string_view bytes);
  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace haldo::platform
