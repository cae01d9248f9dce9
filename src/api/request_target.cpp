#include "api/request_target.h"

#include <vector>

#include "base/uri_text.h"

namespace haldo {

std::optional<requestTarget> parseRequestTarget(std::string_view target) {
  std::string_view rest = target;
  // Absolute form: scheme "://" authority path.
  if (!rest.empty() && rest.front() != '/') {
    const auto scheme = rest.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    rest.remove_prefix(scheme + 3);
    const auto slash = rest.find_first_of("/?");
    const std::string authority(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      return requestTarget{"/", "", true, authority};
    }
    rest.remove_prefix(slash);
    if (rest.front() == '?') {
      return requestTarget{"/", std::string(rest.substr(1)), true, authority};
    }
    // The rest now starts with '/', so this call takes the origin-form branch and recurses no
    // further.
    auto t = parseRequestTarget(rest);
    if (t) {
      t->absoluteForm = true;
      t->authority = authority;
    }
    return t;
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  requestTarget t;
  const auto q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  if (q != std::string_view::npos) t.rawQuery = std::string(rest.substr(q + 1));
  // A fragment never reaches a server, but drop one defensively.
  if (const auto h = rawPath.find('#'); h != std::string_view::npos) rawPath = rawPath.substr(0, h);
  if (!percentDecode(rawPath, t.path, plusSign::kept)) return std::nullopt;
  return t;
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string input = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::vector<std::string_view> parts;
  // The elements in parts are views into input, so input must stay unchanged until out is built.
  std::string_view rest(input);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != '/') ++j;
    std::string_view elem = rest.substr(i, j - i);
    if (elem.empty() || elem == ".") {
    } else if (elem == "..") {
      // At the root ".." has nothing to remove and is dropped: "/../a" gives "/a", and
      // "/a/./b/../c/" gives "/a/c/".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(elem);
    }
    i = j;
  }
  std::string out;
  for (auto e : parts) {
    out.push_back('/');
    out.append(e);
  }
  if (out.empty()) out = "/";
  // Only a literal final slash counts, so "/a/." becomes "/a".
  if (input.back() == '/' && out != "/") out.push_back('/');
  return out;
}

std::string escapePath(std::string_view path) { return percentEncode(path, "/$&+,:;=@", plusSign::kept); }

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Input is read once, so the ampersands of inserted entities are not escaped again.
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace haldo
