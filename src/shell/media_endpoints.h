// The media endpoints, over the two stores, the listing queue and the scanner: GET /media/list, one page of one folder
// under the media root; POST /media/rescan, the start of the background scan; GET /stats, its last
// outcome. All three have the pairing gate.
#pragma once

#include "api/http_types.h"
#include "media/media_list_answer.h"
#include "media/media_scanner.h"
#include "store/config_store.h"
#include "store/state_store.h"

namespace haldo {

class mediaEndpoints {
 public:
  // `listingDeadline` is counted from the end of a listing request's header (set shorter by tests).
  mediaEndpoints(stateStore& states, configStore& configs, listingQueue& listings, mediaScanner& scanner,
                 std::chrono::milliseconds listingDeadline = defaultListingDeadline);


  // Sends its reply from the listing queue's reader thread, through `send`.
  void handleMediaList(httpResponse& w, const httpRequest& r, std::function<void()> send);
  void handleMediaRescan(httpResponse& w, const httpRequest& r);
  void handleStats(httpResponse& w, const httpRequest& r);

 private:
  stateStore& states_;
  configStore& configs_;
  listingQueue& listings_;
  mediaScanner& scanner_;
  std::chrono::milliseconds listingDeadline_;
};

}  // namespace haldo
