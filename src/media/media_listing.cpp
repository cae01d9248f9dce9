#include "media/media_listing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "api/time_text.h"
#include "media/entry_filters.h"
#include "media/page_window.h"
#include "media/rank_summary.h"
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

// Where a later pass starts in byte order, and how many entries are certainly below that; where
// the page certainly ends ("": not known).
struct pageSeek {
  std::string from;
  std::int64_t fromRank = 0;
  std::string to;
};

std::size_t windowCount(std::int64_t wanted) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(wanted, 1, std::int64_t{1} << 24));
}

// The first pass holds the summary as well; its window gets a third of the budget.
std::size_t firstPassWindow(std::size_t windowBytes) { return windowBytes / 3; }

// Appends to `page` those of `held` (sorted, the first of rank `rank`) that fall on the page.
void takePage(std::vector<pageWindow::item>&& held, std::int64_t rank, std::int64_t offset, std::int64_t pageSize,
              const std::string& relBase, std::vector<mediaFileInfo>& page) {
  for (auto& e : held) {
    if (rank >= offset && static_cast<std::int64_t>(page.size()) < pageSize)
      page.push_back(pageEntry(std::move(e), relBase));
    ++rank;
  }
}

}  // namespace

result<mediaListing> listMediaDir(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                                  std::int64_t offset, std::int64_t limit, std::size_t windowBytes,
                                  std::size_t summaryLevelSize) {
  // The elements below the media root must be real folders: the path was confined on its text,
  // and a link there would lead the listing out of the root.
  auto folder = platform::openFolderCursor(dirPath, elementCount(relBase));
  if (!folder.ok()) return folder.err();
  platform::folderCursor& cursor = *folder;
  const entryFilters filters(cfg);

  mediaListing out;
  if (offset < 0) offset = 0;
  const std::int64_t pageSize = std::max<std::int64_t>(limit, 0);
  // The offset has no upper bound: the page's end saturates.
  const std::int64_t pageEnd = offset >= INT64_MAX - pageSize ? INT64_MAX : offset + pageSize;

  // The first pass counts the totals and reads every entry's metadata. It sums up the names in
  // bounded memory, to find where the page lies in byte order, and keeps the page itself while it
  // can: a page near the start of the folder then takes no second pass.
  pageSeek seek;
  {
    rankSummary summary(summaryLevelSize);
    std::optional<pageWindow> early(std::in_place, windowCount(pageEnd), firstPassWindow(windowBytes));
    std::string_view name;
    platform::entryKind kind{};
    while (true) {
      auto more = cursor.next(name, kind);
      if (!more.ok()) return more.err();
      if (!*more) break;
      if (!filters.keeps(name, kind)) continue;
      auto info = cursor.info();
      if (!info.ok()) continue;  // gone or unreadable since the listing: left out, counted nowhere
      const bool isDir = kind == platform::entryKind::folder;
      ++out.totalEntries;
      if (!isDir) {
        ++out.totalFiles;
        out.totalBytes += info->size;
      }
      summary.add(name);
      if (early && early->wants(name)) {
        early->offer({std::string(name), isDir, info->size, info->modTime});
        // Once it lets names go, a second pass is needed anyway: the window's memory and work are
        // better spent there.
        if (early->cut()) early.reset();
      }
    }
    out.passes = 1;
    if (offset >= out.totalEntries) return out;
    if (early) {
      takePage(early->takeSorted(), 0, offset, pageSize, relBase, out.page);
      return out;
    }
    auto from = summary.atOrBelow(offset);
    seek.from = std::move(from.name);
    seek.fromRank = from.minRank;
    seek.to = summary.atOrAbove(pageEnd);
  }

  // Later passes read no metadata but for the names they keep: the names below `from` are only
  // counted, those at or above `to` are past the page. A pass whose window had to let names go
  // leaves the rest to another, which goes on above the last name it held.
  while (true) {
    if (auto err = cursor.rewind()) return err;
    ++out.passes;
    pageWindow window(windowCount(pageEnd - seek.fromRank), windowBytes);
    std::int64_t below = 0;
    std::string_view name;
    platform::entryKind kind{};
    while (true) {
      auto more = cursor.next(name, kind);
      if (!more.ok()) return more.err();
      if (!*more) break;
      if (name < seek.from) {
        if (filters.keeps(name, kind)) ++below;
        continue;
      }
      if (!seek.to.empty() && name >= seek.to) continue;
      if (!window.wants(name) || !filters.keeps(name, kind)) continue;
      auto info = cursor.info();
      if (!info.ok()) continue;
      window.offer({std::string(name), kind == platform::entryKind::folder, info->size, info->modTime});
    }
    const bool more = window.cut();
    auto held = window.takeSorted();
    if (held.empty()) break;
    seek.from = held.back().name;
    seek.from.push_back('\0');  // just above it: no name holds a NUL
    seek.fromRank = below + static_cast<std::int64_t>(held.size());
    takePage(std::move(held), below, offset, pageSize, relBase, out.page);
    if (!more || static_cast<std::int64_t>(out.page.size()) >= pageSize) break;
  }
  return out;
}

}  // namespace haldo
