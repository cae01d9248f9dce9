// The JSON bodies of the qBittorrent endpoints.
#pragma once

#include "json/json_text.h"
#include "qb/qb_operations.h"
#include "store/agent_config.h"

namespace haldo {

// The saved settings, in the order enabled, base_url, username, password. The password is always
// "***"; so is a password written into the base URL's user information.
json::value qbConfigReply(const qbConfig& saved);

// {"error": "BAD_CONFIG"}: settings refused before anything was saved.
json::value qbConfigRejectedReply();

// {"ok": true}, or {"detail", "error", "ok": false}.
json::value qbTestReply(const qbTestOutcome& outcome);

// dl_kbps, ul_kbps, active, paused, total.
json::value qbSummaryReply(const qbSummaryResponse& summary);

// {"detail", "error"}.
json::value qbSummaryFailureReply(const qbSummaryOutcome& outcome);

}  // namespace haldo
