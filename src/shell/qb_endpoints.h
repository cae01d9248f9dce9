// The three qBittorrent endpoints, over the two stores: replace and save the settings, test a login
// with the settings in force, and summarise transfer speeds and torrent counts. All have the pairing
// gate; no lock is held during a network call. Tests (and summaries) with the same settings that
// run at the same time share one call to the Web UI, and a failed login holds back the next ones
// with the same settings (qbLoginGuard) until they are saved again. A request made by the agent itself (its
// User-Agent) is refused at once, so that an address leading back here can never chain requests.
#pragma once

#include <optional>
#include <string_view>

#include "api/http_types.h"
#include "api/router.h"
#include "base/log_line.h"
#include "qb/qb_login_guard.h"
#include "qb/qb_operations.h"
#include "qb/qb_single_flight.h"
#include "store/config_store.h"
#include "store/state_store.h"

namespace haldo {

class qbEndpoints {
 public:
  qbEndpoints(stateStore& states, configStore& configs, logLineFn log);

  // /integrations/qb/config, /integrations/qb/test, /integrations/qb/summary.
  void addRoutes(router& rt);

  void handleQBConfig(httpResponse& w, const httpRequest& r);
  void handleQBTest(httpResponse& w, const httpRequest& r);
  void handleQBSummary(httpResponse& w, const httpRequest& r);

 private:
  // The checks from memory, run before a request is queued and again by its handler: the agent's own
  // request is refused, then the method and pairing gates.
  gateFunc gate(std::string_view method);
  // The checks every qBittorrent route makes first (its own request coming back, method, pairing);
  // false when one wrote its refusal.
  bool admit(httpResponse& w, const httpRequest& r, std::string_view method);
  // The first steps of the test and summary calls: the gates, then the settings in force. Empty when
  // one of them failed and its reply is written.
  std::optional<qbConfig> settingsInForce(httpResponse& w, const httpRequest& r, std::string_view method);
  void log(std::string_view line) const;

  stateStore& states_;
  configStore& configs_;
  logLineFn log_;
  qbLoginGuard logins_;  // shared by tests and summaries: qBittorrent counts their failed logins together
  singleFlight<qbTestOutcome> tests_;
  singleFlight<qbSummaryOutcome> summaries_;
};

}  // namespace haldo
