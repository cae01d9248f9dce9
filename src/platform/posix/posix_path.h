// The POSIX stand-in keeps Windows-form paths inside the agent: a backslash is a separator here.
#pragma once

#include <string>

namespace haldo::platform::posix {

inline std::string nativePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace haldo::platform::posix
