/*
 * Reads decimal text as 64-bit integers and turns it into paging bounds. Both bounds go through
 * parseInt64, whose nullopt leads to their default.
 */
#include "media/page_bounds.h"

#include <limits>

namespace haldo {

std::optional<std::int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that the most negative value still fits.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so v never passes limit: at v = 922337203685477580 the
    // positive limit admits a last digit of 7 and refuses 8.
    if (v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // A magnitude of 2^63 has no positive int64 to negate, so it is returned directly.
  if (negative) return v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

std::int64_t parseLimit(std::string_view value) {
  constexpr std::int64_t defaultLimit = 200, maxLimit = 1000;
  if (value.empty()) return defaultLimit;
  const auto v = parseInt64(value);
  // A number beyond 64 bits is unreadable and gives 200, not the maximum of 1000.
  if (!v || *v <= 0) return defaultLimit;
  return *v > maxLimit ? maxLimit : *v;
}

std::int64_t parseOffset(std::string_view value) {
  if (value.empty()) return 0;
  const auto v = parseInt64(value);
  if (!v || *v < 0) return 0;
  return *v;
}

}  // namespace haldo
