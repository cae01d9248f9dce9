#include "qb/qb_settings.h"

#include <boost/url/parse.hpp>

namespace haldo {

error checkBaseURL(std::string_view baseURL) {
  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (parsed.has_error()) return error::wrap("invalid base_url: ", error(parsed.error().message()));
  return {};
}

error validateQBConfig(const qbConfig& cfg) {
  if (!cfg.Enabled) return error("qbittorrent disabled");
  if (cfg.BaseURL.empty() || cfg.Username.empty() || cfg.Password.empty())
    return error("missing qbittorrent configuration");
  return checkBaseURL(cfg.BaseURL);
}

std::string qbEndpoint(std::string_view baseURL, std::string_view path) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string url(baseURL);
  url += path;
  return url;
}

}  // namespace haldo
