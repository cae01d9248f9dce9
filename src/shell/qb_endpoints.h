// The three qBittorrent endpoints, over the two stores: replace and save the settings, test a login
// with the settings in force, and summarise transfer speeds and torrent counts. All have the pairing
// gate; no lock is held during a network call.
#pragma once

#include <optional>
#include <string_view>

#include "api/http_types.h"
#include "api/router.h"
#include "base/log_line.h"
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
  // The first steps of the test and summary calls: the method, the pairing gate, then the settings
  // in force. Empty when one of them failed and its reply is written.
  std::optional<qbConfig> settingsInForce(httpResponse& w, const httpRequest& r, std::string_view method);
  void log(std::string_view line) const;

  stateStore& states_;
  configStore& configs_;
  logLineFn log_;
};

}  // namespace haldo
