// Checks of the qBittorrent settings and the Web API endpoint URLs built from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/agent_config.h"

namespace haldo {

// The three Web API calls the agent makes.
inline constexpr std::string_view qbLoginPath = "/api/v2/auth/login";
inline constexpr std::string_view qbTransferPath = "/api/v2/transfer/info";
inline constexpr std::string_view qbTorrentsPath = "/api/v2/torrents/info?filter=all";

// The User-Agent every request to the Web UI carries. The agent's own qBittorrent routes refuse a
// request that carries it: whatever name the address uses to reach this computer, a login that lands
// on the agent is answered at once, and never makes a request of its own.
inline constexpr std::string_view qbAgentUserAgent = "HALDOAgent";

// The longest settings accepted. Every reply and log line about a failed call carries the address,
// and the login form carries the user name and password, so none of them may be of any length.
inline constexpr std::size_t qbBaseURLMaxBytes = 2048;
inline constexpr std::size_t qbCredentialMaxBytes = 1024;  // user name, password

// The port the agent itself listens on (the program's listen port). A Web UI address that names it
// on this computer would have every login land on the agent's own routes.
inline constexpr unsigned short qbAgentPort = 19422;

// Reads `baseURL` as an RFC 3986 URI reference; the error is "invalid base_url: " and the parser's
// description of the fault. A missing or unusual scheme passes: the request refuses it later. Also
// refused, with the same prefix: an address longer than qbBaseURLMaxBytes, and one whose host is this
// computer itself on `ownPort`: "localhost" and names under it, 127.0.0.0/8 and 0.0.0.0/8 in every
// IPv4 form a resolver reads (127.1, 0x7f000001, 2130706433, 0177.0.0.1), and the IPv6 loopback,
// unspecified and IPv4-mapped forms of those. A name that only resolves to this computer cannot be
// seen here; the agent's routes refuse the agent's own requests for that (qbAgentUserAgent).
error checkBaseURL(std::string_view baseURL, unsigned short ownPort = qbAgentPort);

// Settings that could be used once switched on, or the first reason they could not: a field
// missing ("missing qbittorrent configuration") or a base URL that does not parse. The switch itself
// is not looked at; the strings are tested as given, without trimming. The one check of the
// settings: a change is refused by it, and the calls to the Web UI are refused by it. A user name or
// password longer than qbCredentialMaxBytes is refused too ("username too long", "password too long").
error checkQBSettings(const qbConfig& cfg);

// The bounds alone, which hold for settings switched off too: the reason settings of that size are
// refused, or none.
error checkQBSettingsSize(const qbConfig& cfg);

// Usable settings, or the first reason they are not: disabled ("qbittorrent disabled"), then
// checkQBSettings.
error validateQBConfig(const qbConfig& cfg);

// The base URL with every trailing "/" removed, then `path`. Nothing else of the base URL changes: a
// path prefix stays, and so does a query or fragment, in front of the appended path.
std::string qbEndpoint(std::string_view baseURL, std::string_view path);

}  // namespace haldo
