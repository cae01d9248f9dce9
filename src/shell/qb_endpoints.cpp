#include "shell/qb_endpoints.h"

#include "api/reply.h"
#include "qb/qb_replies.h"
#include "qb/qb_settings.h"
#include "qb/qb_settings_request.h"

namespace haldo {

qbEndpoints::qbEndpoints(stateStore& states, configStore& configs, logLineFn log)
    : states_(states), configs_(configs), log_(std::move(log)) {}

void qbEndpoints::log(std::string_view line) const {
  if (log_) log_(line);
}

std::optional<qbConfig> qbEndpoints::settingsInForce(httpResponse& w) {
  auto cfg = configs_.get();
  if (!cfg.ok()) {
    writeError(w, "config unavailable", 500);
    return std::nullopt;
  }
  return std::move(cfg->QBittorrent);
}

void qbEndpoints::handleQBConfig(httpResponse& w, const httpRequest& r) {
  const qbSettingsChange change = changeQBSettings(configs_, r.body);
  // Settings put in place (saved or not) are tried afresh, even when they are the same as before:
  // saving them is how the user says they were corrected.
  if (change.result == qbSettingsChangeResult::saved || change.result == qbSettingsChangeResult::saveFailed)
    logins_.reset();
  switch (change.result) {
    case qbSettingsChangeResult::saved:
      writeJSON(w, 200, qbConfigReply(change.saved));
      return;
    case qbSettingsChangeResult::unreadable:
      writeError(w, "bad request", 400);
      return;
    case qbSettingsChangeResult::rejected:
      writeJSON(w, 400, qbConfigRejectedReply());  // the reason is not sent
      return;
    case qbSettingsChangeResult::configUnavailable:
    case qbSettingsChangeResult::saveFailed:
      writeError(w, "config unavailable", 500);
      return;
  }
  writeError(w, "config unavailable", 500);
}

void qbEndpoints::handleQBTest(httpResponse& w, const httpRequest& r) {
  const auto settings = settingsInForce(w);
  if (!settings) return;
  const auto shared = tests_.share(qbSettingsKey(*settings), {r.receivedAt, r.clientGone},
                                  [&](const std::function<bool()>&) { return std::optional(qbTest(*settings, newQBClient, &logins_)); });
  if (!shared) {
    w.status = httpResponse::noReply;  // its client left while it waited for another request's test
    return;
  }
  const qbTestOutcome& outcome = *shared;
  if (!outcome.ok()) log("qbittorrent test failed: " + outcome.code() + " (" + outcome.detail + ")");
  writeJSON(w, 200, qbTestReply(outcome));
}

void qbEndpoints::handleQBSummary(httpResponse& w, const httpRequest& r) {
  const auto settings = settingsInForce(w);
  if (!settings) return;
  const auto shared = summaries_.share(
      qbSettingsKey(*settings), {r.receivedAt, r.clientGone},
      [&](const std::function<bool()>& stillWanted) -> std::optional<qbSummaryOutcome> {
        qbSummaryOutcome outcome = qbSummary(*settings, newQBClient, qbSummaryBudget, stillWanted, &logins_);
        if (outcome.result == qbResult::unwanted) return std::nullopt;
        return outcome;
      });
  if (!shared) {
    w.status = httpResponse::noReply;  // its client left before the outcome was there: nothing is sent
    return;
  }
  const qbSummaryOutcome& outcome = *shared;
  if (!outcome.ok()) {
    log("qbittorrent summary failed: " + outcome.code() + " (" + outcome.detail + ")");
    writeJSON(w, 400, qbSummaryFailureReply(outcome));
    return;
  }
  writeJSON(w, 200, qbSummaryReply(outcome.summary));
}

}  // namespace haldo
