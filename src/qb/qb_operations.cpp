#include "qb/qb_operations.h"

#include <chrono>

#include "qb/qb_login.h"
#include "qb/qb_queries.h"
#include "qb/qb_settings.h"

namespace haldo {

namespace {

constexpr std::chrono::milliseconds qbRequestTimeout{5000};

qbResult loginFailure(const error& err) {
  return err.is(errQBAuthFailed) ? qbResult::authFailed : qbResult::connectionFailed;
}

qbSummaryOutcome summaryFailure(qbResult result, const error& err) {
  return {result, qbSummaryResponse{}, cutDetail(err.text())};
}

}  // namespace

const char* qbErrorCode(qbResult result) {
  switch (result) {
    case qbResult::badConfig:
      return qbBadConfig;
    case qbResult::authFailed:
      return qbAuthFailed;
    case qbResult::connectionFailed:
      return qbConnectionFailed;
    case qbResult::unwanted:
    case qbResult::done:
      break;
  }
  return "";
}

std::string cutDetail(std::string text) {
  if (text.size() <= qbDetailMaxBytes) return text;
  std::size_t keep = qbDetailMaxBytes;
  // Back over continuation bytes, so that no character is split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  const std::size_t cut = text.size() - keep;
  text.resize(keep);
  text += "...[" + std::to_string(cut) + " bytes cut]";
  return text;
}

std::unique_ptr<platform::httpClient> newQBClient() { return platform::newHttpClient(qbRequestTimeout); }

namespace {

// A login through the guard: the guard's detail when it holds the login back, else the login's
// outcome, told to the guard.
error guardedLogin(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline,
                   qbLoginGuard* guard) {
  if (!guard) return qbLogin(client, cfg, deadline);
  const std::string key = qbSettingsKey(cfg), webUI = qbWebUIKey(cfg.BaseURL);
  if (auto detail = guard->held(key, webUI)) return error::withCause(*detail, errQBAuthFailed);
  error err = qbLogin(client, cfg, deadline);
  if (!err) guard->succeeded(key, webUI);
  else if (err.is(errQBLoginRefused)) guard->refused(key, webUI, err.text());
  else if (err.is(errQBBanned)) guard->banned(key, err.text());
  return err;
}

// Logs out when it goes, if the operation logged in.
class sessionEnd {
 public:
  sessionEnd(platform::httpClient& client, const qbConfig& cfg, platform::requestDeadline deadline)
      : client_(client), cfg_(cfg), deadline_(deadline) {}
  ~sessionEnd() {
    if (loggedIn) qbLogout(client_, cfg_, deadline_);
  }
  sessionEnd(const sessionEnd&) = delete;
  sessionEnd& operator=(const sessionEnd&) = delete;
  bool loggedIn = false;

 private:
  platform::httpClient& client_;
  const qbConfig& cfg_;
  platform::requestDeadline deadline_;
};

}  // namespace

qbTestOutcome qbTest(const qbConfig& cfg, const qbClientFactory& makeClient, qbLoginGuard* guard) {
  if (error err = validateQBConfig(cfg)) return {qbResult::badConfig, cutDetail(err.text())};
  auto client = makeClient();
  if (!cfg.APIKey.empty()) {
    if (error err = qbCheckKey(*client, cfg)) return {loginFailure(err), cutDetail(err.text())};
    return {qbResult::done, ""};
  }
  const auto start = std::chrono::steady_clock::now();
  if (error err = guardedLogin(*client, cfg, {}, guard)) return {loginFailure(err), cutDetail(err.text())};
  // The logout may not stretch a slow login's test much past its 5 seconds.
  qbLogout(*client, cfg, start + qbTestLimit);
  return {qbResult::done, ""};
}

qbSummaryOutcome qbSummary(const qbConfig& cfg, const qbClientFactory& makeClient, std::chrono::milliseconds budget,
                           const std::function<bool()>& stillWanted, qbLoginGuard* guard) {
  if (error err = validateQBConfig(cfg)) return summaryFailure(qbResult::badConfig, err);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto client = makeClient();
  sessionEnd session(*client, cfg, deadline);
  if (cfg.APIKey.empty()) {
    if (error err = guardedLogin(*client, cfg, deadline, guard)) return summaryFailure(loginFailure(err), err);
    session.loggedIn = true;
  }
  if (stillWanted && !stillWanted()) return {qbResult::unwanted, {}, ""};
  auto transfer = qbTransfer(*client, cfg, deadline);
  if (!transfer.ok()) return summaryFailure(loginFailure(transfer.err()), transfer.err());
  auto torrents = qbTorrents(*client, cfg, deadline);
  if (!torrents.ok()) return summaryFailure(loginFailure(torrents.err()), torrents.err());

  qbSummaryResponse s;
  s.Total = torrents->Total;
  s.Paused = torrents->Paused;
  s.Active = s.Total - s.Paused;
  s.DLKbps = static_cast<double>(transfer->DlInfoSpeed) / 1024;
  s.ULKbps = static_cast<double>(transfer->UpInfoSpeed) / 1024;
  return {qbResult::done, s, ""};
}

}  // namespace haldo
