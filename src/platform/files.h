// File services of the platform layer. Paths are in Windows form inside the agent; on the POSIX
// stand-in a backslash counts as a separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace haldo::platform {

// Creates `path` and every missing parent with permission bits `perm`; an existing folder is no error.
error makeDirs(const std::string& path, unsigned perm = 0755);


// True when the error says that a file or a folder on its path does not exist.
bool isNotFound(const error& e);

// True when the error says that the file to be created exists already.
bool isExists(const error& e);

// True when the error says that a file is in use by another program (Windows: sharing or lock
// violation, or access denied, which is how a rename over a file held open without delete sharing
// is refused). Always false on POSIX, where an open file never stands in the way of a rename.
bool isBusy(const error& e);

// Reads the whole file. A folder at `path` is an error, not an empty file.
result<std::string> readFile(const std::string& path);

// The path in the form this system's own tools show it: the POSIX stand-in's slashes for the agent's
// backslashes; unchanged on Windows.
std::string displayPath(const std::string& path);

// Renames `from` to `to`, replacing an existing file at `to` (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows). On POSIX the folder of `to` is then flushed as well, so the
// rename itself survives a power loss.
error renameReplace(const std::string& from, const std::string& to);

// Removes a file, first clearing its read-only attribute when set, or an empty folder.
error removePath(const std::string& path);

// A file created exclusively (fails when the name exists), open for reading and writing, with initial
// permission bits 0600 on POSIX. On Windows it inherits its access list from the folder, or, when
// created `ownerOnly`, has the owner-only list described at setPermissions from its creation on.
// Closed by the destructor when still open, ignoring the result.
class newFile {
 public:
  newFile() = default;
  ~newFile();
  newFile(newFile&& other) noexcept;
  newFile& operator=(newFile&& other) noexcept;
  newFile(const newFile&) = delete;
  newFile& operator=(const newFile&) = delete;

  static result<newFile> createExclusive(const std::string& path, bool ownerOnly = false);

  // POSIX: fchmod. Windows: a mode without the owner's write bit sets the read-only attribute and
  // one with it clears the attribute; a mode that gives group and others nothing (0600) also gives
  // the file an access list that admits only SYSTEM and the Administrators group (never the
  // account of a console run), with no entries inherited from the folder (unless it was created
  // with that list already).
  error setPermissions(unsigned perm);
  error write(std::string_view bytes);
  // Forces the data to the storage device (fsync / FlushFileBuffers).
  error flush();
  error close();
  bool isOpen() const;
  const std::string& path() const { return path_; }

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
  bool ownerOnly_ = false;  // created with the owner-only list already
};


}  // namespace haldo::platform
