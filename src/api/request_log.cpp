#include "api/request_log.h"

#include <chrono>

#include "api/reply.h"
#include "api/time_text.h"
#include "shell/program.h"

namespace haldo {

std::string escapeLogField(std::string_view field) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(field.size());
  for (unsigned char c : field) {
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isLoopbackIPv4(std::string_view s) {
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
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
  std::string_view host = hostPort;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host = host.substr(1, close - 1);
    return host == "::1";
  }
  if (host == "::1") return true;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  return lower(host) == "localhost" || isLoopbackIPv4(host);
}

bool isLocalRequest(const httpRequest& r) {
  const std::string host = r.header("Host");
  if (!host.empty() && !isLoopbackHost(host)) return false;
  const std::string origin = lower(r.header("Origin"));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.rfind(scheme, 0) == 0) {
      std::string_view rest = std::string_view(origin).substr(scheme.size());
      rest = rest.substr(0, rest.find('/'));
      return isLoopbackHost(rest);
    }
  }
  return true;  // no origin, "null", file:// and other non-web origins of desktop programs
}

handlerFunc program::logRequests(handlerFunc next) {
  return [this, next = std::move(next)](httpResponse& w, const httpRequest& r) {
    w.status = 200;
    const auto start = std::chrono::steady_clock::now();
    if (isLocalRequest(r)) {
      next(w, r);
    } else {
      writeError(w, "forbidden", 403);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (logger)
      logger->print(escapeLogField(r.method) + " " + escapeLogField(r.path) + " " + r.remoteAddr + " " +
                    std::to_string(w.status) + " " + durationText(elapsed));
  };
}

}  // namespace haldo
