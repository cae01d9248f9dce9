// The duration text of the request log and the two timestamp texts, on arbitrary 64-bit values.
//
// Invariants:
// - a duration text reads back as exactly the nanoseconds it was made from, in the one form the log
//   uses (units h, m, s, ms, µs, ns; no trailing zeros in a fraction);
// - a timestamp names the same second as the calendar of the standard library, in the RFC 3339 and
//   HTTP-date layouts;
// - whole seconds between two times are truncated toward zero.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/time_text.h"
#include "fuzz_check.h"

namespace {

using namespace haldo;
using haldo::fuzz::check;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a duration text back to nanoseconds; false when it is not in the log's form.
bool readDuration(std::string_view s, __int128& out) {
  if (s == "0s") {
    out = 0;
    return true;
  }
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  __int128 total = 0;
  int parts = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    __int128 whole = 0;
    while (i < s.size() && isDigit(s[i])) whole = whole * 10 + (s[i++] - '0');
    if (i == 0 || (i > 1 && s[0] == '0')) return false;  // digits, no leading zero
    std::string frac;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) frac.push_back(s[i++]);
      if (frac.empty() || frac.back() == '0') return false;  // no bare point, no trailing zero
    }
    s.remove_prefix(i);
    struct unit {
      std::string_view name;
      __int128 ns;
      int digits;  // fraction digits the unit can carry
    };
    static const unit units[] = {{"h", __int128(3600) * 1000000000, 0}, {"ms", 1000000, 6},
                                 {"m", __int128(60) * 1000000000, 0},   {"s", 1000000000, 9},
                                 {"\xC2\xB5s", 1000, 3},                {"ns", 1, 0}};
    const unit* u = nullptr;
    for (const auto& c : units)
      if (s.substr(0, c.name.size()) == c.name) {
        u = &c;
        break;
      }
    if (!u || static_cast<int>(frac.size()) > u->digits) return false;
    s.remove_prefix(u->name.size());
    __int128 f = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(u->digits); ++k)
      f = f * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    total += whole * u->ns + f * (u->ns / [&] {
               __int128 p = 1;
               for (int k = 0; k < u->digits; ++k) p *= 10;
               return p;
             }());
    ++parts;
  }
  if (parts == 0) return false;
  out = negative ? -total : total;
  return true;
}

std::int64_t readInt64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return static_cast<std::int64_t>(v);
}

void checkDuration(std::int64_t ns) {
  const std::string text = durationText(ns);
  __int128 back = 0;
  check(readDuration(text, back), "a duration text is in the log's form", text);
  check(back == ns, "a duration text reads back as its value", text);
}

void checkTimestamps(std::int64_t ns) {
  using namespace std::chrono;
  const wallTime t{duration_cast<system_clock::duration>(nanoseconds(ns))};
  const auto secs = floor<seconds>(t);
  const year_month_day ymd{floor<days>(secs)};
  const hh_mm_ss hms{secs - floor<days>(secs)};
  char expect[64];
  std::snprintf(expect, sizeof expect, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  check(formatTimestamp(t) == expect, "RFC 3339 timestamp", expect);

  static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char http[64];
  std::snprintf(http, sizeof http, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                weekdays[weekday{floor<days>(secs)}.c_encoding()], static_cast<unsigned>(ymd.day()),
                months[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  check(httpDateText(t) == http, "HTTP date", http);
  check(unixNanos(t) == ns, "nanoseconds since the epoch");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::int64_t a = readInt64(data);
  checkDuration(a);
  checkTimestamps(a);
  if (size >= 16) {
    const std::int64_t b = readInt64(data + 8);
    checkDuration(b);
    // Two wall-clock readings lie within a few centuries of each other; halving keeps the
    // difference inside the clock's range.
    const wallTime from{std::chrono::nanoseconds(a / 2)}, to{std::chrono::nanoseconds(b / 2)};
    const __int128 diff = __int128(b / 2) - __int128(a / 2);
    check(wholeSecondsBetween(from, to) == static_cast<std::int64_t>(diff / 1000000000),
          "whole seconds truncated toward zero");
  }
  return 0;
}
