// Logging in to the qBittorrent Web UI.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/http_client.h"
#include "store/agent_config.h"

namespace haldo {

// The one error value of a refused login, recognised by identity (`is`), also when wrapped.
extern const error errQBAuthFailed;

// The login form: "password=...&username=..." (keys sorted, form-escaped).
std::string qbLoginBody(const qbConfig& cfg);

// POSTs the login form, marked with the agent's User-Agent. Failing to reach the Web UI returns the client's error unchanged; any
// status but 200, or a body that is not "Ok." once white space is trimmed from both ends (letter
// case counts), returns errQBAuthFailed (a redirect too: it is never followed). The session cookie
// the reply sets stays in the client. The request also ends by `deadline`, when given.
error qbLogin(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline = {});

}  // namespace haldo
