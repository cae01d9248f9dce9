#include "media/media_listing.h"

#include <algorithm>

#include "api/time_text.h"
#include "media/entry_filters.h"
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

// An entry that passed, kept small: the page is cut only once all of them are known.
struct keptEntry {
  std::uint32_t index;
  bool isDir;
  std::int64_t size;
  wallTime modTime;
};

int elementCount(const std::string& rel) {
  if (rel.empty()) return 0;
  return 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

}  // namespace

result<mediaListing> listMediaDir(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                                  std::int64_t offset, std::int64_t limit) {
  // The elements below the media root must be real folders: the path was confined on its text,
  // and a link there would lead the listing out of the root.
  auto folder = platform::readFolder(dirPath, elementCount(relBase));
  if (!folder.ok()) return folder.err();
  const platform::folderEntries& entries = *folder;
  const entryFilters filters(cfg);

  mediaListing out;
  std::vector<keptEntry> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto kind = entries.kind(i);
    if (!filters.keeps(entries.name(i), kind)) continue;
    auto info = entries.info(i);
    if (!info.ok()) continue;  // gone or unreadable since the listing: left out, counted nowhere
    const bool isDir = kind == platform::entryKind::folder;
    kept.push_back({static_cast<std::uint32_t>(i), isDir, info->size, info->modTime});
    ++out.totalEntries;
    if (!isDir) {
      ++out.totalFiles;
      out.totalBytes += info->size;
    }
  }

  // Clamp the offset first, so that offset + limit cannot overflow.
  const auto n = static_cast<std::int64_t>(kept.size());
  const std::int64_t begin = std::clamp<std::int64_t>(offset, 0, n);
  const std::int64_t end = limit <= 0 ? begin : (limit >= n - begin ? n : begin + limit);
  out.page.reserve(static_cast<std::size_t>(end - begin));
  for (std::int64_t k = begin; k < end; ++k) {
    const keptEntry& e = kept[static_cast<std::size_t>(k)];
    mediaFileInfo f;
    f.Name.assign(entries.name(e.index));
    f.Relative = relBase.empty() ? f.Name : winpath::joinPath(relBase, f.Name);
    std::replace(f.Relative.begin(), f.Relative.end(), '\\', '/');
    f.Size = e.size;
    f.ModTime = formatTimestamp(e.modTime);
    f.IsDir = e.isDir;
    out.page.push_back(std::move(f));
  }
  return out;
}

}  // namespace haldo
