// One page of one folder of the media library, with totals over the whole folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/json_text.h"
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
result<mediaListing> listMediaDir(const std::string& dirPath, const std::string& relBase, const agentConfig& cfg,
                                  std::int64_t offset, std::int64_t limit);

}  // namespace haldo
