#include "qb/form_body.h"

#include <algorithm>

#include "base/uri_text.h"

namespace haldo {

std::string formEscape(std::string_view s) { return percentEncode(s, "", plusSign::space); }

std::string formBody(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    // `out` is empty just before the first pair, since each pair adds at least its "=".
    if (!out.empty()) out += '&';
    out += formEscape(key);
    out += '=';
    out += formEscape(value);
  }
  return out;
}

}  // namespace haldo
