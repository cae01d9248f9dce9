/*
 * Looks up, replaces and removes headers in a plain list where names may repeat, matching them
 * without regard to ASCII case.
 */
#include "api/http_types.h"

#include <algorithm>

namespace haldo {

bool headerNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns a copy of the first match, so a caller can't tell an absent header from one with an
// empty value.
static std::string findHeader(const headerList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (headerNameEquals(k, name)) return v;
  return {};
}

std::string httpRequest::header(std::string_view name) const { return findHeader(headers, name); }
std::string httpResponse::header(std::string_view name) const { return findHeader(headers, name); }

void httpResponse::removeHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return headerNameEquals(h.first, name); });
}

// Removing first leaves one entry, now last in the list; `name` must not point into a header this
// drops.
void httpResponse::setHeader(std::string_view name, std::string value) {
  removeHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace haldo
