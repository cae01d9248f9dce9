// Several pages of one folder read together: the passes over the folder are shared by all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_listing.h"

namespace haldo {

struct pageRequest {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};

// The pages `pages` of the folder `dirPath`, each as listMediaDir describes it, in the same order,
// from the same passes: one (or two, for pages beyond the start) read them all, and all carry the
// same totals. The only error, a failure to read the folder, is every page's.
result<std::vector<mediaListing>> listFolderPages(const std::string& dirPath, const std::string& relBase,
                                                  const agentConfig& cfg, const std::vector<pageRequest>& pages,
                                                  std::size_t windowBytes = defaultListingWindow,
                                                  std::size_t summaryLevelSize = rankSummary::defaultLevelSize);

}  // namespace haldo
