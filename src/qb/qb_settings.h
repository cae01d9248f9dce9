// Checks of the qBittorrent settings and the Web API endpoint URLs built from them.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/agent_config.h"

namespace haldo {

// The three Web API calls the agent makes.
inline constexpr std::string_view qbLoginPath = "/api/v2/auth/login";
inline constexpr std::string_view qbTransferPath = "/api/v2/transfer/info";
inline constexpr std::string_view qbTorrentsPath = "/api/v2/torrents/info?filter=all";

// Reads `baseURL` as an RFC 3986 URI reference; the error is "invalid base_url: " and the parser's
// description of the fault. A missing or unusual scheme passes: the request refuses it later.
error checkBaseURL(std::string_view baseURL);

// Settings that could be used once switched on, or the first reason they could not: a field
// missing ("missing qbittorrent configuration") or a base URL that does not parse. The switch itself
// is not looked at; the strings are tested as given, without trimming. The one check of the
// settings: a change is refused by it, and the calls to the Web UI are refused by it.
error checkQBSettings(const qbConfig& cfg);

// Usable settings, or the first reason they are not: disabled ("qbittorrent disabled"), then
// checkQBSettings.
error validateQBConfig(const qbConfig& cfg);

// The base URL with every trailing "/" removed, then `path`. Nothing else of the base URL changes: a
// path prefix stays, and so does a query or fragment, in front of the appended path.
std::string qbEndpoint(std::string_view baseURL, std::string_view path);

}  // namespace haldo
