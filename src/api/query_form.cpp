#include "api/query_form.h"

#include "base/percent_decoding.h"

namespace haldo {

bool unescapeFormComponent(std::string_view in, std::string& out) {
  return percentDecode(in, out, plusSign::space);
}

std::string formValue(std::string_view query, std::string_view key) {
  std::string k, v;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view rawKey = pair.substr(0, eq);
    const std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (!unescapeFormComponent(rawKey, k) || !unescapeFormComponent(rawValue, v)) continue;
    if (k == key) return v;
  }
  return {};
}

}  // namespace haldo
