// The query string of a listing: form decoding and the "limit" and "offset" values.
//
// Invariants:
// - parseLimit is always in 1..1000 and parseOffset at least 0, whatever the text;
// - parseInt64 agrees with the standard library's reading of the same text (one optional sign,
//   then digits only, in range);
// - a decoded form component, escaped again byte by byte, decodes to itself;
// - a value found for a key was really given for that key: the query holds a pair that decodes to
//   exactly that key and value, and no earlier pair that decodes to the key.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "media/page_bounds.h"
#include "api/query_form.h"

namespace {

using namespace haldo;
using haldo::fuzz::check;

std::optional<std::int64_t> referenceInt64(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string escapeAll(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

void checkNumbers(std::string_view text) {
  const auto limit = parseLimit(text);
  check(limit >= 1 && limit <= 1000, "limit in 1..1000", text);
  check(parseOffset(text) >= 0, "offset never negative", text);
  const auto mine = parseInt64(text);
  const auto ref = referenceInt64(text);
  check(mine == ref, "parseInt64 agrees with the standard reading", text);
  if (mine) {
    check(parseOffset(text) == (*mine < 0 ? 0 : *mine), "offset is the number when not negative", text);
    check(limit == (*mine <= 0 ? 200 : *mine > 1000 ? 1000 : *mine), "limit is the number, capped", text);
  }
}

// Whether some pair of `query` decodes to `key`=`value` with no earlier pair decoding to `key`.
bool firstPairIs(std::string_view query, std::string_view key, std::string_view value) {
  std::string k, v;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.find(';') == std::string_view::npos) {
      const std::size_t eq = pair.find('=');
      const bool okKey = unescapeFormComponent(pair.substr(0, eq), k);
      const bool okValue = unescapeFormComponent(eq == std::string_view::npos ? "" : pair.substr(eq + 1), v);
      if (okKey && okValue && k == key) return v == value;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);

  checkNumbers(query);

  std::string decoded;
  if (unescapeFormComponent(query, decoded)) {
    std::string again;
    check(unescapeFormComponent(escapeAll(decoded), again) && again == decoded, "escaping round trip", query);
  }

  for (std::string_view key : {"path", "limit", "offset"}) {
    const std::string v = formValue(query, key);
    if (!v.empty()) check(firstPairIs(query, key, v), "a form value was given for its key", query);
    checkNumbers(v);
  }
  return 0;
}
