// One page of one folder of the media library, with totals over the whole folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "platform/error.h"
#include "store/agent_config.h"

namespace haldo {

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
// Memory stays bounded whatever the folder's width and the page's offset: while it reads, the
// listing counts the totals and holds only the entries that can still be on the page, about
// `windowBytes` of them at most. A page beyond what that holds takes further passes over the
// folder, each going on above the last name the one before it held; a page near the start of a
// folder takes one.
constexpr std::size_t defaultListingWindow = std::size_t{3} << 20;  // 3 MiB
result<mediaListing> listMediaDir(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                                  std::int64_t offset, std::int64_t limit,
                                  std::size_t windowBytes = defaultListingWindow);

}  // namespace haldo
