// The three qBittorrent endpoints: replace and save the settings, test a login with the settings in
// force, and summarise transfer speeds and torrent counts. No lock is held during a network call.
#include <mutex>

#include "api/reply.h"
#include "platform/unicode.h"
#include "qb/qb_operations.h"
#include "qb/qb_replies.h"
#include "qb/qb_settings.h"
#include "shell/program.h"
#include "store/atomic_file.h"
#include "store/config_file.h"
#include "store/config_store.h"
#include "store/json_read.h"

namespace haldo {

namespace {

// Settings that are switched on must be complete and carry a base URL that parses; switched-off
// settings are taken as sent.
bool acceptableSettings(const qbConfig& c) {
  if (!c.Enabled) return true;
  if (c.BaseURL.empty() || c.Username.empty() || c.Password.empty()) return false;
  return !checkBaseURL(c.BaseURL);
}

}  // namespace

void program::handleQBConfig(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, isPaired())) return;
  if (ensureConfig()) {
    writeError(w, "config unavailable", 500);
    return;
  }
  qbConfig next;  // all zero: missing keys stay false or ""
  if (json::decodeFirstValue(r.body, next, describeQBConfig)) {
    writeError(w, "bad request", 400);
    return;
  }
  next.BaseURL = platform::trimUnicodeSpace(next.BaseURL);
  next.Username = platform::trimUnicodeSpace(next.Username);
  next.Password = platform::trimUnicodeSpace(next.Password);
  if (!acceptableSettings(next)) {
    writeJSON(w, 400, qbConfigRejectedReply());
    return;
  }

  // configSaveMu spans the change and its save, so concurrent changes reach the file in the order
  // they reached memory and the file never ends up older than memory.
  agentConfig saved;
  error saveErr;
  {
    std::lock_guard saveLock(configSaveMu);
    std::string path;
    {
      std::lock_guard lock(configMu);
      saved = config;
      saved.QBittorrent = next;
      normalizeConfig(saved);
      config = saved;
      path = configPath;
    }
    saveErr = writeConfigFile(path, saved);
  }
  if (saveErr) {
    writeError(w, "config unavailable", 500);
    return;
  }
  writeJSON(w, 200, qbConfigReply(saved.QBittorrent));
}

void program::handleQBTest(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (!requirePaired(w, isPaired())) return;
  auto cfg = getConfig();
  if (!cfg.ok()) {
    writeError(w, "config unavailable", 500);
    return;
  }
  const qbTestOutcome outcome = qbTest(cfg->QBittorrent);
  if (!outcome.ok && logger) logger->print("qbittorrent test failed: " + outcome.code + " (" + outcome.detail + ")");
  writeJSON(w, 200, qbTestReply(outcome));
}

void program::handleQBSummary(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, isPaired())) return;
  auto cfg = getConfig();
  if (!cfg.ok()) {
    writeError(w, "config unavailable", 500);
    return;
  }
  const qbSummaryOutcome outcome = qbSummary(cfg->QBittorrent);
  if (!outcome.code.empty()) {
    if (logger) logger->print("qbittorrent summary failed: " + outcome.code + " (" + outcome.detail + ")");
    writeJSON(w, 400, qbSummaryFailureReply(outcome));
    return;
  }
  writeJSON(w, 200, qbSummaryReply(outcome.summary));
}

}  // namespace haldo
