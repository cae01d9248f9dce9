#include "shell/qb_endpoints.h"

#include "api/reply.h"
#include "qb/qb_operations.h"
#include "qb/qb_replies.h"
#include "qb/qb_settings_request.h"
#include "shell/route_gate.h"

namespace haldo {

qbEndpoints::qbEndpoints(stateStore& states, configStore& configs, logLineFn log)
    : states_(states), configs_(configs), log_(std::move(log)) {}

void qbEndpoints::addRoutes(router& rt) {
  // A change writes config.json (the local lane); a test and a summary wait on the qBittorrent peer
  // (the network lane).
  rt.handle("/integrations/qb/config", [this](httpResponse& w, const httpRequest& r) { handleQBConfig(w, r); },
            workLane::local, routeGate("POST", &states_));
  rt.handle("/integrations/qb/test", [this](httpResponse& w, const httpRequest& r) { handleQBTest(w, r); },
            workLane::network, routeGate("POST", &states_));
  rt.handle("/integrations/qb/summary", [this](httpResponse& w, const httpRequest& r) { handleQBSummary(w, r); },
            workLane::network, routeGate("GET", &states_));
}

void qbEndpoints::log(std::string_view line) const {
  if (log_) log_(line);
}

std::optional<qbConfig> qbEndpoints::settingsInForce(httpResponse& w, const httpRequest& r, std::string_view method) {
  if (!allowMethod(w, r, method)) return std::nullopt;
  if (!requirePaired(w, states_.isPaired())) return std::nullopt;
  auto cfg = configs_.get();
  if (!cfg.ok()) {
    writeError(w, "config unavailable", 500);
    return std::nullopt;
  }
  return std::move(cfg->QBittorrent);
}

void qbEndpoints::handleQBConfig(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, states_.isPaired())) return;
  const qbSettingsChange change = changeQBSettings(configs_, r.body);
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
  const auto settings = settingsInForce(w, r, "POST");
  if (!settings) return;
  const qbTestOutcome outcome = qbTest(*settings);
  if (!outcome.ok) log("qbittorrent test failed: " + outcome.code + " (" + outcome.detail + ")");
  writeJSON(w, 200, qbTestReply(outcome));
}

void qbEndpoints::handleQBSummary(httpResponse& w, const httpRequest& r) {
  const auto settings = settingsInForce(w, r, "GET");
  if (!settings) return;
  const qbSummaryOutcome outcome = qbSummary(*settings);
  if (!outcome.code.empty()) {
    log("qbittorrent summary failed: " + outcome.code + " (" + outcome.detail + ")");
    writeJSON(w, 400, qbSummaryFailureReply(outcome));
    return;
  }
  writeJSON(w, 200, qbSummaryReply(outcome.summary));
}

}  // namespace haldo
