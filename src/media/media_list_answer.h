// One page of one folder under the media root: the requested folder confined to the root, the page
// bounds read, and the page listed. The outcome says what happened; the endpoint decides how that
// is told to the client.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "media/media_listing.h"
#include "store/agent_config.h"

namespace haldo {

// The first, and the default, is a failure: an outcome nobody filled in never reads as a page.
enum class mediaListResult {
  folderUnavailable,  // the folder (or the root) is missing, is not a folder or cannot be read
  invalidPath,        // the folder named is absolute, leaves the root or is malformed
  notAnswering,       // the folder's reading was not done by the deadline (`reason` says why)
  listed,             // the page is in `page`
};

struct mediaListOutcome {
  mediaListResult result = mediaListResult::folderUnavailable;
  mediaListResponse page;  // when listed
  std::string reason;      // when not answering
};

// The listing request's values, already decoded from their transport form; "" stands for a value
// not given.
struct mediaListRequest {
  std::string_view path;
  std::string_view limit;
  std::string_view offset;
};

// A listing has this long from the end of its request's header: its answer, even "not answering",
// then still fits in the server's 10-second write limit.
constexpr std::chrono::milliseconds defaultListingDeadline{8000};

// Waits for the answer, at most `within` from now.
// The folder is read through `queue` (see listMediaDir).
mediaListOutcome answerMediaList(listingQueue& queue, const agentConfig& cfg, const mediaListRequest& request,
                                 std::chrono::milliseconds within = defaultListingDeadline);

// Answers through `done`, exactly once: at once, on this thread, for a path refused on its text;
// otherwise on another thread when the folder has been read, or at `deadline`. Nothing of `cfg` or
// `request` is used after the call returns.
using mediaListAnswer = std::function<void(mediaListOutcome)>;
void answerMediaList(listingQueue& queue, const agentConfig& cfg, const mediaListRequest& request,
                     std::chrono::steady_clock::time_point deadline, mediaListAnswer done);

}  // namespace haldo
