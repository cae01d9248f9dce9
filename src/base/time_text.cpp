#include "base/time_text.h"

#include <cstdio>

namespace haldo {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero to 0000-03-01. With years starting in March, the leap day falls at the end of a
  // year and needs no special case.
  z += 719468;
  // An era is 400 years, 146097 days. The adjustment for negative z makes the division floor,
  // keeping doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 0 of 1970 has doy 306, so mp is 10 and d is 1, which is 1
  // January; the year then moves up from 1969.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

std::int64_t unixNanos(wallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

wallTime wallTimeFromUnix(std::int64_t seconds, std::int64_t nanos) {
  using std::chrono::duration_cast;
  using span = wallTime::duration;
  // Whole seconds inside the span, so that the sum below cannot overflow either.
  constexpr std::int64_t last = duration_cast<std::chrono::seconds>(span::max()).count() - 1;
  constexpr std::int64_t first = duration_cast<std::chrono::seconds>(span::min()).count() + 1;
  if (seconds > last) return wallTime(duration_cast<span>(std::chrono::seconds(last)));
  if (seconds < first) return wallTime(duration_cast<span>(std::chrono::seconds(first)));
  return wallTime(duration_cast<span>(std::chrono::seconds(seconds)) +
                  duration_cast<span>(std::chrono::nanoseconds(nanos)));
}

namespace {

// The UTC calendar fields of a time, to the whole second (earlier instants floor, never round up).
struct utcFields {
  std::int64_t days;  // since 1970-01-01
  std::int64_t year;
  unsigned month, day;
  int hour, minute, second;
};

utcFields utcOf(wallTime t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  utcFields f{};
  f.days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division truncates toward zero, so one second before the epoch gives day 0 and rem -1,
  // corrected here to day -1 and 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --f.days;
  }
  civilFromDays(f.days, f.year, f.month, f.day);
  f.hour = static_cast<int>(rem / 3600);
  f.minute = static_cast<int>(rem / 60 % 60);
  f.second = static_cast<int>(rem % 60);
  return f;
}

}  // namespace

std::string formatTimestamp(wallTime t) {
  const utcFields f = utcOf(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(f.year), f.month, f.day,
                f.hour, f.minute, f.second);
  return buf;
}

std::string httpDateText(wallTime t) {
  static constexpr const char* weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const utcFields f = utcOf(t);
  // The added 7 keeps the index non-negative for days before 1970: day -1 gives 6, "Wed".
  const auto weekday = static_cast<std::size_t>(((f.days % 7) + 7) % 7);  // 1970-01-01 was a Thursday
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", weekdays[weekday], f.day,
                months[f.month - 1], static_cast<long long>(f.year), f.hour, f.minute, f.second);
  return buf;
}

std::int64_t wholeSecondsBetween(wallTime from, wallTime to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns / 1000000000;  // C++ division truncates toward zero
}

namespace {

// Writes the fraction of v / 10^prec (".12345", trailing zeros and a bare point dropped) in front of
// `tail` and returns v / 10^prec.
std::uint64_t fracText(std::string& tail, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    // Digits arrive lowest first, and print stays set after the first non-zero one, so inner zeros
    // survive: 1050 with prec 3 gives ".05" and returns 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) tail.insert(0, "." + digits);
  return v;
}

}  // namespace

std::string durationText(std::int64_t nanoseconds) {
  const bool negative = nanoseconds < 0;
  // Negating after the unsigned conversion also handles the smallest int64 value, whose positive
  // counterpart does not fit in int64.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(nanoseconds) : static_cast<std::uint64_t>(nanoseconds);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";  // U+00B5 MICRO SIGN
    } else {
      prec = 6;
      unit = "ms";
    }
    out = unit;
    u = fracText(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    // For 90.25 seconds the text grows from "s" to ".25s", "30.25s" and then "1m30.25s".
    u = fracText(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace haldo
