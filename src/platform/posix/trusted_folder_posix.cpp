// The POSIX stand-in's data folder is wherever HALDO_DATA_DIR says. It is made like any other folder
// and then held to the same rule as on Windows, in owner and mode: a link in its place, a folder of
// another user or one that the group or others may write is refused. A developer's folder under
// their own account is trusted when the agent runs as that user.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/trust_rules_posix.h"

namespace haldo::platform {

const error& errFolderRefused() {
  static const error refused{""};
  return refused;
}

error makeTrustedFolder(const std::string& path) {
  if (auto err = makeDirs(path, 0755)) return err;
  std::string native = posix::nativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return error("open " + path + ": " + std::strerror(errno), errno);
  std::string reason;
  if (S_ISLNK(st.st_mode)) reason = "it is a symbolic link, not a folder of its own";
  else if (!S_ISDIR(st.st_mode)) reason = "it is not a folder";
  else reason = posix::modeDistrust(st.st_uid, st.st_mode, ::geteuid());
  if (reason.empty()) return {};
  return error::wrap("refusing " + native + ": " + reason +
                         "; move it aside (its files were not written by this agent alone) and start the agent again",
                     errFolderRefused());
}

}  // namespace haldo::platform
