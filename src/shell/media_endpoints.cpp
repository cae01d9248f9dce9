#include "shell/media_endpoints.h"

#include "api/query_form.h"
#include "api/reply.h"
#include "media/media_list_answer.h"
#include "media/stats_reply.h"

namespace haldo {

mediaEndpoints::mediaEndpoints(stateStore& states, configStore& configs, listingQueue& listings,
                               mediaScanner& scanner, std::chrono::milliseconds listingDeadline)
    : states_(states),
      configs_(configs),
      listings_(listings),
      scanner_(scanner),
      listingDeadline_(listingDeadline) {}

namespace {

void writeListOutcome(httpResponse& w, const mediaListOutcome& outcome) {
  switch (outcome.result) {
    case mediaListResult::listed:
      return writeJSON(w, 200, toJSON(outcome.page));
    case mediaListResult::invalidPath:
      return writeError(w, "invalid path", 400);
    case mediaListResult::folderUnavailable:
      return writeError(w, "media directory unavailable", 500);
    case mediaListResult::notAnswering:
      return writeError(w, outcome.reason, 503);
  }
  writeError(w, "media directory unavailable", 500);
}

}  // namespace

void mediaEndpoints::handleMediaList(httpResponse& w, const httpRequest& r, std::function<void()> send) {
  auto cfg = configs_.get();
  if (!cfg.ok()) {
    writeError(w, "media config unavailable", 500);
    return send();
  }
  std::vector<std::string> query = formValues(r.rawQuery, {"path", "limit", "offset"});
  // The folder is read on a reader thread of the listing queue and the reply written from there:
  // a listing waiting for a folder that does not answer holds no worker of the media lane.
  const auto from = r.receivedAt == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now()
                                                                             : r.receivedAt;
  answerMediaList(listings_, *cfg, {query[0], query[1], query[2]}, from + listingDeadline_,
                  [&w, send = std::move(send)](const mediaListOutcome& outcome) {
                    writeListOutcome(w, outcome);
                    send();
                  });
}

void mediaEndpoints::handleMediaRescan(httpResponse& w, const httpRequest&) {
  if (configs_.ensure()) return writeError(w, "media config unavailable", 500);
  const bool started = scanner_.start([this] { return configs_.get(); });
  writeJSON(w, 200, json::value::map({{"started", started}}));
}

void mediaEndpoints::handleStats(httpResponse& w, const httpRequest&) {
  auto cfg = configs_.get();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);
  const scanOutcome outcome = scanner_.outcome();
  writeJSON(w, 200, statsReply(cfg->MediaRoot, outcome, scanner_.running()));
}

}  // namespace haldo
