#include "shell/media_endpoints.h"

#include "api/query_form.h"
#include "api/reply.h"
#include "media/media_list_answer.h"
#include "media/stats_reply.h"
#include "shell/route_gate.h"

namespace haldo {

mediaEndpoints::mediaEndpoints(stateStore& states, configStore& configs, mediaScanner& scanner)
    : states_(states), configs_(configs), scanner_(scanner) {}

void mediaEndpoints::addRoutes(router& rt) {
  // Folder listings (seconds on a large folder) wait in the media lane, a rescan's configuration
  // load in the local lane; /stats answers from memory.
  rt.handle("/media/list", [this](httpResponse& w, const httpRequest& r) { handleMediaList(w, r); },
            workLane::media, routeGate("GET", &states_));
  rt.handle("/media/rescan", [this](httpResponse& w, const httpRequest& r) { handleMediaRescan(w, r); },
            workLane::local, routeGate("POST", &states_));
  rt.handle("/stats", [this](httpResponse& w, const httpRequest& r) { handleStats(w, r); });
}

void mediaEndpoints::handleMediaList(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, states_.isPaired())) return;
  auto cfg = configs_.get();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);
  const std::vector<std::string> query = formValues(r.rawQuery, {"path", "limit", "offset"});
  mediaListOutcome outcome = answerMediaList(*cfg, {query[0], query[1], query[2]});
  switch (outcome.result) {
    case mediaListResult::listed:
      return writeJSON(w, 200, toJSON(outcome.page));
    case mediaListResult::invalidPath:
      return writeError(w, "invalid path", 400);
    case mediaListResult::folderUnavailable:
      return writeError(w, "media directory unavailable", 500);
  }
  writeError(w, "media directory unavailable", 500);
}

void mediaEndpoints::handleMediaRescan(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, states_.isPaired())) return;
  if (configs_.ensure()) return writeError(w, "media config unavailable", 500);
  const bool started = scanner_.start([this] { return configs_.get(); });
  writeJSON(w, 200, json::value::map({{"started", started}}));
}

void mediaEndpoints::handleStats(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, states_.isPaired())) return;
  auto cfg = configs_.get();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);
  const scanOutcome outcome = scanner_.outcome();
  writeJSON(w, 200, statsReply(cfg->MediaRoot, outcome, scanner_.running()));
}

}  // namespace haldo
