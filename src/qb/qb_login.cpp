#include "qb/qb_login.h"

#include "platform/unicode.h"
#include "qb/form_body.h"
#include "qb/qb_settings.h"

namespace haldo {

const error errQBAuthFailed("qbittorrent auth failed");

std::string qbLoginBody(const qbConfig& cfg) {
  return formBody({{"username", cfg.Username}, {"password", cfg.Password}});
}

error qbLogin(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline) {
  platform::httpClientRequest req;
  req.method = "POST";
  req.url = qbEndpoint(cfg.BaseURL, qbLoginPath);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", std::string(qbAgentUserAgent)}};
  req.body = qbLoginBody(cfg);
  req.deadline = deadline;
  auto resp = client.send(req);
  if (!resp.ok()) return resp.err();
  if (resp->status != 200) return errQBAuthFailed;
  // A body cut short counts as what arrived of it.
  if (platform::trimUnicodeSpace(resp->body) != "Ok.") return errQBAuthFailed;
  return {};
}

}  // namespace haldo
