#include "api/query_form.h"

#include "base/uri_text.h"

namespace haldo {

bool unescapeFormComponent(std::string_view in, std::string& out) {
  return percentDecode(in, out, plusSign::space);
}

std::vector<std::string> formValues(std::string_view query, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> values(keys.size());
  std::vector<bool> found(keys.size(), false);
  std::size_t left = keys.size();
  std::string k, v;
  while (!query.empty() && left > 0) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view rawKey = pair.substr(0, eq);
    const std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (!unescapeFormComponent(rawKey, k) || !unescapeFormComponent(rawValue, v)) continue;
    std::size_t i = 0;
    for (const std::string_view key : keys) {
      if (!found[i] && k == key) {
        values[i] = v;
        found[i] = true;
        --left;
      }
      ++i;
    }
  }
  return values;
}

std::string formValue(std::string_view query, std::string_view key) {
  return std::move(formValues(query, {key}).front());
}

}  // namespace haldo
