// The POSIX stand-in is a development platform: its data folder is wherever HALDO_DATA_DIR says,
// made like any other folder.
#include "platform/files.h"

namespace haldo::platform {

const error& errFolderRefused() {
  static const error refused{""};
  return refused;
}

error makeTrustedFolder(const std::string& path) { return makeDirs(path, 0755); }

}  // namespace haldo::platform
