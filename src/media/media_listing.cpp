#include "media/media_listing.h"

#include <algorithm>
#include <cstdint>

#include "base/time_text.h"
#include "media/entry_filters.h"
#include "media/page_window.h"
#include "platform/dirs.h"
#include "platform/win_path.h"

namespace haldo {

json::value toJSON(const mediaFileInfo& f) {
  return json::value::record({{"name", f.Name},
                              {"relative", f.Relative},
                              {"size", f.Size},
                              {"mod_time", f.ModTime},
                              {"is_dir", f.IsDir}});
}

json::value toJSON(const mediaListResponse& r) {
  std::vector<json::value> entries;
  entries.reserve(r.Entries.size());
  for (const auto& e : r.Entries) entries.push_back(toJSON(e));
  return json::value::record({{"media_root", r.MediaRoot},
                              {"path", r.Path},
                              {"entries", json::value::array(std::move(entries))},
                              {"total_entries", r.TotalEntries},
                              {"total_files", r.TotalFiles},
                              {"total_bytes", r.TotalBytes},
                              {"offset", r.Offset},
                              {"limit", r.Limit}});
}

namespace {

int elementCount(const std::string& rel) {
  if (rel.empty()) return 0;
  return 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

mediaFileInfo pageEntry(pageWindow::item&& e, const std::string& relBase) {
  mediaFileInfo f;
  f.Name = std::move(e.name);
  f.Relative = relBase.empty() ? f.Name : winpath::joinPath(relBase, f.Name);
  std::replace(f.Relative.begin(), f.Relative.end(), '\\', '/');
  f.Size = e.size;
  f.ModTime = formatTimestamp(e.modTime);
  f.IsDir = e.isDir;
  return f;
}

}  // namespace

result<mediaListing> listMediaDir(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                                  std::int64_t offset, std::int64_t limit, std::size_t windowBytes) {
  // The elements below the media root must be real folders: the path was confined on its text,
  // and a link there would lead the listing out of the root.
  auto folder = platform::openFolderCursor(dirPath, elementCount(relBase));
  if (!folder.ok()) return folder.err();
  platform::folderCursor& cursor = *folder;
  const entryFilters filters(cfg);

  mediaListing out;
  if (offset < 0) offset = 0;
  const std::int64_t pageSize = std::max<std::int64_t>(limit, 0);
  std::int64_t before = 0;  // entries that passed, below the current pass's names
  std::string after;        // the last name the previous pass held
  for (bool firstPass = true;; firstPass = false) {
    // Ranks [before, offset + pageSize) are wanted from this pass; the count saturates, since the
    // offset has no upper bound.
    const std::int64_t wanted = offset - before >= INT64_MAX - pageSize ? INT64_MAX : offset - before + pageSize;
    pageWindow window(static_cast<std::size_t>(std::min<std::int64_t>(wanted, 1 << 24)), windowBytes);
    if (!firstPass)
      if (auto err = cursor.rewind()) return err;
    std::string_view name;
    platform::entryKind kind{};
    while (true) {
      auto more = cursor.next(name, kind);
      if (!more.ok()) return more.err();
      if (!*more) break;
      if (!firstPass && (name <= after || !window.wants(name))) continue;
      if (!filters.keeps(name, kind)) continue;
      // The first pass counts every entry, so it reads each one's metadata; a later one only
      // those it may keep.
      auto info = cursor.info();
      if (!info.ok()) continue;  // gone or unreadable since the listing: left out, counted nowhere
      const bool isDir = kind == platform::entryKind::folder;
      if (firstPass) {
        ++out.totalEntries;
        if (!isDir) {
          ++out.totalFiles;
          out.totalBytes += info->size;
        }
      }
      if (window.wants(name)) window.offer({std::string(name), isDir, info->size, info->modTime});
    }
    if (firstPass && offset >= out.totalEntries) break;
    const bool more = window.cut();
    auto held = window.takeSorted();
    if (held.empty()) break;
    after = held.back().name;
    for (auto& e : held) {
      if (before >= offset && static_cast<std::int64_t>(out.page.size()) < pageSize)
        out.page.push_back(pageEntry(std::move(e), relBase));
      ++before;
    }
    if (!more || static_cast<std::int64_t>(out.page.size()) >= pageSize) break;
  }
  return out;
}

}  // namespace haldo
