// The answer to a listing request: the query read, the folder resolved under the media root and one
// page of it listed. No HTTP here; the endpoint writes what this gives.
#pragma once

#include <string>
#include <string_view>

#include "media/media_listing.h"
#include "store/agent_config.h"

namespace haldo {

struct mediaListAnswer {
  int status = 200;             // 200, or the refusal's status
  std::string error;            // the refusal's message: "invalid path", "media directory unavailable"
  mediaListResponse reply;      // the page, when status is 200
};

// `rawQuery` holds path, limit and offset, still encoded.
mediaListAnswer answerMediaList(const agentConfig& cfg, std::string_view rawQuery);

}  // namespace haldo
