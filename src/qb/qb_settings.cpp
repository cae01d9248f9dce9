#include "qb/qb_settings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/ipv6_address.hpp>

#include "platform/system.h"

namespace haldo {

namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One part of a numeric IPv4 host as a resolver reads it: "0x" and hex digits, "0" and octal digits,
// or decimal digits. Empty when it is no number or passes 32 bits.
std::optional<std::uint64_t> ipv4Part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && lowerASCII(c) >= 'a' && lowerASCII(c) <= 'f') d = static_cast<unsigned>(lowerASCII(c) - 'a' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xffffffffu) return std::nullopt;
  }
  return v;
}

// A numeric IPv4 host in any of the forms inet_aton reads: one to four parts, the last filling the
// bytes the others leave (127.1 is 127.0.0.1, 2130706433 is too).
std::optional<std::uint32_t> numericIPv4(std::string_view host) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto dot = host.find('.');
    auto part = ipv4Part(host.substr(0, dot));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    if (parts.size() == 4) return std::nullopt;
  }
  std::uint32_t addr = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    addr |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  }
  const unsigned lastBits = 32 - 8 * static_cast<unsigned>(parts.size() - 1);
  if (lastBits < 32 && parts.back() >= (std::uint64_t{1} << lastBits)) return std::nullopt;
  return addr | static_cast<std::uint32_t>(parts.back());
}

// 127.0.0.0/8 is the loopback; a connection to 0.0.0.0/8 reaches this computer too (Linux, wine).
bool isSelfIPv4(std::uint32_t addr) { return (addr >> 24) == 127 || (addr >> 24) == 0; }

bool isSelfIPv6(std::string_view literal) {
  // A zone ("%25eth0" or, decoded, "%eth0") names an interface, not another address.
  literal = literal.substr(0, literal.find('%'));
  auto parsed = boost::urls::parse_ipv6_address(literal);
  if (!parsed) return false;
  const auto bytes = parsed->to_bytes();
  const bool leadingZero = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
  if (!leadingZero) return false;
  const std::uint32_t v4 = (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                           (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
  if (bytes[10] == 0xff && bytes[11] == 0xff) return isSelfIPv4(v4);  // IPv4-mapped: the IPv4 address
  if (bytes[10] != 0 || bytes[11] != 0) return false;
  // "::1", "::" (which reaches this computer as 0.0.0.0 does), and the old IPv4-compatible form of
  // the loopback.
  return v4 == 1 || v4 == 0 || (v4 >> 24) == 127;
}

// The port an address reaches: its own digits (leading zeros and all; one past 65535 as a library
// would cut it to 16 bits), else the scheme's default; 0 when there is none.
unsigned portOf(const boost::urls::url_view& u) {
  if (u.has_port() && !u.port().empty()) {
    unsigned v = 0;
    for (char c : u.port()) v = (v * 10 + static_cast<unsigned>(c - '0')) % 65536;
    return v;
  }
  std::string scheme(u.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lowerASCII);
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

bool isHTTPScheme(std::string_view scheme) {
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerASCII);
  return lower == "http" || lower == "https";
}

error baseURLTooLong() {
  return error::wrap("invalid base_url: ", error("longer than " + std::to_string(qbBaseURLMaxBytes) + " bytes"));
}

// True for a host that reaches this computer itself, as written in the address (the brackets of an
// IPv6 literal included, percent escapes decoded).
bool isSelfHost(std::string_view host, const std::vector<std::string>& ownNames) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return isSelfIPv6(host.substr(1, host.size() - 2));
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(), lowerASCII);
  if (!name.empty() && name.back() == '.') name.pop_back();
  static constexpr std::string_view loopbackNames[] = {"localhost", "localhost.localdomain", "ip6-localhost",
                                                       "ip6-loopback"};
  for (std::string_view n : loopbackNames)
    if (name == n) return true;
  for (std::string own : ownNames) {
    std::transform(own.begin(), own.end(), own.begin(), lowerASCII);
    if (!own.empty() && own.back() == '.') own.pop_back();
    if (!own.empty() && name == own) return true;
  }
  static constexpr std::string_view underLocalhost = ".localhost";
  if (name.size() > underLocalhost.size() && name.compare(name.size() - underLocalhost.size(), underLocalhost.size(), underLocalhost) == 0)
    return true;
  const auto v4 = numericIPv4(name);
  return v4 && isSelfIPv4(*v4);
}

}  // namespace

error checkBaseURL(std::string_view baseURL, unsigned short ownPort, const std::vector<std::string>* ownNames) {
  if (baseURL.size() > qbBaseURLMaxBytes) return baseURLTooLong();
  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (parsed.has_error()) return error::wrap("invalid base_url: ", error(parsed.error().message()));
  // An http or https address without "//" and a host names no host to check, and HTTP libraries
  // fill one in their own way (curl reads "http:/127.0.0.1:19422" as that host and port). Other
  // schemes are refused at the request, before anything is sent.
  if (isHTTPScheme(parsed->scheme()) && (!parsed->has_authority() || parsed->encoded_host().empty()))
    return error::wrap("invalid base_url: ", error("no host (write it as http://host:port)"));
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
  // Every login would reach the agent's own routes, which would log in again, and so on. The host
  // is read decoded ("%6cocalhost" is localhost), as the request would send it.
  if (!parsed->has_authority() || portOf(*parsed) != ownPort) return {};
  const std::vector<std::string> names = ownNames ? *ownNames : platform::ownHostNames();
  if (isSelfHost(parsed->host(), names))
    return error::wrap("invalid base_url: ", error("the agent's own address (this computer, port " +
                                                   std::to_string(ownPort) + ")"));
  return {};
}

error checkAPIKey(std::string_view key) {
  if (key.size() > qbCredentialMaxBytes) return error("api_key too long");
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (key.substr(0, qbAPIKeyPrefix.size()) != qbAPIKeyPrefix || key.size() < qbAPIKeyPrefix.size() + qbAPIKeyMinChars ||
      !std::all_of(key.begin() + static_cast<std::ptrdiff_t>(qbAPIKeyPrefix.size()), key.end(), alnum))
    return error("invalid api_key: a key is \"qbt_\" and letters or digits, as qBittorrent's Web UI makes it");
  return {};
}

error checkQBSettingsSize(const qbConfig& cfg) {
  if (cfg.BaseURL.size() > qbBaseURLMaxBytes) return baseURLTooLong();
  if (cfg.Username.size() > qbCredentialMaxBytes) return error("username too long");
  if (cfg.Password.size() > qbCredentialMaxBytes) return error("password too long");
  if (!cfg.APIKey.empty()) return checkAPIKey(cfg.APIKey);
  return {};
}

error checkQBSettings(const qbConfig& cfg) {
  const bool account = !cfg.Username.empty() && !cfg.Password.empty();
  if (cfg.BaseURL.empty() || (cfg.APIKey.empty() && !account)) return error("missing qbittorrent configuration");
  if (error err = checkQBSettingsSize(cfg)) return err;
  return checkBaseURL(cfg.BaseURL);
}

error validateQBConfig(const qbConfig& cfg) {
  if (!cfg.Enabled) return error("qbittorrent disabled");
  return checkQBSettings(cfg);
}

std::string qbSettingsKey(const qbConfig& cfg) {
  std::string key = cfg.Enabled ? "1" : "0";
  for (const std::string* field : {&cfg.BaseURL, &cfg.Username, &cfg.Password, &cfg.APIKey}) {
    key += std::to_string(field->size());
    key += ':';
    key += *field;
  }
  return key;
}

std::string qbWebUIKey(std::string_view baseURL) {
  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (parsed.has_error() || !parsed->has_authority()) return std::string(baseURL);
  std::string key(parsed->scheme());
  key += "://";
  key += parsed->host();
  key += ':';
  key += std::to_string(portOf(*parsed));
  std::transform(key.begin(), key.end(), key.begin(), lowerASCII);
  return key;
}

std::string qbEndpoint(std::string_view baseURL, std::string_view path) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string url(baseURL);
  url += path;
  return url;
}

}  // namespace haldo
