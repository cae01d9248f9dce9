// One page of one folder of the media library, with totals over the whole folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "media/rank_summary.h"
#include "base/error.h"
#include "store/agent_config.h"

namespace haldo {

class listingQueue;  // media/listing_queue.h, which builds on the records here

struct mediaFileInfo {
  std::string Name;      // "name": as the folder listing gives it
  std::string Relative;  // "relative": path from the media root, "/" separators
  std::int64_t Size = 0; // "size": the entry's own size (a folder's own recorded size, never its contents)
  std::string ModTime;   // "mod_time": last write, UTC, whole seconds, "Z"
  bool IsDir = false;    // "is_dir"
};

struct mediaListing {
  std::vector<mediaFileInfo> page;
  std::int64_t totalEntries = 0;  // entries that passed the filters, folders included
  std::int64_t totalFiles = 0;    // of those, the ones that are not folders
  std::int64_t totalBytes = 0;    // sum of their sizes
  int passes = 0;                 // how many times the folder was read
};

struct mediaListResponse {
  std::string MediaRoot;
  std::string Path;
  std::vector<mediaFileInfo> Entries;
  std::int64_t TotalEntries = 0;
  std::int64_t TotalFiles = 0;
  std::int64_t TotalBytes = 0;
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
};

json::value toJSON(const mediaFileInfo& f);
json::value toJSON(const mediaListResponse& r);

// Reads the folder `dirPath` (`relBase` is its path from the media root, "/" separators), drops
// what the filters of `cfg` exclude and entries whose metadata cannot be read, and cuts the page
// [offset, offset + limit). Links below the media root are not followed to reach `dirPath`. The
// only error is a failure to read the folder.
//
// Memory stays bounded whatever the folder's width and the page's offset. The first pass counts
// the totals and sums up the names in a rankSummary of `summaryLevelSize` names a level; a page
// near the start of the folder is kept in that pass already. Otherwise a second pass starts at a
// name the summary shows to be at or below the page's first, counts the entries below it, and
// keeps the entries from there on, about `windowBytes` of them at most; that holds the page unless
// the names are long beyond what the summary's bound allows for, and then further passes go on
// above the last name the one before held.
//
// Listings of one folder (with the same filters) take turns in `queue`: one that comes while the
// folder is being read waits for that reading to end, and all that waited together are served by one
// reading of their own (listFolderPages), so a burst of them costs two readings, not one each.
constexpr std::size_t defaultListingWindow = std::size_t{3} << 20;  // 3 MiB
// A listing not answered by its deadline is answered with errListingNotAnswered or
// errListingReadersBusy (media/listing_queue.h): a folder whose file system does not answer holds
// only the listings that need it. This form waits for the answer, at most 8 s.
result<mediaListing> listMediaDir(listingQueue& queue, const std::string& dirPath, const std::string& relBase,
                                  const agentConfig& cfg, std::int64_t offset, std::int64_t limit,
                                  std::size_t windowBytes = defaultListingWindow,
                                  std::size_t summaryLevelSize = rankSummary::defaultLevelSize);

// The same, answered through `done`, exactly once, on another thread: the caller waits holding no
// thread. The answer comes by `deadline` at the latest.
void listMediaDir(listingQueue& queue, const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                  std::int64_t offset, std::int64_t limit, std::chrono::steady_clock::time_point deadline,
                  std::function<void(result<mediaListing>)> done);

}  // namespace haldo
