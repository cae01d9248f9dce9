// The system side of folder reading, one implementation per OS (posix/dirs_posix.cpp,
// windows/dirs_windows.cpp): one open folder giving its entries in the system's own order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dirs.h"
#include "base/error.h"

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

  // Opens the folder `path`: its base (all but the last `linkFreeTail` elements) by path, links
  // followed, checked to be `baseIs` when given; then each of the last elements relative to the
  // folder opened before it, without following a link, checked on its own handle to be a real
  // folder. The stream reads through the last handle.
  static result<std::unique_ptr<dirStream>> open(const std::string& path, int linkFreeTail,
                                                 const folderIdentity* baseIs = nullptr);

  // Opens the child folder `name` of this folder relative to this folder's handle, without
  // following a link, and checks on the child's handle that it is a real folder. `childPath` is
  // the child's full path text, for errors.
  result<std::unique_ptr<dirStream>> openChild(std::string_view name, const std::string& childPath) const;

  // The next entry ("." and ".." left out); false at the end.
  result<bool> next(rawEntry& out);

  // Starts again from the first entry.
  error rewind();

  // Metadata of the entry `name` of this folder, without following a link.
  result<entryInfo> info(std::string_view name) const;

  // The open folder's own record, read through its handle.
  result<pathRecord> record() const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<impl> p_;
};

}  // namespace haldo::platform::detail
