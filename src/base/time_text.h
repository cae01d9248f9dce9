// Time and duration texts shared by replies, files and the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace haldo {

using wallTime = std::chrono::system_clock::time_point;
// The wall clock, injectable so that tests can move time.
using wallClock = std::function<wallTime()>;
inline wallTime systemNow() { return std::chrono::system_clock::now(); }

// UTC, RFC 3339 with whole seconds and "Z": 2024-05-01T08:30:00Z. The fraction is dropped (floored).
std::string formatTimestamp(wallTime t);

// The HTTP Date form: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDateText(wallTime t);

// Nanoseconds since the Unix epoch, signed.
std::int64_t unixNanos(wallTime t);

// The instant `seconds` plus `nanos` (0 to 999,999,999) after the Unix epoch, held to the span a
// wallTime can hold (about the years 1678 to 2262): a time beyond it, which any user can give a file,
// becomes the first or last whole second of the span instead of overflowing.
wallTime wallTimeFromUnix(std::int64_t seconds, std::int64_t nanos);

// Whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
std::int64_t wholeSecondsBetween(wallTime from, wallTime to);

// The duration text of the request log: 0s, 850ns, 15.2µs, 1.234567ms, 2.5s, 1m0.25s, 1h0m0s.
std::string durationText(std::int64_t nanoseconds);

}  // namespace haldo
