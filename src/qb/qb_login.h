// How the agent proves itself to the qBittorrent Web UI: a login with the user name and password
// (and the logout that ends that session), or an API key sent with every request instead.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/http_client.h"
#include "store/agent_config.h"

namespace haldo {

// The one error value of a refused login, recognised by identity (`is`), also when wrapped or behind
// a text of its own (a ban, a refused key).
extern const error errQBAuthFailed;
// Behind it, the two kinds of refused login the guard tells apart: a wrong account as qBittorrent
// counts it towards a ban (200 with another text than "Ok.", or 401), with the text of
// errQBAuthFailed; and a ban (403 saying so), with qbBannedDetail.
extern const error errQBLoginRefused;
extern const error errQBBanned;

// The login form: "password=...&username=..." (keys sorted, form-escaped).
std::string qbLoginBody(const qbConfig& cfg);

// POSTs the login form, marked with the agent's User-Agent. Failing to reach the Web UI returns the
// client's error unchanged. Success is what each version answers to the right account: 200 with
// "Ok." once white space is trimmed from both ends (letter case counts; up to 5.1), or 204 (5.2 on).
// Every other answer returns errQBAuthFailed (a redirect too: it is never followed): a 200 with any
// other body and 401 (5.2 on: a wrong password) as errQBLoginRefused, a 403 whose body says the
// address is banned as errQBBanned, any other status as errQBAuthFailed itself. The session cookie the reply
// sets stays in the client. The request also ends by `deadline`, when given.
error qbLogin(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline = {});

// The detail of a login refused because qBittorrent has banned this computer's address.
extern const char* const qbBannedDetail;

// The most a logout may take: the Web UI has just answered, so it answers this at once or not at all.
inline constexpr std::chrono::milliseconds qbLogoutTimeLimit{2000};

// Ends the session the client's cookie holds (POST, no body), so that no session of the agent's
// outlives the operation on the Web UI's side. Its outcome changes nothing: a session the Web UI
// does not end expires there by itself. Ends by `deadline` or within qbLogoutTimeLimit; not sent
// when the deadline has passed.
void qbLogout(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline = {});

// A request to the Web UI at `path` of the settings' base URL: marked with the agent's User-Agent,
// carrying the settings' API key when they hold one (qbAuthHeaders), ending by `deadline` when given.
platform::httpClientRequest qbRequest(const qbConfig& cfg, std::string method, std::string_view path,
                                      const platform::requestDeadline& deadline);

// The headers that prove the agent to the Web UI on a read: "Authorization: Bearer <key>" when the
// settings hold an API key, none otherwise (the login cookie travels in the client).
std::vector<std::pair<std::string, std::string>> qbAuthHeaders(const qbConfig& cfg);

// The error for a read refused with `status` (401 or 403) while an API key was sent: errQBAuthFailed
// behind a text that says the key was refused.
error qbKeyRefused(int status);

// True for the statuses with which the Web UI refuses a request it does not take as authorised.
bool isRefusalStatus(int status);

// Checks an API key with the cheapest call that needs one (the version): none on success,
// qbKeyRefused when the Web UI refuses it, another error when the call fails on its way.
error qbCheckKey(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline = {});

}  // namespace haldo
