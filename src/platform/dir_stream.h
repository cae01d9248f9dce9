// The system side of folder reading, one implementation per OS (posix/dirs_posix.cpp,
// windows/dirs_windows.cpp): one open folder giving its entries in the system's own order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dirs.h"
#include "platform/error.h"

namespace haldo::platform::detail {

struct rawEntry {
  std::string_view name;  // UTF-8; valid until the next call of next()
  entryKind kind = entryKind::file;
  bool hasInfo = false;  // true when the listing itself carried the metadata (Windows)
  entryInfo info;
};

class dirStream {
 public:
  struct impl;  // the system's handle(s), defined by each implementation
  dirStream(std::string path, std::unique_ptr<impl> p);
  ~dirStream();
  dirStream(const dirStream&) = delete;
  dirStream& operator=(const dirStream&) = delete;

  // Opens the folder `path`; the last `linkFreeTail` elements of the path are checked to be real
  // folders, not links. With `holdTail`, systems that open by path keep those elements from being
  // renamed or replaced until the stream closes (for short reads only).
  static result<std::unique_ptr<dirStream>> open(const std::string& path, int linkFreeTail, bool holdTail = false);

  // Opens the child folder `name` of this folder without following a link. `childPath` is the
  // child's full path text (used for errors, and by systems that open by path).
  result<std::unique_ptr<dirStream>> openChild(std::string_view name, const std::string& childPath) const;

  // The next entry ("." and ".." left out); false at the end.
  result<bool> next(rawEntry& out);

  // Starts again from the first entry.
  error rewind();

  // Metadata of the entry `name` of this folder, without following a link.
  result<entryInfo> info(std::string_view name) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<impl> p_;
};

}  // namespace haldo::platform::detail
