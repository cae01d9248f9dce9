#include "media/media_listing.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "media/folder_pages.h"
#include "media/listing_queue.h"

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

// Each part with its length in front, so that no two different sets of parts give one key.
void addPart(std::string& key, std::string_view part) {
  (key += std::to_string(part.size())) += ':';
  key += part;
}

// What makes two listings read the same: the folder, the filters and the bounds of the reading.
std::string readingKey(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                       std::size_t windowBytes, std::size_t summaryLevelSize) {
  std::string key;
  addPart(key, dirPath);
  addPart(key, relBase);
  addPart(key, std::to_string(windowBytes) + "/" + std::to_string(summaryLevelSize));
  addPart(key, cfg.Scan.FollowSymlinks ? "links followed" : "links left out");
  // The root's identity at load: a listing that checks it never shares a reading with one that
  // does not, or that expects another folder.
  if (cfg.mediaRootLate) {
    // Taken when first found: the record is the same for every copy of one load.
    addPart(key, "root taken when found " + std::to_string(reinterpret_cast<std::uintptr_t>(cfg.mediaRootLate.get())));
  } else if (!cfg.mediaRootIdentity) {
    addPart(key, "root unchecked");
  } else if (!cfg.mediaRootIdentity->ok()) {
    addPart(key, "root unavailable at load");
  } else {
    const auto& id = cfg.mediaRootIdentity->value();
    addPart(key, std::to_string(id.volume) + "/" + std::to_string(id.idHigh) + "/" + std::to_string(id.idLow));
  }
  const std::vector<std::string> none;
  const auto& excluded = cfg.Scan.ExcludeDirs ? *cfg.Scan.ExcludeDirs : none;
  addPart(key, std::to_string(excluded.size()) + (cfg.Scan.ExcludeDirs ? " excluded" : " excluded, no list"));
  for (const auto& d : excluded) addPart(key, d);
  for (const auto& e : cfg.Scan.IncludeExtensions) addPart(key, e);
  return key;
}

}  // namespace

namespace {

// The reading of one turn; it owns what it reads with, since it runs on a reader thread.
listingQueue::reader folderReader(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                                  std::size_t windowBytes, std::size_t summaryLevelSize) {
  return [dirPath, relBase, cfg, windowBytes, summaryLevelSize](const std::vector<pageRequest>& pages) {
    return listFolderPages(dirPath, relBase, cfg, pages, windowBytes, summaryLevelSize);
  };
}

}  // namespace

result<mediaListing> listMediaDir(listingQueue& queue, const std::string& dirPath, const std::string& relBase,
                                  const agentConfig& cfg, std::int64_t offset, std::int64_t limit,
                                  std::size_t windowBytes, std::size_t summaryLevelSize) {
  return queue.list(readingKey(dirPath, relBase, cfg, windowBytes, summaryLevelSize), {offset, limit},
                         folderReader(dirPath, relBase, cfg, windowBytes, summaryLevelSize));
}

void listMediaDir(listingQueue& queue, const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                  std::int64_t offset, std::int64_t limit, std::chrono::steady_clock::time_point deadline,
                  std::function<void(result<mediaListing>)> done) {
  queue.list(readingKey(dirPath, relBase, cfg, defaultListingWindow, rankSummary::defaultLevelSize), {offset, limit},
             folderReader(dirPath, relBase, cfg, defaultListingWindow, rankSummary::defaultLevelSize), deadline,
             std::move(done));
}

}  // namespace haldo
