// The three qBittorrent endpoints, over the two stores: replace and save the settings, test a login
// with the settings in force, and summarise transfer speeds and torrent counts. All have the pairing
// gate; no lock is held during a network call. Tests (and summaries) with the same settings that
// run at the same time share one call to the Web UI, and a failed login holds back the next ones
// with the same settings (qbLoginGuard) until they are saved again. The route table refuses a request
// made by the agent itself (its User-Agent), so that an address leading back here can never chain requests.
#pragma once

#include <optional>
#include <string_view>

#include "api/http_types.h"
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


  void handleQBConfig(httpResponse& w, const httpRequest& r);
  void handleQBTest(httpResponse& w, const httpRequest& r);
  void handleQBSummary(httpResponse& w, const httpRequest& r);

 private:
  // The settings in force, the first step of the test and summary calls; empty when they cannot be
  // read, its reply written.
  std::optional<qbConfig> settingsInForce(httpResponse& w);
  void log(std::string_view line) const;

  stateStore& states_;
  configStore& configs_;
  logLineFn log_;
  qbLoginGuard logins_;  // shared by tests and summaries: qBittorrent counts their failed logins together
  singleFlight<qbTestOutcome> tests_;
  singleFlight<qbSummaryOutcome> summaries_;
};

}  // namespace haldo
