// Request-target handling: splitting path and query, decoding the path, the canonical form of a path
// and the escaping used when a path goes back into a Location header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace haldo {

struct requestTarget {
  std::string path;      // decoded
  std::string rawQuery;  // undecoded, without '?'
  bool absoluteForm = false;
  std::string authority;  // of an absolute-form target: "host[:port]", possibly with user information
};

// Parses an origin-form ("/a/b?q") or absolute-form ("http://host/a?q") target. nullopt when the
// target is malformed (no leading slash, a bad percent escape).
std::optional<requestTarget> parseRequestTarget(std::string_view target);

// The canonical form: a leading slash, no repeated slashes, no "." or ".." elements; a trailing slash
// is kept.
std::string cleanPath(std::string_view path);

// Escapes a decoded path for use in a URL (unreserved characters and "/$&+,:;=@" stay).
std::string escapePath(std::string_view path);

// Escapes text for an HTML attribute or element.
std::string htmlEscape(std::string_view text);

}  // namespace haldo
