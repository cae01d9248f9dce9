#include "api/local_request.h"

#include <string>

#include "base/ascii.h"

namespace haldo {

namespace {

bool isDigits(std::string_view s, std::size_t most) {
  if (s.empty() || s.size() > most) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isLoopbackIPv4(std::string_view s) {
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
  // The bound includes s.size() so that a trailing dot, as in "127.0.0.1.", starts an empty part
  // and is refused.
  while (i <= s.size()) {
    std::size_t j = i;
    int value = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) value = value * 10 + (s[j++] - '0');
    if (j == i || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == s.size()) break;
    if (s[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool isLoopbackHost(std::string_view hostPort) {
  if (hostPort == "::1") return true;
  std::string_view host = hostPort;
  std::string_view port;
  bool hasPort = false;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    hasPort = !rest.empty();
    if (hasPort) port = rest.substr(1);
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    hasPort = true;
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (hasPort && !isDigits(port, 5)) return false;
  return host == "[::1]" || equalsIgnoringAsciiCase(host, "localhost") || isLoopbackIPv4(host);
}

std::string ownOrigin(std::string_view boundAddress) {
  const auto colon = boundAddress.rfind(':');
  const std::string_view host = boundAddress.substr(0, colon);
  const bool v6 = host.find(':') != std::string_view::npos && host.front() != '[';
  std::string out = "http://";
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
  if (colon != std::string_view::npos) out += boundAddress.substr(colon);
  return out;
}

bool isLocalRequest(const httpRequest& r, std::string_view own) {
  for (const auto& [name, value] : r.headers) {
    if (headerNameEquals(name, "Host")) {
      if (!value.empty() && !isLoopbackHost(value)) return false;
    } else if (headerNameEquals(name, "Origin")) {
      if (value != own) return false;
    } else if (headerNameEquals(name, "Upgrade")) {
      return false;
    } else if (headerNameEquals(name, "Sec-Fetch-Site")) {
      const std::string site = toLowerAscii(value);
      if (site != "same-origin" && site != "none") return false;
    }
  }
  return true;
}

localVerdict checkLocalRequest(const httpRequest& r, const requestTarget& target, std::string_view own) {
  if (target.absoluteForm && !isLoopbackHost(target.authority)) return localVerdict::foreignTarget;
  return isLocalRequest(r, own) ? localVerdict::local : localVerdict::forbidden;
}

}  // namespace haldo
