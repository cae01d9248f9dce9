// Reading folders and walking trees. Paths are in Windows form inside the agent (a backslash is a
// separator on the POSIX stand-in too); names come back as UTF-8 and are sorted in byte order.
//
// An entry's kind always comes from its own record, never from what a link points to:
// - folder: the record says directory;
// - symlink: a symbolic link. On Windows that is any reparse point whose tag is a name surrogate
//   (the tag's bit 29, IsReparseTagNameSurrogate): symbolic links, directory junctions and volume
//   mount points, and the other tags that stand for another name (WSL links, container links...):
//   each redirects to another place exactly as a link does, so none is ever entered. Other reparse
//   points (cloud placeholders, deduplicated files...) are a folder or a file by their directory
//   attribute;
// - file: anything else (on POSIX also sockets, pipes and devices).
//
// entryInfo.size is what the folder listing reports for the entry itself: the byte length of a
// file; for a folder its own recorded size (0 on Windows, the directory's allocation on POSIX),
// never the size of its contents; for a link the link's own size (0 on Windows, the length of the
// target text on POSIX).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/folder_identity.h"
#include "platform/walk_progress.h"

namespace haldo {
template <class Kind, class Info>
class sortedWindow;
}  // namespace haldo

namespace haldo::platform {

enum class entryKind : std::uint8_t { file, folder, symlink };

struct entryInfo {
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modTime{};  // last write
};

namespace detail {
class dirStream;
}  // namespace detail

// One folder read in full, its entries sorted by the bytes of their UTF-8 names.
class folderEntries {
 public:
  folderEntries();
  ~folderEntries();
  folderEntries(folderEntries&&) noexcept;
  folderEntries& operator=(folderEntries&&) noexcept;

  std::size_t size() const;
  std::string_view name(std::size_t i) const;
  entryKind kind(std::size_t i) const;
  // The entry's metadata, without following a link. Windows has it from the listing itself; the
  // POSIX stand-in reads it relative to the open folder.
  result<entryInfo> info(std::size_t i) const;

 private:
  friend result<folderEntries> readFolder(const std::string& path, int linkFreeTail, const folderIdentity* baseIs);
  std::unique_ptr<detail::dirStream> stream_;
  std::unique_ptr<sortedWindow<entryKind, entryInfo>> batch_;  // platform/dir_batch.h's sortedBatch
};

// Reads the folder `path`, one level. The last `linkFreeTail` elements of `path` must each be a
// real folder: a symbolic link (or junction) there makes the read fail as if it were a file, so a
// path checked on its text alone cannot be redirected elsewhere by a link below its base. The part
// before them (the base) is opened by its path, links followed; with `baseIs` it must be that
// folder, or the read fails ("not the same folder"). Each element after the base is opened relative
// to the open folder before it and checked on the handle it was opened with, and the entries are
// read through the last handle: nothing is looked up by path again after its check, so nothing can
// be swapped in between. Fails when the folder is missing, is not a folder, cannot be read, or a
// read fails part-way.
result<folderEntries> readFolder(const std::string& path, int linkFreeTail = 0,
                                 const folderIdentity* baseIs = nullptr);

// One folder read entry by entry, in the system's own order, for a caller that keeps only part of
// it (a page of a wide folder). Same checks as readFolder; `rewind` starts a new pass.
class folderCursor {
 public:
  folderCursor();
  ~folderCursor();
  folderCursor(folderCursor&&) noexcept;
  folderCursor& operator=(folderCursor&&) noexcept;

  // The next entry ("." and ".." left out); false at the end. `name` stays valid until the next
  // call of next() or rewind().
  result<bool> next(std::string_view& name, entryKind& kind);
  // The current entry's metadata, without following a link.
  result<entryInfo> info() const;
  error rewind();

 private:
  friend result<folderCursor> openFolderCursor(const std::string& path, int linkFreeTail,
                                              const folderIdentity* baseIs);
  struct state;
  std::unique_ptr<state> s_;
};
result<folderCursor> openFolderCursor(const std::string& path, int linkFreeTail = 0,
                                      const folderIdentity* baseIs = nullptr);

// The identity of the folder `path` leads to, links followed (a configured link stands for what it
// points to). Fails when nothing is there or it is not a folder.
result<folderIdentity> identifyFolder(const std::string& path);

// The error of a folder whose identity is not the one expected: "open <path>: not the same folder
// as before (it was replaced)".
error errNotSameFolder(const std::string& path);

// The record of `path` itself, without following a link.
struct pathRecord {
  entryKind kind = entryKind::file;
  entryInfo info;
};
result<pathRecord> statNoFollow(const std::string& path);

// True when `path` itself is a link (a symbolic link; on Windows also a junction or mount point), as
// its own record says, or, under wine, a folder the system names by another path than `path` (a Unix
// link, which wine opens as a plain folder but names by where it leads). False when it is no link
// or cannot be looked at.
bool isLinkInPlace(const std::string& path);

// ---- tree walk

// What the visitor is shown of one entry.
class walkItem {
 public:
  virtual ~walkItem() = default;
  virtual std::string_view name() const = 0;  // last element of the path
  virtual entryKind kind() const = 0;
  virtual result<entryInfo> info() const = 0;  // without following a link
};

enum class walkAnswer { proceed, skipFolder, stop };

struct walkStep {
  walkAnswer answer = walkAnswer::proceed;
  error err;  // the walk's result when answer is stop

  static walkStep proceed() { return {}; }
  static walkStep skip() { return {walkAnswer::skipFolder, {}}; }
  static walkStep stopWith(error e) { return {walkAnswer::stop, std::move(e)}; }
};

// Called with the entry's path, its record (null only when the root's own record could not be
// read) and a reported error (empty, or why the root's record or a folder could not be read).
using walkVisitor = std::function<walkStep(std::string_view path, const walkItem* item, const error& err)>;

// Walks the tree at `root`:
// 1. The root's own record is read first without following a link; if that fails the visitor is
//    called once with the root text, no item and the error, and the walk ends.
// 2. Otherwise the root is visited, then everything below it, depth first: a folder before its
//    contents, the entries of each folder in byte order of their names. An entry's path is its
//    folder's path joined with its name, starting from the root text exactly as given.
// 3. Only an entry whose record says folder is entered, and only when the visitor's answer is
//    proceed. A symbolic link is never entered, whatever it points to (a root that is itself a
//    link included, unless `rootIs` is given).
// 4. A folder that cannot be opened or read is visited a second time, with the error.
// 5. skipFolder leaves a folder's contents out (skipping the root ends the walk without error);
//    stop ends the walk at once with the step's error.
// Memory stays bounded whatever the width of a folder: the sorted names of the folders open along
// the current branch share `memoryBudget` bytes, and a wider folder is read in several passes,
// each taking the next names in order.
constexpr std::size_t defaultWalkBudget = std::size_t{5} << 18;  // 1.25 MiB
// With `rootIs` the root is opened by its path, links followed, and must be that folder: its record
// is then the folder's (a root that was configured as a link is walked), and a root that is now
// another object is reported to the visitor as in 1 (errNotSameFolder). Every folder below the root
// is opened relative to its parent's open handle and read through its own, as readFolder does.
// With `progress` the walk tells a watcher on another thread where it is (platform/walk_progress.h).
error walkTree(const std::string& root, const walkVisitor& visit, std::size_t memoryBudget = defaultWalkBudget,
               const folderIdentity* rootIs = nullptr, walkProgress* progress = nullptr);

}  // namespace haldo::platform
