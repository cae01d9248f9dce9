// The three qBittorrent endpoints: replace and save the settings, test a login with the settings in
// force, and summarise transfer speeds and torrent counts. No lock is held during a network call.
#include "api/reply.h"
#include "qb/qb_operations.h"
#include "qb/qb_replies.h"
#include "qb/qb_settings_request.h"
#include "shell/program.h"

#include <optional>

namespace haldo {

namespace {

// The first steps of the test and summary calls: the method, the pairing gate, then the settings in
// force. Empty when one of them failed and its reply is written.
std::optional<qbConfig> settingsInForce(program& p, httpResponse& w, const httpRequest& r, std::string_view method) {
  if (!allowMethod(w, r, method)) return std::nullopt;
  if (!requirePaired(w, p.isPaired())) return std::nullopt;
  auto cfg = p.getConfig();
  if (!cfg.ok()) {
    writeError(w, "config unavailable", 500);
    return std::nullopt;
  }
  return cfg->QBittorrent;
}

}  // namespace

void program::handleQBConfig(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, isPaired())) return;
  if (ensureConfig()) {
    writeError(w, "config unavailable", 500);
    return;
  }
  const qbSettingsRequest req = readQBSettingsRequest(r.body);
  if (!req.readable) {
    writeError(w, "bad request", 400);
    return;
  }
  if (!req.acceptable) {
    writeJSON(w, 400, qbConfigRejectedReply());
    return;
  }
  auto saved = configs_.update([&req](agentConfig& c) {
    c.QBittorrent = req.settings;
    normalizeConfig(c);
  });
  if (!saved.ok()) {
    writeError(w, "config unavailable", 500);
    return;
  }
  writeJSON(w, 200, qbConfigReply(saved->QBittorrent));
}

void program::handleQBTest(httpResponse& w, const httpRequest& r) {
  const auto settings = settingsInForce(*this, w, r, "POST");
  if (!settings) return;
  const qbTestOutcome outcome = qbTest(*settings);
  if (!outcome.ok) log("qbittorrent test failed: " + outcome.code + " (" + outcome.detail + ")");
  writeJSON(w, 200, qbTestReply(outcome));
}

void program::handleQBSummary(httpResponse& w, const httpRequest& r) {
  const auto settings = settingsInForce(*this, w, r, "GET");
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
