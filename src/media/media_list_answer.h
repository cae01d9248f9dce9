// One page of one folder under the media root: the requested folder confined to the root, the page
// bounds read, and the page listed. The outcome says what happened; the endpoint decides how that
// is told to the client.
#pragma once

#include <string_view>

#include "media/media_listing.h"
#include "store/agent_config.h"

namespace haldo {

enum class mediaListResult {
  listed,             // the page is in `page`
  invalidPath,        // the folder named is absolute, leaves the root or is malformed
  folderUnavailable,  // the folder (or the root) is missing, is not a folder or cannot be read
};

struct mediaListOutcome {
  mediaListResult result = mediaListResult::listed;
  mediaListResponse page;  // when listed
};

// The listing request's values, already decoded from their transport form; "" stands for a value
// not given.
struct mediaListRequest {
  std::string_view path;
  std::string_view limit;
  std::string_view offset;
};

mediaListOutcome answerMediaList(const agentConfig& cfg, const mediaListRequest& request);

}  // namespace haldo
