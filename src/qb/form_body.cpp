/*
 * Encodes key and value pairs as a form body: formBody sorts its own copy of the pairs and passes
 * both halves of each through formEscape.
 */
#include "qb/form_body.h"

#include <algorithm>

namespace haldo {

std::string formEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // A plain char may be negative, which would break the table index below.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // A slash, 0x2F, gives the digits 2 and 15, so "%2F".
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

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
