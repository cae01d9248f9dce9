// Checks of the qBittorrent settings and the Web API endpoint URLs built from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/agent_config.h"

namespace haldo {

// The Web API calls the agent makes: log in and out (user name and password), read the version (the
// cheapest call that needs an API key to be accepted), the transfer figures and the torrent list.
inline constexpr std::string_view qbLoginPath = "/api/v2/auth/login";
inline constexpr std::string_view qbLogoutPath = "/api/v2/auth/logout";
inline constexpr std::string_view qbVersionPath = "/api/v2/app/version";
inline constexpr std::string_view qbTransferPath = "/api/v2/transfer/info";
inline constexpr std::string_view qbTorrentsPath = "/api/v2/torrents/info?filter=all";

// The User-Agent every request to the Web UI carries. The agent's own qBittorrent routes refuse a
// request that carries it: whatever name the address uses to reach this computer, a login that lands
// on the agent is answered at once, and never makes a request of its own.
inline constexpr std::string_view qbAgentUserAgent = "HALDOAgent";

// The longest settings accepted. Every reply and log line about a failed call carries the address,
// and the login form carries the user name and password, so none of them may be of any length.
inline constexpr std::size_t qbBaseURLMaxBytes = 2048;
inline constexpr std::size_t qbCredentialMaxBytes = 1024;  // user name, password, API key

// An API key as qBittorrent makes them: this prefix, then letters and digits (28 of them in 5.2).
inline constexpr std::string_view qbAPIKeyPrefix = "qbt_";
inline constexpr std::size_t qbAPIKeyMinChars = 28;  // after the prefix

// The port the agent itself listens on (the program's listen port). A Web UI address that names it
// on this computer would have every login land on the agent's own routes.
inline constexpr unsigned short qbAgentPort = 19422;

// Reads `baseURL` as an RFC 3986 URI reference; the error is "invalid base_url: " and the parser's
// description of the fault. An unusual scheme passes: the request refuses it later. Also refused, with
// the same prefix: an address longer than qbBaseURLMaxBytes; one without an authority ("//" and a
// host: "http:/127.0.0.1:8080" or "webui:8080" name no host, and an HTTP library would read them
// its own way); and one whose host is this computer itself on `ownPort`: "localhost" and names under
// it, 127.0.0.0/8 and 0.0.0.0/8 in every IPv4 form a resolver reads (127.1, 0x7f000001, 2130706433,
// 0177.0.0.1), the IPv6 loopback, unspecified and IPv4-mapped forms of those, and the names in
// `ownNames` (the computer's own host names, letter case ignored; platform::ownHostNames() when
// not given). A name that only resolves to this computer cannot be seen here; the agent's routes
// refuse the agent's own requests for that (qbAgentUserAgent).
error checkBaseURL(std::string_view baseURL, unsigned short ownPort = qbAgentPort,
                   const std::vector<std::string>* ownNames = nullptr);

// An API key: at most qbCredentialMaxBytes, qbAPIKeyPrefix and then at least qbAPIKeyMinChars ASCII
// letters or digits, nothing else (so it can only ever be one header value). The error never
// carries the key.
error checkAPIKey(std::string_view key);

// Settings that could be used once switched on, or the first reason they could not: a field
// missing ("missing qbittorrent configuration": the base URL, and either an API key or both user name
// and password) or a base URL that does not parse. The switch itself is not looked at; the strings are
// tested as given, without trimming. The one check of the settings: a change is refused by it, and
// the calls to the Web UI are refused by it. A user name or password longer than
// qbCredentialMaxBytes is refused too ("username too long", "password too long"), and so is a key
// that checkAPIKey refuses.
error checkQBSettings(const qbConfig& cfg);

// The bounds and the key's form alone, which hold for settings switched off too (they are stored
// and echoed, and a key is sent as a header): the reason such settings are refused, or none.
error checkQBSettingsSize(const qbConfig& cfg);

// Usable settings, or the first reason they are not: disabled ("qbittorrent disabled"), then
// checkQBSettings.
error validateQBConfig(const qbConfig& cfg);

// The settings as one text, for telling apart calls with different settings: each field with its
// length, so that no two differ only in where one ends.
std::string qbSettingsKey(const qbConfig& cfg);

// The Web UI a base URL reaches, as one text: its scheme, host and port (the scheme's default when it
// names none), letter case ignored; the address itself when it does not parse. Settings that differ
// in anything else (the account, a path) still reach the same Web UI, which counts failed logins of
// them all together.
std::string qbWebUIKey(std::string_view baseURL);

// The base URL with every trailing "/" removed, then `path`. Nothing else of the base URL changes: a
// path prefix stays, and so does a query or fragment, in front of the appended path.
std::string qbEndpoint(std::string_view baseURL, std::string_view path);

}  // namespace haldo
