#include "api/http_types.h"

#include <algorithm>

#include "base/ascii.h"

namespace haldo {

bool headerNameEquals(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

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
