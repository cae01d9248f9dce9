#include "qb/qb_settings.h"

#include <algorithm>
#include <string>

#include <boost/url/parse.hpp>

namespace haldo {

error checkBaseURL(std::string_view baseURL) {
  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (parsed.has_error()) return error::wrap("invalid base_url: ", error(parsed.error().message()));
  // After an authority the path must be empty or begin with "/". The parser lets a port with other
  // characters than digits through by starting the path inside it ("h:80a/" reads as port 80 and path
  // "a/"); such a port is refused here.
  const auto path = parsed->encoded_path();
  if (parsed->has_authority() && !path.empty() && path.front() != '/') {
    std::string text = "invalid port \":";
    text += parsed->port();
    text.append(path.data(), std::min(path.size(), static_cast<std::size_t>(path.find('/'))));
    text += "\" after host";
    return error::wrap("invalid base_url: ", error(std::move(text)));
  }
  return {};
}

error checkQBSettings(const qbConfig& cfg) {
  if (cfg.BaseURL.empty() || cfg.Username.empty() || cfg.Password.empty())
    return error("missing qbittorrent configuration");
  return checkBaseURL(cfg.BaseURL);
}

error validateQBConfig(const qbConfig& cfg) {
  if (!cfg.Enabled) return error("qbittorrent disabled");
  return checkQBSettings(cfg);
}

std::string qbEndpoint(std::string_view baseURL, std::string_view path) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string url(baseURL);
  url += path;
  return url;
}

}  // namespace haldo
