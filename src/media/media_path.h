// Confinement of a requested folder to the media root, on the path text alone.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace haldo {

struct mediaPath {
  std::string full;  // the folder on disk, Windows form
  std::string rel;   // relative to the root with "/" separators; "" for the root itself
};

// Resolves `subPath` (relative to `root`, "/" or "\" as separator) to a folder inside `root`.
// Fails with "absolute paths not allowed" or "invalid path". Purely lexical: links on the disk
// are not looked at here.
result<mediaPath> resolveMediaPath(std::string_view root, std::string_view subPath);

}  // namespace haldo
