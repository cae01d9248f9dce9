#include "qb/qb_login.h"

#include <algorithm>

#include "platform/unicode.h"
#include "qb/form_body.h"
#include "qb/qb_settings.h"

namespace haldo {

const error errQBAuthFailed("qbittorrent auth failed");

const char* const qbBannedDetail =
    "qbittorrent auth failed: qBittorrent has banned this computer's address after too many failed logins "
    "(it lifts the ban after its ban time, one hour unless set otherwise, or when it restarts)";

const error errQBLoginRefused = error::withCause(errQBAuthFailed.text(), errQBAuthFailed);
const error errQBBanned = error::withCause(qbBannedDetail, errQBAuthFailed);

namespace {

// The words of qBittorrent's refusal of a banned address ("Your IP address has been banned after too
// many failed authentication attempts."), letter case ignored.
bool saysBanned(std::string_view body) {
  std::string lower(body.substr(0, 4096));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("banned") != std::string::npos;
}


}  // namespace

std::string qbLoginBody(const qbConfig& cfg) {
  return formBody({{"username", cfg.Username}, {"password", cfg.Password}});
}

error qbLogin(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline) {
  platform::httpClientRequest req = qbRequest(cfg, "POST", qbLoginPath, deadline);
  req.headers.insert(req.headers.begin(), {"Content-Type", "application/x-www-form-urlencoded"});
  req.body = qbLoginBody(cfg);
  auto resp = client.send(req);
  if (!resp.ok()) return resp.err();
  if (resp->status == 204) return {};
  if (resp->status == 403 && saysBanned(resp->body)) return errQBBanned;
  if (resp->status == 401) return errQBLoginRefused;
  if (resp->status != 200) return errQBAuthFailed;
  // A body cut short counts as what arrived of it.
  if (platform::trimUnicodeSpace(resp->body) != "Ok.") return errQBLoginRefused;
  return {};
}

void qbLogout(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline) {
  const auto limit = std::chrono::steady_clock::now() + qbLogoutTimeLimit;
  platform::httpClientRequest req = qbRequest(cfg, "POST", qbLogoutPath, deadline ? std::min(*deadline, limit) : limit);
  req.bodyLimit = 4096;
  (void)client.send(req);
}

std::vector<std::pair<std::string, std::string>> qbAuthHeaders(const qbConfig& cfg) {
  if (cfg.APIKey.empty()) return {};
  return {{"Authorization", "Bearer " + cfg.APIKey}};
}

bool isRefusalStatus(int status) { return status == 401 || status == 403; }

error qbKeyRefused(int status) {
  return error::withCause("qbittorrent auth failed: the Web UI refused the API key (status " + std::to_string(status) +
                              "; keys need qBittorrent 5.2 or later, and a key made anew replaces the old one)",
                          errQBAuthFailed);
}

platform::httpClientRequest qbRequest(const qbConfig& cfg, std::string method, std::string_view path,
                                      const platform::requestDeadline& deadline) {
  platform::httpClientRequest req;
  req.method = std::move(method);
  req.url = qbEndpoint(cfg.BaseURL, path);
  req.headers = {{"User-Agent", std::string(qbAgentUserAgent)}};
  for (auto& h : qbAuthHeaders(cfg)) req.headers.push_back(std::move(h));
  req.deadline = deadline;
  return req;
}

error qbCheckKey(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline) {
  platform::httpClientRequest req = qbRequest(cfg, "GET", qbVersionPath, deadline);
  req.bodyLimit = 4096;
  auto resp = client.send(req);
  if (!resp.ok()) return resp.err();
  if (resp->status == 200) return {};
  if (isRefusalStatus(resp->status)) return qbKeyRefused(resp->status);
  return error("app version status " + std::to_string(resp->status));
}

}  // namespace haldo
